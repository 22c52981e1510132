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
#include <optional>
#include <set>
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

// Why the window starts nothing but a first load in the project at `root`, whose folder is not
// there and was never the window's (store/project_folder.h: Missing), in German sentences that
// say what to do.
std::string project_missing_text(const std::filesystem::path& root);

// What went of a project the window had: its project folder (or a folder above it, or its data
// folder), removed or moved, the disk it lies on not mounted; or its database file alone.
struct GoneProject {
  enum class Kind { Folder, Database };
  Kind kind = Kind::Folder;
  std::filesystem::path path;  // the folder that went, or the database file
  bool operator==(const GoneProject&) const = default;
};

// The projects the window had, in its own life and, through the settings' project_root, the
// window's before it, so that one that went away is named and never made anew empty by the
// window on its own (the readiness check, a state file, a run it starts by itself): only a first
// load the user starts there (or a deep scan, which is one) begins it anew. The folders are the
// core's memory (store/project_folder.h); the databases the window had are this one's. A project
// the window never had (the first start's, a folder the user chose or typed) begins as a new
// one. UI thread only.
class ProjectMemory {
 public:
  // At start, the project the settings remember: the window before this one had it, where its
  // folder is missing now or shows that it held a project (its data folder, or one of the
  // folders made with it). A folder that shows nothing of a project begins as a chosen one.
  void remember_from_settings(const Project& project);
  // The window has the database of `project` (a readiness check found or made it).
  void had_database(const Project& project);
  // The user begins `project` anew (a first load started there, a database removed to be
  // created empty): whatever of it went is not asked for again.
  void begins_anew(const Project& project);
  // What went of `project` since the window had it; nothing while it is there, or when the
  // window never had it.
  std::optional<GoneProject> gone(const Project& project) const;

 private:
  std::set<std::filesystem::path> databases_;  // roots of the projects whose database the window had
};

// The texts on a project that went, each what the banner, the status line, the dashboard and the
// starts say of it.
// "Der Ordner <folder> wurde entfernt oder verschoben" or "Die Datenbank <file> wurde gelöscht
// oder verschoben".
std::string what_went_text(const GoneProject& gone);
// The banner's sentences: what went, that nothing is made there until the user starts a first
// load or a deep scan, which begin it anew, and where to look for a project that was moved.
std::string gone_project_text(const GoneProject& gone);
// The status line: "Projektordner entfernt oder verschoben" or "Datenbank gelöscht oder verschoben".
std::string gone_project_status(const GoneProject& gone);
// The dashboard's headline.
std::string gone_project_dashboard(const GoneProject& gone);
// What a start that begins a project does where `gone` went, with `start` ("Der Erstabruf",
// "Der Tiefenscan") as its subject.
std::string begins_anew_text(const GoneProject& gone, const std::string& start);
// The question before a first load the user starts where `gone` went.
std::string first_load_anew_question(const GoneProject& gone);

// Read-only connection on `project` for the thread that opens it: fails with "Datenbank nicht
// gefunden: <path>" when the file is missing; query_only, 30 s busy wait, the core's collations.
std::unique_ptr<portal::Connection> connect_readonly(const Project& project);
// Writable connection on the database of `project`, the folders it lacks made by the core's rule
// (never again those of a project this program opened that went away): foreign keys on, the
// core's collations, waiting `timeout_seconds` for a lock (the core's writer time when not
// given). Fails with "Datenbank nicht gefunden: <path>" when the file is missing: only the
// readiness check's set-up makes a database (database_readiness.h).
portal::Connection connect_writable(const Project& project);
portal::Connection connect_writable(const Project& project, double timeout_seconds);
// Runs `write` on a writable connection of `project` and commits; rolls back and rethrows.
void write_project(const Project& project, const std::function<void(portal::Connection&)>& write);

}  // namespace quorvia::desktop
