// The eight table export formats, each built whole in memory and written in one atomic
// step. XML-based formats (xml, ods, xls) drop the control characters XML 1.0 cannot
// carry (extracted PDF texts hold some), titles included, so every written file parses.
// The ods archive is assembled with libzip: an uncompressed `mimetype` first, as
// OpenDocument readers require, then the deflated content and manifest.

#include "pages/table_exports.h"

#include <zip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "pages/table_page.h"
#include "portal/common/errors.h"
#include "portal/common/csv_writer.h"
#include "portal/common/text.h"

namespace quorvia::pages {

namespace {

std::vector<std::string> labels_of(const Columns& columns) {
  std::vector<std::string> labels;
  labels.reserve(columns.size());
  for (const auto& column : columns) labels.push_back(column.label);
  return labels;
}

// Appends text as XML 1.0 may hold it: valid UTF-8 without C0 controls other than tab,
// LF and CR and without U+FFFE/U+FFFF, with the escapes of `style`:
// none (only the cleaning), text (& < >), attribute (also " and tab/LF/CR as references), sheet (& < > " ').
enum class XmlEscape { None, Text, Attribute, Sheet };

// Copies in runs: `run` marks the first byte not yet written, and ordinary bytes only move `i`
// forward. At a special byte the pending run is written, then its replacement. With style Text,
// "a<b" is written as "a", "&lt;" and finally "b". The output is appended to, never cleared.
void append_xml(std::string& out, std::string_view raw, XmlEscape style) {
  std::string sanitized;
  std::string_view value = raw;
  // Valid input is read in place without a copy. `sanitized` is declared outside the branch
  // because `value` points into it until the end of the function.
  if (!text::is_valid_utf8(raw)) {
    sanitized = text::sanitize_utf8(raw);
    value = sanitized;
  }
  const std::size_t n = value.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    // Bytes of multi-byte characters pass as ordinary ones, except 0xEF, which can begin U+FFFE or
    // U+FFFF and needs a look at the two bytes after it.
    const bool special = b < 0x20 || b == 0xEF || (style != XmlEscape::None && (b == '&' || b == '<' || b == '>')) ||
                         ((style == XmlEscape::Attribute || style == XmlEscape::Sheet) && b == '"') || (style == XmlEscape::Sheet && b == '\'');
    if (!special) continue;
    if (b == 0xEF) {
      // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF. On a match all three bytes are
      // skipped: two here and one by the loop. Any other character starting with 0xEF leaves `run`
      // alone and is copied with its run.
      if (i + 2 < n && static_cast<unsigned char>(value[i + 1]) == 0xBF &&
          (static_cast<unsigned char>(value[i + 2]) == 0xBE || static_cast<unsigned char>(value[i + 2]) == 0xBF)) {
        out.append(value.data() + run, i - run);
        i += 2;
        run = i + 1;
      }
      continue;
    }
    // `run` moves past the byte before the switch decides what replaces it, so a case that appends
    // nothing drops the byte.
    out.append(value.data() + run, i - run);
    run = i + 1;
    switch (b) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      case '\t':
      case '\n':
      case '\r':
        // An XML parser turns a literal tab or line break in an attribute value into a blank;
        // written as a reference it comes back unchanged. In element text the plain character is
        // enough.
        if (style == XmlEscape::Attribute) {
          out += b == '\t' ? "&#09;" : b == '\n' ? "&#10;" : "&#13;";
        } else {
          out.push_back(static_cast<char>(b));
        }
        break;
      default: break;  // other control characters are dropped
    }
  }
  // Writes what follows the last special byte, which is the whole value when there was none.
  out.append(value.data() + run, n - run);
}

void append_xml_text(std::string& out, std::string_view raw) { append_xml(out, raw, XmlEscape::Text); }
void append_xml_attribute(std::string& out, std::string_view raw) { append_xml(out, raw, XmlEscape::Attribute); }
void append_sheet_text(std::string& out, std::string_view raw) { append_xml(out, raw, XmlEscape::Sheet); }

// Drops the forbidden characters but escapes nothing, for callers that still have to measure or
// change the text; the escaping must follow when it is written.
std::string xml_clean(std::string_view raw) {
  std::string out;
  append_xml(out, raw, XmlEscape::None);
  return out;
}

std::string text_export(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  // The byte order mark lets Windows programs recognise the file as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  out += "Exportdatum: " + std::string(stamp) + "\n";
  out += "Titel: " + std::string(title) + "\n";
  out += "Einträge: " + std::to_string(rows.size()) + "\n\n";
  out += text::join(labels_of(columns), "\t") + "\n";
  // The size is only an estimate to save reallocations; longer cells still fit, as the string
  // grows on demand. The other exports reserve in the same way.
  out.reserve(out.size() + rows.size() * (columns.size() * 24 + 2));
  std::string scratch;
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k) out.push_back('\t');
      // The view is used up before the next call is handed the same `scratch`. Keep to that order:
      // a view held across calls could change underneath.
      out += cell_view(row, columns[k].key, scratch);
    }
    out.push_back('\n');
  }
  return out;
}

std::string csv_export(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  // The head is four records: stamp, title, an empty one and the column labels.
  std::string out = csv_text({"Exportdatum", std::string(stamp)}, {{"Titel", std::string(title)}, {}, labels_of(columns)});
  out.reserve(out.size() + rows.size() * (columns.size() * 24 + 2));
  std::string scratch;
  for (const auto& row : rows) {
    if (columns.size() == 1) {
      // One empty field alone is written "" so the record does not read as a blank line.
      out += text::csv_line({std::string(cell_view(row, columns[0].key, scratch))});
      continue;
    }
    // Records of several columns are put together here without a temporary list for each row.
    // Separator and line end must therefore agree with those of text::csv_line, which writes the
    // single-column records.
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k) out.push_back(';');
      const std::string_view value = cell_view(row, columns[k].key, scratch);
      // Only a value holding the separator, a quote or a line break needs quoting; the rest is
      // appended directly.
      if (value.find_first_of(";\"\r\n") == std::string_view::npos) {
        out += value;
      } else {
        out += text::csv_field(std::string(value));
      }
    }
    out += "\r\n";
  }
  return out;
}

// Only the head goes through the JSON library. The rows are appended as text afterwards, so no
// JSON tree of the whole table is built in memory.
std::string json_export(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  nlohmann::ordered_json head;
  head["title"] = std::string(title);
  head["export_date"] = std::string(stamp);
  head["entries"] = rows.size();
  auto& column_list = head["columns"] = nlohmann::ordered_json::array();
  for (const auto& column : columns) column_list.push_back({{"key", column.key}, {"label", column.label}});
  // "rows" has to stay the last key: ordered_json writes keys in insertion order, and the code
  // below cuts the text open at its end.
  head["rows"] = nlohmann::ordered_json::array();
  std::string out = json_file_text(head, false);
  // Without rows the head with its empty list is already the complete document.
  if (rows.empty()) return out + "\n";

  // Of two columns with the same key the later value wins, at the first one's place.
  std::vector<std::string> keys;
  std::vector<std::string> quoted_keys;
  for (const auto& column : columns) {
    if (std::find(keys.begin(), keys.end(), column.key) != keys.end()) continue;
    keys.push_back(column.key);
    // Keys are escaped once here and reused for each row.
    std::string quoted;
    append_json_string(quoted, column.key);
    quoted_keys.push_back(std::move(quoted));
  }
  // The head ends in `"rows": []`, a line break and `}`. Cutting these last four bytes leaves
  // `"rows": `, after which the list is opened again and filled. This depends on the exact layout
  // and on json_file_text adding no final line break here.
  out.erase(out.size() - std::string_view("[]\n}").size());
  out += "[\n";
  out.reserve(out.size() + rows.size() * (keys.size() * 40 + 16));
  std::string scratch;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ",\n";
    // Without columns each row still gives an empty object, so the list length matches "entries".
    if (keys.empty()) {
      out += "    {}";
      continue;
    }
    out += "    {\n";
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k) out += ",\n";
      out += "      ";
      out += quoted_keys[k];
      out += ": ";
      append_json_string(out, cell_view(rows[r], keys[k], scratch));
    }
    out += "\n    }";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string xml_export(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  std::string out = "<?xml version='1.0' encoding='utf-8'?>\n<table-export title=\"";
  append_xml_attribute(out, title);
  out += "\" export_date=\"";
  append_xml_attribute(out, stamp);
  out += "\" entries=\"" + std::to_string(rows.size()) + "\">\n";
  if (columns.empty()) {
    out += "  <columns />\n";
  } else {
    out += "  <columns>\n";
    for (const auto& column : columns) {
      out += "    <column key=\"";
      append_xml_attribute(out, column.key);
      out += "\" label=\"";
      append_xml_attribute(out, column.label);
      out += "\" />\n";
    }
    out += "  </columns>\n";
  }
  out.reserve(out.size() + rows.size() * (columns.size() * 100 + 24));
  // The start of each column's cell is escaped once, up to the closing quote of the key. The ">"
  // is left out because an empty cell ends in " />" instead.
  std::vector<std::string> cell_openings;
  for (const auto& column : columns) {
    std::string opening = "      <cell key=\"";
    append_xml_attribute(opening, column.key);
    cell_openings.push_back(opening + "\"");
  }
  if (rows.empty()) {
    out += "  <rows />\n";
  } else {
    out += "  <rows>\n";
    std::string scratch;
    for (const auto& row : rows) {
      if (columns.empty()) {
        out += "    <row />\n";
        continue;
      }
      out += "    <row>\n";
      for (std::size_t k = 0; k < columns.size(); ++k) {
        out += cell_openings[k];
        // `mark` is the place just before ">". If nothing follows it after the append, the text is
        // cut back to `mark` and the element closes itself. Measuring the output rather than the
        // value also covers a cell whose characters were all dropped by the cleaning.
        const std::size_t mark = out.size();
        out.push_back('>');
        append_xml_text(out, cell_view(row, columns[k].key, scratch));
        if (out.size() == mark + 1) {
          out.resize(mark);
          out += " />\n";
        } else {
          out += "</cell>\n";
        }
      }
      out += "    </row>\n";
    }
    out += "  </rows>\n";
  }
  out += "</table-export>";
  return out;
}

// Calls `cell(text)` for each value and `row_end()` after each record of the spreadsheet
// formats' head block (stamp, title, an empty record, the labels) and rows.
template <typename RowStart, typename Cell, typename RowEnd>
void for_each_sheet_record(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp,
                           RowStart row_start, Cell cell, RowEnd row_end) {
  // The third record is empty on purpose, as a spacer row. The flag handed to `row_start` and
  // `row_end` says that a record has no cells; without columns this also holds for the label
  // record and the data rows.
  const std::vector<std::vector<std::string>> head = {
      {"Exportdatum", std::string(stamp)}, {"Titel", std::string(title)}, {}, labels_of(columns)};
  for (const auto& record : head) {
    row_start(record.empty());
    for (const auto& value : record) cell(std::string_view(value));
    row_end(record.empty());
  }
  std::string scratch;
  for (const auto& row : rows) {
    row_start(columns.empty());
    for (const auto& column : columns) cell(cell_view(row, column.key, scratch));
    row_end(columns.empty());
  }
}

std::string ods_content(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  std::string out =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Export\">";
  // The 4 counts the head records that for_each_sheet_record puts before the rows.
  out.reserve(out.size() + (rows.size() + 4) * (columns.size() * 150 + 40));
  for_each_sheet_record(
      title, columns, rows, stamp,
      [&](bool empty) { out += empty ? "<table:table-row />" : "<table:table-row>"; },
      [&](std::string_view value) {
        out += "<table:table-cell office:value-type=\"string\">";
        // Two positions are kept: `mark` before the opening paragraph tag and `start` after it. If
        // the escaped value adds nothing beyond `start`, the text is cut back to `mark`, which
        // removes the tag as well, and the short form is written.
        const std::size_t mark = out.size();
        out += "<text:p>";
        const std::size_t start = out.size();
        append_xml_text(out, value);
        if (out.size() == start) {
          out.resize(mark);
          out += "<text:p />";
        } else {
          out += "</text:p>";
        }
        out += "</table:table-cell>";
      },
      [&](bool empty) {
        // An empty record was already closed by the self-closing tag in the row start, so it must
        // not get an end tag.
        if (!empty) out += "</table:table-row>";
      });
  out += "</table:table></office:spreadsheet></office:body></office:document-content>";
  return out;
}

// Must equal the media type given for "/" in the manifest below.
constexpr std::string_view ODS_MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
// The full-path "content.xml" has to match the member name used in ods_bytes, and a further
// content member would need its own entry here.
constexpr std::string_view ODS_MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>\n";

// Never returns, which the callers rely on: they go on using the handle or index they checked
// without another test. `what` names the member or step that failed.
[[noreturn]] void zip_failure(zip_error_t* error, const char* what) {
  throw std::runtime_error(std::string("Tabellenarchiv kann nicht gebaut werden (") + what +
                           "): " + (error ? zip_error_strerror(error) : "unbekannter Fehler"));
}

// Holds the open archive until it is closed. If an exception leaves ods_bytes earlier, zip_discard
// drops the archive without writing it.
struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

void add_member(zip_t* archive, const char* name, std::string_view data, bool stored) {
  // The final 0 means that libzip neither copies nor frees the data. It is read only during
  // zip_close, so `data` must live until then; the constants and the local `content` in ods_bytes
  // do.
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (!source) zip_failure(zip_get_error(archive), name);
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes over the source only when it succeeds, so after a failure it must be
    // freed here.
    zip_source_free(source);
    zip_failure(zip_get_error(archive), name);
  }
  const auto idx = static_cast<zip_uint64_t>(index);
  // The fastest deflate level: the spreadsheet XML repeats itself so much that it still
  // shrinks about twentyfold, at a fraction of the default level's time.
  if (zip_set_file_compression(archive, idx, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 1) != 0)
    zip_failure(zip_get_error(archive), name);
}

}  // namespace

// Builds the archive in a growing memory buffer instead of a file. The members are registered
// first, zip_close then compresses and writes them into the buffer, and the finished bytes are
// read back from it.
std::string ods_bytes(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  const std::string content = ods_content(title, columns, rows, stamp);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) zip_failure(&error, "Puffer");
  zip_source_keep(buffer);  // kept past zip_close to read the finished archive
  // The buffer has two references, one for the archive and one for `keep`. Declared before `zip`,
  // `keep` is destroyed after it, so on an exception the archive is discarded while its buffer
  // still exists.
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  ZipArchive zip;
  zip.archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!zip.archive) zip_failure(&error, "Archiv");

  // Added first, so it gets index 0, the index that the date call below refers to.
  add_member(zip.archive, "mimetype", ODS_MIMETYPE, true);
  // DOS date 1980-01-01 (day 1, month 1, year offset 0), time 00:00:00.
  if (zip_file_set_dostime(zip.archive, 0, 0, (1 << 5) | 1, 0) != 0) zip_failure(zip_get_error(zip.archive), "mimetype");
  add_member(zip.archive, "content.xml", content, false);
  add_member(zip.archive, "META-INF/manifest.xml", ODS_MANIFEST, false);
  if (zip_close(zip.archive) != 0) zip_failure(zip_get_error(zip.archive), "Abschluss");
  // A successful zip_close has freed the handle, so it is cleared to stop the destructor from
  // discarding it again. After a failed close the handle is still open and the destructor releases
  // it.
  zip.archive = nullptr;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0)
    zip_failure(zip_source_error(buffer), "Lesen");
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
  zip_source_close(buffer);
  // Reading fewer bytes than the reported size counts as a failure, so a cut-off archive is not
  // returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) zip_failure(zip_source_error(buffer), "Lesen");
  return bytes;
}

// The sheet name is made in a fixed order: clean the title, cut it to the 31 characters Excel
// allows, replace the refused characters, and escape only on writing. Escaping earlier would count
// "&amp;" as five characters and could cut it in two.
std::string spreadsheetml_text(std::string_view title, const Columns& columns, const Rows& rows,
                               std::string_view stamp) {
  // Excel refuses sheet names with : \ / ? * [ ] and empty ones.
  std::string sheet = text::char_prefix(xml_clean(title), 31);
  // Replacing byte by byte is sound in UTF-8, since the bytes of a multi-byte character never
  // equal an ASCII one. "Plan 2024/25" becomes "Plan 2024_25".
  for (char& ch : sheet)
    if (std::string_view(":\\/?*[]").find(ch) != std::string_view::npos) ch = '_';
  // Applies to a title that is empty, blank or made only of dropped characters. A title like "///"
  // stays as "___".
  if (text::strip(sheet).empty()) sheet = "Export";

  std::string out = "\xEF\xBB\xBF";
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<?mso-application progid=\"Excel.Sheet\"?>\n";
  out += "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n";
  out += " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n";
  out += " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n";
  out += " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n";
  out.reserve(out.size() + (rows.size() + 4) * (columns.size() * 110 + 20));
  out += "  <Worksheet ss:Name=\"";
  append_sheet_text(out, sheet);
  out += "\"><Table>\n";
  // The empty flag is ignored here: a record without cells becomes a row element with nothing in
  // it, which still takes up its line in the sheet.
  for_each_sheet_record(
      title, columns, rows, stamp, [&](bool) { out += "      <Row>"; },
      [&](std::string_view value) {
        out += "<Cell><Data ss:Type=\"String\">";
        append_sheet_text(out, value);
        out += "</Data></Cell>";
      },
      [&](bool) { out += "</Row>\n"; });
  out += "  </Table></Worksheet>\n</Workbook>\n";
  return out;
}

namespace {

// Writes a plain page to read or print, with one paragraph for each row in the form "label: value;
// label: value".
std::string report_export(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp) {
  const std::string title_html = html_escape(title);
  std::string out = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title_html +
                    " - Bericht</title>\n<style>\n"
                    "body { font-family: \"Segoe UI\", Arial, sans-serif; margin: 28px; color: #17211f; }\n"
                    "p { line-height: 1.55; border-bottom: 1px solid #d7dfdc; padding-bottom: 10px; }\n"
                    "</style>\n</head>\n<body>\n<h1>" +
                    title_html + "</h1>\n<p><strong>Exportdatum:</strong> " + html_escape(stamp) + "</p>\n";
  if (rows.empty()) out += "<p>Keine Einträge.</p>\n";
  std::vector<std::string> labels;
  std::size_t label_bytes = 0;
  // The 40 allows for the tags around a label and a short value; the sum serves only the reserve
  // below.
  for (const auto& column : columns) label_bytes += column.label.size() + 40;
  out.reserve(out.size() + rows.size() * (label_bytes + 10));
  for (const auto& column : columns) labels.push_back("<strong>" + html_escape(column.label) + ":</strong> ");
  std::string scratch;
  for (const auto& row : rows) {
    out += "<p>";
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k) out += "; ";
      out += labels[k];
      const std::string_view value = cell_view(row, columns[k].key, scratch);
      // The common value without markup characters is appended without a temporary string. The
      // list must name each character that html_escape changes, or such a character would reach
      // the page unescaped.
      if (value.find_first_of("&<>\"'") == std::string_view::npos) {
        out += value;
      } else {
        out += html_escape(value);
      }
    }
    out += "</p>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace

// `mode` picks the builder, and the content is complete before write_file is called. An unknown
// mode or a failed build therefore throws without touching an existing file at `path`, though the
// parent folders have been created by then.
std::size_t write_table_export(const std::filesystem::path& path, std::string_view title, const Columns& columns,
                               const Rows& rows, std::string_view mode, std::string_view exported_at) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The stamp is fixed once and handed to whichever builder runs. A caller that passes
  // `exported_at` decides the export date shown in the file.
  const std::string stamp = exported_at.empty() ? export_timestamp() : std::string(exported_at);
  std::string content;
  if (mode == "text") {
    content = text_export(title, columns, rows, stamp);
  } else if (mode == "csv") {
    content = csv_export(title, columns, rows, stamp);
  } else if (mode == "json") {
    content = json_export(title, columns, rows, stamp);
  } else if (mode == "xml") {
    content = xml_export(title, columns, rows, stamp);
  } else if (mode == "ods") {
    content = ods_bytes(title, columns, rows, stamp);
  } else if (mode == "xls") {
    content = spreadsheetml_text(title, columns, rows, stamp);
  } else if (mode == "report") {
    content = report_export(title, columns, rows, stamp);
  } else if (mode == "html") {
    // Apart from the stamp the page options keep their defaults, so this export sets no intro
    // sections and no row links.
    TablePageOptions options;
    options.generated_at = stamp;
    content = render_sortable_table_page(title, columns, rows, options);
  } else {
    throw UserError("Unbekanntes Tabellenexportformat: " + std::string(mode));
  }
  write_file(path, content);
  // Counts the data rows only, without the head records that some formats add.
  return rows.size();
}

}  // namespace quorvia::pages
