// atomic_write replaces content in one step and leaves no temporary file behind,
// also when the write fails; a fresh file or folder never goes through what stands at its name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "portal/common/files.h"
#include "support/foreign_files.h"

namespace fs = std::filesystem;
namespace qf = quorvia::files;
using quorvia::test_support::dangling_target;
using quorvia::test_support::foreign_things;
using quorvia::test_support::ForeignThing;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quorvia_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplaces) {
  const fs::path target = dir_ / "bericht.json";
  qf::atomic_write(target, "erste Fassung\n");
  EXPECT_EQ(qf::read_file(target), "erste Fassung\n");
  qf::atomic_write(target, std::string("zweite\0Fassung", 14));
  EXPECT_EQ(qf::read_file(target), std::string("zweite\0Fassung", 14));
  qf::atomic_write(target, "");
  EXPECT_EQ(qf::read_file(target), "");
  EXPECT_EQ(names(), (std::set<std::string>{"bericht.json"}));
}

TEST_F(FilesTest, AtomicWriteCreatesMissingFolders) {
  const fs::path target = dir_ / "reports" / "votes" / "ä.csv";
  qf::atomic_write(target, "x");
  EXPECT_EQ(qf::read_file(target), "x");
}

TEST_F(FilesTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
  // The target is a non-empty folder: the rename fails after the temporary file was written.
  const fs::path target = dir_ / "besetzt";
  fs::create_directories(target / "inhalt");
  EXPECT_THROW(qf::atomic_write(target, "daten"), std::runtime_error);
  EXPECT_EQ(names(), (std::set<std::string>{"besetzt"}));
  EXPECT_TRUE(fs::is_directory(target / "inhalt"));
}

TEST_F(FilesTest, TempPathIsHiddenBesideTheTarget) {
  const fs::path target = dir_ / "stand.svg";
  const fs::path a = qf::temp_path_beside(target);
  const fs::path b = qf::temp_path_beside(target);
  EXPECT_EQ(a.parent_path(), dir_);
  EXPECT_EQ(a.filename().string().front(), '.');
  EXPECT_EQ(a.extension(), ".part");
  EXPECT_NE(a, b);
}

TEST_F(FilesTest, ReadFileErrors) {
  EXPECT_THROW(qf::read_file(dir_ / "fehlt.txt"), std::runtime_error);
  EXPECT_THROW(qf::read_file(dir_), std::runtime_error);
}

// What stands at a working name (an old file, a hard link, a symbolic link to a file elsewhere,
// a dangling one) is replaced by the fresh file; what it led to keeps its bytes and time, and
// a dangling link's target is not made. A folder at the name is no file to replace.
TEST_F(FilesTest, AFreshFileReplacesWhatStandsAtItsNameAndWritesNothingElse) {
  const fs::path elsewhere = dir_ / "anderswo.bin";
  const fs::path source = dir_ / "quelle.bin";
  qf::atomic_write(elsewhere, "fremd");
  qf::atomic_write(source, "neu");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(elsewhere, past);
  fs::last_write_time(source, past - std::chrono::hours(1));
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> plants = {
      {"nichts", [](const fs::path&) {}},
      {"alte Datei", [](const fs::path& at) { qf::atomic_write(at, "alt und laenger"); }},
      {"harte Verknuepfung", [&](const fs::path& at) { fs::create_hard_link(elsewhere, at); }},
      {"Verknuepfung", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"haengende Verknuepfung", [&](const fs::path& at) { fs::create_symlink(dir_ / "wird-nicht.bin", at); }},
  };
  for (const auto& [what, plant] : plants) {
    SCOPED_TRACE(what);
    const fs::path at = dir_ / ".arbeit.part";
    plant(at);
    qf::copy_file(source, at, {.durable = true, .fresh = true, .keep_times = true});
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(qf::read_file(at), "neu");
    EXPECT_EQ(fs::last_write_time(at), fs::last_write_time(source));
    EXPECT_EQ(qf::read_file(elsewhere), "fremd");
    EXPECT_EQ(fs::last_write_time(elsewhere), past);
    EXPECT_FALSE(fs::exists(dir_ / "wird-nicht.bin"));
    fs::remove(at);
  }
  fs::create_directories(dir_ / "ordner" / "inhalt");
  try {
    ::close(qf::create_fresh(dir_ / "ordner"));
    ADD_FAILURE() << "a folder replaced";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "ordner" / "inhalt"));
}

// A fresh folder replaces a link at its name (never made where it leads) and leaves a real
// folder or file of that name alone, saying so.
TEST_F(FilesTest, AFreshFolderReplacesALinkAndLeavesARealFolder) {
  fs::create_directories(dir_ / "woanders");
  fs::create_directory_symlink(dir_ / "woanders", dir_ / "a");
  fs::create_directory_symlink(dir_ / "gibt-es-nicht", dir_ / "b");
  fs::create_directories(dir_ / "c" / "alt");
  qf::atomic_write(dir_ / "d", "datei");
  EXPECT_TRUE(qf::create_fresh_folder(dir_ / "a"));
  EXPECT_TRUE(qf::create_fresh_folder(dir_ / "b"));
  EXPECT_FALSE(qf::create_fresh_folder(dir_ / "c"));
  EXPECT_FALSE(qf::create_fresh_folder(dir_ / "d"));
  EXPECT_TRUE(qf::create_fresh_folder(dir_ / "e"));
  for (const char* made : {"a", "b", "e"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / made))) << made;
    EXPECT_TRUE(fs::is_empty(dir_ / made)) << made;
  }
  EXPECT_FALSE(fs::exists(dir_ / "gibt-es-nicht"));
  EXPECT_TRUE(fs::is_directory(dir_ / "c" / "alt"));
  EXPECT_EQ(qf::read_file(dir_ / "d"), "datei");
  EXPECT_THROW(qf::create_fresh_folder(dir_ / "fehlt" / "x"), fs::filesystem_error);
}

// Folders made below a base are made one by one, never the base or what lies above it: a base that
// is gone names the outermost folder that is gone and makes nothing; a file in the way is no folder.
TEST_F(FilesTest, FoldersWithinABaseNeverMakeTheBaseAnew) {
  const fs::path base = dir_ / "projekt" / "data";
  fs::create_directories(base);
  qf::create_folders_within(base, base / "documents" / ".staging");
  qf::create_folders_within(base, base / "documents" / "000" / "007");
  EXPECT_TRUE(fs::is_directory(base / "documents" / "000" / "007"));
  EXPECT_TRUE(fs::is_directory(base / "documents" / ".staging"));
  qf::create_folders_within(base, base);
  qf::atomic_write(base / "datei", "x");
  EXPECT_THROW(qf::create_folders_within(base, base / "datei" / "unter"), fs::filesystem_error);
  EXPECT_THROW(qf::create_folders_within(base, dir_ / "daneben"), std::logic_error);
  EXPECT_FALSE(qf::vanished_folder(base / "datei"));

  for (const fs::path& removed : {dir_ / "projekt", base}) {
    SCOPED_TRACE(removed.string());
    fs::remove_all(removed);
    EXPECT_EQ(qf::vanished_folder(base / "documents" / "x.pdf"), removed);
    try {
      qf::create_folders_within(base, base / "documents" / ".staging");
      ADD_FAILURE() << "a folder made at a vanished place";
    } catch (const qf::FolderGone& gone) {
      EXPECT_EQ(gone.folder(), removed);
      EXPECT_EQ(std::string(gone.what()), "Der Ordner " + removed.string() +
                                              " wurde entfernt oder verschoben, während er in Gebrauch war; er wird "
                                              "nicht neu angelegt.");
      EXPECT_EQ(gone.code().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(removed));
    fs::create_directories(dir_ / "projekt");
  }
}

}  // namespace

// A record is read only from a regular file: a pipe or a device is refused at once (no
// writer, no end), a file above the limit too; a link to a regular file is read.
TEST_F(FilesTest, ARecordIsReadOnlyFromARegularFileWithinItsLimit) {
  const fs::path outside = dir_ / "draussen" / "fremd.json";
  fs::create_directories(outside.parent_path());
  qf::atomic_write(outside, "{}");
  for (const ForeignThing& plant : foreign_things()) {
    SCOPED_TRACE(plant.what);
    const fs::path at = dir_ / "zustand.json";
    plant.put(at, outside);
    const bool readable = plant.what == "Verknuepfung hinaus" || plant.what == "harte Verknuepfung";
    if (readable) {
      EXPECT_EQ(qf::read_record(at), "{}");
    } else {
      try {
        qf::read_record(at);
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Datei kann nicht gelesen werden: " + at.string()), std::string::npos)
            << error.what();
      }
    }
    fs::remove_all(at);
  }
  const fs::path large = dir_ / "gross.json";
  qf::atomic_write(large, std::string(qf::RECORD_LIMIT + 1, ' '));
  try {
    qf::read_record(large);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Datei zu groß"), std::string::npos) << error.what();
  }
  EXPECT_EQ(qf::read_file(large).size(), qf::RECORD_LIMIT + 1);
}

// The program's own log is appended to; anything else at its name is replaced by a new file
// (a folder refused), and what stood outside keeps its bytes.
TEST_F(FilesTest, AnOwnLogIsAppendedToAndAnythingElseReplaced) {
  const fs::path outside = dir_ / "draussen" / "fremd.log";
  fs::create_directories(outside.parent_path());
  for (const ForeignThing& plant : foreign_things()) {
    SCOPED_TRACE(plant.what);
    qf::atomic_write(outside, "fremd\n");
    const fs::path at = dir_ / "lauf.log";
    plant.put(at, outside);
    if (plant.what == "Ordner") {
      try {
        ::close(qf::open_append(at));
        ADD_FAILURE() << "opened";
      } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
      }
      EXPECT_TRUE(fs::is_directory(at / "inhalt"));
    } else {
      const int fd = qf::open_append(at);
      EXPECT_EQ(qf::write_all(fd, "eigen\n"), 0);
      ::close(fd);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(qf::read_file(at), "eigen\n");
    }
    EXPECT_EQ(qf::read_file(outside), "fremd\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target(outside))));
    fs::remove_all(at);
  }
  const fs::path own = dir_ / "eigen.log";
  for (const char* line : {"eins\n", "zwei\n"}) {
    const int fd = qf::open_append(own);
    EXPECT_EQ(qf::write_all(fd, line), 0);
    ::close(fd);
  }
  EXPECT_EQ(qf::read_file(own), "eins\nzwei\n");
}

// A lock file is never replaced (a holder may have it open): anything but a regular file with
// one name is refused, each with its own reason, and nothing outside changes.
TEST_F(FilesTest, ALockFileIsOnlyARegularFileOfItsOwn) {
  const fs::path outside = dir_ / "draussen" / "fremd.txt";
  fs::create_directories(outside.parent_path());
  const std::vector<int> reasons = {ESPIPE, ELOOP, ELOOP, ELOOP, EMLINK, EISDIR};
  const std::vector<ForeignThing>& plants = foreign_things();
  ASSERT_EQ(plants.size(), reasons.size());
  for (std::size_t i = 0; i < plants.size(); ++i) {
    SCOPED_TRACE(plants[i].what);
    qf::atomic_write(outside, "fremd");
    const fs::path at = dir_ / "sperre.lock";
    plants[i].put(at, outside);
    try {
      ::close(qf::open_lock_file(at));
      ADD_FAILURE() << "opened";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code().value(), reasons[i]);
    }
    EXPECT_EQ(qf::read_file(outside), "fremd");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target(outside))));
    fs::remove_all(at);
  }
  const fs::path own = dir_ / "sperre.lock";
  const int fd = qf::open_lock_file(own);
  EXPECT_EQ(qf::write_all(fd, "{}"), 0);
  ::close(fd);
  ::close(qf::open_lock_file(own));
  EXPECT_EQ(qf::read_file(own), "{}");
}
