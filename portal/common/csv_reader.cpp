/*
 * Splits CSV text into records in one pass, with a flag for being inside quotes. Both public
 * functions share this scanner; read_csv first drops a byte-order mark, and read_csv_line keeps
 * just the first record. Malformed quoting raises no error: "a"b reads as ab.
 */
#include "portal/common/csv_reader.h"

namespace quorvia::text {

namespace {

std::vector<CsvRecord> read_records(std::string_view content, char separator, bool* open_quote) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool quoted = false;
  bool field_started = false;
  auto end_record = [&] {
    record.push_back(std::move(field));
    // A moved-from string has unspecified content, and the opening-quote test relies on an empty
    // field.
    field.clear();
    records.push_back(std::move(record));
    record.clear();
    field_started = false;
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (quoted) {
      if (c == '"') {
        // The pair is consumed together, so "a""b" yields a"b and stays quoted.
        if (i + 1 < content.size() && content[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
      continue;
    }
    // After a closing quote the next character is never a quote (that would have been a
    // doubled one), so an empty field here is one at its start.
    if (c == '"' && field.empty()) {
      quoted = true;
      // Lets a line holding just "" count as a record with one empty field, not as blank.
      field_started = true;
    } else if (c == separator) {
      record.push_back(std::move(field));
      field.clear();
      field_started = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      if (field_started || !field.empty() || !record.empty()) end_record();
    } else {
      field.push_back(c);
      field_started = true;
    }
  }
  // Ends a last record without a line break, including one cut off inside quotes.
  if (field_started || !field.empty() || !record.empty()) end_record();
  if (open_quote) *open_quote = quoted;
  return records;
}

}  // namespace

std::vector<CsvRecord> read_csv(std::string_view content, char separator, bool* open_quote) {
  // substr clamps to the length, so shorter texts are fine.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  return read_records(content, separator, open_quote);
}

CsvRecord read_csv_line(std::string_view line, char separator) {
  std::vector<CsvRecord> records = read_records(line, separator, nullptr);
  if (records.empty()) return {std::string()};
  return std::move(records.front());
}

}  // namespace quorvia::text
