// File helpers: every file the system writes whole goes through atomic_write
// (temporary file in the same folder, flushed, then renamed over the target),
// so a reader or a crash never sees half a file; a working file under a fixed name is
// made with create_fresh, so a link put at that name is never written through.
// A project folder may come from elsewhere (a copy, a share), so every file the programs
// open there is opened by the rules below: regular files only, never a wait on a pipe or a
// device, small records read with a limit, no link followed for writing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvia::files {

void atomic_write(const std::filesystem::path& path, std::string_view content);
// Reads a regular file whole (a link to one is followed). Anything else at the name (a pipe,
// a device, a folder) is refused at once, never waited on; a file above `limit` bytes is
// refused as "Datei zu groß". Throws std::runtime_error with a German sentence.
std::string read_file(const std::filesystem::path& path,
                      std::size_t limit = std::numeric_limits<std::size_t>::max());
// Opens a regular file for reading (close-on-exec; a link to one is followed) and returns its
// descriptor; a pipe, a device or a folder is refused at once with ESPIPE, ENODEV or EISDIR
// (std::filesystem::filesystem_error), never waited on.
int open_read(const std::filesystem::path& path);
// The limit of a small record the programs keep for themselves (state files, the lock's record,
// settings): far above any record they write, far below what would fill the memory.
inline constexpr std::size_t RECORD_LIMIT = 1 << 20;
inline std::string read_record(const std::filesystem::path& path) { return read_file(path, RECORD_LIMIT); }
// Opens the program's own log file at `path` for appending (close-on-exec, created when
// missing). Only a regular file with no other name is appended to; anything else the program
// did not make (a symbolic link, dangling or not, a hard link, a pipe) is replaced by a new
// file, so nothing elsewhere is written. A folder at the name fails with EISDIR; failures
// throw std::filesystem::filesystem_error with their errno.
int open_append(const std::filesystem::path& path, unsigned mode = 0644);
// Opens a lock file for reading and writing (close-on-exec, created when missing, never
// replaced). A symbolic link at the name fails with ELOOP, a hard link with EMLINK, a pipe or
// a device with ESPIPE or ENODEV, a folder with EISDIR (std::filesystem::filesystem_error).
// With `create` false a missing file fails with ENOENT: for a look at the locks of others,
// opened as a holder opens it, so that a file no holder could lock is never read as unlocked.
int open_lock_file(const std::filesystem::path& path, bool create = true);
// Writes all of `bytes` to the open descriptor `fd`, going on after partial and interrupted
// writes; 0 when done, else the errno of the write that failed.
int write_all(int fd, std::string_view bytes) noexcept;
// Opens `path` as a new, empty file for writing (close-on-exec) and returns its descriptor.
// Never writes through what stands at the name: anything there that is no folder (an old
// file, a hard link, a symbolic link, dangling or not) is unlinked first, and the file is made
// with O_CREAT | O_EXCL | O_NOFOLLOW, so no file elsewhere is followed, emptied or written.
// A folder at the name fails with EISDIR; every failure throws
// std::filesystem::filesystem_error with its errno.
int create_fresh(const std::filesystem::path& path, unsigned mode = 0666);
// Makes the folder `path` new, never below where a link leads: a symbolic link at the name
// (dangling or not) is removed first. True when made; false when a real folder or a file
// already has the name (the caller picks another). Other failures throw filesystem_error.
bool create_fresh_folder(const std::filesystem::path& path);

struct CopyOptions {
  // The copy is on the disk before copy_file returns (for a copy whose original is removed
  // next); a failing flush counts as a failed write.
  bool durable = false;
  // `to` is made new with create_fresh instead of opened (and emptied) where it stands: for
  // a working name in a folder that others may have put something at.
  bool fresh = false;
  // `to` gets `from`'s access and modification times.
  bool keep_times = false;
};
// Copies the bytes of `from` into `to` (created, or emptied when present) with `from`'s
// permissions. A failure throws std::filesystem::filesystem_error carrying the errno that
// stopped the copy, so a full disk is ENOSPC (std::filesystem::copy_file reports a short copy
// as an I/O error), and removes what was written of `to` when it is a regular file.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to, const CopyOptions& options);
inline void copy_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable = false) {
  copy_file(from, to, CopyOptions{.durable = durable});
}
// Flushes a folder's entries (a rename or a new file in it) to the disk; best effort.
void sync_folder(const std::filesystem::path& folder) noexcept;
// A unique temporary path beside `path` (same folder, hidden, ".part" suffix); its name
// keeps to the file systems' 255-byte limit however long the target's name is.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);
// The same, but the one name for `path` every time (hidden, ".retry.part" suffix): for a copy
// that a killed run may leave and its repetition overwrites instead of leaving beside it.
std::filesystem::path retry_path_beside(const std::filesystem::path& path);
// The outermost folder on the way to `path` that is gone while the folder holding it is still
// there: the one that was removed or moved. Nothing while the folder of `path` is there.
std::optional<std::filesystem::path> vanished_folder(const std::filesystem::path& path);
// "Der Ordner <folder> wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht
// neu angelegt."
std::string folder_gone_text(const std::filesystem::path& folder);
// A folder that was removed or moved while the program worked in it, and that it does not make anew
// (what a run wrote there would go nowhere a user looks): a system error (ENOENT) whose what() is
// folder_gone_text.
class FolderGone : public std::system_error {
 public:
  explicit FolderGone(const std::filesystem::path& folder);
  const char* what() const noexcept override { return sentence_.c_str(); }
  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string sentence_;
};
// Makes `folder` and the folders between `base` and it, but never `base` itself or anything above
// it: where `base` (or a folder made on the way) is gone meanwhile, nothing more is made and
// FolderGone names the folder that is gone. `folder` lies below or at `base`. Other failures throw
// std::filesystem::filesystem_error with their errno.
void create_folders_within(const std::filesystem::path& base, const std::filesystem::path& folder);
// What an errno value means, in German ("Datenträger voll", "kein Ordner", ...).
std::string error_text(int error);
// A German sentence for a failed file-system call: what failed, the path and why.
std::string failure_text(const std::filesystem::filesystem_error& error);

}  // namespace quorvia::files
