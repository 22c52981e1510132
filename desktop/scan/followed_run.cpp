// Following and stopping a scan-manager run of an earlier window: the look at its process
// through /proc and the timer that repeats it. Which start is refused is decided by the runner
// from busy(); this unit only says whether such a run goes.
#include "desktop/scan/followed_run.h"

#include <unistd.h>

#include <QTimer>
#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "process/process_tree.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// How often a followed run is looked at: its end shows within a few seconds.
constexpr int FOLLOW_MS = 2000;

bool names_scan_manager(std::string path) {
  // The executable of a program replaced on disk since it started reads "<path> (deleted)".
  if (text::ends_with(path, " (deleted)")) path.resize(path.size() - 10);
  const std::string name = fs::path(path).filename().string();
  for (const char* program : SCAN_MANAGER_PROGRAMS)
    if (name == program) return true;
  return false;
}

}  // namespace

bool scan_manager_at_work(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7fffffff || !process::ProcessTree::alive(static_cast<pid_t>(pid))) return false;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  try {
    const std::string command = files::read_file(proc / "cmdline");
    if (names_scan_manager(command.substr(0, command.find('\0')))) return true;
  } catch (const std::exception&) {
    return false;  // gone meanwhile
  }
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink((proc / "exe").c_str(), target.data(), target.size() - 1);
  return length > 0 && names_scan_manager(std::string(target.data(), static_cast<std::size_t>(length)));
}

FollowedRun::FollowedRun(std::function<void(const Run&)> gone) : gone_(std::move(gone)) {}

FollowedRun::~FollowedRun() = default;

bool FollowedRun::follow(const StoredRun& run, const Project& project) {
  reset();
  if (!scan_manager_at_work(run.pid)) return false;
  run_ = Run{run, project};
  state_ = State::Following;
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(FOLLOW_MS);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { check(); });
  }
  timer_->start();
  return true;
}

void FollowedRun::ended() {
  if (state_ == State::Ending) reset();
}

void FollowedRun::reset() {
  if (timer_) timer_->stop();
  state_ = State::Idle;
  run_.reset();
}

void FollowedRun::check() {
  if (state_ != State::Following || scan_manager_at_work(run_->run.pid)) return;
  to_ending();
}

void FollowedRun::to_ending() {
  if (timer_) timer_->stop();
  state_ = State::Ending;
  const Run run = *run_;
  gone_(run);
}

std::optional<FollowedRun::Run> FollowedRun::stop() {
  if (state_ != State::Following) return std::nullopt;
  if (!scan_manager_at_work(run_->run.pid)) {
    to_ending();
    return std::nullopt;
  }
  process::terminate_process_tree(static_cast<pid_t>(run_->run.pid));
  Run stopped = *run_;
  reset();
  return stopped;
}

}  // namespace quorvia::desktop
