// Every program in the build's bin folder speaks German on its command line: the help of the
// program and of each subcommand, unknown options, values that are no number, empty values
// and missing values. CLI11 builds its help and usage errors from English patterns; a program
// that forgets the shared German texts shows them, and this check finds them.
//
// A program counts as a CLI11 program when its --help prints CLI11's help flag line (German or
// English); the others (GoogleTest and Google Benchmark programs, the desktop, the fixture
// portal) have parsers of their own and only their --help output is looked at.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/text.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia;

namespace {

struct Call {
  std::vector<std::string> args;  // program path first
  int expected_code = 0;
  int code = -1;
  std::string output;  // standard output and standard error together
};

// What any one program may take, on a busy machine too: a program that answers its command line
// ends within a second; a window probe, which has no command line of its own, runs its scenario.
constexpr std::chrono::seconds PROGRAM_LIMIT{90};

void execute(Call& run, const std::vector<std::string>& env, const fs::path& capture) {
  // In the scratch folder: some programs of the build (the window probes) put files into their
  // working folder, and the test's own is the build's.
  const quorvia::testing::FileRun result =
      quorvia::testing::run_to_file(run.args, env, capture, capture.parent_path(), PROGRAM_LIMIT);
  const int status = result.status;
  run.code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_FALSE(result.overran) << text::join(run.args, " ") << " did not end within " << PROGRAM_LIMIT.count()
                               << " s";
  std::ifstream in(capture, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
}

// Runs every entry, four at a time (each program start costs up to a tenth of a second).
void execute_all(std::vector<Call>& runs, const std::vector<std::string>& env, const fs::path& folder) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = next++; i < runs.size(); i = next++)
        execute(runs[i], env, folder / ("out-" + std::to_string(w) + ".txt"));
    });
  }
  for (auto& worker : workers) worker.join();
}

// CLI11's English words and patterns. All-capital ones count only as whole words.
const std::vector<std::string> ENGLISH = {
    "Usage:", "Options:", "Positionals:", "Subcommands:", "Print this help message", "Could not convert",
    "is required", "was not expected", "were not expected", "not in range", "not in {", "Expected ", "Run with --help",
    "Option group", "at least", "at most", "INT", "FLOAT", "OPTIONS", "SUBCOMMAND", "REQUIRED", "Excludes", "Needs",
};

std::vector<std::string> english_in(const std::string& output) {
  std::vector<std::string> found;
  for (const auto& word : ENGLISH) {
    const bool capitals = std::all_of(word.begin(), word.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    for (std::size_t at = output.find(word); at != std::string::npos; at = output.find(word, at + 1)) {
      const bool left = at == 0 || !std::isalpha(static_cast<unsigned char>(output[at - 1]));
      const std::size_t end = at + word.size();
      const bool right = end >= output.size() || !std::isalpha(static_cast<unsigned char>(output[end]));
      if (!capitals || (left && right)) {
        found.push_back(word);
        break;
      }
    }
  }
  return found;
}

bool is_cli11_help(const std::string& output) {
  return output.find("Diese Hilfe anzeigen und beenden") != std::string::npos ||
         output.find("Print this help message and exit") != std::string::npos;
}

struct Scope {
  std::vector<std::string> prefix;  // program and subcommand
  std::vector<std::string> subcommands;
  std::string number_option;  // first option taking a (decimal) number
  std::string value_option;   // first option taking any value
  bool has_required = false;
};

// Reads the subcommands and options from a CLI11 help text (the German labels of the shared texts).
Scope read_help(const std::vector<std::string>& prefix, const std::string& help) {
  Scope scope{prefix, {}, {}, {}, false};
  std::string block;
  for (const auto& line : text::splitlines(help)) {
    if (!line.empty() && line[0] != ' ') {
      block = line;
      continue;
    }
    if (line.size() < 3 || line[2] == ' ') continue;
    std::istringstream words(line);
    std::string name, type;
    words >> name >> type;
    if (line.find("PFLICHT") != std::string::npos) scope.has_required = true;
    if (block == "Unterbefehle:") {
      scope.subcommands.push_back(name.substr(0, name.find(',')));
      continue;
    }
    if (block != "Optionen:" || !text::starts_with(name, "--")) continue;
    // A value's type stands in capitals after the name (TEXT, ZAHL, ...); a switch has none.
    const bool typed = type.size() > 1 && std::isupper(static_cast<unsigned char>(type[0])) &&
                       std::isupper(static_cast<unsigned char>(type[1]));
    if (!typed) continue;
    if (scope.value_option.empty()) scope.value_option = name;
    if (scope.number_option.empty() && (text::starts_with(type, "ZAHL") || text::starts_with(type, "DEZIMALZAHL")))
      scope.number_option = name;
  }
  return scope;
}

std::vector<Call> usage_errors(const Scope& scope) {
  auto with = [&scope](std::vector<std::string> rest, int code) {
    Call run{scope.prefix, code, -1, {}};
    run.args.insert(run.args.end(), rest.begin(), rest.end());
    return run;
  };
  std::vector<Call> runs = {with({"--gibt-es-nicht"}, 2)};
  if (!scope.number_option.empty()) {
    runs.push_back(with({scope.number_option, "abc"}, 2));
    runs.push_back(with({scope.number_option, ""}, 2));
  }
  if (!scope.value_option.empty()) runs.push_back(with({scope.value_option}, 2));
  // Only a command with a required argument may run without any: it must refuse to start.
  if (scope.has_required) runs.push_back(with({}, 2));
  return runs;
}

TEST(GermanTexts, NoProgramShowsCli11English) {
  test_support::TempProject project;
  const fs::path folder = project.path("captures");
  fs::create_directories(folder);
  const std::vector<std::string> env = {"QUORVIA_HOME=" + project.root().string(), "QT_QPA_PLATFORM=offscreen",
                                        "HOME=" + project.root().string(), "LANG=C.UTF-8"};

  std::vector<Call> helps;
  for (const auto& entry : fs::directory_iterator(QUORVIA_BIN_DIR)) {
    if (!entry.is_regular_file() || ::access(entry.path().c_str(), X_OK) != 0) continue;
    helps.push_back({{entry.path().string(), "--help"}, 0, -1, {}});
  }
  ASSERT_FALSE(helps.empty());
  execute_all(helps, env, folder);

  // The CLI11 programs and their subcommands, with the help of each.
  std::vector<Call> checks;
  std::vector<std::string> cli11_programs;
  std::vector<Call> sub_helps;
  for (const Call& help : helps) {
    EXPECT_EQ(english_in(help.output), std::vector<std::string>{}) << help.args[0] << " --help:\n" << help.output;
    if (!is_cli11_help(help.output)) continue;
    cli11_programs.push_back(fs::path(help.args[0]).filename().string());
    EXPECT_EQ(help.code, 0) << help.args[0];
    const Scope top = read_help({help.args[0]}, help.output);
    for (Call& run : usage_errors(top)) checks.push_back(std::move(run));
    for (const auto& sub : top.subcommands) sub_helps.push_back({{help.args[0], sub, "--help"}, 0, -1, {}});
  }
  // The programs of this build with a command line of their own.
  for (const char* program : {"quorvia", "ratssonde", "ratssonde-cli", "build_session_cache_page",
                              "build_person_attendance_page"})
    EXPECT_NE(std::find(cli11_programs.begin(), cli11_programs.end(), program), cli11_programs.end()) << program;

  execute_all(sub_helps, env, folder);
  for (const Call& help : sub_helps) {
    EXPECT_EQ(help.code, 0) << text::join(help.args, " ");
    EXPECT_EQ(english_in(help.output), std::vector<std::string>{}) << text::join(help.args, " ") << ":\n" << help.output;
    const Scope scope = read_help({help.args[0], help.args[1]}, help.output);
    for (Call& run : usage_errors(scope)) checks.push_back(std::move(run));
  }

  execute_all(checks, env, folder);
  for (const Call& run : checks) {
    const std::string call = text::join(run.args, " ");
    EXPECT_EQ(run.code, run.expected_code) << call << ":\n" << run.output;
    EXPECT_EQ(english_in(run.output), std::vector<std::string>{}) << call << ":\n" << run.output;
    EXPECT_NE(run.output.find(": Fehler: "), std::string::npos) << call << ":\n" << run.output;
  }
}

}  // namespace
