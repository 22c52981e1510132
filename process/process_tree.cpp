// The process tree from /proc/<pid>/stat: the parent id and the state letter stand after the
// command name's closing parenthesis, which is searched from the end because the name itself
// may hold blanks and parentheses. Zombies count as gone: their parent (the reader thread of
// ChildProcess) reaps them later, and signals no longer reach them.
#include "process/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "portal/common/files.h"
#include "process/child_process.h"

namespace quorvia::process {

namespace {

struct StatLine {
  char state = '\0';
  pid_t parent = 0;
  unsigned long long start_ticks = 0;  // field 22: clock ticks after boot
};

std::optional<StatLine> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  StatLine stat;
  long parent = 0;
  if (!(rest >> stat.state >> parent)) return std::nullopt;
  stat.parent = static_cast<pid_t>(parent);
  // Fields 5 to 21 stand between the parent and the start time.
  std::string skipped;
  for (int field = 5; field <= 21; ++field)
    if (!(rest >> skipped)) return stat;
  rest >> stat.start_ticks;
  return stat;
}

// The boot time of /proc/stat ("btime <seconds since the epoch>").
std::optional<long long> boot_time() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) != 0) continue;
    try {
      return std::stoll(line.substr(6));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool gone_state(char state) { return state == '\0' || state == 'Z' || state == 'X' || state == 'x'; }

// Parent -> children of every process now listed in /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    throw std::runtime_error(std::string("Die Prozessliste unter /proc kann nicht gelesen werden (") +
                             files::error_text(errno) + ").");
  }
  std::multimap<pid_t, pid_t> children;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto stat = read_stat(static_cast<pid_t>(pid)))
      children.emplace(stat->parent, static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return children;
}

void collect(const std::multimap<pid_t, pid_t>& children, pid_t parent, std::vector<pid_t>& out, int depth) {
  if (depth > 64) return;  // guards against a cycle seen through a reused pid
  auto [first, last] = children.equal_range(parent);
  for (auto it = first; it != last; ++it) {
    if (it->second == parent) continue;
    out.push_back(it->second);
    collect(children, it->second, out, depth + 1);
  }
}

}  // namespace

char ProcessTree::state(pid_t pid) {
  auto stat = read_stat(pid);
  return stat ? stat->state : '\0';
}

bool ProcessTree::alive(pid_t pid) { return !gone_state(state(pid)); }

std::optional<unsigned long long> ProcessTree::start_ticks(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat || stat->start_ticks == 0) return std::nullopt;
  return stat->start_ticks;
}

std::optional<double> ProcessTree::started_at(pid_t pid) {
  const std::optional<unsigned long long> ticks = start_ticks(pid);
  const std::optional<long long> booted = boot_time();
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !booted || per_second <= 0) return std::nullopt;
  return static_cast<double>(*booted) + static_cast<double>(*ticks) / static_cast<double>(per_second);
}

std::vector<pid_t> ProcessTree::members() const {
  const auto children = children_by_parent();
  if (!alive(root_)) return {};
  std::vector<pid_t> tree;
  collect(children, root_, tree, 0);
  tree.push_back(root_);
  return tree;
}

void ProcessTree::suspend() const {
  for (pid_t pid : members()) ::kill(pid, SIGSTOP);
}

void ProcessTree::resume() const {
  const auto tree = members();
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGCONT);
}

int ProcessTree::terminate(std::chrono::milliseconds grace) const {
  const auto tree = members();
  for (pid_t pid : tree) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<pid_t> left = tree;
  while (!left.empty()) {
    std::erase_if(left, [](pid_t pid) { return !alive(pid); });
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  return static_cast<int>(left.size());
}

void terminate_child_tree(ChildProcess& child, std::chrono::milliseconds grace) {
  child.with_live_pid([grace](pid_t pid) {
    try {
      ProcessTree(pid).terminate(grace);
      // The child leads its own process group. A process the listing missed (orphaned by a
      // parent that ended, so no longer below the child) is still in that group and may hold
      // the output pipe open, so the run would never end: what is left of the group is killed.
      // The tree goes first, so the child can still wind its own steps down in order.
      ::kill(-pid, SIGKILL);
    } catch (const std::exception&) {
      // Without a readable process list only the child itself can be asked to end.
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);
    }
  });
}

TreeStop terminate_process_tree(pid_t pid, std::chrono::milliseconds grace) {
  // Signal 0 asks only whether a signal would be let through: a process of another user would
  // refuse every one, its descendants too, so nothing is tried and the caller says so.
  if (::kill(pid, 0) != 0 && errno == EPERM) return TreeStop{true, EPERM};
  const bool leads_group = ::getpgid(pid) == pid;
  try {
    ProcessTree(pid).terminate(grace);
  } catch (const std::exception&) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    return {};
  }
  // While a member of the group lives, the kernel hands its id to no new process, so this
  // reaches the old group only; an empty group's id is free again, but pids are handed out in
  // a cycle, so it is not reused within the moment since the tree ended.
  if (leads_group) ::kill(-pid, SIGKILL);
  return {};
}

}  // namespace quorvia::process
