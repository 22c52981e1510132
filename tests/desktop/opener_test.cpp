// The system's opener with a stand-in xdg-open first on the search path: the verdict follows the
// handler's end; a handler still at work at the deadline counts as having taken the file, and its
// end is collected all the same; no thread waits for it; and a window that closes leaves a
// running handler running.
#include <signal.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/opener.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"

namespace quorvia::desktop::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto VERDICT_AFTER = 300ms;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Whether `pid` is a process that has not ended (a zombie has ended, its end not collected).
bool running(pid_t pid) {
  try {
    const std::string stat = files::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.substr(stat.rfind(')') + 2, 1) != "Z";
  } catch (const std::exception&) {
    return false;
  }
}

bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class SystemOpener : public DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    programs_ = base_ / "programs";
    fs::create_directories(programs_);
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    if (handler_ > 0 && !gone(handler_)) ::kill(handler_, SIGKILL);
    DesktopWindow::TearDown();
  }

  // An xdg-open running `body`, alone on the search path, or first on it.
  void stand_in(const std::string& body, bool alone = false) {
    files::atomic_write(programs_ / "xdg-open", "#!/bin/sh\n" + body + "\n");
    fs::permissions(programs_ / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", alone ? programs_.c_str() : (programs_.string() + ":" + path_).c_str(), 1);
  }
  // The pid the stand-in named; 0 when it did not within 20 s.
  pid_t handler_pid() {
    if (!QTest::qWaitFor([&] { return fs::exists(programs_ / "pid") && fs::file_size(programs_ / "pid") > 0; }, 20000))
      return 0;
    try {
      handler_ = std::stoi(files::read_file(programs_ / "pid"));
    } catch (const std::exception&) {
    }
    return handler_;
  }

  fs::path programs_;
  std::string path_;
  pid_t handler_ = 0;
};

// The verdict for each way a handler ends, or does not: no thread waits for it meanwhile. A
// handler at work past the deadline has taken the file: told so while it still runs, not before
// the deadline; once it ends, its end is collected (no zombie), and nobody is told again.
TEST_F(SystemOpener, TheVerdictFollowsTheHandlersEndAndNoThreadWaitsForIt) {
  struct Case {
    std::string what;
    std::optional<std::string> script;  // none: no xdg-open on the search path
    std::optional<std::string> failure;
    bool at_work = false;
  };
  const std::string names_itself = "echo $$ > '" + (programs_ / "pid").string() + "'\n";
  const std::vector<Case> cases = {
      {"endet mit 0", "exit 0", std::nullopt},
      {"endet mit 4", "exit 4", "xdg-open endete mit Exitcode 4"},
      {"durch Signal beendet", "kill -KILL $$", "xdg-open wurde durch Signal 9 beendet"},
      {"nicht startbar", std::nullopt, "xdg-open konnte nicht gestartet werden (Datei oder Ordner nicht vorhanden)"},
      {"arbeitet über die Frist", names_itself + "exec sleep 600", std::nullopt, true},
  };
  const Opener opener = default_opener(VERDICT_AFTER);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.script) {
      stand_in(*c.script);
    } else {
      fs::remove(programs_ / "xdg-open");
      ::setenv("PATH", programs_.c_str(), 1);
    }
    const std::size_t threads = thread_count();
    const auto asked = std::chrono::steady_clock::now();
    int told = 0;
    std::optional<std::string> failure;
    std::chrono::steady_clock::duration told_after{};
    bool running_when_told = false;
    opener.open_file(base_ / "seite.html", [&](const std::optional<std::string>& verdict) {
      ++told;
      failure = verdict;
      told_after = std::chrono::steady_clock::now() - asked;
      running_when_told = handler_ > 0 && running(handler_);
    });
    EXPECT_LE(thread_count(), threads);
    const pid_t handler = c.at_work ? handler_pid() : 0;
    if (c.at_work) {
      ASSERT_GT(handler, 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return told > 0; }, 20000));
    EXPECT_EQ(failure, c.failure);
    EXPECT_LE(thread_count(), threads);
    if (!c.at_work) continue;
    EXPECT_GE(told_after, VERDICT_AFTER);
    EXPECT_TRUE(running_when_told);
    ASSERT_EQ(::kill(handler, SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(handler); }, 20000)) << "the handler's end was not collected";
    EXPECT_EQ(told, 1);
  }
}

// The window that asked closes while the handler is at work: the handler keeps running (the
// browser it opened stays), and its end is still collected; no thread of the window waited.
TEST_F(SystemOpener, AWindowThatClosesLeavesTheHandlerRunning) {
  stand_in("echo $$ > '" + (programs_ / "pid").string() + "'\nexec sleep 600");
  options_.opener = default_opener(VERDICT_AFTER);
  app_ = std::make_unique<PortalDesktopApp>(options_);
  const std::size_t threads = thread_count();
  app_->opener().open_web("https://example.org/", [](const std::optional<std::string>&) {});
  const pid_t handler = handler_pid();
  ASSERT_GT(handler, 0);
  EXPECT_LE(thread_count(), threads);
  app_.reset();
  EXPECT_TRUE(running(handler));

  ASSERT_EQ(::kill(handler, SIGTERM), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone(handler); }, 20000)) << "the handler's end was not collected";
}

}  // namespace
}  // namespace quorvia::desktop::testing
