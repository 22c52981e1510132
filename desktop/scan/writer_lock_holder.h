// Whether a scan manager holds a project's writer lock (logs/scan-manager.lock), told without
// touching the lock: the desktop never takes it, not even for an instant, since a writer started
// at that instant would be refused. The kernel's table of granted locks (/proc/locks) names each
// whole-file lock by device and inode and the process holding it; the file's record says which
// run that is. How the window names such a run is said once here; where it shows it (the banner,
// the answer to "Prozess stoppen") is the readiness check's and the scan runner's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::desktop {

// The writer lock file of the project at `project_root`.
std::filesystem::path writer_lock_path(const std::filesystem::path& project_root);

// A held writer lock: the holding process and, when the record in the file is that process's
// (a holder writes its record right after it took the lock), the run's subcommand as typed and
// its start (ISO 8601 with offset); empty when the record is an earlier holder's or unreadable.
struct WriterLockHolder {
  std::int64_t pid = 0;  // 0 when the kernel does not show it (another pid namespace)
  std::string action;
  std::string started_at;
  bool operator==(const WriterLockHolder&) const = default;
};

// The file a lock must be granted on: its device (as stat() gives it) and inode, and the pid
// its record names (0 when none).
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
  std::int64_t record_pid = 0;
};

// From the text of /proc/locks: the pid of the process holding a whole-file lock (flock) on
// `file`, or nothing. Waiting requests ("->") hold nothing. A line naming the inode on another
// device counts only when its pid is the one the record names: on some file systems (btrfs
// subvolumes, overlay mounts) stat() reports another device than the lock table.
std::optional<std::int64_t> flock_holder_pid(std::string_view proc_locks, const LockedFile& file);

// The holder of the writer lock of the project at `project_root`, or nothing (free, no lock
// file, or no lock table to read).
std::optional<WriterLockHolder> held_writer_lock(const std::filesystem::path& project_root);

// The beginning of a sentence about that run: "Der Lauf '<name>' läuft außerhalb dieses Fensters
// (gestartet <DD.MM.YYYY HH:MM:SS>)", or "Ein schreibender Quorvia-Abruf läuft ..." when its
// record names no run; with `with_pid` the holding process follows the start in the brackets
// ("Prozess <pid>"). The brackets hold what is known and are left out when nothing is.
std::string outside_run_clause(const WriterLockHolder& holder, bool with_pid);

}  // namespace quorvia::desktop
