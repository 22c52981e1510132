// Where a project's folders come from, and what a process does when they are gone. The one rule
// every program follows before it touches a file of a project:
//
//   A project begins with a first load: the commands that read the portal's sessions from
//   scratch (the scan manager's `bootstrap` and deep scan, the portal command line's `scrape`
//   and `seed-scan`, which they run) make the project folder and its folders (ProjectStart::
//   Begin), and so does the window when the user starts one of them there or chooses a folder in
//   which the window has not opened a project (its readiness check). Every other command
//   (status, search, serve, maintenance, reports, the pre-scan and rescans, the crawls, the
//   document flows) works on a project folder that is there (ProjectStart::Existing): where it
//   is not, nothing is made and one sentence says so (ProjectFolderMissing, exit code 1). Inside
//   a project folder that is there, the openers make the folders a fresh project still lacks.
//
//   A process remembers the projects it has opened (found or made their data folder) with the
//   project folder they had, and those a caller knows were opened before it began (the window's
//   project of its last start, note_opened_before). Where that folder, or its data folder, is
//   gone, it was removed or moved while in use: nothing makes it anew in that process
//   (files::FolderGone), not the next step of a deep scan, not the window's state file or
//   readiness check, not even a first load's door. Only ensure_dirs, a first load the user starts
//   there anew, begins it again. A folder
//   made at the same place since (by another program, by the user) is another folder, and a
//   project this process has not opened.
//
// States of the project folder at a root, as one process sees it:
//
//   Missing --door Begin / ensure_dirs--> There --opened (data folder found or made)--> opened
//   There (never opened) --openers--> opened: the folders it lacks made inside it
//   opened --project folder or data folder removed or moved--> Vanished
//   (opened before this process began, noted by note_opened_before: opened, or Vanished at once)
//   Vanished --ensure_dirs (the user starts a first load)--> opened
//   Vanished --every door, every opener--> FolderGone, nothing made
//
// The openers (connect) stand behind a command's door: they make the folders a project this
// process has not opened yet lacks, the project folder included (a test's, a restore's), and never
// those of a project it opened.
#pragma once

#include <filesystem>
#include <string>

#include "portal/common/errors.h"

namespace quorvia::portal {

// Whether a command may begin a project where none is.
enum class ProjectStart { Begin, Existing };

// The project folder at a root as this process sees it.
enum class ProjectFolderState {
  There,     // the folder is there (with its data folder, when this process opened the project)
  Missing,   // no folder at the root, and this process never opened a project there
  Vanished,  // this process opened the project there, and its folder or data folder is gone now
};
ProjectFolderState project_folder_state(const std::filesystem::path& root);
// The folder that went of a vanished project: the outermost one gone on the way to its data folder.
std::filesystem::path gone_project_folder(const std::filesystem::path& root);

// "Der Projektordner <root> ist nicht vorhanden; nur ein Erstabruf legt ihn an."
std::string project_folder_missing_text(const std::filesystem::path& root);
// A command that needs its project folder found none; what() is project_folder_missing_text.
class ProjectFolderMissing : public UserError {
 public:
  explicit ProjectFolderMissing(const std::filesystem::path& root);
};

// The door of every command on the project at `root`, before anything touches a file there. A
// vanished project throws files::FolderGone; with Begin the project's folders are made (the
// folders a fresh or older project lacks too); with Existing nothing is made, and a root that is
// not there throws ProjectFolderMissing. A root that is a file throws the UserError "Der
// Projektordner <root> ist kein Ordner.". Other failures to make a folder throw
// std::filesystem::filesystem_error.
void open_project(const std::filesystem::path& root, ProjectStart start);

// A project that this process did not open but that was opened at `root` before it began (the
// window's project folder as its settings remember it): counts as opened from here, with the
// folder that stands at `root` now, so that where its project folder or data folder is not there
// it is Vanished and nothing but ensure_dirs makes it anew. Where no folder stands at `root`, one
// that appears there later (a disk mounted, a folder moved back) is another folder, as for every
// opened project.
void note_opened_before(const std::filesystem::path& root);

// A project begins (or begins anew) at `root`: the project folder (with any missing parents) and
// its data, document, log, web, report, external-link report and scan-status folders are made
// (store/settings.h: project_paths); existing folders are fine. The door of a first load, and the
// window's when the user starts one. The project counts as opened from here.
void ensure_dirs(const std::filesystem::path& root);
// The same for ROOT, the project of the process.
void ensure_dirs();

// What the openers of a project's database do first, behind the door of their command, which
// decided whether a project may begin at `root`: the folders of the project at `root` are made,
// its data folder (and the project folder itself) only for a project this process has not
// opened yet, never again for one it has: a vanished project throws files::FolderGone, with
// nothing made. Notes the project as opened.
void prepare_project_folders(const std::filesystem::path& root);
// Makes `folder`, a folder of the project at `root` (or the root itself, which must be there),
// by the same rule, without noting the project as opened: for a file the programs keep in a
// project they have not opened (the window's state file). Throws as prepare_project_folders.
void make_project_folder(const std::filesystem::path& root, const std::filesystem::path& folder);
// make_project_folder for a folder a command keeps its own files in (the writer lock's and the run
// logs' folder, a state file's, a report folder): where the folder cannot be made, one German
// sentence names it, "Der Ordner <folder> kann nicht angelegt werden: <reason>." (std::runtime_error;
// on a read-only disk the reason is "Datenträger ist schreibgeschützt"). A vanished project throws
// files::FolderGone, a missing one ProjectFolderMissing, as make_project_folder.
void make_folder_in_project(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace quorvia::portal
