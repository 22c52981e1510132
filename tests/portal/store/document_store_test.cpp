// Which stored file paths may be read or opened: only files that really lie in the project,
// symbolic links followed; a path that leads out of it is refused with a sentence naming it.
#include "portal/store/document_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "support/foreign_files.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;

namespace {

class StoredProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("quorvia-stored-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "projekt";
    documents = root / "data" / "documents";
    fs::create_directories(documents);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base, root, documents;
};

TEST_F(StoredProjectFile, FilesOutsideTheProjectAreRefusedByName) {
  quorvia::files::atomic_write(documents / "7_plan.pdf", "%PDF-1.4\n");
  quorvia::files::atomic_write(base / "ausserhalb.pdf", "geheim");
  fs::create_symlink(base / "ausserhalb.pdf", documents / "hinaus.pdf");
  fs::create_symlink(base, documents / "hinaus_ordner");
  fs::create_symlink(documents / "7_plan.pdf", documents / "innen.pdf");
  fs::create_symlink(root / "data", documents / "ordner");

  struct Case {
    std::string stored;
    std::optional<fs::path> file;  // nothing: refused or no file to name
    bool outside;
  };
  const Case cases[] = {
      {"data/documents/7_plan.pdf", documents / "7_plan.pdf", false},
      {(documents / "7_plan.pdf").string(), documents / "7_plan.pdf", false},
      // Not there (yet): the path is still the project's.
      {"data/documents/weg.pdf", documents / "weg.pdf", false},
      // Links that stay inside the project.
      {"data/documents/innen.pdf", documents / "innen.pdf", false},
      {"data/documents/ordner/documents/7_plan.pdf", documents / "ordner" / "documents" / "7_plan.pdf", false},
      // Out of the project: by "..", as an absolute path elsewhere, through a link to a file or a folder.
      {"../ausserhalb.pdf", std::nullopt, true},
      {"data/../../ausserhalb.pdf", std::nullopt, true},
      {(base / "ausserhalb.pdf").string(), std::nullopt, true},
      {"data/documents/hinaus.pdf", std::nullopt, true},
      {"data/documents/hinaus_ordner/ausserhalb.pdf", std::nullopt, true},
      // Nothing to follow at all.
      {"", std::nullopt, false},
      {std::string("data/a\0b.pdf", 12), std::nullopt, false},
  };
  for (const Case& c : cases) {
    const fs::path named = fs::path(c.stored).is_absolute() ? fs::path(c.stored) : root / c.stored;
    try {
      EXPECT_EQ(stored_project_file(c.stored, root), c.file) << c.stored;
      EXPECT_FALSE(c.outside) << c.stored << " was not refused";
    } catch (const quorvia::UserError& error) {
      EXPECT_TRUE(c.outside) << c.stored << ": " << error.what();
      EXPECT_EQ(std::string(error.what()),
                "Die Datei " + named.string() + " führt aus dem Projektordner hinaus und wird deshalb nicht geöffnet.");
    }
  }
}

// The same rule for what a walk through the project's folders meets on disk (a backup).
TEST_F(StoredProjectFile, EntriesMetOnDiskFollowTheSameRule) {
  quorvia::files::atomic_write(documents / "7_plan.pdf", "%PDF-1.4\n");
  quorvia::files::atomic_write(base / "ausserhalb.pdf", "geheim");
  fs::create_symlink(base / "ausserhalb.pdf", documents / "hinaus.pdf");
  fs::create_symlink(base, documents / "hinaus_ordner");
  fs::create_symlink(documents / "7_plan.pdf", documents / "innen.pdf");
  fs::create_symlink(root / "data", documents / "ordner");
  fs::create_symlink(documents / "schleife", documents / "schleife");

  const struct {
    fs::path entry;
    bool inside;
  } cases[] = {
      {documents / "7_plan.pdf", true},
      {documents / "innen.pdf", true},
      {documents / "ordner", true},
      {documents / "ordner" / "documents" / "7_plan.pdf", true},
      {documents, true},
      {documents / "hinaus.pdf", false},
      {documents / "hinaus_ordner", false},
      {documents / "hinaus_ordner" / "ausserhalb.pdf", false},
      {base / "ausserhalb.pdf", false},
      {documents / ".." / ".." / ".." / "ausserhalb.pdf", false},
      // A loop of links has no real location to tell.
      {documents / "schleife", false},
  };
  for (const auto& c : cases) EXPECT_EQ(project_entry_inside(c.entry, root), c.inside) << c.entry;
}

// The project's own folders may be links to another disk on purpose (issue 97): what they hold
// is the project's. A link below them that leads out of the project is not.
TEST_F(StoredProjectFile, TheProjectsOwnFoldersMayLeadToAnotherDisk) {
  const fs::path disk = base / "platte";
  fs::create_directories(disk);
  fs::rename(root / "data", disk / "data");
  fs::create_symlink(disk / "data", root / "data");
  quorvia::files::atomic_write(documents / "7_plan.pdf", "%PDF-1.4\n");
  quorvia::files::atomic_write(disk / "fremd.pdf", "geheim");
  fs::create_symlink(disk / "fremd.pdf", documents / "hinaus.pdf");
  EXPECT_EQ(stored_project_file("data/documents/7_plan.pdf", root), documents / "7_plan.pdf");
  EXPECT_EQ(present_stored_file("data/documents/7_plan.pdf", root), documents / "7_plan.pdf");
  EXPECT_THROW(stored_project_file("data/documents/hinaus.pdf", root), quorvia::UserError);
  EXPECT_EQ(present_stored_file("data/documents/hinaus.pdf", root), std::nullopt);
}

// Whether a stored file is there, as the local server and the downloads both ask: only a regular
// file that really lies in the project (issue 97: a link out counted as there for the download,
// which then never fetched it again, while the server refused it).
TEST_F(StoredProjectFile, AFileIsPresentOnlyWhereItMayBeServed) {
  const fs::path outside = base / "draussen" / "fremd.pdf";
  quorvia::files::atomic_write(outside, "fremde Bytes");
  int n = 0;
  for (const quorvia::test_support::ForeignThing& thing : quorvia::test_support::foreign_things()) {
    SCOPED_TRACE(thing.what);
    const std::string stored = "data/documents/" + std::to_string(++n) + "_datei.pdf";
    thing.put(root / stored, outside);
    // A second name of a file elsewhere is a file of the project's own by where it lies.
    const bool present = thing.what == "harte Verknuepfung";
    EXPECT_EQ(present_stored_file(stored, root).has_value(), present);
  }
  quorvia::files::atomic_write(documents / "9_plan.pdf", "%PDF-1.4\n");
  fs::create_symlink(documents / "9_plan.pdf", documents / "10_innen.pdf");
  EXPECT_EQ(present_stored_file("data/documents/9_plan.pdf", root), documents / "9_plan.pdf");
  EXPECT_EQ(present_stored_file("data/documents/10_innen.pdf", root), documents / "10_innen.pdf");
  EXPECT_EQ(present_stored_file("data/documents/weg.pdf", root), std::nullopt);
  EXPECT_EQ(present_stored_file("", root), std::nullopt);
}

}  // namespace
