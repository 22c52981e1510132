// The run log's tee in process: whole lines across threads and both streams, a failing
// console target dropped while the log goes on, and a log that cannot be written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "scan_manager/run_log.h"
#include "support/small_disk.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;

// Points std::cout and std::cerr at `out` and `err` for one scope.
struct Redirect {
  std::streambuf* old_out;
  std::streambuf* old_err;
  Redirect(std::streambuf* out, std::streambuf* err) : old_out(std::cout.rdbuf(out)), old_err(std::cerr.rdbuf(err)) {}
  ~Redirect() {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
  }
};

// A console that has gone away: every write fails.
struct ClosedPipe : std::streambuf {
  int writes = 0;
  std::streamsize xsputn(const char*, std::streamsize) override {
    ++writes;
    return 0;
  }
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(RunLog, LinesStayWholeAcrossThreadsAndStreams) {
  test_support::TempProject project;
  std::stringstream out, err;
  const fs::path path = project.path("logs/scan-manager-test-20260101-000000.log");
  {
    Redirect redirect(out.rdbuf(), err.rdbuf());
    RunLog log(path);
    std::cout.setf(std::ios::unitbuf);
    auto writer = [](int id) {
      for (int i = 0; i < 200; ++i) {
        // Pieces with a flush between them, as the core writes its lines.
        std::cout << "Faden " << id << ": " << i << " von " << 200 << std::endl;
        if (i % 50 == 0) std::cerr << "Fehler " << id << " " << i << std::endl;
      }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    std::cout << "ohne Zeilenende";
  }
  const std::string log = files::read_file(path);
  const auto lines = text::splitlines(log);
  ASSERT_EQ(lines.size(), 1u + 400u + 8u + 1u);
  EXPECT_TRUE(text::ends_with(lines[0], " | Log: " + path.string()));
  int faden = 0, fehler = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto& line = lines[i];
    if (text::starts_with(line, "Faden ")) {
      ++faden;
      EXPECT_NE(line.find(" von 200"), std::string::npos) << line;
      EXPECT_EQ(line.find("Fehler"), std::string::npos) << line;
    } else {
      ++fehler;
      EXPECT_TRUE(text::starts_with(line, "Fehler ")) << line;
    }
  }
  EXPECT_EQ(faden, 400);
  EXPECT_EQ(fehler, 8);
  EXPECT_EQ(lines.back(), "ohne Zeilenende");
  EXPECT_EQ(text::splitlines(out.str()).size(), 1u + 400u + 1u);
  EXPECT_EQ(text::splitlines(err.str()).size(), 8u);
}

TEST(RunLog, AClosedConsoleIsDroppedAndTheLogGoesOn) {
  test_support::TempProject project;
  ClosedPipe console;
  std::stringstream err;
  const fs::path path = project.path("logs/scan-manager-test-20260101-000001.log");
  {
    Redirect redirect(&console, err.rdbuf());
    RunLog log(path);
    for (int i = 0; i < 5; ++i) std::cout << "Zeile " << i << std::endl;
    std::cerr << "Fehlerzeile" << std::endl;
  }
  EXPECT_LE(console.writes, 2);  // the first line, then dropped at the first failure
  const auto lines = text::splitlines(files::read_file(path));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "Zeile 4");
  EXPECT_EQ(lines[6], "Fehlerzeile");
  EXPECT_EQ(err.str(), "Fehlerzeile\n");
}

TEST(RunLog, ALogThatCannotBeWrittenFailsNamingItsPath) {
  test_support::TempProject project;
  // A full disk: a link put at the log's name would be replaced by a new file, not written through.
  test_support::SmallDisk disk(project.path("logs"), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system";
  disk.fill_until(0);
  {
    // fill_until leaves up to a block: its last bytes go too.
    const int fd = ::open(project.path("logs/fuellung.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    while (fd >= 0 && ::write(fd, "f", 1) == 1) {
    }
    if (fd >= 0) ::close(fd);
  }
  const fs::path full = project.path("logs/scan-manager-voll-20260101-000000.log");
  std::stringstream out;
  Redirect redirect(out.rdbuf(), out.rdbuf());
  try {
    RunLog log(full);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(full.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.str(), "");
  // The streams are untouched after the failure.
  EXPECT_EQ(std::cout.rdbuf(), out.rdbuf());
}

TEST(RunLog, AFailureInsideIsReportedIntoTheLogAndLeavesWithItsCode) {
  test_support::TempProject project;
  std::stringstream out, err;
  int code = -1;
  {
    Redirect redirect(out.rdbuf(), err.rdbuf());
    try {
      with_run_log("probe", []() -> int { throw UserError("Etwas ging schief."); });
    } catch (const ExitRequest& e) {
      code = e.code();
      EXPECT_STREQ(e.what(), "");
    }
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(), "Etwas ging schief.\n");
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(project.path("logs"))) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(text::ends_with(files::read_file(logs[0]), "\nEtwas ging schief.\n"));
}

}  // namespace
}  // namespace quorvia::scan
