// Opening the project database: the writable, report and read-only
// connections to DB_PATH, the collations and SQL functions every connection to it
// carries (person-name and planning-case order, session durations: rules of the
// analyses, so lists sort and compute by the same rule as everything else), and the
// file steps a killed writer left, which every program finishes as it opens a project.
// Migrating the file to the current format is init_db's (setup/schema.h); which folders a
// command may make, store/project_folder.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/store/db.h"
#include "portal/store/project_folder.h"

namespace quorvia::portal {

// What a look at a database file finds, without changing it.
struct DatabaseFileState {
  bool exists = false;
  std::uint64_t size = 0;                    // bytes; 0 when missing
  int version = 0;                           // PRAGMA user_version; 0 when missing
  std::vector<std::string> missing_objects;  // core tables (sessions, documents, scrape_runs, document_fts) missing, sorted; all when missing
  bool needs_upgrade = false;                // exists with an older format or a core object missing
  bool newer = false;                        // a format above DB_SCHEMA_VERSION
  // Exists in the current format with every core object: a writer changes nothing of its format.
  bool current() const { return exists && !needs_upgrade && !newer; }
};
// Reads the names of the tables and views and the format of the file at `path` on a read-only
// connection that waits `timeout_seconds` for a lock. A file SQLite cannot read throws its
// DatabaseError.
DatabaseFileState inspect_database_file(const std::filesystem::path& path, double timeout_seconds = 5.0);

// Writable connection to the database of the project at `root`: busy timeout, foreign keys on,
// journal mode DELETE. Makes the folders the project lacks, but never again those of a project
// this process opened that went away (store/project_folder.h: prepare_project_folders; which
// command may make a project folder that is not there is decided at its door, open_project); the
// database file is created when missing.
Connection connect(const std::filesystem::path& root, double timeout_seconds = SQLITE_TIMEOUT_SECONDS);
// The same for ROOT, the project of the process (DB_PATH).
Connection connect(double timeout_seconds = SQLITE_TIMEOUT_SECONDS);
// Report export connection: fixed timeout, no foreign-key or journal pragmas; folders as connect.
// The export works on the database as it is found: a missing file is not made (require_database).
Connection connect_report();
// "Keine Projektdatenbank gefunden: <path>"
std::string database_missing_text(const std::filesystem::path& path);
// For a command that reads the project's database as it is found (the report export, the scan
// manager's status): throws, making nothing, where DB_PATH is no file: files::FolderGone where the
// project went away while this process had it open, else the UserError database_missing_text.
void require_database();
// Read-only connection (URI mode=ro, query_only) with the given busy timeout.
Connection connect_readonly(double timeout_seconds = 30);

// Registers the PERSONNAME and PLANNINGCASE collations and the SQL function
// session_duration_minutes(start, end): the openers above do it, and so must any code that
// opens the project database (or a copy of it) as a plain Connection of its own.
void register_sql_functions(Connection& con);

// What every program does when it opens a project: carries out steps a killed writer
// committed but did not finish, on a writable connection of its own, so that every file
// the rows name is in place before anything reads them. Nothing when the database does
// not exist or nothing waits (the common case costs one read).
void finish_document_steps();

}  // namespace quorvia::portal
