// The file work of backing a project up and restoring it: the online copy of the database, the
// copy of the document store and of the settings, the backup's description (manifest.json), and
// the restore that checks a backup before it replaces anything. No widget code: the dialogs and
// workers live in backup_view; every operation reports through the one progress callback shape.
//
// A backup folder Quorvia-Sicherung-<YYYYmmdd-HHMMSS> holds database/quorvia.sqlite,
// documents/..., settings/settings.json, settings/project_config/... and, written last,
// manifest.json: a folder without it is an unfinished backup and is never restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portal/common/progress.h"

namespace quorvia::desktop {

inline constexpr const char* BACKUP_FORMAT = "QuorviaBackup";
inline constexpr int BACKUP_FORMAT_VERSION = 1;
inline constexpr const char* BACKUP_FOLDER_PREFIX = "Quorvia-Sicherung-";
inline constexpr const char* SAFETY_COPY_PREFIX = "Vor-Wiederherstellung-";

struct BackupManifest {
  std::string format;
  int format_version = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> app_version;
  std::optional<std::string> source_root;
  std::vector<std::string> components;  // of "database", "documents", "settings"
  std::map<std::string, std::int64_t> counts;
  // Files listed for the backup that were gone when their turn came (moved or archived by a
  // scan meanwhile), relative to the project root with "/"; `skipped_files` in the manifest,
  // which has the field only when a file was skipped.
  std::vector<std::string> skipped_files;
  bool has(const std::string& component) const;
};

// The local time as YYYYmmdd-HHMMSS (the core's clock, so tests can set it).
std::string backup_stamp();

// Copies the database `source` online into `target` (created; journal mode DELETE) while other
// processes may write to it, then requires PRAGMA quick_check to answer "ok". Progress: pages
// done of all pages with `label`, then (0, 1, "Datenbankkopie wird auf Konsistenz geprüft.").
// Copies in steps of 2048 pages with a pause between them, so writers keep working; once a
// write from elsewhere has restarted the copy, the rest is copied in one step under one read
// lock (writers wait on their busy time-out), so a busy writer cannot restart it for ever.
// A failed copy removes what it wrote of `target`.
void copy_database_online(const std::filesystem::path& source, const std::filesystem::path& target,
                          const portal::Progress& progress, const std::string& label);

// Every regular file below `folder` at any depth, relative to it, sorted; none when `folder`
// is no folder.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

// What a file copy passed over, relative to its source folder.
struct PassedOver {
  // Listed, but no longer there when its turn came (another program moved or removed it).
  std::vector<std::filesystem::path> vanished;
  // A file or folder that is a symbolic link leading out of the copy's bounds, or whose place
  // at the target leads out of them; the source folder itself as an empty path.
  std::vector<std::filesystem::path> leading_out;
};

// Where a copy may read and write (the store's rule for the project's files, links followed):
// a file or folder of the copy's source folder is read only when it really lies below
// `source`, its place in the target folder written only when that really lies below `target`;
// an empty path sets no bound.
struct CopyBounds {
  std::filesystem::path source;
  std::filesystem::path target;
};

// Copies every file below `source` to the same relative path below `target` with its file
// times, creating folders and replacing files of the same name (each file whole or not at
// all: a failed file leaves no part file); deletes nothing at the target. A full disk fails
// with "Datenträger voll". Progress after the first, every 25th and the last file:
// (files done, total, "<label>: <relative path>"). Returns the number of files copied.
// A folder link that stays within the bounds is copied as a folder (once, however many links
// lead to it); a file or folder that leads out of them is not read, nor its target written,
// and is named in `passed_over.leading_out`. With `pass_over_vanished`, a listed file that no
// longer exists when its turn comes is skipped and named in `passed_over.vanished`; without,
// it fails the copy like every other failure.
std::int64_t copy_files(const std::filesystem::path& source, const std::filesystem::path& target,
                        const CopyBounds& bounds, const portal::Progress& progress, const std::string& label,
                        PassedOver& passed_over, bool pass_over_vanished);

// What a backup or restore passed over, relative to the project root (a backup) or to the
// backup folder (a restore), with "/".
struct BackupSkips {
  std::vector<std::string> vanished;
  std::vector<std::string> leading_out;
};

// Backs the chosen parts of the project at `project_root` up into a new backup folder below
// `destination`; returns that folder. Other programs may write meanwhile: a document or
// configuration file that is gone between the listing and its copy is skipped. A document or
// configuration file or folder that leads out of the project (a symbolic link whose target
// lies elsewhere) is passed over unread, so no byte from outside enters a backup. Both are
// named in the manifest's `skipped_files` (and in `skipped`, when given). Every other failure
// carries the German sentence and ends the backup; what was written before it stays, without
// manifest.json.
std::filesystem::path create_backup(const std::filesystem::path& project_root,
                                    const std::filesystem::path& destination, bool include_database,
                                    bool include_documents, bool include_settings,
                                    const std::filesystem::path& settings_file, const std::string& app_version,
                                    const portal::Progress& progress, BackupSkips* skipped = nullptr);

// Reads a backup folder's description; fails with the German sentence for a folder without
// one, an unreadable one, and a foreign format.
BackupManifest load_manifest(const std::filesystem::path& backup_folder);

// Restores the chosen parts of the backup into the project at `project_root`; returns the
// safety-copy folder of the replaced database, or nothing when no database was replaced.
// The database is checked (consistency, format) before anything is replaced, refused while
// another process uses it, and written into the live file under SQLite's write lock. A file
// or folder of the backup that is a link leading out of the backup folder is not restored,
// nor one whose place in the project leads out of the project; both go to `skipped`'s
// `leading_out` (relative to the backup folder), when given. The restore's working names (the
// part file of each copy, data/quorvia.sqlite.restore, the safety copy's folder) are made new:
// a link found at one is removed, never written through.
std::optional<std::filesystem::path> restore_backup(const std::filesystem::path& project_root,
                                                    const std::filesystem::path& backup_folder, bool restore_database,
                                                    bool restore_documents, bool restore_settings,
                                                    const std::filesystem::path& settings_file,
                                                    const portal::Progress& progress, BackupSkips* skipped = nullptr);

// The refusal of a database restore while a data operation runs.
inline constexpr const char* RESTORE_REFUSED_WHILE_BUSY =
    "Während eines laufenden Datenvorgangs kann nichts wiederhergestellt werden.";

}  // namespace quorvia::desktop
