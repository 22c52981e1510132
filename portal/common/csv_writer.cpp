// CSV text for reports and exports: ";" separated, minimal quoting, CR LF line
// ends and a UTF-8 byte-order mark so that spreadsheet programs on Windows
// open umlauts correctly.

#include "portal/common/csv_writer.h"

namespace quorvia::text {

std::string csv_field(const std::string& value, char separator) {
  if (value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char ch : value) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

std::string csv_line(const std::vector<std::string>& fields, char separator) {
  // A row of one empty field is written as "" so that it does not read back as an empty line.
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
  std::string out;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k) out.push_back(separator);
    out += csv_field(fields[k], separator);
  }
  out += "\r\n";
  return out;
}

std::string csv_document(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                         char separator) {
  std::string out = "\xEF\xBB\xBF";
  out += csv_line(header, separator);
  for (const auto& row : rows) out += csv_line(row, separator);
  return out;
}

}  // namespace quorvia::text
