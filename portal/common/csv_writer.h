// CSV as the system writes it: ";" separator, UTF-8 with byte-order mark, CR LF
// after every line, a field quoted (inner quotes doubled) only when it holds
// the separator, a double quote or a line break.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvia::text {

std::string csv_field(const std::string& value, char separator = ';');
std::string csv_line(const std::vector<std::string>& fields, char separator = ';');  // ends in "\r\n"
// Whole file text: BOM + header + rows.
std::string csv_document(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows, char separator = ';');

}  // namespace quorvia::text
