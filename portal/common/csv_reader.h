// CSV as people and the system write it: one separator character, fields in double
// quotes may hold the separator, line breaks and doubled quotes ("" for one).
// A quote opens a quoted field only at the field's start; elsewhere it is text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvia::text {

using CsvRecord = std::vector<std::string>;

// Records of a whole text. A leading byte-order mark is skipped; records end at CR LF,
// LF or CR outside quotes; blank lines hold no record. `open_quote` (when given) tells
// whether the text ended inside a quoted field, i.e. its last record is cut off.
std::vector<CsvRecord> read_csv(std::string_view content, char separator = ';', bool* open_quote = nullptr);
// The fields of one line (a text already split into lines, so it holds no line break; a
// byte-order mark there is text): always at least one field, "" for an empty line.
CsvRecord read_csv_line(std::string_view line, char separator);

}  // namespace quorvia::text
