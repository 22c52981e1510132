// A program of the build started through a link of its own. Programs write their start-up log
// beside themselves, and tests running at the same time write to the log in the build's program
// folder; a test that reads the log runs the program through this link, in a sibling folder of
// the program folder (same parent, so resources are found as from there), and reads a log
// nobody else writes. Programs run side by side each take a link with a tag of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvia::test_support {

class PrivateProgram {
 public:
  explicit PrivateProgram(const std::string& name, const std::string& tag = {});
  ~PrivateProgram();
  PrivateProgram(const PrivateProgram&) = delete;
  PrivateProgram& operator=(const PrivateProgram&) = delete;

  const std::filesystem::path& program() const { return program_; }
  std::filesystem::path log() const { return dir_ / "logs" / "startup.log"; }
  std::uintmax_t log_size() const;
  // The events (the text after the last " | ") of the log lines from byte `from` on.
  std::vector<std::string> new_log_events(std::uintmax_t from) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_;
};

}  // namespace quorvia::test_support
