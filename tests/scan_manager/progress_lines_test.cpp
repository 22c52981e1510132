// Timed progress lines with an injected clock, the duration and number forms, and the
// status ticker's start, interval and end lines with an injected snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <locale>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "portal/common/text.h"
#include "portal/store/settings.h"
#include "scan_manager/progress_lines.h"

namespace quorvia::scan {
namespace {

using namespace std::chrono;

// Runs the same table under whatever locale the caller has set, once under the default and once
// under a German one. It checks with EXPECT only, so a failing case still reaches the reset of the
// injected clock at the end.
void expect_lines_of_the_table() {
  // Wall clock fixed for the end time, monotonic clock stepped by hand.
  const auto wall = sys_days{year{2026} / 3 / 14} + hours{9};
  portal::set_clock([wall] { return wall; });
  double now = 1000.0;
  // The lambda holds `now` by reference, so assigning `now` in the loop moves this object's clock;
  // the start is taken at 1000.0.
  TimedProgress progress("Dokumentenbestand", [&now] { return now; });
  // The expected end time goes through localtime_r, so the first case holds in any time zone of
  // the machine.
  const std::string ninety_seconds_later = [&] {
    std::time_t t = system_clock::to_time_t(wall + seconds{90});
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%d.%m.%Y %H:%M:%S", &tm);
    return std::string(out);
  }();
  struct Case {
    double after;
    std::int64_t current, total;
    std::string expected;
  };
  // Case one: 50 items in 30 s leave 150 items, so 90 s or 1:30. The last case: 1 of 8 in 10 s
  // leaves 7 items, so 70 s or 1:10. A total below 1 counts as 1, the percentage stops at 100 even
  // for 3/2, and without progress there is no estimate.
  const std::vector<Case> cases = {
      {30, 50, 200, "Fortschritt: 50/200 (25.0 %) ETA=1:30; Ende=" + ninety_seconds_later + " | Dokumentenbestand: m"},
      {0, 0, 0,
       "Fortschritt: 0/1 (0.0 %) ETA=noch nicht belastbar; Ende=noch nicht belastbar | Dokumentenbestand: m"},
      {5, 1, 0, "Fortschritt: 1/1 (100.0 %) ETA=0:00; Ende=14.03.2026"},
      {5, 3, 2, "Fortschritt: 3/2 (100.0 %) ETA=0:00; Ende="},
      {10, 1, 8, "Fortschritt: 1/8 (12.5 %) ETA=1:10; Ende="},
  };
  for (const auto& c : cases) {
    // Elapsed time counts from the construction, not from the previous line, so the cases need no
    // rising order.
    now = 1000.0 + c.after;
    const std::string line = progress.line(c.current, c.total, "m");
    EXPECT_TRUE(text::starts_with(line, c.expected)) << line;
  }
  portal::set_clock(nullptr);
}

// A German locale, built from the system's locale sources into a folder of this test
// (none is installed here); empty when the tools are missing.
std::string german_locale_folder() {
  // The static runs localedef once per process, and the process id in the name keeps parallel test
  // processes out of each other's folder.
  static const std::string folder = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvia-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? dir.string() : std::string();
  }();
  return folder;
}

TEST(TimedProgress, LinesOfTheTable) { expect_lines_of_the_table(); }

// A German number locale must not turn "25.0" into "25,0": the lines are read by programs.
TEST(TimedProgress, LinesOfTheTableUnderAGermanLocale) {
  const std::string folder = german_locale_folder();
  if (folder.empty()) GTEST_SKIP() << "localedef fehlt";
  ::setenv("LOCPATH", folder.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Sets the C++ locale as well as the C one, so both streams and the printf family would write a
  // decimal comma.
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  // A stream keeps the locale it was built with, so the already existing std::cout has to be given
  // the new one explicitly.
  std::cout.imbue(std::locale());
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is really in force
  expect_lines_of_the_table();
  EXPECT_EQ(general_number(2.5), "2.5");
  std::locale::global(previous);
  std::cout.imbue(previous);
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
}

TEST(TimedProgress, DurationsAndNumbers) {
  // 3725 s is 1 h, 2 min and 5 s. The hour appears only when there is one, fractions of a second
  // are dropped, and negative values count as zero.
  const std::vector<std::pair<double, std::string>> durations = {
      {3725, "1:02:05"}, {65, "1:05"}, {5, "0:05"}, {0.4, "0:00"}, {-3, "0:00"}, {36000, "10:00:00"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration(seconds), text) << seconds;
  EXPECT_EQ(general_number(10.0), "10");
  EXPECT_EQ(general_number(2.5), "2.5");
  EXPECT_EQ(general_number(0.25), "0.25");
}

TEST(TimedProgress, PrintsOneWholeLine) {
  std::stringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  TimedProgress progress("Abstimmungen");
  progress(0, 4, "Niederschriften: 0 von 4.");
  print_logical_progress(40, 100, "Prüfergebnisse werden gespeichert.");
  // Restored before the first ASSERT, which returns at once on failure and would leave std::cout
  // writing to a destroyed buffer.
  std::cout.rdbuf(old);
  const auto lines = text::splitlines(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(text::ends_with(lines[0], " | Abstimmungen: Niederschriften: 0 von 4."));
  EXPECT_EQ(lines[1], "Logikprüfung: 40/100 Prüfergebnisse werden gespeichert.");
}

TEST(StatusTicker, StartIntervalAndEndLines) {
  std::stringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  // Atomic because the ticker's thread raises it while the test reads it.
  std::atomic<int> intervals{0};
  bool second_asked = false;
  auto snapshot = [&](const std::string& prefix) {
    // Only interval lines ask with the bare prefix; the first and last lines ask with " Start" and
    // " Ende" appended.
    if (prefix == "Nachscan") ++intervals;
    return "T | " + prefix + ": Sitzungen=1";
  };
  {
    StatusTicker ticker(0.05, "Nachscan", snapshot);
    ticker.start();
    // The thread asks for its second interval line only after printing the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (intervals.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    // Kept for an ASSERT after std::cout is restored; the deadline above keeps a silent ticker
    // from hanging the test.
    second_asked = intervals.load() >= 2;
    ticker.stop();
    ticker.stop();  // a second stop prints nothing
  }
  std::cout.rdbuf(old);
  ASSERT_TRUE(second_asked) << out.str();
  const auto lines = text::splitlines(out.str());
  ASSERT_GE(lines.size(), 4u) << out.str();
  EXPECT_EQ(lines[0], "T | Nachscan Start: Sitzungen=1");
  EXPECT_EQ(lines[1], "Statusmeldung alle ca. 0.05 Sekunden aktiv.");
  EXPECT_EQ(lines.back(), "T | Nachscan Ende: Sitzungen=1");
  // Between them one line per interval snapshot, but for the one the stop overtook.
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "T | Nachscan: Sitzungen=1") << i;
  // Takes off the start line, the notice and the end line. With 5 lines, 2 were printed, and the
  // counter may stand at 2 or 3, since a snapshot can be taken just before the stop and its line
  // dropped.
  const int printed = static_cast<int>(lines.size()) - 3;
  EXPECT_TRUE(printed == intervals.load() || printed == intervals.load() - 1) << printed << " / " << intervals.load();
}

TEST(StatusTicker, ZeroIntervalPrintsNothing) {
  std::stringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  int snapshots = 0;
  {
    // The counter shows that a zero interval does not even ask for a snapshot, neither at the
    // start nor when the destructor runs.
    StatusTicker ticker(0, "Tiefenscan", [&](const std::string&) {
      ++snapshots;
      return std::string("x");
    });
    ticker.start();
  }
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(snapshots, 0);
}

TEST(StatusTicker, ASlowSnapshotIsLeftBehindAndNeverPrintsAfterStop) {
  std::stringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  // Shared ownership, captured by value, because the hanging thread outlives the ticker and still
  // reads these flags.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    // Call 1 is the start line, call 2 the thread's first interval, and call 3 the end line from
    // stop, which must not hang; hence the test for exactly 2.
    StatusTicker ticker(0.01, "Erstabruf", [release, calls](const std::string& prefix) {
      if (++*calls == 2) {
        while (!*release) std::this_thread::sleep_for(milliseconds(5));  // the thread's first snapshot hangs
      }
      return prefix;
    });
    ticker.start();
    while (calls->load() < 2) std::this_thread::sleep_for(milliseconds(5));
    ticker.stop();  // gives up after 2 s
  }
  // Checked before the release, while the thread is certain to be still stuck in its snapshot.
  EXPECT_TRUE(status_thread_left_behind());
  *release = true;
  // Gives the freed thread time to print while std::cout is still captured, so a late line would
  // show up as a fourth one.
  std::this_thread::sleep_for(milliseconds(100));
  std::cout.rdbuf(old);
  const auto lines = text::splitlines(out.str());
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_EQ(lines[2], "Erstabruf Ende");
}

}  // namespace
}  // namespace quorvia::scan
