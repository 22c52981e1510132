// The scheduled maintenance: its rhythm as tables of state files and days (first day,
// due, not due, checked today, skipped under the lock, failed and retried, unreadable
// files, month ends), and the real command as the crontab runs it (env -i, a project path
// with a blank and umlauts) against the fixture portal: a full first check, a second check
// of the same day that runs nothing, a check under a held lock, and a check killed in the
// middle of a step that the next day's check ends as an uninterrupted one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "scan_manager/ratssonde_child.h"
#include "scan_manager/scheduled_maintenance.h"
#include "scan_manager/writer_lock.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Step = MaintenanceStep;
namespace testing_child = quorvia::scan::testing;

Date day(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, std::chrono::day{d}}; }

std::string state_text(const std::string& rescan, const std::string& deep, const std::string& links,
                       const std::string& checked = "") {
  return R"({"next_rescan": ")" + rescan + R"(", "next_deep": ")" + deep + R"(", "next_links": ")" + links +
         R"(", "last_check_date": ")" + checked + R"("})";
}

TEST(ScheduledMaintenanceDecision, TableOfStateFilesAndDays) {
  const Date today = day(2026, 12, 16);
  const std::vector<Step> all = {Step::rescan, Step::deep, Step::links};
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    bool already_checked;
    std::vector<Step> due;
    bool unreadable;
  } cases[] = {
      {"erster Tag ohne Datei", std::nullopt, false, all, false},
      {"Nachscan heute fällig, Linkprüfung überfällig", state_text("16.12.2026", "17.12.2026", "01.10.2026", "2026-12-15"),
       false, {Step::rescan, Step::links}, false},
      {"nichts fällig", state_text("18.12.2026", "06.01.2027", "16.03.2027", "2026-12-15"), false, {}, false},
      {"heute bereits geprüft", state_text("01.12.2026", "01.12.2026", "01.12.2026", "2026-12-16"), true, {}, false},
      {"Prüfdatum unlesbar: nur die Termine zählen", state_text("17.12.2026", "16.12.2026", "17.12.2026", "gestern"),
       false, {Step::deep}, false},
      {"leere Datei", "", false, all, true},
      {"kein JSON", "{\"next_rescan\": ", false, all, true},
      {"JSON ohne Objekt", "[\"19.12.2026\"]", false, all, true},
      {"Datum ist kein Datum", state_text("19.12.2026", "bald", "16.03.2027"), false, all, true},
      {"unmögliches Datum", state_text("31.02.2027", "06.01.2027", "16.03.2027"), false, all, true},
      {"ISO statt TT.MM.JJJJ", state_text("2026-12-19", "06.01.2027", "16.03.2027"), false, all, true},
      {"Termin fehlt", R"({"next_rescan": "19.12.2026", "next_deep": "06.01.2027"})", false, all, true},
      {"Termin als Zahl", R"({"next_rescan": 19122026, "next_deep": "06.01.2027", "next_links": "16.03.2027"})",
       false, all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempProject project;
    const fs::path file = project.path("data/scheduled_maintenance_state.json");
    if (c.file) files::atomic_write(file, *c.file);
    const ReadState read = read_maintenance_state(file, today);
    EXPECT_EQ(read.existed, c.file.has_value());
    EXPECT_EQ(!read.unreadable.empty(), c.unreadable) << read.unreadable;
    const MaintenanceDecision decision = decide_maintenance(read.state, today);
    EXPECT_EQ(decision.already_checked, c.already_checked);
    EXPECT_EQ(decision.due, c.due);
    if (c.unreadable || !c.file) {
      // Treated as missing: rewritten with every step due today, readable again.
      const ReadState again = parse_maintenance_state(maintenance_state_json(read.state), today);
      EXPECT_TRUE(again.unreadable.empty()) << again.unreadable;
      EXPECT_EQ(decide_maintenance(again.state, today).due, all);
      EXPECT_EQ(next_dates_line(again.state),
                "Nächster Nachscan frühestens 16.12.2026, größerer Lauf 16.12.2026, Linkprüfung 16.12.2026.");
    }
  }
}

// One day's outcomes, then the next day's decision, through the written file.
TEST(ScheduledMaintenanceDecision, OutcomesMoveOnlyWhatSucceeded) {
  const Date today = day(2026, 12, 16);
  const Date tomorrow = day(2026, 12, 17);
  const std::string at = "2026-12-16T03:00:00+01:00";
  struct Case {
    const char* name;
    StepOutcome rescan, deep, links;
    std::vector<Step> due_tomorrow;
    const char* next_line;
  } cases[] = {
      {"alles erfolgreich", StepOutcome::ok, StepOutcome::ok, StepOutcome::ok, {},
       "Nächster Nachscan frühestens 19.12.2026, größerer Lauf 06.01.2027, Linkprüfung 16.03.2027."},
      {"größerer Lauf fehlgeschlagen: morgen wieder", StepOutcome::ok, StepOutcome::failed, StepOutcome::ok,
       {Step::deep}, "Nächster Nachscan frühestens 19.12.2026, größerer Lauf 17.12.2026, Linkprüfung 16.03.2027."},
      {"Nachscan gestoppt, Rest nicht erreicht", StepOutcome::stopped, StepOutcome::stopped, StepOutcome::stopped,
       {Step::rescan, Step::deep, Step::links},
       "Nächster Nachscan frühestens 17.12.2026, größerer Lauf 17.12.2026, Linkprüfung 17.12.2026."},
      // Pages it could not read are tried by later passes, not by the same step tomorrow.
      {"Nachscan mit nicht lesbaren Sitzungen", StepOutcome::incomplete, StepOutcome::ok, StepOutcome::ok, {},
       "Nächster Nachscan frühestens 19.12.2026, größerer Lauf 06.01.2027, Linkprüfung 16.03.2027."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceState state = parse_maintenance_state("kaputt", today).state;
    record_check_start(state, today, at, "Prüfung begonnen");
    record_step(state, Step::rescan, c.rescan, today, at, "a");
    record_step(state, Step::deep, c.deep, today, at, "Das Portal antwortete mit HTTP 503.");
    record_step(state, Step::links, c.links, today, at, "c");
    const ReadState read = parse_maintenance_state(maintenance_state_json(state), tomorrow);
    ASSERT_TRUE(read.unreadable.empty()) << read.unreadable;
    EXPECT_TRUE(decide_maintenance(read.state, today).already_checked);
    EXPECT_EQ(decide_maintenance(read.state, tomorrow).due, c.due_tomorrow);
    EXPECT_EQ(next_dates_line(read.state), c.next_line);
    EXPECT_EQ(read.state.step(Step::deep).detail, "Das Portal antwortete mit HTTP 503.");
    EXPECT_EQ(read.state.step(Step::deep).last_run_at, at);
  }
}

TEST(ScheduledMaintenanceDecision, SkippedUnderTheLockCountsTheDayAndKeepsStepsDue) {
  const Date today = day(2026, 12, 16);
  MaintenanceState state =
      parse_maintenance_state(state_text("16.12.2026", "20.12.2026", "10.12.2026", "2026-12-13"), today).state;
  const std::string refusal = "Es läuft bereits ein schreibender Quorvia-Abruf. Der neue Lauf "
                              "'scheduled-maintenance' wurde nicht gestartet ({\"pid\": 7, \"action\": \"rescan\"}).";
  record_lock_skip(state, decide_maintenance(state, today).due, today, "2026-12-16T03:00:00+01:00", refusal);
  const MaintenanceState read = parse_maintenance_state(maintenance_state_json(state), today).state;
  EXPECT_TRUE(decide_maintenance(read, today).already_checked);
  EXPECT_EQ(decide_maintenance(read, day(2026, 12, 17)).due, (std::vector<Step>{Step::rescan, Step::links}));
  EXPECT_EQ(read.step(Step::rescan).result, "übersprungen");
  EXPECT_EQ(read.step(Step::rescan).detail, refusal);
  EXPECT_EQ(read.step(Step::deep).result, "");  // not due, not touched
  EXPECT_EQ(read.last_result, "Übersprungen: " + refusal);
  EXPECT_EQ(next_dates_line(read), "Nächster Nachscan frühestens 17.12.2026, größerer Lauf 20.12.2026, Linkprüfung "
                                   "17.12.2026.");
}

// The check acts once a day, so a step due that did not succeed on the day of a check (it failed,
// was stopped or skipped under the lock, or waits for the first load) is next tried the day after:
// the date written names that day, over month and year ends too, and the check acts on it (issue
// 109; before, the date stayed the day of the check, or an earlier one, on which nothing acted
// any more: "heute bereits geprüft"). A step not due keeps its date; one that succeeds moves on.
TEST(ScheduledMaintenanceDecision, AStepLeftDueIsNamedWithTheDayTheNextCheckRunsIt) {
  struct Case {
    const char* what;
    Date today;
    std::string file;
    std::optional<StepOutcome> rescan;  // nothing: not run (not due, not reached, or waiting)
    bool skipped_under_lock;
    const char* next_line;
  };
  const Case cases[] = {
      {"Nachscan fehlgeschlagen am Jahresende", day(2026, 12, 31),
       state_text("31.12.2026", "15.01.2027", "20.03.2027", "2026-12-30"), StepOutcome::failed, false,
       "Nächster Nachscan frühestens 01.01.2027, größerer Lauf 15.01.2027, Linkprüfung 20.03.2027."},
      {"Nachscan gestoppt, überfällige Linkprüfung nicht erreicht, Monatsende", day(2027, 2, 28),
       state_text("28.02.2027", "15.03.2027", "30.11.2026", "2027-02-20"), StepOutcome::stopped, false,
       "Nächster Nachscan frühestens 01.03.2027, größerer Lauf 15.03.2027, Linkprüfung 01.03.2027."},
      {"unter der Sperre übersprungen, Schalttag", day(2028, 2, 28),
       state_text("25.02.2028", "28.02.2028", "01.05.2028", "2028-02-27"), std::nullopt, true,
       "Nächster Nachscan frühestens 29.02.2028, größerer Lauf 29.02.2028, Linkprüfung 01.05.2028."},
      {"wartet auf den Erstabruf", day(2026, 12, 17), state_text("17.12.2026", "17.12.2026", "17.12.2026"),
       std::nullopt, false, "Nächster Nachscan frühestens 18.12.2026, größerer Lauf 18.12.2026, Linkprüfung 18.12.2026."},
      {"Nachscan erfolgreich, Linkprüfung fehlgeschlagen", day(2026, 12, 17),
       state_text("17.12.2026", "01.01.2027", "17.12.2026", "2026-12-16"), StepOutcome::ok, false,
       "Nächster Nachscan frühestens 20.12.2026, größerer Lauf 01.01.2027, Linkprüfung 18.12.2026."},
  };
  const std::string at = "2026-12-17T03:00:00+01:00";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaintenanceState state = parse_maintenance_state(c.file, c.today).state;
    const std::vector<Step> due = decide_maintenance(state, c.today).due;
    if (c.skipped_under_lock) {
      record_lock_skip(state, due, c.today, at, "gesperrt");
    } else {
      record_check_start(state, c.today, at, "Prüfung begonnen");
      if (c.rescan) record_step(state, Step::rescan, *c.rescan, c.today, at, "a");
      // A link check due after a Nachscan that succeeded fails.
      if (c.rescan == StepOutcome::ok) record_step(state, Step::links, StepOutcome::failed, c.today, at, "b");
    }
    const ReadState read = parse_maintenance_state(maintenance_state_json(state), c.today);
    ASSERT_TRUE(read.unreadable.empty()) << read.unreadable;
    EXPECT_EQ(next_dates_line(read.state), c.next_line);
    EXPECT_TRUE(decide_maintenance(read.state, c.today).already_checked);
    // The check acts on each named day: every step named for tomorrow is due then.
    const Date tomorrow = dates::add_days(c.today, 1);
    const std::vector<Step> due_tomorrow = decide_maintenance(read.state, tomorrow).due;
    for (Step step : MAINTENANCE_STEPS)
      EXPECT_EQ(std::find(due_tomorrow.begin(), due_tomorrow.end(), step) != due_tomorrow.end(),
                read.state.step(step).next == tomorrow)
          << step_label(step);
  }
}

TEST(ScheduledMaintenanceDecision, CalendarArithmetic) {
  struct Case {
    Date from;
    Step step;
    const char* next;
  } cases[] = {
      {day(2026, 1, 31), Step::links, "30.04.2026"},   // April has 30 days
      {day(2026, 11, 30), Step::links, "28.02.2027"},  // across the year, February clamped
      {day(2027, 11, 29), Step::links, "29.02.2028"},  // leap year
      {day(2026, 12, 16), Step::links, "16.03.2027"},
      {day(2026, 12, 30), Step::rescan, "02.01.2027"},
      {day(2026, 12, 16), Step::deep, "06.01.2027"},
      {day(2028, 2, 29), Step::deep, "21.03.2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(german_date(next_due_after(c.step, c.from)), c.next) << german_date(c.from);

  EXPECT_EQ(read_german_date("05.03.2027"), day(2027, 3, 5));
  for (const char* bad : {"5.3.2027", "32.01.2027", "31.04.2027", "29.02.2027", "aa.bb.cccc", "05-03-2027",
                          "05.03.2027 ", ""})
    EXPECT_FALSE(read_german_date(bad)) << bad;
}

// Without a state file, the dates come from the runs the database records: the larger run 3 weeks
// after the newest complete load, the link check 3 months after the newest link check, each at
// once when that day has come or nothing is recorded; the rescan at once.
TEST(ScheduledMaintenanceDecision, FirstDatesFromTheRecordedRuns) {
  const Date today = day(2026, 12, 16);
  struct Case {
    std::optional<Date> complete_load, link_check;
    std::string deep, links;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, "16.12.2026", "16.12.2026"},
           {today, std::nullopt, "06.01.2027", "16.12.2026"},
           {day(2026, 11, 25), day(2026, 9, 16), "16.12.2026", "16.12.2026"},  // both due today
           {day(2026, 11, 26), day(2026, 9, 17), "17.12.2026", "17.12.2026"},
           {day(2026, 1, 2), day(2026, 12, 1), "16.12.2026", "01.03.2027"},
       }) {
    const MaintenanceState state = initial_maintenance_state({c.complete_load, c.link_check}, today);
    EXPECT_EQ(german_date(state.step(Step::rescan).next), "16.12.2026");
    EXPECT_EQ(german_date(state.step(Step::deep).next), c.deep);
    EXPECT_EQ(german_date(state.step(Step::links).next), c.links);
    EXPECT_FALSE(state.last_check_date);
  }
}

// --- the command as the crontab runs it ---

constexpr int SESSIONS = 4;  // the generated portal numbers its sessions from 1000

struct Runs {
  std::int64_t total = 0;
  std::int64_t running = 0;
  std::vector<std::string> rows;  // "mode status" in id order
};

Runs scan_runs(const fs::path& home) {
  Runs runs;
  portal::Connection con(home / "data/quorvia.sqlite", 5.0);
  for (const auto& row : con.query("SELECT mode, status FROM scrape_runs ORDER BY id")) {
    runs.rows.push_back(row.str_at(0) + " " + row.str_at(1));
    ++runs.total;
    if (row.str_at(1) == "running") ++runs.running;
  }
  return runs;
}

nlohmann::json read_state(const fs::path& home) {
  return nlohmann::json::parse(files::read_file(home / "data/scheduled_maintenance_state.json"));
}

class ScheduledMaintenanceCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    start_portal();
    today_ = *dates::read_iso_date(portal::today());
    // A blank and umlauts, as a user's folder has them; cron passes it as one argument.
    home_ = scratch_.path("Wartung Größe Ö");
  }

  void start_portal() {
    quorvia::testing::FixturePortal::Options options;
    options.generate = SESSIONS;
    options.set_base_url = false;
    portal_ = std::make_unique<quorvia::testing::FixturePortal>(options);
  }

  // A first load of the generated portal without files, the project keeping files only on
  // demand, and three recorded URLs for the link check (one the portal does not know). Unless
  // `today`, its runs are moved back by 30 days, so that every step of the first check is due.
  void first_load(const fs::path& home, bool today = false) {
    const fs::path seeds = scratch_.path("seeds.csv");
    {
      std::ofstream out(seeds);
      out << "url\n";
      for (int i = 0; i < SESSIONS; ++i) out << portal_->url("si0057.php?__ksinr=" + std::to_string(1000 + i)) << "\n";
    }
    const testing_child::ChildResult loaded = testing_child::run_ratssonde(
        {"bootstrap", "--project-root", home.string(), "--seed-file", seeds.string(), "--delay", "0", "--quiet",
         "--status-every", "0", "--no-download-docs"},
        {{"QUORVIA_BASE_URL", portal_->base_url()}});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    portal::save_policy(home, portal::MODE_ON_DEMAND, {});
    portal::Connection con(home / "data/quorvia.sqlite", 5.0);
    for (const std::string& url : {portal_->url("si0057.php?__ksinr=1000"), portal_->url("kp0041.php"),
                                  portal_->url("gibt-es-nicht.php")})
      con.execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at) VALUES (?, 't', 't')", {url});
    if (!today) {
      const std::string long_ago = dates::iso_date_text(dates::add_days(today_, -30)) + "T10:00:00+01:00";
      con.execute("UPDATE scrape_runs SET started_at = ?, finished_at = ?", {long_ago, long_ago});
    }
    con.commit();
  }
  // A run of `mode` that ended ok on `day`, as the database records it.
  static void recorded_run(const fs::path& home, const std::string& mode, const Date& day) {
    portal::Connection con(home / "data/quorvia.sqlite", 5.0);
    const std::string at = dates::iso_date_text(day) + "T09:00:00+01:00";
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES (?, ?, ?, 'ok', '')",
                {at, at, mode});
    con.commit();
  }

  // The crontab's command line under cron's bare environment.
  testing_child::ChildResult maintenance(const fs::path& home, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> args = {"-i", "QUORVIA_BASE_URL=" + portal_->base_url(), "PATH=/usr/bin:/bin"};
    args.insert(args.end(), extra_env.begin(), extra_env.end());
    args.insert(args.end(), {testing_child::ratssonde_cli(), "scheduled-maintenance", "--project-root", home.string()});
    return testing_child::run_ratssonde(args, {}, "/usr/bin/env");
  }

  std::string due_in(int days) const { return german_date(dates::add_days(today_, days)); }
  // 03:00 local time `days` after today, as QUORVIA_TEST_NOW starts the check then.
  std::string at_three(int days) const {
    const Date date = dates::add_days(today_, days);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = 3;
    tm.tm_isdst = -1;
    return portal::iso_at(system_clock::from_time_t(std::mktime(&tm)));
  }

  test_support::TempProject scratch_;
  std::unique_ptr<quorvia::testing::FixturePortal> portal_;
  Date today_{};
  fs::path home_;
};

TEST_F(ScheduledMaintenanceCommand, FirstCheckRunsEverythingAndASecondCheckTheSameDayNothing) {
  first_load(home_);
  const Runs before = scan_runs(home_);

  const testing_child::ChildResult first = maintenance(home_);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const Runs after = scan_runs(home_);
  EXPECT_EQ(after.running, 0);
  const std::vector<std::string> added(after.rows.begin() + before.total, after.rows.end());
  // Nachscan (pre-scan, recent), Vollscan (pre-scan, all), link check: each a run of its own.
  EXPECT_EQ(text::join(added, ", "),
            "prescan ok, managed-rescan ok, prescan ok, managed-rescan ok, check-links ok");

  const nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["next_rescan"], due_in(3));
  EXPECT_EQ(state["next_deep"], due_in(21));
  EXPECT_EQ(state["next_links"], german_date(add_months_clamped(today_, 3)));
  EXPECT_EQ(state["last_check_date"], dates::iso_date_text(today_));
  for (const char* step : {"rescan", "deep", "links"}) EXPECT_EQ(state["steps"][step]["result"], "ok") << step;
  EXPECT_EQ(state["steps"]["links"]["detail"], "3 Links geprüft");

  portal::Connection con(home_ / "data/quorvia.sqlite", 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE last_checked_at IS NULL").value_or(-1), 0);
  // The stored policy ("on demand") held: the larger run stored no file.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''").value_or(-1), 0);
  EXPECT_GT(con.scalar_int("SELECT COUNT(*) FROM documents").value_or(-1), 0);
  con.close();

  const fs::path log = home_ / "logs/scheduled-maintenance.log";
  const std::string logged = files::read_file(log);
  for (const std::string& line :
       {"Quorvia Tiefenscan-Manager: Automatische Wartung startet in " + home_.string(),
        std::string("Noch kein Zustand der automatischen Wartung vorhanden; er wird aus den erfassten Läufen der "
                    "Datenbank angelegt."),
        std::string("Fällig: Nachscan, größerer Aktualisierungslauf, Linkprüfung."),
        std::string("Automatische Wartung: Nachscan erfolgreich (0 bekannte Sitzungen nachgescannt)."),
        "Automatische Wartung: größerer Aktualisierungslauf erfolgreich (" + std::to_string(SESSIONS) +
            " bekannte Sitzungen nachgescannt).",
        std::string("Automatische Wartung: Linkprüfung erfolgreich (3 Links geprüft)."),
        "Nächster Nachscan frühestens " + due_in(3) + ", größerer Lauf " + due_in(21) + ", Linkprüfung " +
            german_date(add_months_clamped(today_, 3)) + ".",
        std::string("Automatische Wartung beendet: Erfolgreich: Nachscan, größerer Aktualisierungslauf, Linkprüfung.")})
    EXPECT_NE(logged.find(line + "\n"), std::string::npos) << line << "\n--- log:\n" << logged;
  // The flows' own run logs are written as well.
  std::int64_t rescan_logs = 0;
  for (const auto& entry : fs::directory_iterator(home_ / "logs"))
    if (entry.path().filename().string().rfind("scan-manager-rescan-", 0) == 0) ++rescan_logs;
  EXPECT_GE(rescan_logs, 1);

  const std::string state_bytes = files::read_file(home_ / "data/scheduled_maintenance_state.json");
  const testing_child::ChildResult second = maintenance(home_);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(second.has_line("Automatische Wartung: heute bereits geprüft.")) << second.out;
  EXPECT_EQ(scan_runs(home_).total, after.total);
  EXPECT_EQ(files::read_file(home_ / "data/scheduled_maintenance_state.json"), state_bytes);
  EXPECT_EQ(files::read_file(log), logged);
}

TEST_F(ScheduledMaintenanceCommand, HeldLockSkipsAndRecordsIt) {
  fs::create_directories(home_);
  {
    ProjectWriterLock held(home_, "rescan");
    const testing_child::ChildResult skipped = maintenance(home_);
    EXPECT_EQ(skipped.code, 3) << skipped.out << skipped.err;
    // The desktop's sentence: the holder by its German name and local start, not the lock
    // file's record.
    const std::string sentence = "Es läuft bereits ein schreibender Quorvia-Abruf (Nachscan, gestartet ";
    EXPECT_NE(skipped.err.find("Quorvia Tiefenscan-Manager: " + sentence), std::string::npos) << skipped.err;
    const nlohmann::json state = read_state(home_);
    EXPECT_EQ(state["last_check_date"], dates::iso_date_text(today_));
    const std::string result = state["last_result"];
    EXPECT_EQ(result.rfind("Übersprungen: " + sentence, 0), 0u) << result;
    EXPECT_TRUE(result.ends_with("); dieser Lauf wurde deshalb nicht gestartet.")) << result;
    EXPECT_EQ(result.find('{'), std::string::npos) << result;
    const std::string logged = files::read_file(home_ / "logs/scheduled-maintenance.log");
    EXPECT_NE(logged.find(sentence), std::string::npos) << logged;
    EXPECT_EQ(logged.find("\"pid\""), std::string::npos) << logged;
    for (const char* step : {"rescan", "deep", "links"}) {
      EXPECT_EQ(state["steps"][step]["result"], "übersprungen") << step;
      EXPECT_EQ(state[std::string("next_") + step], due_in(1)) << step;  // still due, from tomorrow's check
    }
    // Nothing ran: no run was recorded, no database made.
    EXPECT_FALSE(fs::exists(home_ / "data/quorvia.sqlite"));
    EXPECT_NE(files::read_file(home_ / "logs/scheduled-maintenance.log").find("Automatische Wartung übersprungen"),
              std::string::npos);
  }
  // The day counts as checked: the next hour does not try again.
  const testing_child::ChildResult later = maintenance(home_);
  EXPECT_EQ(later.code, 0);
  EXPECT_TRUE(later.has_line("Automatische Wartung: heute bereits geprüft.")) << later.out;
}

TEST_F(ScheduledMaintenanceCommand, ACheckOfAnEarlierDayThatStillRunsIsLeftToItself) {
  // A larger run can go on past midnight; the hourly starts of the new day leave its state alone.
  fs::create_directories(home_ / "data");
  const std::string earlier = "{\"next_rescan\": \"01.01.2020\", \"next_deep\": \"01.01.2020\", "
                              "\"next_links\": \"01.01.2020\", \"last_check_date\": \"2020-01-01\"}";
  files::atomic_write(home_ / "data/scheduled_maintenance_state.json", earlier);
  ProjectWriterLock held(home_, "scheduled-maintenance");
  const testing_child::ChildResult later = maintenance(home_);
  EXPECT_EQ(later.code, 0) << later.out << later.err;
  EXPECT_TRUE(later.has_line("Automatische Wartung: Die Prüfung eines früheren Tages läuft noch; diese Prüfung "
                             "entfällt."))
      << later.out;
  EXPECT_EQ(files::read_file(home_ / "data/scheduled_maintenance_state.json"), earlier);
}

// Set up right after a first load: the first check runs the 8-week rescan only; the larger run
// waits 3 weeks from the first load and the link check 3 months from the last one recorded.
TEST_F(ScheduledMaintenanceCommand, FirstCheckAfterAFirstLoadDoesNotLoadEverythingAgain) {
  first_load(home_, true);
  const Date checked = dates::add_days(today_, -10);
  recorded_run(home_, "check-links", checked);
  const Runs before = scan_runs(home_);
  const testing_child::ChildResult first = maintenance(home_);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const Runs after = scan_runs(home_);
  const std::vector<std::string> added(after.rows.begin() + before.total, after.rows.end());
  EXPECT_EQ(text::join(added, ", "), "prescan ok, managed-rescan ok");
  const nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["next_rescan"], due_in(3));
  EXPECT_EQ(state["next_deep"], due_in(21));
  EXPECT_EQ(state["next_links"], german_date(add_months_clamped(checked, 3)));
  EXPECT_EQ(state["steps"]["deep"]["result"], "");
  EXPECT_EQ(state["steps"]["links"]["result"], "");
}

// A project folder that is not there (deleted, or on a disk that is not mounted, whose mount
// point stays): nothing is made anywhere, the reason goes to standard error, the exit code is 1.
TEST_F(ScheduledMaintenanceCommand, AMissingProjectFolderIsNeverMade) {
  const fs::path mount_point = scratch_.path("platte");
  fs::create_directories(mount_point);
  for (const fs::path& root : {scratch_.path("geloescht") / "Projekt", mount_point / "Projekt"}) {
    const testing_child::ChildResult run = maintenance(root);
    EXPECT_EQ(run.code, 1) << root;
    EXPECT_EQ(run.out, "") << root;
    EXPECT_EQ(run.err, "Quorvia Tiefenscan-Manager: Der Projektordner " + root.string() +
                           " wurde nicht gefunden; die automatische Wartung legt ihn nicht an und schreibt nichts. "
                           "Ist er gelöscht, verschoben oder sein Laufwerk nicht eingehängt?\n")
        << root;
    EXPECT_FALSE(fs::exists(root)) << root;
  }
  EXPECT_TRUE(fs::is_empty(mount_point));
  EXPECT_FALSE(fs::exists(scratch_.path("geloescht")));
  EXPECT_TRUE(portal_->requests().empty());
}

// The project folder, or its data folder, removed while the check's Nachscan waits for the portal
// (its first page held until the folder is gone): the Nachscan fails naming the folder, and the
// check ends there. Before, it wrote its state file through a plain folder creation, which made
// the removed folder anew; its link check then took the new empty folder for a project never
// loaded, made every folder and an empty database there and reported "Linkprüfung erfolgreich
// (keine erfassten Links zu prüfen)". Now nothing stands at the removed place afterwards.
TEST_F(ScheduledMaintenanceCommand, AProjectFolderRemovedDuringItsStepsIsNotMadeAnew) {
  const fs::path reference = scratch_.path("Referenz");
  first_load(reference);
  for (const char* removed_part : {"", "data"}) {
    const fs::path removed = removed_part[0] == '\0' ? home_ : home_ / removed_part;
    SCOPED_TRACE(removed.string());
    fs::remove_all(home_);
    quorvia::testing::copy_project(reference, home_);
    portal_->reset();
    quorvia::testing::FixtureFault held;
    held.hold = true;
    held.times = 1;
    portal_->set_fault("si0040.php", held);  // the Nachscan's pre-scan reads the calendar first
    testing_child::Child child("/usr/bin/env", {"-i", "QUORVIA_BASE_URL=" + portal_->base_url(), "PATH=/usr/bin:/bin",
                                                testing_child::ratssonde_cli(), "scheduled-maintenance",
                                                "--project-root", home_.string()});
    ASSERT_TRUE(portal_->wait_for_request("si0040.php"));
    fs::remove_all(removed);
    portal_->release();
    const testing_child::ChildResult check = child.wait();

    EXPECT_EQ(check.code, 1) << check.out << check.err;
    EXPECT_FALSE(fs::exists(removed)) << check.out << check.err;
    const std::string gone = "Der Ordner " + removed.string() +
                             " wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht neu angelegt.";
    EXPECT_TRUE(check.has_line("Automatische Wartung: Nachscan fehlgeschlagen: " + gone)) << check.out;
    EXPECT_TRUE(text::ends_with(check.err, "Quorvia Tiefenscan-Manager: Automatische Wartung abgebrochen: " + gone +
                                               " Die übrigen Schritte entfallen; dort wird nichts geschrieben, auch "
                                               "nicht der Zustand der automatischen Wartung.\n"))
        << check.err;
    // No step after it: neither the larger run nor the link check.
    for (const char* step : {"größerer Aktualisierungslauf", "Linkprüfung"})
      EXPECT_FALSE(check.has_line("Automatische Wartung: " + std::string(step) + " startet.")) << check.out;
    EXPECT_TRUE(portal_->requests_for("gibt-es-nicht.php").empty());
  }
}

TEST_F(ScheduledMaintenanceCommand, WaitsForTheFirstLoad) {
  fs::create_directories(home_);
  const testing_child::ChildResult waiting = maintenance(home_);
  EXPECT_EQ(waiting.code, 0) << waiting.err;
  const nlohmann::json state = read_state(home_);
  EXPECT_EQ(std::string(state["last_result"]).rfind("Wartet auf den Erstabruf", 0), 0u) << state.dump();
  EXPECT_EQ(state["next_rescan"], due_in(1));  // today is checked
  EXPECT_TRUE(portal_->requests().empty());
}

// A step that fails is recorded with its German reason and stays due, from the next day; the step
// after it still runs, and the next day's check runs the failed one again.
TEST_F(ScheduledMaintenanceCommand, FailedStepIsRecordedAndRetriedTheNextDay) {
  first_load(home_);
  // A file where the larger run writes its completeness report: that step fails after its scan.
  const fs::path blocker = home_ / "reports/completeness";
  fs::create_directories(blocker.parent_path());
  files::atomic_write(blocker, "kein Ordner");
  const testing_child::ChildResult failing = maintenance(home_);
  EXPECT_EQ(failing.code, 1) << failing.out << failing.err;
  nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["steps"]["deep"]["result"], "fehler");
  const std::string detail = state["steps"]["deep"]["detail"];
  EXPECT_NE(detail.find(blocker.string()), std::string::npos) << detail;
  EXPECT_EQ(state["next_deep"], due_in(1));  // not counted as done: tomorrow's check runs it
  for (const char* step : {"rescan", "links"}) EXPECT_EQ(state["steps"][step]["result"], "ok") << step;
  EXPECT_EQ(state["next_rescan"], due_in(3));
  EXPECT_EQ(std::string(state["last_result"]).rfind("Fehlgeschlagen: größerer Aktualisierungslauf (", 0), 0u)
      << state["last_result"];
  EXPECT_EQ(scan_runs(home_).running, 0);
  EXPECT_NE(failing.out.find("Automatische Wartung: größerer Aktualisierungslauf fehlgeschlagen: "), std::string::npos)
      << failing.out;

  fs::remove(blocker);
  const testing_child::ChildResult next_day = maintenance(home_, {"QUORVIA_TEST_NOW=" + at_three(1)});
  EXPECT_EQ(next_day.code, 0) << next_day.out << next_day.err;
  const nlohmann::json retried = read_state(home_);
  EXPECT_EQ(retried["next_deep"], due_in(1 + 21));
  EXPECT_EQ(retried["steps"]["deep"]["result"], "ok");
  EXPECT_EQ(retried["last_result"], "Erfolgreich: größerer Aktualisierungslauf.");
}

// A check whose steps fail (issue 109: the portal in maintenance; here the pre-scan that begins the
// Nachscan and the larger run cannot write its state file, which fails them without the polite
// pauses of a portal's failure) names the next day for each failed step, in its log and in the
// state file the desktop's box shows (before, it named the day of the check, on which it did
// nothing more: "heute bereits geprüft"). Later starts of that day do nothing; the check of the
// named day runs the steps.
TEST_F(ScheduledMaintenanceCommand, AFailedCheckNamesTheDayItTriesAgain) {
  first_load(home_);
  const fs::path blocker = home_ / "data/prescan_state.json";
  fs::remove(blocker);
  fs::create_directories(blocker / "kein Zustand");
  const testing_child::ChildResult failing = maintenance(home_);
  EXPECT_EQ(failing.code, 1) << failing.out << failing.err;
  const nlohmann::json state = read_state(home_);
  for (const char* step : {"rescan", "deep"}) EXPECT_EQ(state["steps"][step]["result"], "fehler") << step;
  EXPECT_EQ(state["steps"]["links"]["result"], "ok");
  EXPECT_EQ(state["next_rescan"], due_in(1));
  EXPECT_EQ(state["next_deep"], due_in(1));
  const std::string next_line = "Nächster Nachscan frühestens " + due_in(1) + ", größerer Lauf " + due_in(1) +
                                ", Linkprüfung " + german_date(add_months_clamped(today_, 3)) + ".";
  EXPECT_TRUE(failing.has_line(next_line)) << failing.out;
  EXPECT_NE(files::read_file(home_ / "logs/scheduled-maintenance.log").find(next_line + "\n"), std::string::npos);

  portal_->clear_log();
  const testing_child::ChildResult later = maintenance(home_);
  EXPECT_EQ(later.code, 0) << later.out << later.err;
  EXPECT_TRUE(later.has_line("Automatische Wartung: heute bereits geprüft.")) << later.out;
  EXPECT_TRUE(portal_->requests().empty());

  fs::remove_all(blocker);
  const testing_child::ChildResult named_day = maintenance(home_, {"QUORVIA_TEST_NOW=" + at_three(1)});
  EXPECT_EQ(named_day.code, 0) << named_day.out << named_day.err;
  EXPECT_TRUE(named_day.has_line("Fällig: Nachscan, größerer Aktualisierungslauf.")) << named_day.out;
  EXPECT_FALSE(portal_->requests().empty());
  const nlohmann::json done = read_state(home_);
  EXPECT_EQ(done["next_rescan"], due_in(1 + 3));
  EXPECT_EQ(done["next_deep"], due_in(1 + 21));
  EXPECT_EQ(done["last_result"], "Erfolgreich: Nachscan, größerer Aktualisierungslauf.");
}

// A session whose page fails on a third day (a session deleted after it was stored): the check's
// pre-scan tries it, and from then on the automatic passes let it rest for four weeks (the larger
// run's pre-scan does not ask it again). The check's result names it and says so: a pass the
// user starts tries it at once, the automatic passes from that day (before, it said the next
// pre-scan or rescan would try it).
TEST_F(ScheduledMaintenanceCommand, ASessionThatNowRestsIsNamedWithTheDayItIsTriedAgain) {
  first_load(home_);
  const std::string page = "si0057.php?__ksinr=1002";
  quorvia::testing::FixtureFault gone;
  gone.status = 404;
  portal_->set_fault(page, gone);
  {
    // Its page failed on two days before, the last one yesterday.
    portal::Connection con(home_ / "data/quorvia.sqlite", 5.0);
    portal::record_unread_session(con, 1002, portal_->url(page), "HTTP-Fehler 404", 0);
    con.execute("UPDATE unread_sessions SET failed_days = 2, last_failed_at = ?",
                {dates::iso_date_text(dates::add_days(today_, -1)) + "T12:00:00+01:00"});
    con.commit();
  }
  portal_->clear_log();
  const testing_child::ChildResult check = maintenance(home_);
  ASSERT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_EQ(portal_->requests_for(page).size(), 1u);
  const nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["steps"]["rescan"]["result"], "unvollständig");
  EXPECT_EQ(state["last_result"],
            "Beendet: Nachscan, größerer Aktualisierungslauf, Linkprüfung; 1 Sitzung nicht lesbar: Sitzung 1002; ein "
            "Vorscan oder Nachscan, den Sie starten, versucht sie erneut, ein automatischer Lauf erst ab " +
                due_in(28) + ".");
}

// A stop request (the system shutting down) in the middle of the larger run ends the check as
// the flows end: the run closed "stopped", the step recorded as stopped and still due.
TEST_F(ScheduledMaintenanceCommand, StopRequestEndsTheCheckAndKeepsTheStepDue) {
  first_load(home_);
  testing_child::Child child("/usr/bin/env",
                             {"-i", "QUORVIA_BASE_URL=" + portal_->base_url(), "PATH=/usr/bin:/bin",
                              testing_child::ratssonde_cli(), "scheduled-maintenance", "--project-root", home_.string()});
  ASSERT_TRUE(child.read_until([](const std::string& out) {
    return out.find("Nachscan bekannte Sitzungen: 1/" + std::to_string(SESSIONS)) != std::string::npos;
  }));
  kill(child.pid(), SIGTERM);
  const testing_child::ChildResult stopped = child.wait();
  EXPECT_EQ(stopped.code, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("Abgebrochen (Beenden angefordert)."), std::string::npos) << stopped.err;
  const nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["steps"]["rescan"]["result"], "ok");
  EXPECT_EQ(state["steps"]["deep"]["result"], "gestoppt");
  EXPECT_EQ(state["next_deep"], due_in(1));
  EXPECT_EQ(state["steps"]["links"]["result"], "");  // not reached
  EXPECT_EQ(std::string(state["last_result"]).rfind("Gestoppt während größerer Aktualisierungslauf", 0), 0u)
      << state["last_result"];
  const Runs runs = scan_runs(home_);
  EXPECT_EQ(runs.running, 0);
  EXPECT_EQ(runs.rows.back(), "managed-rescan stopped") << text::join(runs.rows, ", ");
}

// Killed in the middle of the larger run (at its second stored session): the Nachscan before
// it is recorded as done; the next day's check (the day the state names) closes the killed run
// as "stopped", runs what is still due and leaves the project as one uninterrupted check does,
// and the state with the dates of the steps as they ran.
TEST_F(ScheduledMaintenanceCommand, KilledCheckEndsAsAnUninterruptedOneTheNextDay) {
  first_load(home_);
  // Files stored this time, so that the kill falls between rows and files too, and their texts
  // are normalised with the dictionary found without HOME.
  portal::save_policy(home_, portal::MODE_COMPLETE, {});
  const fs::path reference = scratch_.path("Referenz Ü");
  quorvia::testing::copy_project(home_, reference);
  ASSERT_EQ(maintenance(reference).code, 0);

  const testing_child::ChildResult killed = maintenance(home_, {"QUORVIA_TEST_KILL_AT=session-commit@2"});
  ASSERT_EQ(killed.code, -SIGKILL) << killed.out << killed.err;
  nlohmann::json state = read_state(home_);
  EXPECT_EQ(state["steps"]["rescan"]["result"], "ok");
  EXPECT_EQ(state["steps"]["deep"]["result"], "");
  EXPECT_EQ(state["next_deep"], due_in(1));
  EXPECT_EQ(scan_runs(home_).running, 1);

  // The next day.
  const testing_child::ChildResult next_day = maintenance(home_, {"QUORVIA_TEST_NOW=" + at_three(1)});
  ASSERT_EQ(next_day.code, 0) << next_day.out << next_day.err;

  const Runs runs = scan_runs(home_);
  EXPECT_EQ(runs.running, 0);
  EXPECT_EQ(std::count(runs.rows.begin(), runs.rows.end(), "managed-rescan stopped"), 1) << text::join(runs.rows, ", ");
  // The dates as the uninterrupted check's, but for the steps run a day later.
  const nlohmann::json done = read_state(home_);
  const nlohmann::json whole = read_state(reference);
  EXPECT_EQ(done["next_rescan"], whole["next_rescan"]);
  EXPECT_EQ(done["next_deep"], due_in(1 + 21));
  EXPECT_EQ(done["next_links"], german_date(add_months_clamped(dates::add_days(today_, 1), 3)));
  EXPECT_EQ(done["last_check_date"], dates::iso_date_text(dates::add_days(today_, 1)));
  for (const char* step : {"rescan", "deep", "links"}) EXPECT_EQ(done["steps"][step]["result"], "ok") << step;
  portal::Connection con(home_ / "data/quorvia.sqlite", 5.0);
  EXPECT_GT(con.scalar_int("SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''").value_or(0), 0);
  EXPECT_GT(con.scalar_int("SELECT COUNT(*) FROM document_text_normalizations WHERE dictionary_version LIKE "
                           "'%de_DE_frami%'")
                .value_or(0),
            0);
  con.close();
  EXPECT_EQ(quorvia::testing::joined(quorvia::testing::project_state(home_)),
            quorvia::testing::joined(quorvia::testing::project_state(reference)));
}

}  // namespace
}  // namespace quorvia::scan
