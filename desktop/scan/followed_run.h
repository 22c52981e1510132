// A scan-manager run that an earlier window started and left going (closed with "Nein", killed,
// crashed). This window has no child for it and reads none of its output; it knows what the
// dashboard's state file kept: the label, the start, the pid and the run log. This unit decides
// whether that pid is for sure the recorded run (pids are handed out again: the process must be
// the scan manager, have started when the run started, and work on this project), looks at it
// every second until it is gone, reads the lines its run log gains meanwhile, holds the window's
// starts back while it goes (one run at a time holds across windows too: a second writer would
// only be refused by the writer lock, and its failure would push the running run out of the
// dashboard), and stops it on "Prozess stoppen". What the lines say and how the run ended is
// the runner's.
//
//   idle --follow(): the pid is the recorded run--> following
//   following --each look: the log's new lines to the runner; the process gone (the log's last
//              lines first)--> ending --ended()--> idle
//   following --stop(): its tree terminated--> idle (the runner shows it stopped)
//   following --stop(), the system refuses the signal--> following (the runner says so)
//   following --stop(), the pid is not the recorded run any more--> ending (nothing killed)
//   following, ending: busy(); every start the window offers is refused.
// "ending" lasts while the runner reads the run's end, so a start cannot push that end out of
// the dashboard before it was shown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/project.h"
#include "process/process_tree.h"

class QTimer;

namespace quorvia::desktop {

class RunLogTail;

// The scan manager's program names: the console build first.
inline constexpr const char* SCAN_MANAGER_PROGRAMS[] = {"ratssonde-cli", "ratssonde"};

// What the dashboard's state file keeps of a run saved as running.
struct StoredRun {
  std::string label;
  std::string started_at;  // ISO 8601; empty in files of older versions
  std::int64_t pid = 0;
  std::string log;         // its run log, relative to the project root; empty when none was known
  std::string updated_at;  // when the earlier window last wrote what it saw (ISO 8601)
  // The token the window handed the run's scan manager, which every scan run of that process
  // carries; empty in files of older versions.
  std::string token;
};

// How far apart the process's own start and the start the state file recorded (written right
// after the child started, to the second) may lie for the process to be that run's.
inline constexpr double RECORDED_START_TOLERANCE_SECONDS = 5.0;

// Whether `pid` is a process at work (no zombie) whose program is the scan manager: its first
// argument or its executable is named as one. A pid the system handed to another program since
// the recorded run ended is none.
bool scan_manager_at_work(std::int64_t pid);

// Whether `run.pid` is for sure the run recorded for `project`: a scan manager at work that
// started within RECORDED_START_TOLERANCE_SECONDS of `run.started_at` and whose command line
// names the project's folder after --project-root (resolved, compared whole). Its start in clock
// ticks when it is; nothing for a pid reused by another program or another project's scan
// manager, and for a record without a start.
std::optional<unsigned long long> recorded_run_process(const StoredRun& run, const Project& project);

class FollowedRun {
 public:
  struct Run {
    StoredRun run;
    Project project;
  };
  // `gone` gets the run once its process is gone (the state is then "ending"); `lines` gets the
  // lines its run log gained since the last look, at every look and once more before `gone`.
  FollowedRun(std::function<void(const Run&)> gone, std::function<void(const std::vector<std::string>&)> lines);
  ~FollowedRun();
  FollowedRun(const FollowedRun&) = delete;
  FollowedRun& operator=(const FollowedRun&) = delete;

  // Follows `run` when its pid is the recorded run; false (idle) otherwise. Its run log, when the
  // record names one this window may read, is opened; its lines so far are replay()'s.
  bool follow(const StoredRun& run, const Project& project);
  // The lines the run log held when following began (at most its newest RunLogTail bytes); empty
  // when no log is read. Called once after follow(); later lines reach `lines`.
  std::vector<std::string> replay();
  // A run log is read (the dashboard moves with it).
  bool reads_log() const;
  bool following() const { return state_ == State::Following; }
  // Following or ending: the window starts nothing.
  bool busy() const { return state_ != State::Idle; }
  // The run followed or ending; nothing while idle.
  const StoredRun* run() const { return busy() && run_ ? &run_->run : nullptr; }
  // The runner has shown the run's end (or found none to show).
  void ended();
  // Any earlier run is forgotten (a new state file is read).
  void reset();

  // "Prozess stoppen": the followed run's process tree is terminated, as a child's is (waiting
  // up to 5 s on this thread).
  struct Stop {
    enum class Outcome {
      None,      // no run followed, or its pid is not the recorded run any more: that run ended
                 // by itself, and its end is read as usual
      Stopped,   // `run` was stopped
      Refused,   // the system refused to signal it (`error`); it is still followed
    };
    Outcome outcome = Outcome::None;
    std::optional<Run> run;
    int error = 0;
  };
  Stop stop();

 private:
  enum class State { Idle, Following, Ending };
  void check();
  void to_ending();
  bool still_the_run() const;

  std::function<void(const Run&)> gone_;
  std::function<void(const std::vector<std::string>&)> lines_;
  State state_ = State::Idle;
  std::optional<Run> run_;
  unsigned long long start_ticks_ = 0;
  std::unique_ptr<RunLogTail> log_;
  std::unique_ptr<QTimer> timer_;
};

// For tests: what stops a followed run's tree instead of process::terminate_process_tree (a
// refusal by the system cannot be had as root); empty restores it.
void set_followed_run_stop_for_tests(std::function<process::TreeStop(pid_t)> stop);

}  // namespace quorvia::desktop
