// The console program as the desktop and the window start it: exit codes, the project
// writer lock between real processes (also with util-linux flock as holder and after a
// SIGKILL), the run log, folders created and not created, and a portal command linked
// into the program.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "portal/common/files.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
#include "support/small_disk.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildResult;
using testing::run_ratssonde;

std::string read_all(const fs::path& path) { return files::read_file(path); }

std::vector<fs::path> run_logs(const fs::path& root, const std::string& kind) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "logs", ec)) {
    const std::string name = entry.path().filename().string();
    if (text::starts_with(name, "scan-manager-" + kind + "-")) found.push_back(entry.path());
  }
  return found;
}

// A `flock` process holding the lock of `root` until killed; -o keeps the lock out of the
// shell it starts, so killing flock itself releases it.
struct FlockHolder {
  std::unique_ptr<Child> child;
  explicit FlockHolder(const fs::path& lock_file) {
    child = std::make_unique<Child>("/usr/bin/flock", std::vector<std::string>{"-o", lock_file.string(), "-c", "echo held; exec sleep 60"});
    EXPECT_TRUE(child->read_until([](const std::string& out) { return out.find("held") != std::string::npos; }));
  }
};

class RatssondeCli : public ::testing::Test {
 protected:
  test_support::TempProject project;
  std::string root() const { return project.root().string(); }
  fs::path lock_file() const { return project.path("logs/scan-manager.lock"); }
};

TEST_F(RatssondeCli, UsageErrorsExitTwoAndCreateNothing) {
  const fs::path fresh = project.path("fresh");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"rescan", "--project-root", fresh.string(), "--scope", "weekly"},
           {"rescan", "--project-root", fresh.string(), "--limit", "viele"},
           {"deep-scan", "--project-root", fresh.string(), "--unbekannt"},
           {"reports", "--project-root", fresh.string(), "--delay", "1"}}) {
    ChildResult r = run_ratssonde(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("Ratssonde"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(fresh));
  ChildResult help = run_ratssonde({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("GUI- und CLI-Manager fuer den privaten Quorvia-Tiefenscan."), std::string::npos);
  for (const char* sub : {"gui", "deep-scan", "bootstrap", "rescan", "prescan", "download-documents", "status",
                          "maintain", "reports", "normalize-ocr", "classify-documents", "historical-memberships",
                          "internal-reports", "serve"})
    EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
}

TEST_F(RatssondeCli, ProjectRootThatIsAFileExitsOneNamingIt) {
  const fs::path file = project.path("kein-ordner");
  std::ofstream(file) << "x";
  for (const char* command : {"reports", "status", "historical-memberships"}) {
    ChildResult r = run_ratssonde({command, "--project-root", file.string()});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
  }
}

// Issue 109: `status` only reads. In a folder without a database it says so and makes nothing
// (it made the project's seven folders and left them behind); where the project folder is not
// there, it says that instead.
TEST_F(RatssondeCli, StatusWithoutDatabaseMakesNothing) {
  const fs::path empty = project.path("leer");
  fs::create_directories(empty);
  ChildResult r = run_ratssonde({"status", "--project-root", empty.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Keine Projektdatenbank gefunden: " + (empty / "data/quorvia.sqlite").string() + "\n");
  EXPECT_TRUE(fs::is_empty(empty));

  const fs::path missing = project.path("fehlt");
  r = run_ratssonde({"status", "--project-root", missing.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Der Projektordner " + missing.string() + " ist nicht vorhanden; nur ein Erstabruf legt ihn an.\n");
  EXPECT_FALSE(fs::exists(missing));
}

// Issue 109: on a project folder that is not there (deleted, moved, on a disk that is not
// mounted) every command but the first load and the deep scan ends with exit code 1 and the one
// sentence, and makes nothing there: no folder, no lock, no run log, no database.
TEST_F(RatssondeCli, OnlyTheFirstLoadAndTheDeepScanMakeAMissingProjectFolder) {
  const fs::path parent = project.path("platte");
  fs::create_directories(parent);
  const fs::path missing = parent / "Projekt";
  const std::string sentence =
      "Der Projektordner " + missing.string() + " ist nicht vorhanden; nur ein Erstabruf legt ihn an.\n";
  const std::vector<std::vector<std::string>> needing_the_folder = {
      {"status"},
      {"serve", "--port", "0"},
      {"internal-reports", "--no-browser"},
      {"historical-memberships"},
      {"prescan"},
      {"rescan"},
      {"maintain"},
      {"reports"},
      {"normalize-ocr"},
      {"classify-documents"},
      {"download-documents", "--all-mandants"},
  };
  for (std::vector<std::string> args : needing_the_folder) {
    SCOPED_TRACE(args.front());
    args.insert(args.begin() + 1, {"--project-root", missing.string()});
    const ChildResult r = run_ratssonde(args, {{"QUORVIA_BASE_URL", "http://127.0.0.1:9/sessionnet/bi/"}});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, sentence);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(parent));
  }

  // Generated sessions alone, served from a folder beside the project.
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.root = project.path("portal").string();
  fs::create_directories(options.root);
  options.generate = 3;
  quorvia::testing::FixturePortal portal(options);
  const ChildResult first = run_ratssonde({"bootstrap", "--project-root", missing.string(), "--years", "2024",
                                           "--delay", "0", "--status-every", "0", "--no-download-docs", "--quiet"},
                                          {{"QUORVIA_BASE_URL", portal.base_url()}});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  EXPECT_TRUE(fs::is_regular_file(missing / "data/quorvia.sqlite"));
  EXPECT_EQ(run_ratssonde({"status", "--project-root", missing.string()}).code, 0);
}

TEST_F(RatssondeCli, SecondWriterIsRefusedWhileFlockHoldsTheLockAndRunsAfterTheHolderDies) {
  project.connect().close();  // the report export needs a database to run at all
  fs::create_directories(project.path("logs"));
  const std::string record = R"({"pid": 4711, "action": "maintain", "started_at": "2026-01-05T10:00:00+01:00"})";
  files::atomic_write(lock_file(), record);
  {
    FlockHolder holder(lock_file());
    ChildResult refused = run_ratssonde({"reports", "--project-root", root()});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.err, "Quorvia Tiefenscan-Manager: Es läuft bereits ein schreibender Quorvia-Abruf. Der neue "
                           "Lauf 'reports' wurde nicht gestartet (" + record + ").\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(read_all(lock_file()), record);
    EXPECT_TRUE(run_logs(project.root(), "reports").empty());

    // Another project folder is not blocked.
    test_support::TempProject other;
    ChildResult elsewhere = run_ratssonde({"reports", "--project-root", other.root().string()});
    EXPECT_NE(elsewhere.code, 3) << elsewhere.err;

    holder.child->kill_group();
    holder.child->wait();
  }
  ChildResult after = run_ratssonde({"reports", "--project-root", root()});
  EXPECT_NE(after.code, 3) << after.err;
  const std::string rewritten = read_all(lock_file());
  EXPECT_NE(rewritten.find("\"action\": \"reports\""), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.back(), '}');
  ASSERT_EQ(run_logs(project.root(), "reports").size(), 1u);
}

TEST_F(RatssondeCli, EmptyLockFileGivesTheShortRefusal) {
  fs::create_directories(project.path("logs"));
  std::ofstream(lock_file()).close();
  FlockHolder holder(lock_file());
  ChildResult refused = run_ratssonde({"maintain", "--project-root", root()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err, "Quorvia Tiefenscan-Manager: Es läuft bereits ein schreibender Quorvia-Abruf. Der neue "
                         "Lauf 'maintain' wurde nicht gestartet.\n");
  EXPECT_EQ(fs::file_size(lock_file()), 0u);
}

TEST_F(RatssondeCli, LockRecordOnAFullDiskExitsOneAndReleasesTheLock) {
  fs::create_directories(project.path("logs"));
  fs::create_symlink("/dev/full", lock_file());
  ChildResult r = run_ratssonde({"maintain", "--project-root", root()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(lock_file().string()), std::string::npos) << r.err;
  EXPECT_TRUE(run_logs(project.root(), "maintain").empty());
}

TEST_F(RatssondeCli, RunLogStartsWithItsPathAndHoldsEveryLine) {
  project.connect().close();  // the report export needs a database to run at all
  ChildResult r = run_ratssonde({"reports", "--project-root", root()});
  auto logs = run_logs(project.root(), "reports");
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  // scan-manager-reports-YYYYmmdd-HHMMSS.log
  ASSERT_EQ(name.size(), std::string("scan-manager-reports-20260101-101010.log").size()) << name;
  const std::string log = read_all(logs[0]);
  const auto lines = text::splitlines(log);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_GE(lines[0].size(), 19u);
  const std::string stamp = lines[0].substr(0, 19);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(lines[0].substr(19), " | Log: " + logs[0].string());
  EXPECT_EQ(lines[1], "Quorvia Tiefenscan-Manager: Reports werden aktualisiert in " + root());
  // Every printed line, standard error and the portal step's included.
  for (const auto& line : text::splitlines(r.out)) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
  for (const auto& line : text::splitlines(r.err)) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
}

TEST_F(RatssondeCli, HistoricalMembershipsRunsThePortalCommandWithoutLockOrLog) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  fs::create_directories(project.path("logs"));
  FlockHolder holder(lock_file());  // no lock needed: a writer holding it does not matter
  ChildResult r = run_ratssonde({"historical-memberships", "--project-root", root(), "--delay", "0", "--period", "5",
                                 "--limit", "1", "--quiet"},
                                {{"QUORVIA_BASE_URL", portal.base_url()}});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.out.find(">>> quorvia"), std::string::npos);
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  auto run = con.query_one("SELECT mode, status FROM scrape_runs ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->str("mode"), "crawl-historical-memberships");
  EXPECT_EQ(run->str("status"), "ok");
  EXPECT_TRUE(run_logs(project.root(), "").empty());
}

TEST_F(RatssondeCli, WriterWaitingOnTheDatabaseKeepsOthersOutUntilItIsKilled) {
  portal::Connection holder = project.connect();
  holder.execute("BEGIN EXCLUSIVE");
  Child first(testing::ratssonde_cli(), {"maintain", "--project-root", root()});
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) { return out.find("Wartung startet in") != std::string::npos; }))
      << first.wait().err;
  const std::string record = read_all(lock_file());
  EXPECT_TRUE(text::starts_with(record, "{\"pid\": " + std::to_string(first.pid()) +
                                            ", \"action\": \"maintain\", \"started_at\": \""))
      << record;
  // "+hh:mm" or "-hh:mm" after the seconds.
  ASSERT_GE(record.size(), 9u);
  const std::string zone = record.substr(record.size() - 8, 6);
  EXPECT_TRUE((zone[0] == '+' || zone[0] == '-') && zone[3] == ':') << record;

  ChildResult refused = run_ratssonde({"reports", "--project-root", root()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err, "Quorvia Tiefenscan-Manager: Es läuft bereits ein schreibender Quorvia-Abruf. Der neue "
                         "Lauf 'reports' wurde nicht gestartet (" + record + ").\n");
  EXPECT_EQ(read_all(lock_file()), record);
  EXPECT_TRUE(run_logs(project.root(), "reports").empty());

  first.kill_group();
  EXPECT_EQ(first.wait().code, -SIGKILL);
  holder.rollback();
  holder.close();
  ChildResult after = run_ratssonde({"reports", "--project-root", root()});
  EXPECT_EQ(after.code, 0) << after.err;
  const std::string rewritten = read_all(lock_file());
  EXPECT_NE(rewritten.find("\"action\": \"reports\""), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.back(), '}');
  EXPECT_EQ(run_logs(project.root(), "reports").size(), 1u);
}

TEST_F(RatssondeCli, StatusPrintsTheSummaryAndAddsAHistoryRow) {
  project.connect().close();
  ChildResult r = run_ratssonde({"status", "--project-root", root()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto summary = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(summary.size(), 36u);
  EXPECT_TRUE(text::starts_with(r.out, "{\n  \""));
  const std::string history = read_all(project.path("reports/scan_status/scan_status.csv"));
  const auto lines = text::splitlines(history);
  ASSERT_EQ(lines.size(), 2u) << history;
  EXPECT_NE(lines[1].find(";manager-status;"), std::string::npos) << lines[1];
  EXPECT_TRUE(run_logs(project.root(), "").empty());
  EXPECT_FALSE(fs::exists(lock_file()));
}

// The open runs belong to this test process, which lives on: they are live runs, not ones a
// killed process left behind.
TEST_F(RatssondeCli, MaintainRefusesWhileADataRunIsOpenButNotForAManagedRescan) {
  portal::Connection con = project.connect();
  const std::int64_t scrape = portal::begin_run(con, "scrape");
  con.execute("UPDATE scrape_runs SET started_at = '2026-01-05T10:00:00+01:00'");
  con.commit();
  ChildResult refused = run_ratssonde({"maintain", "--project-root", root()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(text::starts_with(refused.err, "maintain nicht gestartet: laufender Datenlauf in der Datenbank (#1 "
                                             "scrape seit 2026-01-05T10:00:00+01:00)."))
      << refused.err;
  portal::finish_run(con, scrape, "stopped");
  const std::int64_t rescan = portal::begin_run(con, "managed-rescan");
  ChildResult ran = run_ratssonde({"maintain", "--project-root", root()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out.find("stale"), std::string::npos) << ran.out;
  portal::finish_run(con, rescan);
  // The refusal is in the run log too (two runs within one second share one log file).
  std::string logs;
  for (const auto& log : run_logs(project.root(), "maintain")) logs += read_all(log);
  EXPECT_NE(logs.find("\nmaintain nicht gestartet: laufender Datenlauf"), std::string::npos) << logs;
}

// Maintenance refused for a data run marked "running", from the scan manager and from the
// portal's own command line alike. A live run (its mark held by this process) gets the ordinary
// sentence alone. A run left behind whose marks cannot be read (a link or a second name of
// another file at data/quorvia.sqlite-runs.lock) would keep maintenance out for good, so the
// refusal goes on to name the marks file, why it cannot be read, and that maintenance starts once
// it is removed; removed, the scan manager's maintenance closes the run and runs (issue 100: the
// refusal named neither the file nor what to do).
TEST_F(RatssondeCli, MaintainRefusedForARunWithUnreadableMarksSaysWhatToDo) {
  struct Case {
    std::string what;
    // Puts something at the marks file `marks`; empty for the live run.
    std::function<void(const fs::path& marks)> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"laufender Lauf", nullptr, ""},
      {"Verknuepfung",
       [](const fs::path& marks) {
         files::atomic_write(marks.parent_path() / "anderswo.lock", "fremd");
         fs::create_symlink(marks.parent_path() / "anderswo.lock", marks);
       },
       "symbolische Verknüpfung, der nicht gefolgt wird"},
      {"zweiter Name",
       [](const fs::path& marks) {
         files::atomic_write(marks.parent_path() / "erster-name.lock", "fremd");
         fs::create_hard_link(marks.parent_path() / "erster-name.lock", marks);
       },
       "hat weitere Namen (harte Verknüpfung)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempProject case_project;
    const fs::path marks = case_project.path("data/quorvia.sqlite-runs.lock");
    portal::Connection con = case_project.connect();
    std::int64_t live = 0;
    if (c.plant) {
      // Left behind by a killed process: no mark was ever taken for it.
      con.execute("INSERT INTO scrape_runs (started_at, mode, status) VALUES (?, 'scrape', 'running')",
                  {"2026-01-05T10:00:00+01:00"});
      con.commit();
      fs::remove(marks);
      c.plant(marks);
    } else {
      live = portal::begin_run(con, "scrape");
      con.execute("UPDATE scrape_runs SET started_at = '2026-01-05T10:00:00+01:00'");
      con.commit();
    }
    std::string expected =
        "maintain nicht gestartet: laufender Datenlauf in der Datenbank (#1 scrape seit 2026-01-05T10:00:00+01:00). "
        "Wartung erst nach Scan-Ende ausfuehren oder stale Runs vorher bewusst schliessen.";
    if (c.plant)
      expected += " 1 Lauf ohne lesbare Laufmarkierung bleibt offen: Die Sperrdatei " + marks.string() +
                  " kann nicht geöffnet werden: " + c.reason +
                  "; bitte die Datei entfernen, wenn kein Scan läuft. Ist die Datei entfernt, schließt die nächste "
                  "Wartung des Tiefenscan-Managers die liegengebliebenen Läufe und startet.";

    const ChildResult manager = run_ratssonde({"maintain", "--project-root", case_project.root().string()});
    EXPECT_EQ(manager.code, 1) << manager.out;
    EXPECT_EQ(manager.err, expected + "\n");
    quorvia::testing::QuorviaProcess portal_cli({"maintain"}, case_project.root());
    EXPECT_EQ(portal_cli.wait(), 1) << portal_cli.out();
    EXPECT_EQ(portal_cli.err(), expected + "\n");
    EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE id = 1"), "running");

    if (c.plant) {
      // What the sentence says: removed, the scan manager's maintenance closes the run and runs.
      fs::remove(marks);
      const ChildResult after = run_ratssonde({"maintain", "--project-root", case_project.root().string()});
      EXPECT_EQ(after.code, 0) << after.err;
      EXPECT_TRUE(text::starts_with(after.out, "1 stale laufende Datenbankmarkierung(en) geschlossen.\n"))
          << after.out;
      EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE id = 1"), "stopped");
    } else {
      portal::finish_run(con, live, "stopped");
    }
  }
}

// The desktop hands the scan manager it starts its window run's token in the environment: every
// scan run the process begins carries it, its own pre-scan and rescan and the portal's steps
// inside it, and so does the record of its command, which ends "ok" with exit code 0. A run from
// a terminal (issue 103) carries a token the process made itself, another for each process, so
// that its runs are told from every other process's too.
TEST_F(RatssondeCli, EveryScanRunCarriesTheTokenTheProcessWasHanded) {
  quorvia::testing::FixturePortal::Options options;
  options.root = project.path("portal").string();
  fs::create_directories(options.root);
  options.generate = 3;
  options.set_base_url = false;
  const quorvia::testing::FixturePortal fixture(options);
  project.connect().close();
  const std::vector<std::string> rescan = {"rescan", "--project-root", root(), "--scope", "recent", "--limit",
                                           "0",      "--delay",        "0",    "--quiet"};
  struct Case {
    const char* what;
    std::optional<std::string> token;
  };
  const text::Regex hex(R"([0-9a-f]{32})");
  std::vector<std::string> tokens;
  for (const Case& c : {Case{"started by the desktop", "9b1f0e6c2d4a48b7a3c5e7f9d1b3a5c7"},
                        Case{"started from a terminal", std::nullopt},
                        Case{"started from a terminal again", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    const std::int64_t last = [this] {
      portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
      return con.scalar_int("SELECT COALESCE(MAX(id), 0) FROM scrape_runs").value_or(0);
    }();
    const ChildResult r =
        run_ratssonde(rescan, {{"QUORVIA_BASE_URL", fixture.base_url()}, {portal::RUN_TOKEN_VARIABLE, c.token}});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    const auto runs = con.query("SELECT mode, run_token FROM scrape_runs WHERE id > ? ORDER BY id", {last});
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs.front().str("mode"), "prescan");
    EXPECT_EQ(runs.back().str("mode"), "managed-rescan");
    const std::string token = runs.front().str("run_token");
    EXPECT_TRUE(hex.fullmatch(text::to_u32(token)).has_value()) << token;
    if (c.token) {
      EXPECT_EQ(token, *c.token);
    }
    for (const auto& run : runs) EXPECT_EQ(run.str("run_token"), token) << run.str("mode");
    const auto command = con.query("SELECT command, status, exit_code, finished_at FROM manager_runs WHERE run_token = ?",
                                   {token});
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0].str("command"), "rescan");
    EXPECT_EQ(command[0].str("status"), "ok");
    EXPECT_EQ(command[0].int_or("exit_code", -1), 0);
    EXPECT_FALSE(command[0].str("finished_at").empty());
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[1], tokens[2]);
  EXPECT_NE(tokens[0], tokens[1]);
}

// A --project-root before the subcommand names the folder the command works in; nothing goes
// to the folder the program would choose by itself.
TEST_F(RatssondeCli, TopLevelProjectRootNamesTheFolderOfTheCommand) {
  const fs::path named = project.path("named");
  const fs::path fallback = project.path("fallback");
  const testing::EnvChanges env = {{"QUORVIA_HOME", fallback.string()}};
  // A folder that is there: only a first load makes one that is not.
  fs::create_directories(named);
  ChildResult status = run_ratssonde({"--project-root", named.string(), "status"}, env);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.err, "Keine Projektdatenbank gefunden: " + (named / "data" / "quorvia.sqlite").string() + "\n");
  Child server(testing::ratssonde_cli(), {"--project-root", named.string(), "internal-reports", "--no-browser"}, env);
  ASSERT_TRUE(server.read_until([](const std::string& out) { return out.find("/index.html\n") != std::string::npos; }));
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait().code, 0);
  for (const char* folder : {"data", "logs", "reports", "website", "cache/unlinked_tables"})
    EXPECT_TRUE(fs::is_directory(named / folder)) << folder;
  EXPECT_FALSE(fs::exists(fallback));
}

// A hostile project: an empty database file, and a project folder on a read-only disk. The
// status says what is wrong in German and changes nothing; on the read-only disk it makes
// nothing and so meets no database, and a first load, which makes the project's folders, says
// that it cannot.
TEST_F(RatssondeCli, StatusOnAnEmptyDatabaseOrAReadOnlyFolderSaysSoInGermanAndChangesNothing) {
  fs::create_directories(project.path("data"));
  const fs::path db = project.path("data/quorvia.sqlite");
  std::ofstream(db).close();
  ChildResult empty = run_ratssonde({"status", "--project-root", root()});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "Die Datenbank " + db.string() + " ist beschädigt oder unvollständig.\n");
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(fs::file_size(db), 0u);
  EXPECT_FALSE(fs::exists(project.path("reports/scan_status/scan_status.csv")));

  const fs::path locked = project.path("nur-lesen");
  test_support::SmallDisk disk(locked, 1 << 20, true);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a read-only file system";
  ChildResult read_only = run_ratssonde({"status", "--project-root", locked.string()});
  EXPECT_EQ(read_only.code, 1);
  EXPECT_EQ(read_only.err, "Keine Projektdatenbank gefunden: " + (locked / "data/quorvia.sqlite").string() + "\n");
  EXPECT_TRUE(fs::is_empty(locked));
  ChildResult first_load =
      run_ratssonde({"bootstrap", "--project-root", locked.string(), "--status-every", "0", "--quiet"});
  EXPECT_EQ(first_load.code, 1);
  EXPECT_EQ(first_load.err, "Die Ordner des Projekts " + locked.string() + " können nicht angelegt werden: "
                            "Dateisystemfehler bei " + (locked / "data").string() +
                            ": Datenträger ist schreibgeschützt.\n");
  EXPECT_TRUE(fs::is_empty(locked));
}

// Every path below `root`, relative, in order: what a command left there.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(fs::relative(entry, root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The report export works on the database as it is found. In a project folder whose data folder
// (or only its database) is missing, both command lines made a 0-byte data/quorvia.sqlite (and
// the folders before it, the lock and a run log) and then ended "… ist beschädigt oder
// unvollständig"; they make nothing and say that the database is missing.
TEST_F(RatssondeCli, TheReportExportWithoutADatabaseMakesNothingAndSaysItIsMissing) {
  struct Program {
    const char* name;
    std::function<std::pair<int, std::string>(const fs::path& root)> run;
  };
  const std::vector<Program> programs = {
      {"ratssonde-cli reports",
       [](const fs::path& root) {
         const ChildResult r = run_ratssonde({"reports", "--project-root", root.string()});
         return std::make_pair(r.code, r.err);
       }},
      {"quorvia export-reports",
       [](const fs::path& root) {
         const auto r = quorvia::testing::run_quorvia_program({"export-reports"}, root);
         return std::make_pair(r.code, r.err);
       }},
  };
  for (const char* folders : {"", "data"}) {
    for (const Program& program : programs) {
      SCOPED_TRACE(std::string(program.name) + " mit " + (folders[0] ? folders : "nichts"));
      const fs::path root = project.path("ohne-datenbank");
      fs::remove_all(root);
      fs::create_directories(root / folders / "");
      fs::create_directories(root / "reports/scan_status");
      const std::vector<std::string> before = tree(root);
      const auto [code, err] = program.run(root);
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err, "Keine Projektdatenbank gefunden: " + (root / "data/quorvia.sqlite").string() + "\n");
      EXPECT_EQ(tree(root), before);
    }
  }
}

// A project on a disk mounted read-only (a copy of its database and nothing else, or with the
// writer lock's file too): a writing command names the folder it cannot make, or the lock file it
// cannot open, in German (it said "Read-only file system"), and the status, whose one write is the
// scan-status history's row, still prints the status and says on standard error that the history
// was not added to. Nothing on the disk changes.
TEST_F(RatssondeCli, AReadOnlyProjectIsToldInGerman) {
  project.connect().close();
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", "http://127.0.0.1:9/sessionnet/bi/"}};
  for (const bool with_lock_file : {false, true}) {
    SCOPED_TRACE(with_lock_file ? "mit Sperrdatei" : "ohne logs/");
    const fs::path locked = project.path(with_lock_file ? "nur-lesen-2" : "nur-lesen");
    test_support::SmallDisk disk(locked, 4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system";
    fs::create_directories(locked / "data");
    fs::copy_file(project.path("data/quorvia.sqlite"), locked / "data/quorvia.sqlite");
    if (with_lock_file) {
      fs::create_directories(locked / "logs");
      files::atomic_write(locked / "logs/scan-manager.lock", "");
    }
    ASSERT_TRUE(disk.make_read_only());
    const std::vector<std::string> before = tree(locked);

    const std::string refusal =
        with_lock_file ? "Die Sperrdatei " + (locked / "logs/scan-manager.lock").string() +
                             " kann nicht geöffnet werden: Datenträger ist schreibgeschützt.\n"
                       : "Der Ordner " + (locked / "logs").string() +
                             " kann nicht angelegt werden: Datenträger ist schreibgeschützt.\n";
    for (const char* writer : {"rescan", "maintain", "reports"}) {
      const ChildResult r = run_ratssonde({writer, "--project-root", locked.string()}, env);
      EXPECT_EQ(r.code, 1) << writer << r.out;
      EXPECT_EQ(r.err, refusal) << writer;
    }
    if (!with_lock_file) {
      // The scheduled check opens its own log first.
      const ChildResult check = run_ratssonde({"scheduled-maintenance", "--project-root", locked.string()}, env);
      EXPECT_EQ(check.code, 1) << check.out;
      EXPECT_EQ(check.err, refusal);
    }

    const ChildResult status = run_ratssonde({"status", "--project-root", locked.string()});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(status.out).size(), 36u);
    EXPECT_EQ(status.err, "Der Scanstand-Verlauf " + (locked / "reports/scan_status/scan_status.csv").string() +
                              " wurde nicht ergänzt: Der Ordner " + (locked / "reports").string() +
                              " kann nicht angelegt werden: Datenträger ist schreibgeschützt.\n");
    EXPECT_EQ(tree(locked), before);
  }
}

// The daily pre-scan never changes a database's format: an older format, a missing full-text
// index or an empty file is refused before anything is written (not even a dead run is closed),
// and the refusal stands in the run log as on standard error.
TEST_F(RatssondeCli, APrescanRefusesADatabaseThatIsNotCurrentAndSaysSoInItsLog) {
  const fs::path db = project.path("data/quorvia.sqlite");
  struct Case {
    std::string label;
    std::function<void()> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"älteres Format",
       [&] {
         portal::Connection con = project.connect();
         con.execute("INSERT INTO scrape_runs(started_at, mode, status) VALUES ('2024-01-01T00:00:00', 'prescan', "
                     "'running')");
         con.commit();
         con.execute_script("PRAGMA user_version = 9");
       },
       "Die Datenbank " + db.string() + " hat das ältere Format 9; benötigt wird Format 15."},
      {"ohne Volltextindex", [&] { project.connect().execute_script("DROP TABLE document_fts"); },
       "Der Datenbank " + db.string() + " fehlen Tabellen: document_fts."},
      {"leere Datei",
       [&] {
         fs::create_directories(db.parent_path());
         std::ofstream(db).close();
       },
       "Die Datenbank " + db.string() + " hat das ältere Format 0; benötigt wird Format 15."},
      {"neueres Format", [&] { project.connect().execute_script("PRAGMA user_version = 16"); },
       "Datenbankformat 16 ist neuer als das unterstützte Format 15."},
  };
  for (const Case& c : cases) {
    fs::remove_all(project.path("data"));
    fs::remove_all(project.path("logs"));
    c.make();
    const std::string before = read_all(db);
    ChildResult r = run_ratssonde({"prescan", "--project-root", root(), "--delay", "0", "--quiet"});
    EXPECT_EQ(r.code, 1) << c.label;
    const std::string refusal = "Quorvia Tiefenscan-Manager: Vorscan nicht gestartet. " + c.reason +
                                " Ein Vorscan ändert das Format der Datenbank nicht; bitte zuerst ihre Aktualisierung "
                                "im Hauptfenster bestätigen (Schaltfläche „Status“) oder einen Tiefenscan starten.\n";
    EXPECT_EQ(r.err, refusal) << c.label;
    EXPECT_EQ(read_all(db), before) << c.label;
    EXPECT_FALSE(fs::exists(project.path("data/prescan_state.json"))) << c.label;
    const auto logs = run_logs(project.root(), "prescan");
    ASSERT_EQ(logs.size(), 1u) << c.label;
    EXPECT_TRUE(text::ends_with(read_all(logs[0]), refusal)) << read_all(logs[0]);
  }
}

}  // namespace
}  // namespace quorvia::scan
