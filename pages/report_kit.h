// The report kit every page builder, table export and review page stands on: the table
// column and row record, the one cell-text rule, JSON data blocks and files, CSV text,
// short digest names, the read-only report connection, file writing, safe links and
// the hand-off to the desktop's default handler. Builders stay pure (rows in, text out);
// writing and opening go through the few functions at the end of this header.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// A table column: field key and German label.
struct Column {
  std::string key;
  std::string label;
};

// One table row: field name -> text, whole number, fraction, boolean, list or null.
// Ordered JSON keeps these kinds apart and the field order as built.
using RowRecord = nlohmann::ordered_json;
using Columns = std::vector<Column>;
using Rows = std::vector<RowRecord>;

// --- cell text ---

// The cell text of one value: null -> ""; a list -> its items' cell texts joined by ", ";
// anything else its text form with every run of white space made one blank and trimmed.
// Fractions read as the shortest round-trip decimal ("1.0", "1e-05", "1e+16"), booleans
// as "True"/"False".
std::string cell_text(const RowRecord& value);
// The cell text of one field of a row; "" when the row lacks it or is no record.
std::string field_text(const RowRecord& row, std::string_view key);
// The cell text of one field without copying when the stored text is already its own cell
// text; otherwise the text is built in `scratch` and the view points there.
std::string_view cell_view(const RowRecord& row, std::string_view key, std::string& scratch);
// Cell texts of a row in column order.
std::vector<std::string> row_values(const RowRecord& row, const Columns& columns);
// True when some row holds a non-empty value in the column and every such value is a
// whole number or a fraction (booleans and numbers held as text do not count).
bool is_numeric_column(const Rows& rows, std::string_view key);

// --- stamps and escaping ---

// Current local time with UTC offset to the second ("2026-03-14T09:05:27+01:00").
std::string export_timestamp();
// & < > " ' escaped.
std::string html_escape(std::string_view value);

// --- JSON ---

// JSON for a <script type="application/json"> block or a script literal: non-ASCII kept,
// "</" written "<\/" and "<!--" written "\u003c!--", so no text can end the element or
// switch the HTML parser into its escaped-script state. indent < 0: one line.
std::string json_for_html(const nlohmann::ordered_json& value, int indent = 2);
// Appends one JSON string literal for the same use, escaped the same way.
void append_html_json_string(std::string& out, std::string_view value);
// Appends the cell text of one field of a row as such a JSON string literal.
void append_cell_json(std::string& out, const RowRecord& row, std::string_view key);
// Appends one JSON string literal as a JSON file holds it (non-ASCII kept, no HTML guards).
void append_json_string(std::string& out, std::string_view value);
// Text of a JSON file: indent 2, non-ASCII kept, key order kept; a final line end on request.
std::string json_file_text(const nlohmann::ordered_json& value, bool final_newline);

// --- CSV ---

// BOM, ";" separated, CR LF after every record, a field quoted only when it must be.
std::string csv_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// --- names ---

// The first `digits` lower-case hex digits of SHA-256 over the fields joined by `separator`.
std::string short_digest(const std::vector<std::string>& fields, std::string_view separator, std::size_t digits);

// --- database ---

// Read-only connection for report builders: URI mode=ro, query_only, 5 s busy wait, both
// collations registered. Fails when the file does not exist (never creates one).
portal::Connection open_read_only(const std::filesystem::path& db_path);

// --- files ---

// Writes a page, export or report file whole (temporary file, then rename); parents made.
// The content is written as given: LF pages, CR LF only where the CSV writer put them.
void write_file(const std::filesystem::path& path, std::string_view content);

// --- links ---

// A stored (outside) address as a link target: the trimmed address when it is http or
// https, else "" (a `javascript:` or other address never becomes a link).
std::string safe_href(std::string_view url);
// Percent-encodes a path for use in an href: unreserved characters and "/" kept.
std::string encode_path(std::string_view path);
// Link from a page in `from_dir` to `target`: a relative path with forward slashes when
// one exists, else a `file:` URL; both percent-encoded.
std::string relative_href(const std::filesystem::path& from_dir, const std::filesystem::path& target);
// `file:` URL of an absolute (or made absolute) path.
std::string file_url(const std::filesystem::path& path);
// The stored file of a document that a page may link: its `local_path` (relative to the
// project root, or absolute) as an absolute path when the store counts it as there
// (portal::present_stored_file: a regular file that lies in the project, no link leading out);
// nothing otherwise, and the page falls back to what it shows for a document without a stored
// file.
std::optional<std::filesystem::path> linkable_stored_file(const std::filesystem::path& project_root,
                                                          std::string_view local_path);

// Starts the desktop's default handler (xdg-open) for a file or address, without a shell and
// with standard input from /dev/null: its pid, or, when it could not be started, the error
// number. The caller collects its end.
struct HandlerStart {
  int pid = 0;
  int error = 0;
};
HandlerStart start_default_handler(const std::string& target);
// Opens a file or address with the desktop's default handler, without waiting for it. False
// when the handler could not be started.
bool open_with_default_handler(const std::string& target);

// --- browser script ---

// The shared sort helper of the local pages: defines `QuorviaSort` with
// `comparator(strength)` (German collation, digit runs by value, strength "base" or
// "variant"), `nextDirection(state, key, firstDirection)` and
// `sortItems(items, textOf, direction, strength)` (stable).
std::string_view sort_helper_script();

}  // namespace quorvia::pages
