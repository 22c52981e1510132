/*
 * Gives one program of the build a second directory entry in a folder of its own, where its
 * start-up log collects; a test takes the log's size before a run and passes it back afterwards to
 * read only the events added since.
 */
#include "support/private_program.h"

#include <unistd.h>

#include <fstream>

#include "quorvia_build_paths.h"

namespace fs = std::filesystem;

namespace quorvia::test_support {

PrivateProgram::PrivateProgram(const std::string& name, const std::string& tag) {
  const fs::path bin(QUORVIA_BIN_DIR);
  dir_ = bin.parent_path() / ("private-" + name + "-" + std::to_string(::getpid()) + (tag.empty() ? "" : "-" + tag));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  program_ = dir_ / name;
  std::error_code ec;
  fs::create_hard_link(bin / name, program_, ec);
  // Where a hard link is refused, as across file systems, a copy takes its place.
  if (ec) fs::copy_file(bin / name, program_);
}

PrivateProgram::~PrivateProgram() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::uintmax_t PrivateProgram::log_size() const {
  std::error_code ec;
  auto size = fs::file_size(log(), ec);
  // A log not yet written counts as 0 bytes.
  return ec ? 0 : size;
}

std::vector<std::string> PrivateProgram::new_log_events(std::uintmax_t from) const {
  std::ifstream in(log());
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> events;
  for (std::string line; std::getline(in, line);) events.push_back(line.substr(line.rfind(" | ") + 3));
  return events;
}

}  // namespace quorvia::test_support
