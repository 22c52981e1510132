// A scan-manager run that an earlier window started and left going (closed with "Nein", killed,
// crashed). This window has no child for it and reads none of its output; it knows only what the
// dashboard's state file kept: the label, the start and the pid. This unit decides whether that
// pid still names a scan manager at work, looks at it every few seconds until it is gone, holds
// the window's starts back while it goes (one run at a time holds across windows too: a second
// writer would only be refused by the writer lock, and its failure would push the running run
// out of the dashboard), and stops it on "Prozess stoppen". Reading and showing how the run ended
// is the runner's.
//
//   idle --follow(): the pid is a scan manager at work--> following
//   following --the process is gone (looked at every FOLLOW_MS)--> ending --ended()--> idle
//   following --stop(): its tree terminated--> idle (the runner shows it stopped)
//   following --stop(), the pid names no scan manager any more--> ending (nothing killed)
//   following, ending: busy(); every start the window offers is refused.
// "ending" lasts while the runner reads the run's end, so a start cannot push that end out of
// the dashboard before it was shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/project.h"

class QTimer;

namespace quorvia::desktop {

// The scan manager's program names: the console build first.
inline constexpr const char* SCAN_MANAGER_PROGRAMS[] = {"ratssonde-cli", "ratssonde"};

// What the dashboard's state file keeps of a run saved as running.
struct StoredRun {
  std::string label;
  std::string started_at;  // ISO 8601; empty in files of older versions
  std::int64_t pid = 0;
};

// Whether `pid` is a process at work (no zombie) whose program is the scan manager: its first
// argument or its executable is named as one. A pid the system handed to another program since
// the recorded run ended is none.
bool scan_manager_at_work(std::int64_t pid);

class FollowedRun {
 public:
  struct Run {
    StoredRun run;
    Project project;
  };
  // `gone` gets the run once its process is gone (the state is then "ending").
  explicit FollowedRun(std::function<void(const Run&)> gone);
  ~FollowedRun();
  FollowedRun(const FollowedRun&) = delete;
  FollowedRun& operator=(const FollowedRun&) = delete;

  // Follows `run` when its pid is a scan manager at work; false (idle) otherwise.
  bool follow(const StoredRun& run, const Project& project);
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
  // up to 5 s on this thread), and the run is returned. Nothing when no run is followed; nothing
  // either when its pid names no scan manager any more: that run ended by itself, and its end is
  // read as usual.
  std::optional<Run> stop();

 private:
  enum class State { Idle, Following, Ending };
  void check();
  void to_ending();

  std::function<void(const Run&)> gone_;
  State state_ = State::Idle;
  std::optional<Run> run_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace quorvia::desktop
