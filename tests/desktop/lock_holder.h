// A process outside the window that holds a project's writer lock, as a scan manager started from
// a terminal or by cron does: a child of the test takes the whole-file lock on
// logs/scan-manager.lock and waits until it is killed; the record is written into the same file
// (same inode) as the scan manager writes it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvia::desktop::testing {

class OutsideLockHolder {
 public:
  // Holds the lock of `lock_file` once this returns.
  explicit OutsideLockHolder(const std::filesystem::path& lock_file) : file_(lock_file) {
    std::filesystem::create_directories(lock_file.parent_path());
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char done = 'x';
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    if (pid_ < 0 || ::read(ready[0], &done, 1) != 1) held_ = false;
    else held_ = true;
    ::close(ready[0]);
  }
  ~OutsideLockHolder() { release(); }
  OutsideLockHolder(const OutsideLockHolder&) = delete;
  OutsideLockHolder& operator=(const OutsideLockHolder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // Writes `record` in place, as the holder does after taking the lock.
  void write_record(const std::string& record) const {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << record;
  }
  // The same with every "<pid>" in `record` made this holder's process id, as a scan manager
  // writes its own.
  void write_own_record(std::string record) const {
    for (auto at = record.find("<pid>"); at != std::string::npos; at = record.find("<pid>", at))
      record.replace(at, 5, std::to_string(pid_));
    write_record(record);
  }
  // The holder ends as a killed scan manager does: the lock goes with its process.
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace quorvia::desktop::testing
