// The projects a process has opened, the door of every command, and the making of a project's
// folders by the rule in project_folder.h. Folders inside a project are made one by one below a
// folder that is there (files::create_folders_within), never with mkdir -p, so a project folder
// that goes away meanwhile is named instead of made again.
#include "portal/store/project_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "portal/common/files.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

fs::path key_of(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (ec) absolute = root;
  return absolute.lexically_normal();
}

// Which folder stood at a root when the project was opened: a folder made at the same place
// later (a project removed and begun anew by another program, a folder the user made there) is
// another one, even where the file system hands out the same inode number again.
struct FolderId {
  std::uint64_t device = 0, inode = 0;
  std::int64_t born_seconds = 0;
  std::uint32_t born_nanoseconds = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.stx_mode)) return std::nullopt;
  FolderId id;
  id.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  id.inode = info.stx_ino;
  if (info.stx_mask & STATX_BTIME) {
    id.born_seconds = info.stx_btime.tv_sec;
    id.born_nanoseconds = info.stx_btime.tv_nsec;
  }
  return id;
}

struct OpenedProjects {
  std::mutex mutex;
  std::map<fs::path, FolderId> roots;  // the project folder each opened project had
};

OpenedProjects& opened_projects() {
  static OpenedProjects projects;
  return projects;
}

// How an opened project's folder stands now: nothing for a project this process has not opened
// (or whose folder was replaced by another since); else whether its folder is still there.
std::optional<bool> opened_folder_there(const fs::path& root) {
  std::optional<FolderId> recorded;
  {
    OpenedProjects& projects = opened_projects();
    std::lock_guard lock(projects.mutex);
    const auto it = projects.roots.find(key_of(root));
    if (it == projects.roots.end()) return std::nullopt;
    recorded = it->second;
  }
  const std::optional<FolderId> now = folder_id(key_of(root));
  if (!now) return false;
  if (*now != *recorded) return std::nullopt;
  return true;
}

bool opened(const fs::path& root) { return opened_folder_there(root).has_value(); }

void note_opened(const fs::path& root) {
  const std::optional<FolderId> id = folder_id(key_of(root));
  if (!id) return;
  OpenedProjects& projects = opened_projects();
  std::lock_guard lock(projects.mutex);
  projects.roots[key_of(root)] = *id;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Whether `folder` lies below `base` (or is it).
bool within(const fs::path& base, const fs::path& folder) {
  const fs::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// Makes `folder` below the project folder at `root`, which is there; the data folder (and what
// lies below it) is made only with `data_too`, else it must be there.
void make_within(const fs::path& root, const fs::path& folder, bool data_too) {
  const fs::path data = project_paths(root).DATA_DIR;
  files::create_folders_within(!data_too && within(data, folder) ? data : root, folder);
}

// A file (or anything but a folder) where the project folder belongs.
void refuse_if_not_a_folder(const fs::path& root) {
  std::error_code ec;
  if (fs::exists(root, ec) && !is_folder(root)) throw UserError("Der Projektordner " + root.string() + " ist kein Ordner.");
}

// Throws what a project that is not there means to the one who needs it.
void refuse_unless_there(const fs::path& root, ProjectFolderState state) {
  if (state == ProjectFolderState::Vanished) throw files::FolderGone(gone_project_folder(root));
  if (state == ProjectFolderState::Missing) {
    refuse_if_not_a_folder(root);
    throw ProjectFolderMissing(root);
  }
}

// The folders of a project below its project folder (store/settings.h: project_paths).
std::vector<fs::path> project_folders(const PathSettings& p) {
  return {p.DATA_DIR, p.DOCUMENT_DIR, p.LOG_DIR, p.WEB_DIR, p.REPORT_DIR, p.EXTERNAL_LINK_REPORT_DIR, p.SCAN_STATUS_DIR};
}

PathSettings folders_of(const fs::path& root) { return project_paths(key_of(root)); }

}  // namespace

ProjectFolderState project_folder_state(const fs::path& root) {
  const PathSettings p = folders_of(root);
  if (const std::optional<bool> there = opened_folder_there(root))
    return *there && is_folder(p.DATA_DIR) ? ProjectFolderState::There : ProjectFolderState::Vanished;
  return is_folder(p.ROOT) ? ProjectFolderState::There : ProjectFolderState::Missing;
}

fs::path gone_project_folder(const fs::path& root) {
  const fs::path data = folders_of(root).DATA_DIR;
  // "<data>/": the outermost folder gone on the way to the data folder itself.
  return files::vanished_folder(data / "").value_or(data);
}

std::string project_folder_missing_text(const fs::path& root) {
  return "Der Projektordner " + root.string() + " ist nicht vorhanden; nur ein Erstabruf legt ihn an.";
}

ProjectFolderMissing::ProjectFolderMissing(const fs::path& root) : UserError(project_folder_missing_text(root)) {}

void open_project(const fs::path& root, ProjectStart start) {
  const ProjectFolderState state = project_folder_state(root);
  if (state == ProjectFolderState::Vanished || start == ProjectStart::Existing) refuse_unless_there(root, state);
  if (start == ProjectStart::Begin) {
    refuse_if_not_a_folder(root);
    if (state == ProjectFolderState::Missing) {
      ensure_dirs(root);
      return;
    }
    // Inside a folder that is there: the folders it lacks, never again a data folder that went.
    prepare_project_folders(root);
    return;
  }
  if (is_folder(folders_of(root).DATA_DIR)) note_opened(root);
}

void note_opened_before(const fs::path& root) {
  // No folder has this identity: where none stands at the root now, the project is gone from it.
  constexpr FolderId NO_FOLDER{~std::uint64_t{0}, ~std::uint64_t{0}, -1, ~std::uint32_t{0}};
  const FolderId id = folder_id(key_of(root)).value_or(NO_FOLDER);
  OpenedProjects& projects = opened_projects();
  std::lock_guard lock(projects.mutex);
  projects.roots[key_of(root)] = id;
}

void ensure_dirs(const fs::path& root) {
  const PathSettings p = folders_of(root);
  fs::create_directories(p.ROOT);
  for (const fs::path& dir : project_folders(p)) files::create_folders_within(p.ROOT, dir);
  note_opened(root);
}

void ensure_dirs() { ensure_dirs(ROOT()); }

void prepare_project_folders(const fs::path& root) {
  const ProjectFolderState state = project_folder_state(root);
  if (state == ProjectFolderState::Vanished) throw files::FolderGone(gone_project_folder(root));
  const PathSettings p = folders_of(root);
  if (state == ProjectFolderState::Missing) {
    // Its command's door let a project begin here (or the caller is no command: a test, a restore).
    refuse_if_not_a_folder(p.ROOT);
    ensure_dirs(root);
    return;
  }
  const bool fresh = !opened(root);
  for (const fs::path& dir : project_folders(p)) make_within(p.ROOT, dir, fresh);
  note_opened(root);
}

void make_project_folder(const fs::path& root, const fs::path& folder) {
  refuse_unless_there(root, project_folder_state(root));
  const fs::path base = folders_of(root).ROOT;
  if (key_of(folder) == base) return;
  make_within(base, key_of(folder), !opened(root));
}

void make_folder_in_project(const fs::path& root, const fs::path& folder) {
  try {
    make_project_folder(root, folder);
  } catch (const fs::filesystem_error& error) {
    // The folder the file system refused (the first one on the way that could not be made).
    const fs::path failed = error.path1().empty() ? folder : error.path1();
    throw std::runtime_error("Der Ordner " + failed.string() +
                             " kann nicht angelegt werden: " + files::error_text(error.code().value()) + ".");
  }
}

}  // namespace quorvia::portal
