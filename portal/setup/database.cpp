// The project database's connections and what each carries beyond a plain SQLite
// connection: the pragmas of its kind and the collations and function whose rules the
// analyses own. Registering them where the project database is opened keeps the store's
// connection free of the analyses it sits below.
#include "portal/setup/database.h"

#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/person_identity/person_identity.h"
#include "analysis/session_derivations/session_derivations.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

int person_name_collation(void*, int left_len, const void* left, int right_len, const void* right) {
  return analysis::compare_person_names(std::string_view(static_cast<const char*>(left), left_len),
                                        std::string_view(static_cast<const char*>(right), right_len));
}

std::optional<std::string> clock_argument(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// session_duration_minutes(start, end): whole minutes, or NULL when a time is missing or unreadable.
void session_duration_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto minutes =
      analysis::session_duration_minutes(clock_argument(arguments[0]), clock_argument(arguments[1]));
  if (minutes) {
    sqlite3_result_int(context, *minutes);
  } else {
    sqlite3_result_null(context);
  }
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw database_error(db, rc);
}

}  // namespace

void register_sql_functions(Connection& con) {
  sqlite3* db = con.handle();
  check(db, sqlite3_create_collation_v2(db, "PERSONNAME", SQLITE_UTF8, nullptr, person_name_collation, nullptr));
  analysis::register_planning_case_collation(con);
  check(db, sqlite3_create_function_v2(db, "session_duration_minutes", 2,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                       session_duration_function, nullptr, nullptr, nullptr));
}

Connection connect(const std::filesystem::path& root, double timeout_seconds) {
  prepare_project_folders(root);
  // The connection sets its busy timeout as it opens.
  Connection con(project_paths(root).DB_PATH, timeout_seconds);
  register_sql_functions(con);
  con.execute("PRAGMA foreign_keys = ON");
  con.execute("PRAGMA journal_mode = DELETE");
  return con;
}

Connection connect(double timeout_seconds) { return connect(ROOT(), timeout_seconds); }

std::string database_missing_text(const std::filesystem::path& path) {
  return "Keine Projektdatenbank gefunden: " + path.string();
}

void require_database() {
  std::error_code ec;
  if (std::filesystem::is_regular_file(DB_PATH(), ec)) return;
  if (project_folder_state(ROOT()) == ProjectFolderState::Vanished) throw files::FolderGone(gone_project_folder(ROOT()));
  throw UserError(database_missing_text(DB_PATH()));
}

Connection connect_report() {
  // Opening would make an empty file (and the folders before it) that the summary then calls
  // damaged: a missing database is said as such.
  require_database();
  prepare_project_folders(ROOT());
  Connection con(DB_PATH(), SQLITE_TIMEOUT_SECONDS);
  register_sql_functions(con);
  con.execute("PRAGMA busy_timeout = " + std::to_string(SQLITE_TIMEOUT_SECONDS * 1000));
  return con;
}

Connection connect_readonly(double timeout_seconds) {
  Connection con(DB_PATH(), timeout_seconds, Connection::Mode::ReadOnly);
  register_sql_functions(con);
  con.execute("PRAGMA busy_timeout = " + std::to_string(std::lround(timeout_seconds * 1000.0)));
  con.execute("PRAGMA query_only = 1");
  return con;
}

namespace {

// The tables (or views) without which a database needs the schema set-up, sorted.
const std::vector<std::string>& core_db_objects() {
  static const std::vector<std::string> names = {"document_fts", "documents", "scrape_runs", "sessions"};
  return names;
}

}  // namespace

DatabaseFileState inspect_database_file(const std::filesystem::path& path, double timeout_seconds) {
  DatabaseFileState state;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    state.missing_objects = core_db_objects();
    return state;
  }
  state.exists = true;
  state.size = std::filesystem::file_size(path, ec);
  if (ec) state.size = 0;
  std::set<std::string> names;
  {
    Connection con(path, timeout_seconds, Connection::Mode::ReadOnly);
    for (const auto& row : con.query("SELECT name FROM sqlite_master WHERE type IN ('table', 'view')"))
      names.insert(row.str("name"));
    state.version = database_schema_version(con);
  }
  for (const auto& name : core_db_objects())
    if (!names.count(name)) state.missing_objects.push_back(name);
  state.needs_upgrade = state.version < DB_SCHEMA_VERSION || !state.missing_objects.empty();
  state.newer = state.version > DB_SCHEMA_VERSION;
  return state;
}

void finish_document_steps() {
  std::error_code ec;
  if (!fs::is_regular_file(DB_PATH(), ec)) return;
  {
    Connection reader = connect_readonly();
    // A newer format is not ours to change.
    if (database_schema_version(reader) > DB_SCHEMA_VERSION || !document_steps_pending(reader)) return;
  }
  Connection con = connect();
  recover_document_store(con, false);
}

}  // namespace quorvia::portal
