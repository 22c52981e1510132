// A throw-away project root for tests: a fresh folder under the system's
// temporary folder, with the project paths pointed at it for the lifetime of
// the object; the previous root comes back and the folder is removed afterwards.
#pragma once

#include <filesystem>
#include <string_view>

#include "portal/store/db.h"

namespace quorvia::test_support {

class TempProject {
 public:
  TempProject();
  ~TempProject();
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root() / relative
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
  // Writable connection to the project database; with `init` the schema is set up
  // (a missing file starts as a copy of one set-up database per test program).
  portal::Connection connect(bool init = true) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_root_;
};

}  // namespace quorvia::test_support
