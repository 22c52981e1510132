// The scan manager's parser in process: defaults per subcommand, switch pairs in
// command-line order, the deep scan's names as typed, usage errors, and the numbers
// handed to the portal core whatever the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "portal/common/errors.h"
#include "scan_manager/command_line.h"

namespace quorvia::scan {
namespace {

// The exit code a command line ends with before anything runs (help or usage error); -1 when it parses.
int parse_exit(const std::vector<std::string>& args) {
  // Both streams are captured around the parse and their text is dropped, so the exit code is the
  // only result. GoogleTest allows one active capture per stream, so both must be ended below
  // before the next call starts new ones.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Stays -1 only when the parser returns normally; help and usage errors arrive as an
  // ExitRequest, whose code replaces it.
  int code = -1;
  try {
    parse_manager_args(args);
  } catch (const ExitRequest& e) {
    code = e.code();
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return code;
}

// Each command line holds nothing but the subcommand, so the values checked are the parser's own.
// The same field can start differently per subcommand: progress_every is 100 for deep-scan and
// rescan, 25 for bootstrap and prescan, 50 for historical-memberships. A default changed for one
// must not leak into the others.
TEST(CommandLine, DefaultsOfEachSubcommand) {
  ManagerArgs deep = parse_manager_args({"deep-scan"});
  EXPECT_EQ(deep.command, "deep-scan");
  EXPECT_EQ(deep.years, "auto");
  EXPECT_EQ(deep.months, "all");
  EXPECT_DOUBLE_EQ(deep.delay, 0.1);
  EXPECT_DOUBLE_EQ(deep.status_every, 10.0);
  EXPECT_EQ(deep.progress_every, 100);
  EXPECT_EQ(deep.crawl_progress_every, 50);
  EXPECT_EQ(deep.max_crawl_rounds, 20);
  EXPECT_EQ(deep.link_batch, 500);
  // These four start switched on, which is why the rows of the switch pair test expect true
  // wherever a switch is not named.
  EXPECT_TRUE(deep.refresh_variable_data);
  EXPECT_TRUE(deep.crawl_until_stable);
  EXPECT_TRUE(deep.run_public_crawl);
  EXPECT_TRUE(deep.close_stale_runs);
  EXPECT_FALSE(deep.check_all_unchecked_links);

  EXPECT_EQ(parse_manager_args({"bootstrap"}).progress_every, 25);
  EXPECT_EQ(parse_manager_args({"prescan"}).progress_every, 25);
  ManagerArgs rescan = parse_manager_args({"rescan"});
  EXPECT_EQ(rescan.scope, "due");
  EXPECT_EQ(rescan.days, 56);
  EXPECT_EQ(rescan.limit, 200);
  EXPECT_EQ(rescan.progress_every, 100);
  ManagerArgs historical = parse_manager_args({"historical-memberships"});
  EXPECT_EQ(historical.limit, 0);
  EXPECT_EQ(historical.progress_every, 50);
  EXPECT_EQ(parse_manager_args({"normalize-ocr"}).limit, 0);
  EXPECT_EQ(parse_manager_args({"serve"}).port, 8765);
  EXPECT_EQ(parse_manager_args({"serve"}).host, "127.0.0.1");
  EXPECT_EQ(parse_manager_args({"internal-reports"}).port, 0);
}

// The folder a user names is the one used, wherever the option stands; the subcommand's own wins.
TEST(CommandLine, NoSubcommandOpensTheWindowAndATopLevelRootNamesTheFolder) {
  struct Case {
    std::vector<std::string> args;
    std::string command, root;
  };
  // An empty root means that no folder was given. Without a subcommand the command becomes "gui",
  // even when a top-level option is present. With /a before "status" and /b after it, the result
  // is /b.
  const std::vector<Case> cases = {
      {{}, "gui", ""},
      {{"--project-root", "/tmp/x"}, "gui", "/tmp/x"},
      {{"--project-root", "/a", "status"}, "status", "/a"},
      {{"--project-root", "/a", "internal-reports", "--no-browser"}, "internal-reports", "/a"},
      {{"--project-root", "/a", "status", "--project-root", "/b"}, "status", "/b"},
      {{"status", "--project-root", "/b"}, "status", "/b"},
  };
  for (const auto& c : cases) {
    ManagerArgs a = parse_manager_args(c.args);
    EXPECT_EQ(a.command, c.command) << testing::PrintToString(c.args);
    EXPECT_EQ(a.project_root, c.root) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, DeepScanKeepsTheNameAsTyped) {
  // The three names take the same options, but the command is not folded into "deep-scan": code
  // that compares against that name alone misses "continue" and "new". The 7 differs from the
  // default of 500, so it shows that the option was read under each name.
  for (const char* name : {"deep-scan", "continue", "new"}) {
    ManagerArgs a = parse_manager_args({"--project-root", "/p", name, "--link-batch", "7"});
    EXPECT_EQ(a.command, name);
    EXPECT_EQ(a.link_batch, 7);
    EXPECT_TRUE(is_writer_command(a.command));
  }
  // The scheduled maintenance takes the lock itself, to record a refusal.
  for (const char* name :
       {"gui", "status", "historical-memberships", "internal-reports", "serve", "scheduled-maintenance"})
    EXPECT_FALSE(is_writer_command(name)) << name;
  for (const char* name : {"bootstrap", "prescan", "rescan", "maintain", "reports", "normalize-ocr",
                           "classify-documents", "download-documents"})
    EXPECT_TRUE(is_writer_command(name)) << name;
}

TEST(CommandLine, SwitchPairsTakeTheLastGiven) {
  struct Case {
    std::vector<std::string> args;
    bool refresh, until_stable, run_crawl, close_stale;
  };
  // Each pair is settled on its own, by its last switch. In the fourth row --run-public-crawl
  // overrides the earlier --skip-public-crawl, so run_crawl is true, while --single-public-crawl
  // still turns until_stable off.
  const std::vector<Case> cases = {
      {{"deep-scan", "--refresh-variable-data", "--skip-variable-refresh"}, false, true, true, true},
      {{"deep-scan", "--skip-variable-refresh", "--refresh-variable-data"}, true, true, true, true},
      {{"deep-scan", "--single-public-crawl", "--skip-public-crawl"}, true, false, false, true},
      {{"deep-scan", "--skip-public-crawl", "--run-public-crawl", "--single-public-crawl"}, true, false, true, true},
      {{"deep-scan", "--single-public-crawl", "--crawl-until-stable"}, true, true, true, true},
      {{"deep-scan", "--keep-stale-runs"}, true, true, true, false},
      {{"deep-scan", "--keep-stale-runs", "--close-stale-runs"}, true, true, true, true},
      {{"deep-scan", "--close-stale-runs", "--keep-stale-runs", "--skip-variable-refresh"}, false, true, true, false},
  };
  for (const auto& c : cases) {
    ManagerArgs a = parse_manager_args(c.args);
    EXPECT_EQ(a.refresh_variable_data, c.refresh) << testing::PrintToString(c.args);
    EXPECT_EQ(a.crawl_until_stable, c.until_stable) << testing::PrintToString(c.args);
    EXPECT_EQ(a.run_public_crawl, c.run_crawl) << testing::PrintToString(c.args);
    EXPECT_EQ(a.close_stale_runs, c.close_stale) << testing::PrintToString(c.args);
  }
  EXPECT_FALSE(parse_manager_args({"rescan", "--keep-stale-runs"}).close_stale_runs);
  EXPECT_FALSE(parse_manager_args({"bootstrap", "--keep-stale-runs"}).close_stale_runs);
}

TEST(CommandLine, RepeatableOptionsAndNegativeNumbers) {
  // The "-1" has to be read as the value of --limit, not as an option. The two names are collected
  // in the order given, although another option stands between them.
  ManagerArgs a = parse_manager_args({"rescan", "--download-mandant", "Ostrel", "--limit", "-1",
                                      "--download-mandant", "Amt Kelsand", "--scope", "recent"});
  EXPECT_EQ(a.download_mandant, (std::vector<std::string>{"Ostrel", "Amt Kelsand"}));
  EXPECT_EQ(a.limit, -1);
  EXPECT_EQ(a.scope, "recent");
  // --all-mandants does not clear the names collected before it; both reach the caller.
  ManagerArgs d = parse_manager_args({"download-documents", "--mandant", "A", "--mandant", "B", "--all-mandants"});
  EXPECT_EQ(d.mandant, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(d.all_mandants);
}

TEST(CommandLine, UsageErrorsAndHelp) {
  // Validity depends on the subcommand: --limit with a whole number is fine for rescan but refused
  // for status. A fraction is refused for --limit, though --status-every accepts 2.5.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"rescan", "--scope", "weekly"},
      {"rescan", "--limit", "viele"},
      {"rescan", "--limit", "1.5"},
      {"deep-scan", "--delay", "kurz"},
      {"deep-scan", "--bogus"},
      {"status", "--limit", "3"},
      {"unbekannt"},
      {"prescan", "--scope", "all"},
      {"bootstrap", "--quiet=ja"},
      {"scheduled-maintenance", "--scope", "all"},  // it takes only --project-root
  };
  for (const auto& args : usage_errors) EXPECT_EQ(parse_exit(args), 2) << testing::PrintToString(args);
  // Help also ends the parse through ExitRequest, but with 0, which tells it apart from both a
  // usage error (2) and a normal parse (-1).
  EXPECT_EQ(parse_exit({"--help"}), 0);
  EXPECT_EQ(parse_exit({"rescan", "-h"}), 0);
  EXPECT_EQ(parse_exit({"continue", "--help"}), 0);
}

TEST(CommandLine, NumbersForThePortalCoreIgnoreTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the pointer
  // refers to.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  // German number format uses a decimal comma, so a conversion that followed the locale could stop
  // at the point and read 2.5 as 2, or write it as "2,5".
  ManagerArgs a = parse_manager_args({"deep-scan", "--delay", "1", "--status-every", "2.5"});
  // A whole number held as a double keeps one decimal: "1" becomes 1.0 and is written "1.0". The
  // int64_t below is written without decimals or grouping.
  EXPECT_EQ(number_arg(a.delay), "1.0");
  EXPECT_EQ(number_arg(a.status_every), "2.5");
  EXPECT_EQ(number_arg(0.1), "0.1");
  EXPECT_EQ(number_arg(std::int64_t{1000000}), "1000000");
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace quorvia::scan
