// atomic_write replaces content in one step and leaves no temporary file behind,
// also when the write fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "portal/common/files.h"

namespace fs = std::filesystem;
namespace qf = quorvia::files;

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

}  // namespace
