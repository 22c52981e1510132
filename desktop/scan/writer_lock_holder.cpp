// Reading the kernel's lock table and the lock file's record. Only files are read: the lock file
// is opened for reading its record and closed again, and no lock of any kind is asked for. The
// look runs on the UI thread, so it reads a regular file only, never waiting on a pipe.
#include "desktop/scan/writer_lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <vector>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/writer_runs.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// "fe:00:10952916": major and minor in hexadecimal, the inode in decimal.
struct DeviceInode {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
};

std::optional<DeviceInode> read_device_inode(std::string_view field) {
  const std::vector<std::string> parts = text::split(field, ":");
  if (parts.size() != 3) return std::nullopt;
  try {
    std::size_t used = 0;
    DeviceInode read;
    read.major = static_cast<unsigned>(std::stoul(parts[0], &used, 16));
    if (used != parts[0].size()) return std::nullopt;
    read.minor = static_cast<unsigned>(std::stoul(parts[1], &used, 16));
    if (used != parts[1].size()) return std::nullopt;
    read.inode = std::stoull(parts[2], &used, 10);
    if (used != parts[2].size()) return std::nullopt;
    return read;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

fs::path writer_lock_path(const fs::path& project_root) { return project_root / "logs" / "scan-manager.lock"; }

std::optional<std::int64_t> flock_holder_pid(std::string_view proc_locks, const LockedFile& file) {
  for (const std::string& line : text::split(proc_locks, "\n")) {
    // "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"; a waiting
    // request reads "<n>: -> FLOCK ...".
    const std::vector<std::string> words = text::split_whitespace(line);
    if (words.size() < 6 || words[1] != "FLOCK") continue;
    const std::optional<std::int64_t> pid = text::parse_int(words[4]);
    const std::optional<DeviceInode> locked = read_device_inode(words[5]);
    if (!pid || !locked || locked->inode != file.inode) continue;
    if ((locked->major == file.major && locked->minor == file.minor) || (*pid > 0 && *pid == file.record_pid))
      return *pid;
  }
  return std::nullopt;
}

std::optional<WriterLockHolder> held_writer_lock(const fs::path& project_root) {
  const fs::path path = writer_lock_path(project_root);
  // The scan manager locks only a regular file of its own at that name; anything else there (a
  // link, a pipe) holds no lock of its, and reading it could hold the window.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The record first: a holder writes it once, so a record read before the table can only be
  // older than the lock seen, never newer.
  scan::LockRecord record;
  try {
    record = scan::read_lock_record(files::read_record(path));
  } catch (const std::exception&) {
  }
  const std::int64_t record_pid = record.pid;
  std::string table;
  try {
    table = files::read_file("/proc/locks");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> pid =
      flock_holder_pid(table, LockedFile{::major(st.st_dev), ::minor(st.st_dev), st.st_ino, record_pid});
  if (!pid) return std::nullopt;
  WriterLockHolder holder;
  holder.pid = *pid;
  if (*pid == 0 || *pid == record_pid) {
    holder.action = record.action;
    holder.started_at = record.started_at;
  }
  return holder;
}

std::string outside_run_clause(const WriterLockHolder& holder, bool with_pid) {
  const std::optional<scan::WriterRunName> name = scan::writer_run_name(holder.action);
  std::string clause = name ? "Der Lauf '" + name->label + "'" : std::string("Ein schreibender Quorvia-Abruf");
  clause += " läuft außerhalb dieses Fensters";
  std::vector<std::string> known;
  if (const auto started = scan::writer_run_start_text(holder.started_at)) known.push_back("gestartet " + *started);
  if (with_pid && holder.pid > 0) known.push_back("Prozess " + std::to_string(holder.pid));
  if (!known.empty()) clause += " (" + text::join(known, ", ") + ")";
  return clause;
}

}  // namespace quorvia::desktop
