// The README's table of `quorvia` commands names exactly the subcommands the program lists in
// its help, so the table cannot drift from the program.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include "quorvia_build_paths.h"

namespace {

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

}  // namespace
