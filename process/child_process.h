// One program started as a hidden child whose merged output is read line by line: the scan
// manager's window and the desktop both start the scan manager this way. This unit owns the
// start (own process group, stdin from /dev/null, stdout and stderr on one pipe), the reader
// thread and reaping the child; suspending or ending the child's tree is ProcessTree's.
//
// States, moved only by the reader thread once started:
//   start() --(chdir/exec failed: throws, nothing runs)
//      \--> running --output ends--> reaped (exit code known, on_exit called)
// The reader thread is detached: dropping the object neither waits for nor kills the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::process {

class ChildProcess {
 public:
  struct Callbacks {
    // Each output line without its line end (LF, CR LF or a lone CR), invalid UTF-8 replaced
    // by U+FFFD. Called on the reader thread.
    std::function<void(const std::string& line)> on_line;
    // After the output ended and the child was reaped: its exit code, or -N when signal N
    // ended it. Called on the reader thread, once, after the last on_line.
    std::function<void(int code)> on_exit;
  };

  // Variables the child gets in its environment, each in place of one of the same name this
  // process has; the rest of this process's environment is passed on as it is.
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts `program` with `args` in `working_dir`, its environment this process's with
  // `environment` set. A program or folder that cannot be used fails here with a German
  // message; nothing is left running then.
  static std::unique_ptr<ChildProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_dir, Callbacks callbacks,
                                             const Environment& environment = {});

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  // True until the reader thread has reaped the child.
  bool running() const;
  std::optional<int> exit_code() const;

  // Runs `action` with the child's pid while the child is not yet reaped, so the pid cannot
  // name another process meanwhile (a child that exits stays a zombie until `action` returns).
  // Returns false, without calling `action`, when the child was already reaped.
  bool with_live_pid(const std::function<void(pid_t)>& action);

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Splits pipe bytes into lines at LF, CR LF and lone CR. Bytes of an unfinished line stay in
// `pending`; a CR at the very end waits for the next chunk (it may be the start of CR LF).
class LineSplitter {
 public:
  // Appends `chunk` and returns the lines it completed (decoded, line ends removed).
  std::vector<std::string> feed(const std::string& chunk);
  // The output ended: whatever is left is the last line (nothing when empty).
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace quorvia::process
