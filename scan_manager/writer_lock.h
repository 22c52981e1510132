// The project writer lock: one writing scan-manager command per project folder at a
// time. The lock is the operating system's lock on the open file logs/scan-manager.lock;
// the JSON record inside only tells a refused writer who holds it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorvia::scan {

// Another process holds the lock; the message is the German sentence (without the
// program title, which the command line puts in front).
class ScanAlreadyRunningError : public std::runtime_error {
 public:
  explicit ScanAlreadyRunningError(const std::string& message, std::string holder_action = {},
                                   std::string holder_started_at = {})
      : std::runtime_error(message),
        holder_action_(std::move(holder_action)),
        holder_started_at_(std::move(holder_started_at)) {}
  // The subcommand and start (ISO 8601 with offset) the holder's record names; empty when the
  // record is missing or unreadable.
  const std::string& holder_action() const { return holder_action_; }
  const std::string& holder_started_at() const { return holder_started_at_; }

 private:
  std::string holder_action_;
  std::string holder_started_at_;
};

// Scope guard of one writing command. States:
//
//   free --construct--> taken (record written) --destroy--> released (record stays)
//     \--refused: ScanAlreadyRunningError, file unchanged, descriptor closed
//
// A killed holder releases the lock with its process; the descriptor is close-on-exec,
// so no child program (pdftotext) can keep it alive.
class ProjectWriterLock {
 public:
  ProjectWriterLock(const std::filesystem::path& project_root, std::string_view action);
  ~ProjectWriterLock();
  ProjectWriterLock(const ProjectWriterLock&) = delete;
  ProjectWriterLock& operator=(const ProjectWriterLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The record written into the lock file: {"pid": …, "action": "…", "started_at": "…"}.
std::string lock_record(long pid, std::string_view action, std::string_view started_at);

}  // namespace quorvia::scan
