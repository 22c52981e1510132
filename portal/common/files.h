// File helpers: every file the system writes whole goes through atomic_write
// (temporary file in the same folder, flushed, then renamed over the target),
// so a reader or a crash never sees half a file; a working file under a fixed name is
// made with create_fresh, so a link put at that name is never written through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvia::files {

void atomic_write(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);  // throws std::runtime_error when unreadable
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
// What an errno value means, in German ("Datenträger voll", "kein Ordner", ...).
std::string error_text(int error);
// A German sentence for a failed file-system call: what failed, the path and why.
std::string failure_text(const std::filesystem::filesystem_error& error);

}  // namespace quorvia::files
