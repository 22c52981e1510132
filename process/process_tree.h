// A process with all its descendants, read from /proc, for Pause and Stop of a child that may
// have started children of its own (the scan manager's window, the desktop's scan dashboard),
// and for Stop of such a run that an earlier desktop window started and left going.
// The tree is listed afresh for every action, so a child started meanwhile is caught too.
// Failures on single processes (one that ended in between) are ignored; only a /proc that
// cannot be read at all is an error. A process's start time, which with its pid names it for
// sure (pids are handed out again), is read here as well.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace quorvia::process {

class ChildProcess;

class ProcessTree {
 public:
  explicit ProcessTree(pid_t root) : root_(root) {}

  // All descendants, found recursively, followed by the root itself; empty when the root is
  // gone or a zombie. Throws std::runtime_error (German) when /proc cannot be read.
  std::vector<pid_t> members() const;

  // SIGSTOP to every member, descendants first.
  void suspend() const;
  // SIGCONT to every member in reverse order, the root first.
  void resume() const;
  // SIGTERM and SIGCONT (a stopped process must run to act on SIGTERM) to every member in
  // tree order, up to `grace` for all of them to end, then SIGKILL to those still alive.
  // Returns the number of processes that needed SIGKILL.
  int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5)) const;

  // Whether `pid` exists and is not a zombie.
  static bool alive(pid_t pid);
  // The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); '\0' when gone.
  static char state(pid_t pid);
  // When `pid` started, in clock ticks since the system's boot (/proc/<pid>/stat); nothing when
  // it is gone. A pid with the same start is the same process: exec keeps it, a reuse of the pid
  // does not.
  static std::optional<unsigned long long> start_ticks(pid_t pid);
  // The same moment as seconds since the epoch, on the wall clock as it reads now (the boot time
  // of /proc/stat plus the ticks); nothing when it cannot be read.
  static std::optional<double> started_at(pid_t pid);

 private:
  pid_t root_;
};

// Stop of a started child: its tree ends as ProcessTree::terminate does, then whatever is left
// of the child's process group is killed. Where /proc cannot be listed, the child alone is asked
// to end (SIGTERM, SIGCONT). A child already reaped is left alone; while this runs the child
// cannot be reaped, so its pid names no other process or group.
void terminate_child_tree(ChildProcess& child, std::chrono::milliseconds grace = std::chrono::seconds(5));

// How a stop of a process that is no child of this one went.
struct TreeStop {
  // The system refused to signal the process (EPERM: it runs under another user), so nothing
  // of its tree was touched; `error` is that errno.
  bool refused = false;
  int error = 0;
};

// Stop of a process that is no child of this one (a run an earlier program started and left
// going): its tree ends as ProcessTree::terminate does, then, when it led its own process group
// before, whatever is left of that group is killed. The caller checks first that `pid` still
// names the program it means; unlike a child's, the pid can be reused once that process is gone,
// so the group is only killed while its old leader's group still exists. A process this one may
// not signal is left alone and reported refused.
TreeStop terminate_process_tree(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace quorvia::process
