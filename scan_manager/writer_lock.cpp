// Taking, recording and releasing the project writer lock with flock(2). The file is
// opened without truncation so that a refused writer leaves the holder's record as it
// is; only the holder rewrites it, in place, and cuts it to the record's length.
#include "scan_manager/writer_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/scan/writer_runs.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "scan_manager/run_environment.h"

namespace quorvia::scan {

namespace {

std::string read_record(int fd) {
  std::string content;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
    if (content.size() > 65536) break;
  }
  return text::strip(text::sanitize_utf8(content));
}

bool write_all_at(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string lock_record(long pid, std::string_view action, std::string_view started_at) {
  nlohmann::ordered_json record;
  record["pid"] = pid;
  record["action"] = std::string(action);
  record["started_at"] = std::string(started_at);
  return text::dump_json(record, text::JsonStyle{.indent = -1});
}

ProjectWriterLock::ProjectWriterLock(const std::filesystem::path& project_root, std::string_view action) {
  const std::filesystem::path root = resolve_root(project_root);
  const std::filesystem::path logs = root / "logs";
  path_ = logs / "scan-manager.lock";
  // Inside the project folder only, never anew where it went away (store/project_folder.h).
  portal::make_folder_in_project(root, logs);
  // Never a link, a pipe or another name of an outside file: the record below cuts the file.
  try {
    fd_ = files::open_lock_file(path_);
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error(lock_file_refusal(path_, error.code().value()));
  }
  int rc;
  do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    std::string content = error == EWOULDBLOCK ? read_record(fd_) : std::string();
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK)
      throw std::runtime_error("Die Sperrdatei " + path_.string() +
                               " kann nicht gesperrt werden: " + files::error_text(error));
    std::string message = "Es läuft bereits ein schreibender Quorvia-Abruf. Der neue Lauf '" + std::string(action) +
                          "' wurde nicht gestartet";
    message += content.empty() ? "." : " (" + content + ").";
    LockRecord holder = read_lock_record(content);
    throw ScanAlreadyRunningError(message, std::move(holder.action), std::move(holder.started_at));
  }
  const std::string record = lock_record(static_cast<long>(::getpid()), action, portal::now_iso());
  if (!write_all_at(fd_, record) || ::ftruncate(fd_, static_cast<off_t>(record.size())) != 0) {
    const int error = errno;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("Die Sperrdatei " + path_.string() +
                             " kann nicht geschrieben werden: " + files::error_text(error));
  }
}

ProjectWriterLock::~ProjectWriterLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);  // a failure to unlock is harmless: closing ends the lock too
  ::close(fd_);
}

}  // namespace quorvia::scan
