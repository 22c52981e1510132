// The path rules every program shares: the home mark of a folder typed by hand, and a folder
// made absolute with its links resolved.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "portal/common/paths.h"

namespace fs = std::filesystem;
namespace qf = quorvia::files;

namespace {

// Sets HOME (or unsets it) for one test and restores it after.
class HomeScope {
 public:
  explicit HomeScope(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value)
      ::setenv("HOME", value, 1);
    else
      ::unsetenv("HOME");
  }
  ~HomeScope() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(Paths, TheHomeMarkStandsForHomeOnlyAloneOrBeforeASlash) {
  struct Case {
    const char* home;
    const char* typed;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/anna", "~", "/home/anna"},
      {"/home/anna", "~/Quorvia", "/home/anna/Quorvia"},
      {"/home/anna", "~anna/Quorvia", "~anna/Quorvia"},  // another user's home is not looked up
      {"/home/anna", "Projekt/~", "Projekt/~"},
      {"/home/anna", "/srv/quorvia", "/srv/quorvia"},
      {"/home/anna", "", ""},
      {"", "~/Quorvia", "~/Quorvia"},  // an empty HOME names no folder
      {nullptr, "~/Quorvia", "~/Quorvia"},
  };
  for (const Case& c : cases) {
    HomeScope home(c.home);
    EXPECT_EQ(qf::expand_home(c.typed), fs::path(c.expected)) << (c.home ? c.home : "(kein HOME)") << " " << c.typed;
  }
}

TEST(Paths, AResolvedFolderIsAbsoluteWithItsLinksResolved) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_paths_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "echt" / "daten");
  fs::create_directory_symlink(base / "echt", base / "verweis");
  const fs::path real = fs::canonical(base / "echt");
  EXPECT_EQ(qf::resolved(base / "verweis" / "daten"), real / "daten");
  EXPECT_EQ(qf::resolved(base / "verweis" / "neu" / ".." / "daten"), real / "daten");
  // A tail that does not exist yet stays as written, below the resolved part.
  EXPECT_EQ(qf::resolved(base / "verweis" / "fehlt" / "auch"), real / "fehlt" / "auch");
  // A relative folder is taken from the current folder.
  EXPECT_EQ(qf::resolved("relativ"), fs::weakly_canonical(fs::current_path() / "relativ"));
  fs::remove_all(base);
}

TEST(Paths, TheProgramKnowsItsOwnFileAndFolder) {
  const fs::path exe = qf::executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(qf::executable_dir(), exe.parent_path());
}
