// Inspection, set-up and removal of the project database for the desktop's readiness check.
// The set-up itself is the core's init_db; this
// unit only decides when it is needed and keeps a removal from pulling the file out from under
// another writer.
#include "desktop/database_readiness.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "desktop/scan/writer_lock_holder.h"
#include "desktop/startup.h"
#include "portal/common/failure_text.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

DatabaseState inspect_database(const Project& project) {
  const fs::path& db = project.db_path;
  try {
    return portal::inspect_database_file(db, 5.0);
  } catch (const std::exception& error) {
    throw std::runtime_error("Datenbankdatei ist vorhanden, aber nicht lesbar: " + db.string() + " (" +
                             failure_text(error) + ")");
  }
}

bool ensure_database_available(const Project& project,
                               const std::function<void(const std::string&)>& progress) {
  // The project begins here when this program has not opened it yet (a folder the user chose); one
  // it opened that went away, also meanwhile, is not made anew.
  portal::open_project(project.root, portal::ProjectStart::Begin);
  // A missing file, or one without its core tables, counts as new.
  const DatabaseState state = inspect_database(project);
  const bool created = !state.missing_objects.empty();
  // A project without database and storage policy shows the default of a project without
  // database in the document stock: documents loaded when opened. That default is written as
  // its policy before the database appears, since the default of a project with a database is
  // the complete stock: no scan, of the window or of the scan manager's command line, loads
  // more than the stock shows.
  std::error_code ec;
  if (!state.exists && !fs::exists(portal::policy_path(project.root), ec))
    portal::save_policy(project.root, portal::default_policy(project.root).mode, {});
  // The one opener of the window that makes a database where none is.
  portal::Connection con = portal::connect(project.root, 15.0);
  try {
    portal::init_db(con, progress);
  } catch (...) {
    con.close();
    throw;
  }
  con.close();
  return created;
}

void delete_database_files(const Project& project) {
  const fs::path& db = project.db_path;
  std::vector<fs::path> paths = {db};
  for (const char* suffix : {"-journal", "-shm", "-wal"}) {
    fs::path companion = db;
    companion += suffix;
    std::error_code ec;
    if (fs::exists(companion, ec)) paths.push_back(companion);
  }
  for (const auto& path : paths) fs::remove(path);  // throws filesystem_error with the system's message
}

std::optional<std::string> database_in_use_reason(const Project& project) {
  // A scan manager writing into the project holds the writer lock for its whole command. It is
  // looked at, not tried: a writer starting while the desktop held it would be refused.
  if (held_writer_lock(project.root))
    return "Der Scanmanager arbeitet noch in diesem Projekt (" + writer_lock_path(project.root).string() + ").";
  std::error_code ec;
  // Any other connection that writes or reads keeps SQLite from granting an exclusive lock.
  const fs::path& db = project.db_path;
  if (!fs::exists(db, ec)) return std::nullopt;
  try {
    portal::Connection con(db, 2.0);
    con.execute("BEGIN EXCLUSIVE");
    con.rollback();
  } catch (const portal::DatabaseError& error) {
    // A file SQLite does not take for a database has no connection on it to disturb.
    const int primary = error.code() & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return std::nullopt;
    return "Die Datenbank ist gesperrt: " + failure_text(error);
  } catch (const std::exception& error) {
    return "Die Datenbank ist gesperrt: " + failure_text(error);
  }
  return std::nullopt;
}

long days_between(const std::string& date, const std::string& today) {
  const dates::IsoDateRules rules{.leading = true, .year_zero = true};
  const auto from = dates::read_iso_date(date, rules);
  const auto to = dates::read_iso_date(today, rules);
  if (!from || !to) throw std::invalid_argument("days_between: no ISO date");
  return static_cast<long>(dates::days_between(*from, *to));
}

}  // namespace quorvia::desktop
