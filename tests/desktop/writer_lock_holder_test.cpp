// Telling a held writer lock without taking it: the kernel's lock table read for the lock file's
// device and inode, the record read for the run's name and start, and the names of the writing
// subcommands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "portal/scan/writer_runs.h"
#include "desktop/scan/writer_lock_holder.h"
#include "lock_holder.h"
#include "portal/common/files.h"
#include "portal/common/text.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using namespace quorvia::scan;

namespace {

TEST(WriterLockHolder, TheLockTableNamesTheHolderOfThatFile) {
  // The file: device fe:00 (254:0), inode 10952916; its record names pid 700.
  const LockedFile file{254, 0, 10952916, 700};
  struct Case {
    const char* table;
    std::optional<std::int64_t> holder;
  };
  const Case cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 15749 fe:00:10952916 0 EOF\n", 15749},
      // Another file on the same device; another device with the same inode and another pid.
      {"1: FLOCK  ADVISORY  WRITE 15749 fe:00:10952917 0 EOF\n", std::nullopt},
      {"1: FLOCK  ADVISORY  WRITE 15749 08:01:10952916 0 EOF\n", std::nullopt},
      // The same inode on another device, held by the pid of the record: stat() and the lock
      // table disagree about the device on some file systems.
      {"1: FLOCK  ADVISORY  WRITE 700 00:2f:10952916 0 EOF\n", 700},
      // A request waiting for the lock holds nothing; the holder's own line follows it.
      {"1: -> FLOCK  ADVISORY  WRITE 16000 fe:00:10952916 0 EOF\n", std::nullopt},
      {"1: FLOCK  ADVISORY  WRITE 15749 fe:00:10952916 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 16000 fe:00:10952916 0 EOF\n",
       15749},
      // Record locks are no writer lock; a shared flock keeps a writer out all the same.
      {"2: POSIX  ADVISORY  WRITE 15749 fe:00:10952916 0 EOF\n", std::nullopt},
      {"2: OFDLCK ADVISORY  WRITE -1 fe:00:10952916 0 EOF\n", std::nullopt},
      {"3: FLOCK  ADVISORY  READ 15749 fe:00:10952916 0 EOF\n", 15749},
      // Several locks, the holder's among them; a major number of more than two digits.
      {"1: POSIX  ADVISORY  READ 1 00:19:7 0 EOF\n2: FLOCK  ADVISORY  WRITE 42 fe:00:10952916 0 EOF\n", 42},
      {"1: FLOCK  ADVISORY  WRITE 42 103:05:99 0 EOF\n", std::nullopt},
      // What no kernel writes.
      {"", std::nullopt},
      {"1: FLOCK  ADVISORY  WRITE x fe:00:10952916 0 EOF\n", std::nullopt},
      {"1: FLOCK  ADVISORY  WRITE 1 fe:00 0 EOF\n", std::nullopt},
      {"1: FLOCK  ADVISORY  WRITE 1 fe:zz:10952916 0 EOF\n", std::nullopt},
      {"1: FLOCK\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(flock_holder_pid(c.table, file), c.holder) << c.table;
  EXPECT_EQ(flock_holder_pid("1: FLOCK  ADVISORY  WRITE 42 103:05:99 0 EOF\n", LockedFile{0x103, 5, 99, 0}), 42);
  // A record without a pid (0) vouches for no line of another device.
  EXPECT_EQ(flock_holder_pid("1: FLOCK  ADVISORY  WRITE 0 00:2f:10952916 0 EOF\n", LockedFile{254, 0, 10952916, 0}),
            std::nullopt);
}

TEST(WriterLockHolder, WritingSubcommandsAreNamedAsTheDesktopNamesItsRuns) {
  struct Case {
    const char* action;
    std::optional<std::string> label;
    bool known;
  };
  const Case cases[] = {{"bootstrap", "Erstabruf", true},      {"rescan", "Nachscan", true},
                        {"prescan", "Vorscan", true},          {"continue", "Tiefenscan", true},
                        {"new", "Tiefenscan", true},           {"maintain", "Wartung", true},
                        {"sync-all", "sync-all", false},       {"", std::nullopt, false},
                        {"{x}", std::nullopt, false},          {"Erstabruf'; rm", std::nullopt, false}};
  for (const Case& c : cases) {
    const std::optional<WriterRunName> name = writer_run_name(c.action);
    ASSERT_EQ(name.has_value(), c.label.has_value()) << c.action;
    if (!name) continue;
    EXPECT_EQ(name->label, *c.label) << c.action;
    EXPECT_EQ(name->known, c.known) << c.action;
  }
}

class HeldLock : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvia_lock_holder_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(HeldLock, AHolderOutsideIsSeenWithItsRecordAndGoneWithItsProcess) {
  EXPECT_EQ(held_writer_lock(root_), std::nullopt);  // no lock file
  const fs::path lock = writer_lock_path(root_);
  EXPECT_EQ(lock, root_ / "logs" / "scan-manager.lock");
  quorvia::desktop::testing::OutsideLockHolder holder(lock);
  ASSERT_TRUE(holder.held());

  // Locked, but the record is still an earlier holder's: the process, not the run, is known.
  holder.write_record(R"({"pid": 1, "action": "bootstrap", "started_at": "2026-12-01T08:00:00+01:00"})");
  std::optional<WriterLockHolder> seen = held_writer_lock(root_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->pid, holder.pid());
  EXPECT_EQ(seen->action, "");
  EXPECT_EQ(seen->started_at, "");

  const std::string record = R"({"pid": )" + std::to_string(holder.pid()) +
                             R"(, "action": "rescan", "started_at": "2026-12-16T10:00:00+01:00"})";
  holder.write_record(record);
  seen = held_writer_lock(root_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (WriterLockHolder{holder.pid(), "rescan", "2026-12-16T10:00:00+01:00"}));
  // Looking changed nothing: the record is as the holder wrote it, and this process holds no
  // lock on the file (a writer starting now would get it once the holder is gone).
  EXPECT_EQ(quorvia::files::read_file(lock), record);
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  const std::string own = " " + std::to_string(::getpid()) + " ";
  const std::string file = ":" + std::to_string(st.st_ino) + " ";
  for (const std::string& line : quorvia::text::split(quorvia::files::read_file("/proc/locks"), "\n"))
    if (line.find(file) != std::string::npos) {
      EXPECT_EQ(line.find(own), std::string::npos) << line;
    }

  // An unreadable record names nothing; the lock is seen all the same.
  holder.write_record("{\"pid\": ");
  seen = held_writer_lock(root_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->action, "");

  holder.release();
  EXPECT_EQ(held_writer_lock(root_), std::nullopt);
  EXPECT_TRUE(fs::exists(lock));  // the file stays, as the scan manager leaves it
}

TEST_F(HeldLock, ALockOnAnotherProjectsFileIsNotThisOnes) {
  const fs::path other = root_ / "anderes";
  fs::create_directories(root_ / "logs");
  quorvia::files::atomic_write(writer_lock_path(root_), "");
  quorvia::desktop::testing::OutsideLockHolder holder(writer_lock_path(other));
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(held_writer_lock(root_), std::nullopt);
  EXPECT_TRUE(held_writer_lock(other).has_value());
}

}  // namespace
