// The run marks: open file description (OFD) locks on single bytes of "<database>-runs.lock".
//
// Each mark is taken through an open file description of its own, so closing another descriptor
// of the file does not drop it, and a child process does not inherit it. The kernel ends the lock
// with the process however that ends, SIGKILL and a crash included, so a row whose byte nobody
// holds belongs to a process that is gone. Callers take a mark before the row it stands for is
// committed, so no other process ever sees a live row without its mark.
#include "portal/scan/run_marks.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "portal/common/files.h"
#include "portal/scan/writer_runs.h"
#include "portal/store/db.h"

namespace quorvia::portal {

namespace {

struct HeldMark {
  std::string path;
  std::int64_t offset;
  int fd;
};

std::mutex& marks_mutex() {
  static std::mutex m;
  return m;
}

std::vector<HeldMark>& held_marks() {
  static std::vector<HeldMark> marks;
  return marks;
}

// Empty for a database without a file (in memory): nobody else can see its rows.
std::string marks_path(Connection& con) {
  const char* name = sqlite3_db_filename(con.handle(), "main");
  return name && *name ? std::string(name) + "-runs.lock" : std::string();
}

// "Die Sperrdatei <path> kann nicht gesperrt werden: <reason>." (a file system without these locks).
std::string unlockable_marks_sentence(const std::string& path, int error) {
  return "Die Sperrdatei " + path + " kann nicht gesperrt werden: " + files::error_text(error) + ".";
}

struct flock byte_at(std::int64_t offset, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  return lock;
}

}  // namespace

// What keeps a row without its mark from being taken for one left behind is the readers' side:
// they open the file as this does, so where no mark could be taken (a link, a second name, a pipe
// or a folder at the name, no permission to write) they see no marks at all and close nothing.
// The file is never replaced to take the mark: a live run's mark on what stood there would then
// be invisible.
std::string hold_mark(Connection& con, std::int64_t offset) {
  const std::string path = marks_path(con);
  if (path.empty()) return {};
  int fd = -1;
  try {
    fd = files::open_lock_file(path);
  } catch (const std::filesystem::filesystem_error& error) {
    return scan::lock_file_refusal(path, error.code().value());
  }
  struct flock lock = byte_at(offset, F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    ::close(fd);
    return unlockable_marks_sentence(path, error);
  }
  std::lock_guard guard(marks_mutex());
  held_marks().push_back({path, offset, fd});
  return {};
}

void release_mark(Connection& con, std::int64_t offset) {
  const std::string path = marks_path(con);
  std::lock_guard guard(marks_mutex());
  auto& marks = held_marks();
  for (auto it = marks.begin(); it != marks.end(); ++it) {
    if (it->offset == offset && it->path == path) {
      ::close(it->fd);  // ends the lock
      marks.erase(it);
      return;
    }
  }
}

MarkProbe probe_marks(Connection& con, const std::vector<std::int64_t>& offsets) {
  MarkProbe probe;
  probe.states.assign(offsets.size(), MarkState::unknown);
  if (offsets.empty()) return probe;
  const std::string path = marks_path(con);
  if (path.empty()) return probe;
  // Opened as a run opens it to take its mark: a file at which no run could have taken one (a
  // link, a second name of another file, a pipe, a folder, one this user may not write) holds
  // no marks, and a free byte there would prove nothing. Never followed, never waited on.
  int fd = -1;
  try {
    fd = files::open_lock_file(path, false);
  } catch (const std::filesystem::filesystem_error& error) {
    const int code = error.code().value();
    // Nothing at all at the name: no mark was ever taken beside this database.
    if (code == ENOENT) probe.states.assign(offsets.size(), MarkState::gone);
    else probe.unreadable = scan::lock_file_refusal(path, code);
    return probe;
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    struct flock lock = byte_at(offsets[i], F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
      // Marks that cannot be read prove nothing: neither live nor gone.
      probe.unreadable = unlockable_marks_sentence(path, errno);
      probe.states.assign(offsets.size(), MarkState::unknown);
      break;
    }
    probe.states[i] = lock.l_type == F_UNLCK ? MarkState::gone : MarkState::live;
  }
  ::close(fd);
  return probe;
}

}  // namespace quorvia::portal
