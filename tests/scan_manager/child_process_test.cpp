// The child process layer shared by the scan manager's window and the desktop: line splitting
// and decoding, the start with its working folder, process group, closed stdin and environment,
// start failures reported to the parent, exit codes of signals, the process tree's pause, resume
// and terminate over /proc, a process's start time, and a stop the system refuses.
#include "process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "process/process_tree.h"

namespace fs = std::filesystem;
using namespace quorvia::process;
using namespace std::chrono_literals;

namespace {

// What the reader thread handed over.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::optional<int> code;

  ChildProcess::Callbacks callbacks() {
    return {[this](const std::string& line) {
              std::lock_guard lock(mutex);
              lines.push_back(line);
            },
            [this](int exit_code) {
              std::lock_guard lock(mutex);
              code = exit_code;
              changed.notify_all();
            }};
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [this] { return code.has_value(); });
    return code;
  }
};

std::unique_ptr<ChildProcess> shell(const std::string& script, Collected& collected,
                                    const fs::path& folder = fs::temp_directory_path()) {
  return ChildProcess::start("/bin/sh", {"-c", script}, folder, collected.callbacks());
}

// Waits until every pid shows `state` (signals are delivered asynchronously).
bool reach_state(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    for (pid_t pid : pids) all = all && ProcessTree::state(pid) == state;
    if (all) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The name /proc gives `pid` ("sleep" once it has exec'd it); empty when gone.
std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> wait_for_members(pid_t root, std::size_t count) {
  for (int i = 0; i < 300; ++i) {
    auto members = ProcessTree(root).members();
    if (members.size() >= count) return members;
    std::this_thread::sleep_for(10ms);
  }
  return ProcessTree(root).members();
}

TEST(LineSplitter, EndsLinesAtEveryKindOfLineEndAndReplacesBadBytes) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // the last one from finish()
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
      // CR LF split over two reads is one line end, not two.
      {{"x\r", "\ny\n"}, {"x", "y"}},
      {{"x\r", "y"}, {"x", "y"}},
      {{"\n\r\n"}, {"", ""}},
      // A character split over two reads is decoded whole.
      {{"\xC3", "\xA4\n"}, {"\xC3\xA4"}},
      {{"bad \xFF byte\n", "cut \xC3"}, {"bad " + replacement + " byte", "cut " + replacement}},
      {{"last\r"}, {"last"}},
  };
  for (const auto& c : cases) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks)
      for (auto& line : splitter.feed(chunk)) lines.push_back(line);
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, c.lines) << c.chunks.front();
  }
}

TEST(ChildProcess, RunsInItsFolderAndGroupWithMergedOutputAndClosedInput) {
  const fs::path folder = fs::temp_directory_path() / ("quorvia_child_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  Collected collected;
  auto child = shell(
      "pwd; test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo own-group; "
      "read x || echo stdin-closed; printf 'a\\r\\nb\\rc'; echo ' err' >&2; exit 7",
      collected, folder);
  const pid_t pid = child->pid();
  EXPECT_GT(pid, 0);
  ASSERT_EQ(collected.wait_exit(), 7);
  EXPECT_EQ(collected.lines, (std::vector<std::string>{fs::canonical(folder).string(), "own-group",
                                                       "stdin-closed", "a", "b", "c err"}));
  EXPECT_FALSE(child->running());
  EXPECT_EQ(child->exit_code(), 7);
  EXPECT_FALSE(child->with_live_pid([](pid_t) { FAIL() << "a reaped child has no pid to use"; }));
  fs::remove_all(folder);
}

// The variables given for the child replace those of the same name it would inherit (also one
// whose name begins another's); everything else of this process's environment reaches it.
TEST(ChildProcess, InheritsTheEnvironmentWithTheGivenVariablesSet) {
  ::setenv("QUORVIA_CHILD_TEST_KEPT", "kept", 1);
  ::setenv("QUORVIA_CHILD_TEST_TOKEN", "old", 1);
  ::setenv("QUORVIA_CHILD_TEST_TOKEN_LONGER", "other", 1);
  Collected collected;
  auto child =
      ChildProcess::start("/bin/sh",
                          {"-c",
                           "echo \"$QUORVIA_CHILD_TEST_KEPT|$QUORVIA_CHILD_TEST_TOKEN|$QUORVIA_CHILD_TEST_TOKEN_LONGER|"
                           "$QUORVIA_CHILD_TEST_NEW\"; env | grep -c '^QUORVIA_CHILD_TEST_TOKEN='"},
                          fs::temp_directory_path(), collected.callbacks(),
                          {{"QUORVIA_CHILD_TEST_TOKEN", "a1b2"}, {"QUORVIA_CHILD_TEST_NEW", "x=y"}});
  ASSERT_EQ(collected.wait_exit(), 0);
  EXPECT_EQ(collected.lines, (std::vector<std::string>{"kept|a1b2|other|x=y", "1"}));
  // Nothing of it is set in this process.
  EXPECT_STREQ(::getenv("QUORVIA_CHILD_TEST_TOKEN"), "old");
  EXPECT_EQ(::getenv("QUORVIA_CHILD_TEST_NEW"), nullptr);
  for (const char* name : {"QUORVIA_CHILD_TEST_KEPT", "QUORVIA_CHILD_TEST_TOKEN", "QUORVIA_CHILD_TEST_TOKEN_LONGER"})
    ::unsetenv(name);
}

TEST(ChildProcess, ReportsStartFailuresAndSignalsAsNegativeCodes) {
  Collected unused;
  try {
    shell("echo never", unused, "/nonexistent/quorvia-folder");
    FAIL() << "a missing working folder must fail the start";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Arbeitsordner /nonexistent/quorvia-folder: nicht gefunden");
  }
  try {
    ChildProcess::start("/nonexistent/ratssonde-cli", {}, fs::temp_directory_path(), unused.callbacks());
    FAIL() << "a missing program must fail the start";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Programm /nonexistent/ratssonde-cli: nicht gefunden");
  }
  EXPECT_FALSE(unused.code.has_value());

  Collected killed;
  auto child = shell("echo before; kill -9 $$; echo after", killed);
  EXPECT_EQ(killed.wait_exit(), -9);
  EXPECT_EQ(killed.lines, std::vector<std::string>{"before"});
}

TEST(ChildProcess, DroppingTheObjectNeitherWaitsForNorEndsTheChild) {
  auto collected = std::make_shared<Collected>();
  // The bound leaves room for a busy machine and still lies well below the child's second.
  auto child = shell("sleep 1; echo late", *collected);
  const pid_t pid = child->pid();
  const auto before = std::chrono::steady_clock::now();
  child.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_TRUE(ProcessTree::alive(pid));
  EXPECT_EQ(collected->wait_exit(), 0);
  EXPECT_EQ(collected->lines, std::vector<std::string>{"late"});
}

TEST(ProcessTree, PausesResumesAndTerminatesTheWholeTree) {
  Collected collected;
  auto child = shell("sleep 300 & sleep 300; wait", collected);
  const pid_t root = child->pid();
  auto members = wait_for_members(root, 3);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members.back(), root);  // descendants first
  // The shell starts commands with vfork(): until its child has exec'd, the shell waits
  // uninterruptibly ('D') and cannot stop, so the tree is paused once both sleeps run.
  const auto settled = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < settled &&
         !(command_name(members[0]) == "sleep" && command_name(members[1]) == "sleep"))
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(reach_state(members, 'S'));

  ProcessTree(root).suspend();
  EXPECT_TRUE(reach_state(members, 'T'));
  ProcessTree(root).resume();
  EXPECT_TRUE(reach_state(members, 'S'));

  // Stop while paused: SIGCONT lets the stopped processes act on SIGTERM at once.
  ProcessTree(root).suspend();
  ASSERT_TRUE(reach_state(members, 'T'));
  const auto before = std::chrono::steady_clock::now();
  int killed = -1;
  child->with_live_pid([&](pid_t pid) { killed = ProcessTree(pid).terminate(); });
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(killed, 0);
  EXPECT_EQ(collected.wait_exit(), -SIGTERM);
  for (pid_t pid : members) EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
}

// A process whose parent ended is no longer in the child's tree but still in its group and
// still holds the output pipe: stopping the child ends it too (here it ignores SIGTERM), so the
// output ends and the exit is reported.
TEST(ProcessTree, StoppingAChildEndsWhatIsLeftOfItsGroup) {
  Collected collected;
  auto child = shell("(trap '' TERM; sleep 300 & echo $!); sleep 300", collected);
  pid_t orphan = 0;
  for (int i = 0; i < 300 && orphan == 0; ++i) {
    {
      std::lock_guard lock(collected.mutex);
      if (!collected.lines.empty()) orphan = static_cast<pid_t>(std::stol(collected.lines.front()));
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(orphan, 0);
  const auto tree = wait_for_members(child->pid(), 2);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), orphan), 0);
  terminate_child_tree(*child, 300ms);
  // The shell's foreground sleep is signalled just before the shell itself: a shell that runs
  // on in between ends on its own with the status of the sleep (128 + SIGTERM).
  const auto code = collected.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == -SIGTERM || *code == 128 + SIGTERM) << *code;
  for (int i = 0; i < 300 && ProcessTree::alive(orphan); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ProcessTree::alive(orphan));
}

TEST(ProcessTree, KillsWhatIgnoresTerminationAndCountsZombiesAsGone) {
  Collected collected;
  auto child = shell("trap '' TERM; sleep 300; true", collected);
  const pid_t root = child->pid();
  auto members = wait_for_members(root, 2);
  ASSERT_EQ(members.size(), 2u);
  int killed = -1;
  child->with_live_pid([&](pid_t pid) { killed = ProcessTree(pid).terminate(300ms); });
  EXPECT_EQ(killed, 2);
  EXPECT_EQ(collected.wait_exit(), -SIGKILL);

  // A child that ended but is not yet reaped is a zombie: its tree is empty.
  Collected quick;
  auto ended = shell("exec >&- 2>&-; sleep 0.3", quick);
  bool was_zombie = false;
  ended->with_live_pid([&](pid_t pid) {
    was_zombie = reach_state({pid}, 'Z');
    EXPECT_FALSE(ProcessTree::alive(pid));
    EXPECT_TRUE(ProcessTree(pid).members().empty());
  });
  EXPECT_TRUE(was_zombie);
  EXPECT_EQ(quick.wait_exit(), 0);
  EXPECT_TRUE(ProcessTree(root).members().empty());
}

// A process's start names it: it reads as the moment it was started, on the wall clock, and
// exec keeps it (the same process), while the next process with the same pid has its own.
TEST(ProcessTree, AProcessStartIsReadAsWallClockTime) {
  Collected collected;
  const double before = static_cast<double>(std::time(nullptr));
  auto child = shell("exec sleep 300", collected);
  const pid_t pid = child->pid();
  const auto started = ProcessTree::started_at(pid);
  const auto ticks = ProcessTree::start_ticks(pid);
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(ticks.has_value());
  // Boot time and ticks each round down by up to a second.
  EXPECT_GE(*started, before - 2.0);
  EXPECT_LE(*started, static_cast<double>(std::time(nullptr)) + 1.0);
  // After the shell exec'd sleep: the same start.
  const auto settled = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < settled && command_name(pid) != "sleep") std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcessTree::start_ticks(pid), ticks);
  child->with_live_pid([](pid_t live) { ProcessTree(live).terminate(300ms); });
  collected.wait_exit();
  EXPECT_FALSE(ProcessTree::start_ticks(pid).has_value());
  EXPECT_FALSE(ProcessTree::started_at(pid).has_value());
}

// A stop of a process this one may not signal (here: from a process that gave up root for
// "nobody") touches nothing and says it was refused.
TEST(ProcessTree, AStopTheSystemRefusesIsReportedAndTouchesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Collected collected;
  auto child = shell("sleep 300", collected);
  const pid_t target = child->pid();
  const pid_t stopper = ::fork();
  if (stopper == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const TreeStop stop = terminate_process_tree(target, 300ms);
    ::_exit(stop.refused && stop.error == EPERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(stopper, &status, 0), stopper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ProcessTree::alive(target));
  EXPECT_FALSE(terminate_process_tree(target, 300ms).refused);
  // The shell's sleep is signalled just before the shell itself: a shell that runs on in between
  // ends on its own with the status of the sleep (128 + SIGTERM).
  const auto code = collected.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == -SIGTERM || *code == 128 + SIGTERM) << *code;
}

}  // namespace
