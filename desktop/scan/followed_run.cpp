// Following and stopping a scan-manager run of an earlier window: the look at its process
// through /proc (which program, since when, on which project), the timer that repeats it, and
// the run log read at each look. Which start is refused is decided by the runner from busy();
// this unit only says whether such a run goes and hands on what its log gained.
#include "desktop/scan/followed_run.h"

#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "desktop/scan/run_log_tail.h"
#include "portal/common/files.h"
#include "portal/common/text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// How often a followed run is looked at: its log's lines move the dashboard about as often as
// a child's drained output does, and its end shows within a few seconds.
constexpr int FOLLOW_MS = 1000;

std::function<process::TreeStop(pid_t)>& tree_stop_for_tests() {
  static std::function<process::TreeStop(pid_t)> stop;
  return stop;
}

bool names_scan_manager(std::string path) {
  // The executable of a program replaced on disk since it started reads "<path> (deleted)".
  if (text::ends_with(path, " (deleted)")) path.resize(path.size() - 10);
  const std::string name = fs::path(path).filename().string();
  for (const char* program : SCAN_MANAGER_PROGRAMS)
    if (name == program) return true;
  return false;
}

std::optional<std::vector<std::string>> arguments_of(std::int64_t pid) {
  std::string command;
  try {
    command = files::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  } catch (const std::exception&) {
    return std::nullopt;  // gone meanwhile
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < command.size()) {
    std::size_t end = command.find('\0', start);
    if (end == std::string::npos) end = command.size();
    arguments.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// The folder the scan manager's command line names with --project-root (the last one, as its
// parser keeps it), resolved as the scan manager resolves it: a relative one from the process's
// own working folder.
std::optional<fs::path> project_root_named(std::int64_t pid, const std::vector<std::string>& arguments) {
  std::optional<std::string> named;
  constexpr std::string_view option = "--project-root";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == option && i + 1 < arguments.size()) named = arguments[++i];
    else if (text::starts_with(arguments[i], std::string(option) + "=")) named = arguments[i].substr(option.size() + 1);
  }
  if (!named || named->empty()) return std::nullopt;
  fs::path folder(*named);
  std::error_code ec;
  if (folder.is_relative()) {
    const fs::path cwd = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", ec);
    if (ec) return std::nullopt;
    folder = cwd / folder;
  }
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  return resolved;
}

process::TreeStop stop_tree(pid_t pid) {
  if (tree_stop_for_tests()) return tree_stop_for_tests()(pid);
  return process::terminate_process_tree(pid);
}

}  // namespace

bool scan_manager_at_work(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7fffffff || !process::ProcessTree::alive(static_cast<pid_t>(pid))) return false;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const std::optional<std::vector<std::string>> arguments = arguments_of(pid);
  if (!arguments) return false;
  if (!arguments->empty() && names_scan_manager(arguments->front())) return true;
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink((proc / "exe").c_str(), target.data(), target.size() - 1);
  return length > 0 && names_scan_manager(std::string(target.data(), static_cast<std::size_t>(length)));
}

std::optional<unsigned long long> recorded_run_process(const StoredRun& run, const Project& project) {
  if (!scan_manager_at_work(run.pid)) return std::nullopt;
  const auto pid = static_cast<pid_t>(run.pid);
  // The start: a pid handed to another process since has its own. (The wall clock set anew by
  // more than the tolerance since the run started makes its own run unknown too; the writer
  // lock still keeps a second writer from it.)
  const QDateTime recorded = QDateTime::fromString(QString::fromStdString(run.started_at), Qt::ISODate);
  const std::optional<unsigned long long> ticks = process::ProcessTree::start_ticks(pid);
  const std::optional<double> started = process::ProcessTree::started_at(pid);
  if (!recorded.isValid() || !ticks || !started) return std::nullopt;
  if (std::abs(*started - static_cast<double>(recorded.toMSecsSinceEpoch()) / 1000.0) >
      RECORDED_START_TOLERANCE_SECONDS)
    return std::nullopt;
  // The project: another project's scan manager, started at the same moment, is not this run.
  const std::optional<std::vector<std::string>> arguments = arguments_of(run.pid);
  if (!arguments) return std::nullopt;
  const std::optional<fs::path> named = project_root_named(run.pid, *arguments);
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(project.root, ec);
  if (!named || ec || *named != root) return std::nullopt;
  // Read once more: the process looked at above is still the one whose start was compared.
  if (process::ProcessTree::start_ticks(pid) != ticks) return std::nullopt;
  return ticks;
}

void set_followed_run_stop_for_tests(std::function<process::TreeStop(pid_t)> stop) {
  tree_stop_for_tests() = std::move(stop);
}

FollowedRun::FollowedRun(std::function<void(const Run&)> gone, std::function<void(const std::vector<std::string>&)> lines)
    : gone_(std::move(gone)), lines_(std::move(lines)) {}

FollowedRun::~FollowedRun() = default;

bool FollowedRun::follow(const StoredRun& run, const Project& project) {
  reset();
  const std::optional<unsigned long long> ticks = recorded_run_process(run, project);
  if (!ticks) return false;
  run_ = Run{run, project};
  start_ticks_ = *ticks;
  log_ = RunLogTail::open(run.log, project.root);
  state_ = State::Following;
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(FOLLOW_MS);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { check(); });
  }
  timer_->start();
  return true;
}

std::vector<std::string> FollowedRun::replay() {
  if (state_ != State::Following || !log_) return {};
  return log_->read_lines();
}

bool FollowedRun::reads_log() const { return busy() && log_ != nullptr; }

void FollowedRun::ended() {
  if (state_ == State::Ending) reset();
}

void FollowedRun::reset() {
  if (timer_) timer_->stop();
  state_ = State::Idle;
  run_.reset();
  start_ticks_ = 0;
  log_.reset();
}

bool FollowedRun::still_the_run() const {
  // Its start in ticks, once known, names the process exactly; the program and the project are
  // looked at again, as exec keeps the pid and the start.
  return run_ && recorded_run_process(run_->run, run_->project) == start_ticks_;
}

void FollowedRun::check() {
  if (state_ != State::Following) return;
  if (log_) {
    const std::vector<std::string> lines = log_->read_lines();
    if (!lines.empty() && lines_) lines_(lines);
    // The runner may have reset this run meanwhile (another project's state file).
    if (state_ != State::Following) return;
  }
  if (still_the_run()) return;
  to_ending();
}

void FollowedRun::to_ending() {
  if (timer_) timer_->stop();
  // The lines written last, the unfinished one too: the run's result or reason is among them.
  if (log_) {
    const std::vector<std::string> lines = log_->read_rest();
    if (!lines.empty() && lines_) lines_(lines);
  }
  state_ = State::Ending;
  const Run run = *run_;
  gone_(run);
}

FollowedRun::Stop FollowedRun::stop() {
  if (state_ != State::Following) return {};
  if (!still_the_run()) {
    to_ending();
    return {};
  }
  const process::TreeStop result = stop_tree(static_cast<pid_t>(run_->run.pid));
  if (result.refused) return Stop{Stop::Outcome::Refused, run_, result.error};
  Run stopped = *run_;
  reset();
  return Stop{Stop::Outcome::Stopped, std::move(stopped), 0};
}

}  // namespace quorvia::desktop
