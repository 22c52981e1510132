// What a project folder copied or shared from elsewhere may hold at the name of one of the
// programs' own files, for tables of cases: each thing is put at `at`, and a link leads to
// `outside` (a file outside the project) or, dangling, to `dangling_target(outside)`.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvia::test_support {

struct ForeignThing {
  std::string what;
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> put;
};

// Where a dangling link put by the table leads; nothing may make it.
inline std::filesystem::path dangling_target(const std::filesystem::path& outside) {
  return outside.parent_path() / "neu";
}

inline const std::vector<ForeignThing>& foreign_things() {
  namespace fs = std::filesystem;
  static const std::vector<ForeignThing> all = {
      {"Pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"Verknuepfung hinaus", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
      {"haengende Verknuepfung",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(dangling_target(outside), at); }},
      {"Verknuepfung auf /dev/zero", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
      {"harte Verknuepfung", [](const fs::path& at, const fs::path& outside) { fs::create_hard_link(outside, at); }},
      {"Ordner", [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inhalt"); }},
  };
  return all;
}

}  // namespace quorvia::test_support
