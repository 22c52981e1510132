// The report kit's shared rules: cell text, JSON and CSV text, digests, the read-only
// report connection, whole-file writes, link addresses and the default handler.
// Cell text runs once per cell of tables with a million cells, so plain texts that
// need no white-space work are passed through without the Unicode round trip.

#include "pages/report_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <thread>

#include "pages/embedded_assets.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/csv_writer.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"

// Turns row records into cell text, puts that text into JSON, HTML and CSV form, and does the
// file, database, link and process work around it. cell_text holds the rule for cell text;
// field_text, row_values, cell_view and append_cell_json go through it, the last two skipping it
// only where plain_text shows that the stored string would come out unchanged. The functions keep
// no state between calls. The environment declared here is what start_default_handler passes on to
// the program it starts.
extern char** environ;

namespace quorvia::pages {

namespace {

// True when the text certainly needs no white-space folding: ASCII white space only as
// single inner blanks, and no lead byte of a non-ASCII white-space character
// (U+0085/U+00A0: C2; U+1680: E1; U+2000-U+205F: E2; U+3000: E3).
bool plain_text(std::string_view value) {
  // Has to come first, since front and back are undefined on an empty view.
  if (value.empty()) return true;
  if (value.front() == ' ' || value.back() == ' ') return false;
  char previous = 0;
  for (char ch : value) {
    // char may be signed, in which case a byte such as 0xC2 would be negative and match none of
    // the tests below.
    const auto b = static_cast<unsigned char>(ch);
    // A false result only costs the slower path: a dash (E2 80 93) is sent there although it is no
    // white space, while "ß" (C3 9F) passes. Tabs and line breaks fall under the first test.
    if (b < 0x20 || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3) return false;
    if (ch == ' ' && previous == ' ') return false;
    previous = ch;
  }
  return true;
}

std::string string_cell(const std::string& value) {
  if (plain_text(value)) return value;
  return text::normalize_space(value);
}

}  // namespace

std::string cell_text(const RowRecord& value) {
  using T = nlohmann::detail::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: return {};
    case T::string: return string_cell(value.get_ref<const std::string&>());
    case T::boolean: return value.get<bool>() ? "True" : "False";
    case T::number_integer: return std::to_string(value.get<std::int64_t>());
    // Kept apart from the signed case because values above the signed 64-bit maximum would come
    // out wrong there.
    case T::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case T::number_float: return text::python_float(value.get<double>());
    case T::array: {
      std::string out;
      bool first = true;
      // An empty item keeps its place: the list "a", null, 2 becomes "a, , 2".
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += cell_text(item);
      }
      return out;
    }
    case T::object:
    case T::binary:
      // A nested record has no cell form of its own; its compact JSON text stands in.
      return string_cell(text::dump_json(value, {.indent = -1}));
  }
  return {};
}

std::string field_text(const RowRecord& row, std::string_view key) {
  if (!row.is_object()) return {};
  // A lookup with find tolerates a missing key, whereas operator[] on a const record requires the
  // key to exist.
  const auto it = row.find(key);
  if (it == row.end()) return {};
  return cell_text(*it);
}

// The view lives only as long as the row's string or the scratch text stays unchanged. A second
// call with the same scratch may overwrite the first result, so two views held at once need two
// scratch strings.
std::string_view cell_view(const RowRecord& row, std::string_view key, std::string& scratch) {
  if (row.is_object()) {
    const auto it = row.find(key);
    if (it != row.end()) {
      if (it->is_string() && plain_text(it->get_ref<const std::string&>())) return it->get_ref<const std::string&>();
      scratch = cell_text(*it);
      return scratch;
    }
  }
  // Clears what an earlier call left, so a missing field does not show the previous cell's text.
  scratch.clear();
  return scratch;
}

// A missing field still yields an empty text, so the result lines up with the columns.
std::vector<std::string> row_values(const RowRecord& row, const Columns& columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back(field_text(row, column.key));
  return out;
}

// Null, "" and 3 make a numeric column; 3 and "4" do not, and neither does a column with only
// empty values.
bool is_numeric_column(const Rows& rows, std::string_view key) {
  bool seen = false;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) continue;
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    if (!it->is_number()) return false;  // nlohmann keeps booleans apart from numbers
    seen = true;
  }
  return seen;
}

std::string export_timestamp() { return portal::now_iso(); }

std::string html_escape(std::string_view value) { return text::html_escape(value, true); }

void append_html_json_string(std::string& out, std::string_view value) {
  text::append_json_string(out, value, {.escape_slash_lt = true, .escape_comment_open = true});
}

void append_json_string(std::string& out, std::string_view value) { text::append_json_string(out, value); }

void append_cell_json(std::string& out, const RowRecord& row, std::string_view key) {
  if (row.is_object()) {
    const auto it = row.find(key);
    if (it != row.end()) {
      // Saves building a copy of the cell text for strings that are already in their final form.
      if (it->is_string() && plain_text(it->get_ref<const std::string&>())) {
        append_html_json_string(out, it->get_ref<const std::string&>());
      } else {
        append_html_json_string(out, cell_text(*it));
      }
      return;
    }
  }
  // A missing field still needs a literal, or the surrounding JSON would lack a value at this
  // place.
  out += "\"\"";
}

std::string json_for_html(const nlohmann::ordered_json& value, int indent) {
  text::JsonStyle style;
  style.indent = indent;
  style.escape_slash_lt = true;
  style.escape_comment_open = true;
  return text::dump_json(value, style);
}

std::string json_file_text(const nlohmann::ordered_json& value, bool final_newline) {
  std::string out = text::dump_json(value, {});
  if (final_newline) out.push_back('\n');
  return out;
}

std::string csv_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  return text::csv_document(header, rows);
}

// Field order and separator both shape the digest, so changing either changes every name built
// from it. The digest has 64 digits; asking for more returns all of them.
std::string short_digest(const std::vector<std::string>& fields, std::string_view separator, std::size_t digits) {
  return text::sha256_hex(text::join(fields, separator)).substr(0, digits);
}

portal::Connection open_read_only(const std::filesystem::path& db_path) {
  std::error_code ec;
  // With the error code overload a path that cannot be examined is reported as not found, like a
  // missing one, instead of raising a filesystem error.
  if (!std::filesystem::is_regular_file(db_path, ec)) {
    throw portal::DatabaseError(14, "Die Datenbank wurde nicht gefunden: " + db_path.string());
  }
  portal::Connection con(db_path, 5.0, portal::Connection::Mode::ReadOnly);
  portal::register_sql_functions(con);
  // Makes SQLite refuse changes through this connection in addition to the read-only open mode.
  con.execute("PRAGMA query_only = 1");
  return con;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent, and an empty path is no folder that could be made.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  files::atomic_write(path, content);
}

std::string safe_href(std::string_view url) { return text::web_link_href(url); }

std::string encode_path(std::string_view path) { return text::quote(path, "/"); }

std::string file_url(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return "file://" + encode_path(absolute.lexically_normal().generic_string());
}

std::optional<std::filesystem::path> linkable_stored_file(const std::filesystem::path& project_root,
                                                          std::string_view local_path) {
  return portal::present_stored_file(text::strip(local_path), std::filesystem::absolute(project_root));
}

// Both paths are made absolute and normalized first, since the comparison works on the path text
// alone. From "/out/42" to "/files/a b.pdf" gives "../../files/a%20b.pdf".
std::string relative_href(const std::filesystem::path& from_dir, const std::filesystem::path& target) {
  std::error_code ec;
  const auto from = std::filesystem::absolute(from_dir, ec).lexically_normal();
  const auto to = std::filesystem::absolute(target, ec).lexically_normal();
  if (from.root_name() != to.root_name()) return file_url(to);
  const auto relative = to.lexically_relative(from);
  if (relative.empty()) return file_url(to);
  return encode_path(relative.generic_string());
}

HandlerStart start_default_handler(const std::string& target) {
  pid_t pid = 0;
  // The spawn interface wants non-const pointers but leaves the strings alone. The target is one
  // argument of its own, so blanks in it need no quoting, and the null pointer ends the list.
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, and pid is meaningful only when that is 0.
  if (rc != 0) return {0, rc};
  return {static_cast<int>(pid), 0};
}

// True says only that the process was started, not that it managed to open the target.
bool open_with_default_handler(const std::string& target) {
  const HandlerStart started = start_default_handler(target);
  if (started.error != 0) return false;
  // Copied by value into the thread, which outlives this call.
  const pid_t pid = started.pid;
  // Nobody waits for the handler, but its exit must still be collected.
  std::thread([pid] {
    int status = 0;
    // Repeats the wait when a signal interrupts it; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string_view sort_helper_script() { return embedded_asset("sort_helper.js"); }

}  // namespace quorvia::pages
