// What the desktop checks before it shows data: the state of the project database file, the
// set-up that creates or migrates it (run as a job by the readiness check), the removal of a
// database the user gave up, and the age of the last successful data run for the banner (whose
// date the read layer reads).
// No widget code here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/project.h"
#include "portal/setup/database.h"

namespace quorvia::desktop {

// The state of the database file.
using DatabaseState = portal::DatabaseFileState;

// The database of `project`. Fails with "Datenbankdatei ist vorhanden, aber nicht lesbar:
// <path> (<message>)".
DatabaseState inspect_database(const Project& project);
// Creates the folders it lacks (the project folder too, where this program has not opened a
// project) and brings the database of `project` to the current format on a writable connection of
// its own; returns whether it counted as new. A project this program opened whose folder or data
// folder went away is not made anew: files::FolderGone (store/project_folder.h). The core's set-up finishes the
// document steps of the project whose database that connection is open on. A project that
// gets its first database here and has no storage policy yet gets the default the document
// stock shows for it (documents loaded when opened) written as its policy first.
bool ensure_database_available(const Project& project,
                               const std::function<void(const std::string&)>& progress = {});
// Removes the database file of `project` and its "-journal", "-shm" and "-wal" companions, in
// this order; the first failure throws (what was removed before it stays removed).
void delete_database_files(const Project& project);
// Why the database must not be removed or replaced now (the scan manager's writer lock is
// held, or another connection keeps SQLite from granting an exclusive lock), or nothing.
std::optional<std::string> database_in_use_reason(const Project& project);

// Whole days from `date` to `today` (both ISO dates).
long days_between(const std::string& date, const std::string& today);

}  // namespace quorvia::desktop
