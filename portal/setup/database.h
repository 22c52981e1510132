// Opening the project database: its folders, the writable, report and read-only
// connections to DB_PATH, the collations and SQL functions every connection to it
// carries (person-name and planning-case order, session durations: rules of the
// analyses, so lists sort and compute by the same rule as everything else), and the
// file steps a killed writer left, which every program finishes as it opens a project.
// Migrating the file to the current format is init_db's (setup/schema.h).
#pragma once

#include <filesystem>

#include "portal/store/db.h"

namespace quorvia::portal {

// Creates DATA_DIR, DOCUMENT_DIR, LOG_DIR, WEB_DIR, REPORT_DIR, EXTERNAL_LINK_REPORT_DIR, SCAN_STATUS_DIR.
void ensure_dirs();
// Writable connection to DB_PATH: ensure_dirs, busy timeout, foreign keys on, journal mode DELETE.
Connection connect(double timeout_seconds = SQLITE_TIMEOUT_SECONDS);
// Report export connection: fixed timeout, no foreign-key or journal pragmas.
Connection connect_report();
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
