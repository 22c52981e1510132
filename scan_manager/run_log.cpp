// The tee behind the run log. Writes go straight to the targets once a line is
// complete (no buffering beyond the line), so the desktop's and the window's readers
// see each line as it is printed; the log file is written with one write(2) per line
// in append mode.
#include "scan_manager/run_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/stop_request.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/writer_lock.h"

namespace quorvia::scan {

namespace {

// The log file as a stream buffer without its own buffer.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

struct Target {
  std::streambuf* buf = nullptr;
  bool failed = false;

  void write(const std::string& text) {
    if (failed || buf == nullptr) return;
    const auto size = static_cast<std::streamsize>(text.size());
    if (buf->sputn(text.data(), size) != size || buf->pubsync() == -1) failed = true;
  }
};

class TeeStream : public std::streambuf {
 public:
  TeeStream(std::mutex& mutex, std::vector<Target*> targets) : mutex_(mutex), targets_(std::move(targets)) {}

  // Writes what is left of unfinished lines.
  void drain() {
    std::lock_guard lock(mutex_);
    for (auto& [thread, text] : pending_) emit(text);
    pending_.clear();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    std::string& text = pending_[std::this_thread::get_id()];
    text.append(s, static_cast<std::size_t>(n));
    std::size_t end = text.rfind('\n');
    if (end != std::string::npos) {
      emit(text.substr(0, end + 1));
      text.erase(0, end + 1);
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  // Flushing never cuts a line: the line goes out whole at its end.
  int sync() override { return 0; }

 private:
  void emit(const std::string& text) {
    if (text.empty()) return;
    for (Target* target : targets_) target->write(text);
  }

  std::mutex& mutex_;
  std::vector<Target*> targets_;
  std::map<std::thread::id, std::string> pending_;
};

}  // namespace

struct RunLog::State {
  int fd = -1;
  std::mutex mutex;
  std::unique_ptr<FdBuf> file;
  Target log;
  Target out;
  Target err;
  std::streambuf* previous_out = nullptr;
  std::streambuf* previous_err = nullptr;
  std::unique_ptr<TeeStream> out_tee;
  std::unique_ptr<TeeStream> err_tee;
};

std::filesystem::path run_log_path(std::string_view kind) {
  return portal::LOG_DIR() / ("scan-manager-" + std::string(kind) + "-" + now_stamp() + ".log");
}

RunLog::RunLog(const std::filesystem::path& log_path) : path_(log_path), state_(std::make_unique<State>()) {
  // Inside the project folder only, never anew where it went away (store/project_folder.h).
  portal::make_folder_in_project(portal::ROOT(), path_.parent_path());
  // A link, a pipe or another name of an outside file at the log's name is replaced by a new
  // file: the log is the program's own, and nothing outside the project is written.
  try {
    state_->fd = files::open_append(path_);
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error("Das Lauf-Log " + path_.string() +
                             " kann nicht geöffnet werden: " + files::error_text(error.code().value()) + ".");
  }
  state_->file = std::make_unique<FdBuf>(state_->fd);
  state_->log.buf = state_->file.get();

  const std::string first = now_local_seconds() + " | Log: " + path_.string() + "\n";
  state_->log.write(first);
  if (state_->log.failed) {
    const int error = errno;
    ::close(state_->fd);
    throw std::runtime_error("Das Lauf-Log " + path_.string() +
                             " kann nicht geschrieben werden: " + files::error_text(error));
  }
  std::cout.flush();
  std::cerr.flush();
  state_->previous_out = std::cout.rdbuf();
  state_->previous_err = std::cerr.rdbuf();
  state_->out.buf = state_->previous_out;
  state_->err.buf = state_->previous_err;
  state_->out.write(first);
  state_->out_tee = std::make_unique<TeeStream>(state_->mutex, std::vector<Target*>{&state_->out, &state_->log});
  state_->err_tee = std::make_unique<TeeStream>(state_->mutex, std::vector<Target*>{&state_->err, &state_->log});
  std::cout.rdbuf(state_->out_tee.get());
  std::cerr.rdbuf(state_->err_tee.get());
}

RunLog::~RunLog() {
  std::cout.rdbuf(state_->previous_out);
  std::cerr.rdbuf(state_->previous_err);
  state_->out_tee->drain();
  state_->err_tee->drain();
  ::close(state_->fd);
}

FailureReport describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ExitRequest& e) {
    return {e.code(), e.what()};
  } catch (const ScanAlreadyRunningError& e) {
    return {3, std::string(APP_TITLE) + ": " + e.what()};
  } catch (const portal::Interrupted&) {
    return {1, portal::interrupted_text()};
  } catch (const std::exception& e) {
    return {1, failure_text(e)};
  } catch (...) {
    return {1, "Unbekannter Fehler."};
  }
}

std::string failure_report_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ReportedFailure& reported) {
    if (!reported.report().empty()) return reported.report();
  } catch (...) {
  }
  return describe_failure(failure).message;
}

int with_run_log(std::string_view kind, const std::function<int()>& body) {
  RunLog log(run_log_path(kind));
  try {
    return body();
  } catch (...) {
    FailureReport report = describe_failure(std::current_exception());
    if (!report.message.empty()) std::cerr << report.message << std::endl;
    throw ReportedFailure(report.code, report.message);
  }
}

}  // namespace quorvia::scan
