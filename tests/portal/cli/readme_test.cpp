// The README against the programs: its table of `quorvia` commands names exactly the
// subcommands the program lists in its help, and its quick start, run as written (on free
// ports and in a temporary project folder), prints what the README shows after each command,
// from the command's first line on unless "…" marks what is left out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "portal/common/text.h"
#include "support/free_port.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace {

using namespace quorvia;
namespace fs = std::filesystem;

std::string readme_text() {
  std::ifstream file(std::string(QUORVIA_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << file.rdbuf();
  return readme.str();
}

std::string program_help() {
  std::string command = std::string(QUORVIA_BIN_DIR) + "/quorvia --help";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Names in the help's "Unterbefehle:" block: lines indented by two blanks, the name first.
std::set<std::string> help_commands(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (line == "Unterbefehle:") {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    if (line.empty()) break;
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      names.insert(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// Rows "| `name` | …" of the table below the README heading of the command line.
std::set<std::string> readme_commands(const std::string& readme) {
  std::set<std::string> names;
  std::istringstream lines(readme);
  std::string line;
  bool in_section = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == "## The `quorvia` command line";
      continue;
    }
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    size_t end = line.find('`', 3);
    if (end != std::string::npos) names.insert(line.substr(3, end - 3));
  }
  return names;
}

TEST(Readme, CommandTableMatchesProgramHelp) {
  std::ifstream file(std::string(QUORVIA_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file) << "README.md fehlt";
  std::stringstream readme;
  readme << file.rdbuf();

  const std::set<std::string> listed = help_commands(program_help());
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> documented = readme_commands(readme.str());
  for (const auto& name : listed) EXPECT_TRUE(documented.count(name)) << name << " fehlt in der README-Tabelle";
  for (const auto& name : documented) EXPECT_TRUE(listed.count(name)) << name << " gibt es im Programm nicht";
}

// One command of the quick start with the lines the README shows after it.
struct Step {
  std::string command;
  std::vector<std::string> samples;
};

struct QuickStart {
  std::map<std::string, std::string> exports;
  std::vector<Step> steps;
};

// The indented lines of the quick-start section: "export" lines, commands of build/bin and the
// "# " lines after a command. Other lines (the build) are not run.
QuickStart read_quick_start(const std::string& readme) {
  QuickStart quick;
  bool in_section = false;
  Step* last = nullptr;
  for (const auto& line : text::splitlines(readme)) {
    if (text::starts_with(line, "## ")) {
      in_section = line == "## Quick start without the real portal";
      last = nullptr;
      continue;
    }
    if (!in_section) continue;
    if (!text::starts_with(line, "    ")) {
      if (!text::strip(line).empty()) last = nullptr;
      continue;
    }
    const std::string code = line.substr(4);
    if (text::starts_with(code, "export ")) {
      const std::size_t equals = code.find('=');
      quick.exports[code.substr(7, equals - 7)] = code.substr(equals + 1);
    } else if (text::starts_with(code, "build/bin/")) {
      quick.steps.push_back({code, {}});
      last = &quick.steps.back();
    } else if (text::starts_with(code, "# ") && last) {
      last->samples.push_back(code.substr(2));
    }
  }
  return quick;
}

// Words of a command line; double quotes group words.
std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// `value` with every occurrence of a key of `changes` replaced, in one pass from the left, so
// that a replacement that happens to contain another key (a port in a folder name) stays as it is.
std::string replaced(const std::string& value, const std::map<std::string, std::string>& changes) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    auto match = changes.end();
    for (auto it = changes.begin(); it != changes.end(); ++it)
      if (!it->first.empty() && value.compare(at, it->first.size(), it->first) == 0 &&
          (match == changes.end() || it->first.size() > match->first.size()))
        match = it;
    if (match == changes.end()) {
      out.push_back(value[at++]);
    } else {
      out += match->second;
      at += match->first.size();
    }
  }
  return out;
}

// One program of the quick start, standard output and error merged, read as it runs.
class Running {
 public:
  Running(const std::vector<std::string>& words, const std::map<std::string, std::string>& env) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::dup2(pipe_fds[1], STDERR_FILENO);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      // "build/bin/<program>" of the README is this build's program.
      std::vector<std::string> all = words;
      all[0] = std::string(QUORVIA_BIN_DIR) + "/" + fs::path(words[0]).filename().string();
      std::vector<char*> argv;
      for (auto& word : all) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    fd_ = pipe_fds[0];
  }
  ~Running() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Reads until `done(output)` holds, the output ends or `limit` passes; true when `done` held.
  template <class Done>
  bool read_until(Done done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      if (fd_ < 0 || std::chrono::steady_clock::now() > deadline) return done(output_);
      pollfd poll_fd{fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        continue;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads to the end of the output; the exit code (-1 after 90 s without an end).
  int wait() {
    read_until([](const std::string&) { return false; });
    return ended_ ? code_ : -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
  int code_ = -1;
  std::string output_;
};

// Whether the pieces of `samples` between the "…" marks appear in `output`, in order.
bool shows(const std::string& output, const std::vector<std::string>& samples) {
  std::size_t cursor = 0;
  for (const auto& sample : samples) {
    for (const auto& raw : text::split(sample, "…")) {
      const std::string piece = text::strip(raw);
      if (piece.empty()) continue;
      const std::size_t at = output.find(piece, cursor);
      if (at == std::string::npos) return false;
      cursor = at + piece.size();
    }
  }
  return true;
}

// Whether the samples show the output from its first line: the first sample line is the
// output's first line, or its beginning up to a "…" in the sample, or it begins with "…",
// which marks the lines left out. A sample that starts further down without saying so would
// pass for the whole output.
bool starts_as_shown(const std::string& output, const std::vector<std::string>& samples) {
  if (samples.empty()) return true;
  const std::string first = text::strip(samples.front());
  if (text::starts_with(first, "…")) return true;
  const std::string line = text::rstrip(output.substr(0, output.find('\n')));
  const std::size_t gap = first.find("…");
  if (gap == std::string::npos) return line == first;
  return text::starts_with(line, text::strip(first.substr(0, gap)));
}

TEST(Readme, AStartLeftOutIsMarked) {
  const std::string output = "8790\nportal-fixture: 732 Seiten\nFortschritt: 0/12 (0.0%) ETA=x | Kalender\n";
  struct Case {
    std::vector<std::string> samples;
    bool shown;
  } cases[] = {
      {{"8790", "portal-fixture: 732 Seiten"}, true},
      {{"portal-fixture: 732 Seiten"}, false},
      {{"… portal-fixture: 732 Seiten"}, true},
      {{"…", "Fortschritt: 0/12 (0.0%) … | Kalender"}, true},
      {{"87"}, false},
      {{"87 …", "Kalender"}, true},
      {{}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(starts_as_shown(output, c.samples), c.shown) << ::testing::PrintToString(c.samples);
  EXPECT_TRUE(
      starts_as_shown("Fortschritt: 0/12 (0.0%) ETA=x | Kalender\r\n", {"Fortschritt: 0/12 (0.0%) … | Kalender"}));
}

TEST(Readme, QuickStartPrintsWhatTheReadmeShows) {
  const QuickStart written = read_quick_start(readme_text());
  ASSERT_GE(written.steps.size(), 5u);
  test_support::TempProject project;
  const fs::path home = project.path("quorvia-demo");
  // The README's ports and folder, replaced by free ones.
  std::map<std::string, std::string> changes;
  for (const auto& step : written.steps) {
    const auto words = words_of(step.command);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "--port") changes[words[i + 1]] = std::to_string(test_support::free_port());
  }
  changes[written.exports.at("QUORVIA_HOME")] = home.string();
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : written.exports) env[name] = replaced(value, changes);

  std::vector<std::unique_ptr<Running>> servers;  // the fixture portal and the API server run on
  for (const auto& step : written.steps) {
    SCOPED_TRACE(step.command);
    std::vector<std::string> samples;
    for (const auto& sample : step.samples) samples.push_back(replaced(sample, changes));
    const auto words = words_of(replaced(step.command, changes));
    // The fixture portal and the API server run until they are stopped; every other command
    // ends before the next one starts.
    const bool serves = fs::path(words[0]).filename() == "portal-fixture" ||
                        std::find(words.begin(), words.end(), "serve") != words.end();
    auto running = std::make_unique<Running>(words, env);
    if (serves) {
      EXPECT_TRUE(running->read_until([&samples](const std::string& out) { return shows(out, samples); },
                                      std::chrono::seconds(60)))
          << running->output();
      EXPECT_TRUE(starts_as_shown(running->output(), samples)) << running->output();
      servers.push_back(std::move(running));
    } else {
      EXPECT_EQ(running->wait(), 0) << running->output();
      EXPECT_TRUE(shows(running->output(), samples)) << running->output();
      EXPECT_TRUE(starts_as_shown(running->output(), samples)) << running->output();
    }
  }
}

}  // namespace
