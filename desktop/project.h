// The project a piece of work runs on, as a value: the resolved project folder and its database
// file. The shell makes it from the folder field at start and whenever the field changes; every
// read and write of the desktop opens its connection on the value it was handed, so a folder
// chosen later never redirects work already under way. Where the root comes from (the typed
// text, the default discovery) is decided here too. Nothing here reads or sets the core's
// process-wide paths: the desktop never relies on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "portal/store/project_folder.h"

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

struct Project {
  std::filesystem::path root;
  std::filesystem::path db_path;
  bool operator==(const Project&) const = default;
};

// The project at `root` as given, with its database file where the core keeps it.
Project project_at(const std::filesystem::path& root);
// A folder as typed: surrounding blanks removed, home mark expanded, made absolute, links resolved.
std::filesystem::path resolve_project_root(const std::string& root_text);
// The project the folder field's text names.
Project project_from_text(const std::string& root_text);
// The root when the settings name none, for the program lying in `program_dir`: QUORVIA_HOME
// (resolved) when set; else `program_dir` when it holds data/quorvia.sqlite or the core's source
// file; else its parent when `program_dir` is named "dist" in any letter case and the parent
// holds data; else `program_dir`.
std::filesystem::path default_project_root(const std::filesystem::path& program_dir);

// Why the window makes nothing in the project at `root` and starts nothing there but a first load,
// for a project folder in `state` Missing or Vanished (store/project_folder.h), in one German
// sentence that says what to do.
std::string project_not_there_text(const std::filesystem::path& root, portal::ProjectFolderState state);

// Read-only connection on `project` for the thread that opens it: fails with "Datenbank nicht
// gefunden: <path>" when the file is missing; query_only, 30 s busy wait, the core's collations.
std::unique_ptr<portal::Connection> connect_readonly(const Project& project);
// Writable connection on `project`, the folders it lacks made by the core's rule (never again
// those of a project this program opened that went away): foreign keys on, the core's
// collations, waiting `timeout_seconds` for a lock (the core's writer time when not given).
portal::Connection connect_writable(const Project& project);
portal::Connection connect_writable(const Project& project, double timeout_seconds);
// Runs `write` on a writable connection of `project` and commits; rolls back and rethrows.
void write_project(const Project& project, const std::function<void(portal::Connection&)>& write);

}  // namespace quorvia::desktop
