// The quorvia program as the scan manager runs it: a child process with QUORVIA_HOME
// at a temporary project and QUORVIA_BASE_URL at the fixture portal. Exit codes,
// printed lines, the rows of scrape_runs, and Ctrl+C during a slow scrape.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using testing::FixtureFault;
using testing::FixturePortal;

// `code` holds the exit status, or 128 plus the signal number when a signal ended the child; -1
// stands until the child has been waited for. `out` and `err` are kept apart so that tests can
// compare each stream exactly.
struct ChildResult {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines() const { return text::splitlines(out); }
};

// Runs build/bin/quorvia with `args`; `on_line` sees each standard output line as it
// arrives and may return true to send `stop_signal` to the child.
ChildResult run_quorvia(const std::vector<std::string>& args, const std::filesystem::path& home,
                        const std::string& base_url,
                        const std::function<bool(const std::string&)>& on_line = {}, int stop_signal = SIGINT) {
  std::string program = std::string(QUORVIA_BIN_DIR) + "/quorvia";
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // The write ends are first copied onto descriptors 1 and 2, then all four pipe descriptors are
    // closed. The program thus holds each pipe through its standard streams alone, and its exit
    // gives the parent end of file.
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // Set after the fork, so the test process's own environment stays as it is and one run cannot
    // leak into the next.
    setenv("QUORVIA_HOME", home.c_str(), 1);
    // An empty `base_url` leaves the variable as inherited instead of setting it to an empty text.
    if (!base_url.empty()) setenv("QUORVIA_BASE_URL", base_url.c_str(), 1);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers borrow the buffers of `all`, so `all` must not change between here and execv.
    // The null pointer added afterwards ends the list, as execv requires.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, which would otherwise run or be flushed twice; 127 is the code shells use for
    // a command that was not found.
    _exit(127);
  }
  // The parent must give up its write ends: while one stays open, read gets no end of file after
  // the child exits, and the loop below would run until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  // Holds standard output after the last line end. A read may stop in the middle of a line:
  // "Sitzun" stays here until the next read adds "gen: 2/3" and its line end.
  std::string pending;
  // Set once the signal is sent. From then on `on_line` is not called again, so the child gets
  // `stop_signal` at most once.
  bool interrupted = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Ends when both pipes have reached end of file, or at the deadline. Both are read in the same
  // loop because a child that fills one unread pipe would block and not finish.
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 200 ms limit lets the loop look at the deadline even when the child prints nothing. Zero
    // (nothing arrived) and a negative result (such as an interrupted call) both just try again.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable: once the writer is gone, poll may report the hang-up without
      // POLLIN, and it takes a read returning 0 to close that side here.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the slot can stay in the array while
        // the other pipe is still read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      if (i == 1) {
        result.err.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      result.out.append(buf, static_cast<std::size_t>(n));
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read can bring several lines, and each is offered in order. A last line without a line
      // end stays in `pending`: it appears in `out` but does not reach `on_line`.
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (on_line && !interrupted && on_line(line)) {
          // The loop goes on reading after the signal, so what the child prints while it shuts
          // down is still collected.
          kill(pid, stop_signal);
          interrupted = true;
        }
      }
    }
  }
  // A pipe still open here means the deadline passed. The kill keeps waitpid from blocking on a
  // hanging child, and the test then sees 128 + 9 = 137 as its code.
  if (open_fds > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct RunRow {
  std::string mode;
  std::string status;
  std::string note;
};

// Reads the table straight from the project's database file, not through the program. The order by
// id puts the most recently added run last, which lets tests use `rows.back()`.
std::vector<RunRow> runs(const std::filesystem::path& home) {
  Connection con(home / "data" / "quorvia.sqlite", 5.0);
  std::vector<RunRow> out;
  for (const Row& row : con.query("SELECT mode, status, note FROM scrape_runs ORDER BY id")) {
    out.push_back({row.str("mode"), row.str("status"), row.str("note")});
  }
  return out;
}

// Compares whole lines, so "Sitzungen: 1/3" is not satisfied by "Sitzungen: 1/30", as a search in
// the full output would be.
bool has_line(const ChildResult& result, const std::string& line) {
  for (const auto& l : result.lines()) {
    if (l == line) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary project.
// Several `run` calls inside one test share that project and its database, which the tests that
// count runs rely on.
class Cli : public ::testing::Test {
 protected:
  TempProject project;
  ChildResult run(const std::vector<std::string>& args, const std::string& base_url = "",
                  const std::function<bool(const std::string&)>& on_line = {}, int stop_signal = SIGINT) {
    return run_quorvia(args, project.root(), base_url, on_line, stop_signal);
  }
};

TEST_F(Cli, HelpUsageErrorsAndCommandsNotInThisBuild) {
  ChildResult help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Keine Zusammenarbeit mit dem Amt."), std::string::npos);
  for (const char* sub : {"serve", "scrape", "seed-scan", "rescan", "attendance-backfill", "session-metadata-backfill",
                          "crawl-public", "crawl-people-memberships", "crawl-historical-memberships", "check-links",
                          "status", "maintain", "export-reports"}) {
    EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
  }
  ChildResult scrape_help = run({"scrape", "-h"});
  EXPECT_EQ(scrape_help.code, 0);
  EXPECT_NE(scrape_help.out.find("Jahre, z. B. auto, 2026 oder 2003:2027"), std::string::npos);
  // The seed scan's list from the calendar, in German down to how its options go together.
  ChildResult seed_help = run({"seed-scan", "-h"});
  EXPECT_EQ(seed_help.code, 0);
  for (const char* piece : {"--calendar-years", "Sitzungen statt aus einer Liste aus dem Sitzungskalender dieser",
                            "--calendar-months", "Schließt aus: --seed-file", "Benötigt: --calendar-years"})
    EXPECT_NE(seed_help.out.find(piece), std::string::npos) << piece << "\n" << seed_help.out;
  // CLI11's own words for the two relations whose German forms are expected just above; finding
  // one would mean a label was left untranslated.
  for (const char* english : {"Excludes", "Needs"})
    EXPECT_EQ(seed_help.out.find(english), std::string::npos) << english << "\n" << seed_help.out;

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Code 2 marks a command line that was refused before a command began. A command that starts and
  // then fails ends with 1, so the two must not be mixed up here.
  const std::vector<Case> usage_errors = {
      {{"scrape", "--bogus"}, 2},
      {{"unbekannt"}, 2},
      {{"rescan", "--limit", "viele"}, 2},
      {{"scrape", "--polite-delay", "kurz"}, 2},
      {{"scrape", "--quiet=ja"}, 2},
      {{"search"}, 2},
      {{"search", "Haushalt", "--status", "open"}, 2},
      {{"search", "Haushalt", "--limit", "viele"}, 2},
  };
  for (const auto& c : usage_errors) {
    ChildResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << text::join(c.args, " ") << ": " << r.err;
    EXPECT_NE(r.err.find("quorvia"), std::string::npos) << r.err;
  }
  // Nothing ran, so no run was recorded.
  EXPECT_FALSE(std::filesystem::exists(project.path("data/quorvia.sqlite")));

}

// values that a number type takes but no command can use are usage errors,
// and every usage error reads in German with the usage line of its subcommand.
TEST_F(Cli, UsageErrorsInGermanAndNumbersOutOfRange) {
  // `message` is the text after "quorvia: Fehler: "; the check adds that prefix and a line end, so
  // nothing may follow the message on its line.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The values sit at the edges of the number types. 18446744073709556616 is 2^64 + 5000, so a
  // parser that wrapped around would take it for session 5000. 1e308 is still a finite double and
  // gets the range message, while nan and inf get the one about finite numbers.
  const std::vector<Case> cases = {
      {{"scrape", "--polite-delay", "1e308"}, "--polite-delay: \"1e308\" liegt nicht zwischen 0 und 3600 Sekunden"},
      {{"scrape", "--polite-delay", "nan"}, "--polite-delay: \"nan\" ist keine endliche Dezimalzahl"},
      {{"rescan", "--polite-delay", "-0.5"}, "--polite-delay: \"-0.5\" liegt nicht zwischen 0 und 3600 Sekunden"},
      {{"rescan", "--polite-delay", "inf"}, "--polite-delay: \"inf\" ist keine endliche Dezimalzahl"},
      {{"attendance-backfill", "--session-id", "18446744073709556616"},
       "--session-id: \"18446744073709556616\" ist keine ganze Zahl im zulässigen Bereich"},
      {{"scrape", "--limit-sessions", "99999999999999999999"},
       "--limit-sessions: \"99999999999999999999\" ist keine ganze Zahl im zulässigen Bereich"},
      {{"rescan", "--limit", "viele"}, "--limit: \"viele\" ist keine ganze Zahl im zulässigen Bereich"},
      {{"scrape", "--bogus"}, "Unerwartetes Argument: --bogus"},
      {{"unbekannt"}, "Unerwartetes Argument: unbekannt"},
      {{"search"}, "Pflichtangabe fehlt: query"},
      {{"scrape", "--years"}, "Falsche Anzahl von Werten für --years."},
      {{"search", "Haushalt", "--status", "open"},
       "--status: \"open\" ist nicht erlaubt; möglich sind all, active, deleted"},
      // The session list comes from a file or from the calendar, not both; months need years.
      {{"seed-scan", "--seed-file", "liste.csv", "--calendar-years", "2024"}, "Unzulässige Kombination von Optionen."},
      {{"seed-scan", "--calendar-months", "1,2"}, "Unzulässige Kombination von Optionen."},
  };
  for (const auto& c : cases) {
    ChildResult r = run(c.args);
    EXPECT_EQ(r.code, 2) << text::join(c.args, " ");
    EXPECT_NE(r.err.find("quorvia: Fehler: " + c.message + "\n"), std::string::npos) << r.err;
    // "unbekannt" names no subcommand, so there is no subcommand usage line to expect. For the
    // others, rfind with position 0 tests that the error output begins with it.
    if (c.args.front() != "unbekannt") {
      EXPECT_EQ(r.err.rfind("Aufruf: quorvia " + c.args.front(), 0), 0u) << r.err;
    }
  }
  // Has to be checked before the call below, which does start a command.
  EXPECT_FALSE(std::filesystem::exists(project.path("data/quorvia.sqlite")));
  // Negative limits and ids stay allowed; what they mean is up to the command.
  EXPECT_EQ(run({"attendance-backfill", "--session-id", "-3", "--polite-delay", "3600"}).code, 0);
}

// a command line naming one command builds the parser with that command alone, so
// each command must be registered under the name its parser uses; a command's help then reads
// the same whether another command's name follows or not.
TEST_F(Cli, EachCommandAloneShowsItsHelpAndUsageErrors) {
  for (const char* sub : {"serve", "scrape", "seed-scan", "rescan", "attendance-backfill", "session-metadata-backfill",
                          "crawl-public", "crawl-people-memberships", "crawl-historical-memberships", "check-links",
                          "status", "search", "maintain", "export-reports"}) {
    const std::string name = sub;
    ChildResult help = run({name, "--help"});
    EXPECT_EQ(help.code, 0) << name << ": " << help.err;
    EXPECT_NE(help.out.find("\nAufruf: quorvia " + name + " [OPTIONEN]"), std::string::npos) << help.out;
    // The second name must differ from the first, so `status` is paired with `search` and the rest
    // with `status`.
    const std::string other = name == "status" ? "search" : "status";
    // Compares the complete help text: a parser built for one command and the parser used when two
    // names are given must not differ in a single character.
    EXPECT_EQ(run({name, "--help", other}).out, help.out) << name;
    ChildResult bogus = run({name, "--bogus"});
    EXPECT_EQ(bogus.code, 2) << name;
    EXPECT_EQ(bogus.err.rfind("Aufruf: quorvia " + name, 0), 0u) << bogus.err;
  }
  EXPECT_FALSE(std::filesystem::exists(project.path("data/quorvia.sqlite")));
}

// a project root that is a file, a database file that is none or is damaged,
// and a read-only database name the path and say in German what is wrong.
TEST_F(Cli, FileSystemAndDatabaseFailuresInGerman) {
  const std::filesystem::path blocked = project.path("blockiert");
  std::ofstream(blocked) << "kein Ordner";
  // Calls `run_quorvia` directly because the fixture's `run` would pass the intact project root as
  // home.
  ChildResult file_root = run_quorvia({"status"}, blocked, "");
  EXPECT_EQ(file_root.code, 1);
  // Said at the command's door, before any folder is tried.
  EXPECT_EQ(file_root.err, "Der Projektordner " + blocked.string() + " ist kein Ordner.\n");

  const std::filesystem::path db = project.path("data/quorvia.sqlite");
  std::filesystem::create_directories(db.parent_path());
  // 4096 bytes of "x" lack the signature at the start of an SQLite file, so this is the case of a
  // file that is no database, unlike the damaged one further down.
  std::ofstream(db) << std::string(4096, 'x');
  ChildResult not_db = run({"status"});
  EXPECT_EQ(not_db.code, 1);
  EXPECT_EQ(not_db.err, "Die Datei " + db.string() + " ist keine SQLite-Datenbank.\n");

  std::filesystem::remove(db);
  // Creates a fresh database to damage; the rest of the test depends on it, hence ASSERT.
  ASSERT_EQ(run({"status"}).code, 0);
  {
    // Damage the pages behind the header: the schema can no longer be read.
    std::fstream damage(db, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite's file header takes the first 100 bytes. Keeping it intact means the file is still
    // recognised as SQLite, so the failure becomes "beschädigt" and not "keine SQLite-Datenbank".
    // Leaving the block closes the stream, which puts the bytes into the file before the next run.
    damage.seekp(100);
    damage << std::string(8000, '\x5a');
  }
  ChildResult damaged = run({"status"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(damaged.err, "Die Datenbank " + db.string() + " ist beschädigt oder unvollständig.\n");

  std::filesystem::remove(db);
  ASSERT_EQ(run({"status"}).code, 0);
  // Takes no path; the message expected below requires that it opens this project's database.
  Connection readonly = connect_readonly();
  try {
    readonly.execute("DELETE FROM scrape_runs");
    // Reached when the DELETE goes through without throwing, which would otherwise let the test
    // pass unnoticed.
    ADD_FAILURE() << "a read-only connection wrote";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "Die Datenbank " + db.string() + " ist schreibgeschützt.");
  }
}

// Issue 109: a command on a project folder that is not there (deleted, moved, on a disk that is
// not mounted) makes nothing there, not even the folder, and says so in one sentence with exit
// code 1; `status` and `search` made data/, logs/, reports/ and website/ there and ended with 0.
// Only the first loads of the command line, `scrape` and `seed-scan`, begin a project.
TEST_F(Cli, OnlyAFirstLoadMakesAMissingProjectFolder) {
  // Two levels are missing, and the check below looks at the upper one, so a command that created
  // just the outer folder is caught too.
  const std::filesystem::path parent = project.path("entfernt");
  const std::filesystem::path missing = parent / "Projekt";
  const std::vector<std::vector<std::string>> needing_the_folder = {
      {"status"},
      {"search", "Haushalt"},
      {"serve", "--port", "0"},
      {"maintain"},
      {"export-reports"},
      {"rescan", "--polite-delay", "0"},
      {"attendance-backfill", "--polite-delay", "0"},
      {"session-metadata-backfill"},
      {"crawl-public", "--polite-delay", "0"},
      {"crawl-people-memberships", "--polite-delay", "0"},
      {"crawl-historical-memberships", "--polite-delay", "0"},
      {"check-links", "--polite-delay", "0"},
  };
  for (const auto& args : needing_the_folder) {
    SCOPED_TRACE(text::join(args, " "));
    // A loopback address, so a command that got past the folder check would still not contact a
    // real portal.
    const ChildResult r = run_quorvia(args, missing, "http://127.0.0.1:9/sessionnet/bi/");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err,
              "Der Projektordner " + missing.string() + " ist nicht vorhanden; nur ein Erstabruf legt ihn an.\n");
    EXPECT_EQ(r.out, "");
    // Checked inside the loop, so the trace names the command that made the folder; after the loop
    // it could have been any of them.
    EXPECT_FALSE(std::filesystem::exists(parent));
  }

  // Generated sessions alone, served from a folder beside the project.
  FixturePortal::Options options;
  options.generate = 3;
  options.set_base_url = false;
  options.root = project.path("portal").string();
  std::filesystem::create_directories(options.root);
  FixturePortal portal(options);
  const ChildResult first =
      run_quorvia({"scrape", "--years", "2024", "--months", "1", "--polite-delay", "0", "--no-download-docs"}, missing,
                  portal.base_url());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(missing / "data" / "quorvia.sqlite"));
  // The same command on the same path was refused above; after the first load it has to work.
  const ChildResult status = run_quorvia({"status"}, missing, "");
  EXPECT_EQ(status.code, 0) << status.err;
}

TEST_F(Cli, ScrapeOfTwoYearsPrintsCalendarAndSessionLinesAndEndsOk) {
  FixturePortal::Options options;
  options.generate = 260;  // sessions every two to four days from January 2024 into 2026
  options.set_base_url = false;
  FixturePortal portal(options);
  ChildResult r = run({"scrape", "--years", "2024:2025", "--months", "all", "--polite-delay", "0",
                       "--limit-sessions", "3", "--no-download-docs"},
                      portal.base_url());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r, "Kalender 1: 2024-01"));
  EXPECT_TRUE(has_line(r, "Kalender 24: 2025-12"));
  EXPECT_TRUE(has_line(r, "3 Sitzungen gefunden."));
  EXPECT_TRUE(has_line(r, "Sitzungen: 1/3"));
  EXPECT_TRUE(has_line(r, "Sitzungen: 3/3"));
  auto rows = runs(project.root());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mode, "scrape");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[0].note, "3 Sitzungen verarbeitet");
  Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0), 3);
  // Together with the count of 3, this pins the limit to the first sessions: integer ids from 1000
  // to 1002 leave room for no others.
  EXPECT_EQ(con.scalar_text("SELECT MIN(id) || ',' || MAX(id) FROM sessions").value_or(""), "1000,1002");
}

TEST_F(Cli, FailedScansEndTheirRunAsErrorWithExitCode1) {
  // "abc" passes the command line parser and fails inside the command, hence code 1 and a recorded
  // run instead of code 2 and none.
  ChildResult years = run({"scrape", "--years", "abc", "--polite-delay", "0"});
  EXPECT_EQ(years.code, 1);
  EXPECT_EQ(years.err, "Jahresangabe ist keine ganze Zahl: \"abc\"\n");

  const auto missing = project.path("nirgends/liste.csv");
  ChildResult seed = run({"seed-scan", "--seed-file", missing.string(), "--polite-delay", "0"});
  EXPECT_EQ(seed.code, 1);
  EXPECT_EQ(seed.err, "Seed-URL-Liste nicht gefunden: " + missing.string() + "\n");

  // Both failures used the same project, so their rows appear in the order of the calls. The note
  // repeats the error text without its line end.
  auto rows = runs(project.root());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mode, "scrape");
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].note, "Jahresangabe ist keine ganze Zahl: \"abc\"");
  EXPECT_EQ(rows[1].mode, "seed-scan");
  EXPECT_EQ(rows[1].status, "error");
  EXPECT_EQ(rows[1].note, "Seed-URL-Liste nicht gefunden: " + missing.string());
}

TEST_F(Cli, RepeatedOptionsCollectOneValueEach) {
  FixturePortal portal;
  // The page limit equals the number of seeds. Both pages can be used up by the seeds only if each
  // `--seed` was kept; had the second replaced the first, info.php would not lead the walk.
  ChildResult r = run({"crawl-public", "--seed", "info.php", "--seed", "kp0041.php", "--max-pages", "2",
                       "--polite-delay", "0", "--quiet"},
                      portal.base_url());
  ASSERT_EQ(r.code, 0) << r.err;
  auto rows = runs(project.root());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mode, "crawl-public");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[0].note, "2 öffentliche Seiten verarbeitet");
  // Both seeds are at the front of the walk, in the order given.
  EXPECT_EQ(portal.requests_for("info.php").size(), 1u);
  EXPECT_EQ(portal.requests_for("kp0041.php").size(), 1u);
  // One value per occurrence: a second value is an argument error.
  EXPECT_EQ(run({"crawl-public", "--seed", "info.php", "kp0041.php"}, portal.base_url()).code, 2);
}

TEST_F(Cli, DatabaseOfANewerFormatIsRefused) {
  {
    Connection con = project.connect();
    // The surrounding block closes this connection before the child opens the same file.
    con.execute_script("PRAGMA user_version = 16");
  }
  ChildResult r = run({"scrape", "--years", "2026", "--months", "3", "--polite-delay", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Datenbankformat 16"), std::string::npos) << r.err;
  Connection con = project.connect(false);
  // The fallback is -1 because 0 is the expected count: a missing value must not look like an
  // empty table.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs").value_or(-1), 0);
}

// SIGTERM (kill, a window's Stop) ends a run as Ctrl+C does.
TEST_F(Cli, CtrlCOrSigtermDuringASlowScrapeEndsTheRunStopped) {
  FixturePortal::Options options;
  options.generate = 40;
  options.set_base_url = false;
  FixturePortal portal(options);
  portal.set_fault("si0057.php", FixtureFault{0, -1, 400});
  // Both signals run against the same project and portal, so the second pass adds to the rows of
  // the first; the checks below therefore look at the last row.
  for (const auto& [sig, report] : {std::pair{SIGINT, "Abgebrochen (Strg+C).\n"},
                                    std::pair{SIGTERM, "Abgebrochen (Beenden angefordert).\n"}}) {
    SCOPED_TRACE(sig);
    // The callback returns true at the second session's progress line, which makes `run_quorvia`
    // send `sig` while the scrape is still under way.
    ChildResult r = run({"scrape", "--years", "2024", "--months", "1", "--polite-delay", "0", "--no-download-docs"},
                        portal.base_url(),
                        [](const std::string& line) { return text::starts_with(line, "Sitzungen: 2/"); }, sig);
    // Code 1 shows that the program handled the signal and exited by itself. Had the signal killed
    // it, `run_quorvia` would report 130 for SIGINT or 143 for SIGTERM.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, report);
    // The signal arrives while the child keeps working, so a line for session 3 may still be
    // printed; one for session 4 would mean the run went on regardless.
    for (const auto& line : r.lines()) EXPECT_FALSE(text::starts_with(line, "Sitzungen: 4/")) << line;
    auto rows = runs(project.root());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().status, "stopped");
    EXPECT_EQ(rows.back().note, "years=2024 months=1");
    // The first session was committed before the stop and stays.
    Connection con(project.path("data/quorvia.sqlite"), 5.0);
    // A lower bound, since how many sessions are stored by the time the signal takes effect
    // depends on timing.
    EXPECT_GE(con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0), 1);
  }
}

TEST_F(Cli, ScrapedPdfWithALineEndHyphenIsStoredNormalisedAndFound) {
  FixturePortal::Options options;
  options.generate = 3;
  options.set_base_url = false;
  FixturePortal portal(options);
  // Unlike the other scrapes, this one leaves out `--no-download-docs`, because the test needs the
  // PDF and its extracted text.
  ChildResult r = run({"scrape", "--years", "2024", "--months", "1", "--polite-delay", "0", "--limit-sessions", "1"},
                      portal.base_url());
  ASSERT_EQ(r.code, 0) << r.err;
  Connection con(project.path("data/quorvia.sqlite"), 5.0);
  // The invitation's text layer breaks "Verwaltungs-" / "ausschuss" over two lines.
  auto doc = con.query_one(
      "SELECT d.id, d.text, d.local_path, d.content_type, n.original_text_zlib, n.original_text_hash "
      "FROM documents d JOIN document_text_normalizations n ON n.document_id = d.id "
      "WHERE d.filename LIKE 'Einladung%' ORDER BY d.id LIMIT 1");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->str("text").find("der Verwaltungsausschuss vorberaten"), std::string::npos) << doc->str("text");
  // The full-text index uses the document id as rowid. A hit for the joined word shows that the
  // index was filled from the normalised text, where the word is whole.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'Verwaltungsausschuss' "
                           "AND rowid = ?",
                           {doc->int_or("id")})
                .value_or(0),
            1);
  auto occurrence = con.query_one("SELECT decision, reason FROM ocr_hyphenation_occurrences WHERE document_id = ? "
                                  "AND joined_word = 'Verwaltungsausschuss'",
                                  {doc->int_or("id")});
  ASSERT_TRUE(occurrence);
  EXPECT_EQ(occurrence->str("decision"), "joined");
  // Either reason is accepted: the join may be backed by the dictionary or by the rule for
  // compound words.
  EXPECT_TRUE(occurrence->str("reason") == "Hunspell-Wörterbuch" ||
              occurrence->str("reason") == "Deutsche Wortzusammensetzung")
      << occurrence->str("reason");

  // Refers to bytes inside `doc`, which has to stay alive until they are unpacked. std::get throws
  // if the column holds something other than a blob.
  const std::string& zipped = std::get<Blob>((*doc)["original_text_zlib"]).bytes;
  // The zlib data does not state its unpacked length, so the buffer is a fixed 1 MiB. A longer
  // text would make uncompress return an error and end the test at the ASSERT.
  std::string original(1 << 20, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  uLongf size = original.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(original.data()), &size, reinterpret_cast<const Bytef*>(zipped.data()),
                       zipped.size()),
            Z_OK);
  // Without this cut the unused zero bytes would stay in the text, and both the comparison and the
  // hash below would fail.
  original.resize(size);
  // Extracts the downloaded file a second time. Equality with the unpacked blob shows that the
  // stored original is the text before normalisation, line break included.
  const auto [extracted, status] =
      extract_document_text(project.root() / doc->str("local_path"), doc->str("content_type"));
  EXPECT_EQ(original, extracted);
  EXPECT_NE(original.find("Verwaltungs-\nausschuss"), std::string::npos);
  // The hash covers the unpacked original, neither the compressed bytes nor the normalised text.
  EXPECT_EQ(doc->str("original_text_hash"), text::sha256_hex(original));
}

}  // namespace
}  // namespace quorvia::portal
