// The flows as the desktop starts them: ratssonde-cli against the fixture portal. A
// first load end to end, a rescan killed with SIGKILL while it reads the calendar,
// followed by the next rescans, a rescan beside a live scrape, and a deep scan ended by
// SIGTERM and by SIGKILL, followed by maintenance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "portal/common/files.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "scan_manager/deep_scan_lines.h"
#include "scan_manager/scheduled_maintenance.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/foreign_files.h"
#include "support/project_state.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildResult;
using testing::run_ratssonde;

class FlowsCli : public ::testing::Test {
 protected:
  test_support::TempProject project;
  std::string root() const { return project.root().string(); }
  std::vector<std::string> runs() {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT mode, status, note FROM scrape_runs ORDER BY id"))
      rows.push_back(row.str("mode") + "|" + row.str("status") + "|" + row.str("note"));
    return rows;
  }
  // A list of the session pages `first` to `last` of `portal`, written as seeds.csv.
  fs::path seed_list(const quorvia::testing::FixturePortal& portal, int first, int last) {
    const fs::path seeds = project.path("seeds.csv");
    std::ofstream list(seeds);
    list << "url\n";
    for (int id = first; id <= last; ++id) list << portal.url("si0057.php?__ksinr=" + std::to_string(id)) << "\n";
    return seeds;
  }
};

TEST_F(FlowsCli, FirstLoadRunsTheSeedScanWithItsArguments) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  const fs::path seeds = project.path("seeds.csv");
  std::ofstream(seeds) << "url\n" << portal.url("si0057.php?__ksinr=812") << "\n";
  ChildResult r = run_ratssonde({"bootstrap", "--project-root", root(), "--seed-file", seeds.string(),
                                 "--limit-sessions", "1", "--download-mandant", "Amt Ostrel", "--download-mandant",
                                 "Kelsand", "--delay", "0", "--status-every", "0"},
                                {{"QUORVIA_BASE_URL", portal.base_url()}});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line(">>> quorvia seed-scan --polite-delay 0.0 --progress-every 25 --seed-file " +
                         seeds.string() + " --limit-sessions 1 --download-mandant Amt Ostrel --download-mandant Kelsand"))
      << r.out;
  EXPECT_TRUE(r.has_line("Quorvia Tiefenscan-Manager: Erstabruf startet in " + root()));
  EXPECT_TRUE(r.has_line("Erstabruf abgeschlossen. Für Namen/Gremien und Linkraum kann anschließend bewusst ein "
                         "Tiefenscan gestartet werden."));
  EXPECT_TRUE(r.has_line("Seed-Sitzung: 1/1 session_id=812"));
  EXPECT_EQ(runs(), (std::vector<std::string>{runs().front()}));
  EXPECT_TRUE(text::starts_with(runs().front(), "seed-scan|ok|"));
}

// No session list ships: without one the first load says so in one line and reads the sessions
// from the portal's calendar, skipping the ones already stored when it is started again; its run
// is the first load's (the seed scan's mode, note and lines). An explicit list still wins.
TEST_F(FlowsCli, FirstLoadWithoutAListReadsTheCalendar) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 30;
  quorvia::testing::FixturePortal portal(options);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  const std::vector<std::string> first = {"bootstrap", "--project-root", root(), "--years", "2024", "--delay", "0",
                                          "--status-every", "0", "--quiet", "--no-download-docs"};
  ChildResult r = run_ratssonde(first, env);
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Keine Seed-URL-Liste gefunden (gesucht: " + project.path("bootstrap").string() +
                         "/bootstrap_session_urls.csv, " + project.path("release").string() +
                         "/bootstrap_session_urls.csv und " + root() +
                         "/bootstrap_session_urls.csv); es wird keine Liste mitgeliefert. Die Sitzungen werden aus "
                         "dem Sitzungskalender des Portals gelesen (Jahre 2024)."))
      << r.out;
  EXPECT_TRUE(r.has_line(">>> quorvia seed-scan --polite-delay 0.0 --progress-every 25 --calendar-years 2024 "
                         "--calendar-months all --quiet --no-download-docs"))
      << r.out;
  // The calendar pass reports its months from its first page on; the sessions follow.
  EXPECT_TRUE(r.has_line("Fortschritt: 0/12 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar | "
                         "Kalender: 2024-01 bis 2024-12"))
      << r.out;
  EXPECT_TRUE(r.has_line("30 Sitzungen im Kalender gefunden, 0 bereits vorhandene Sitzungen übersprungen, 30 "
                         "Sitzungen offen."))
      << r.out;
  EXPECT_LT(r.out.find("| Kalender: 2024-12\n"), r.out.find("Seed-Sitzung: 1/30 session_id=")) << r.out;
  EXPECT_TRUE(r.has_line("Erstabruf abgeschlossen. Für Namen/Gremien und Linkraum kann anschließend bewusst ein "
                         "Tiefenscan gestartet werden."));
  EXPECT_EQ(r.err, "");
  {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0), 30);
  }
  EXPECT_EQ(runs(), (std::vector<std::string>{"seed-scan|ok|30 Seed-Sitzungen verarbeitet; 0 übersprungen"}));

  // Started again it continues: nothing is left to load.
  ChildResult again = run_ratssonde(first, env);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.has_line("30 Sitzungen im Kalender gefunden, 30 bereits vorhandene Sitzungen übersprungen, 0 "
                             "Sitzungen offen."))
      << again.out;
  EXPECT_EQ(runs().back(), "seed-scan|ok|0 Seed-Sitzungen verarbeitet; 30 übersprungen");

  // A list of the user's own is read instead of the calendar.
  const fs::path seeds = project.path("seeds.csv");
  std::ofstream(seeds) << "url\n" << portal.url("si0057.php?__ksinr=1003") << "\n";
  ChildResult listed = run_ratssonde({"bootstrap", "--project-root", root(), "--seed-file", seeds.string(), "--delay",
                                      "0", "--status-every", "0", "--refresh-existing"},
                                     env);
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.find("Keine Seed-URL-Liste gefunden"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.has_line("Seed-Sitzung: 1/1 session_id=1003")) << listed.out;
}

// Portals keep single pages that fail for good. A first load from the command line against a
// portal of 12 sessions, three of whose pages fail (404, 500, an error page in place of the
// session): it stores the other nine, names the three with their reasons, ends ok and counts as
// the project's first load, so the scheduled check runs its rescan, whose pre-scan stores the
// three once their pages answer (issue 100: it ended at the first of them, every time, and the
// scheduled check waited for a first load for good).
TEST_F(FlowsCli, BrokenSessionPagesHoldUpNeitherTheFirstLoadNorTheUpdates) {
  const auto portal = quorvia::testing::generated_portal_for_programs(project.path("portal").string(), 12);
  quorvia::testing::FixtureFault error_page;
  error_page.body = "html_error";
  portal->set_fault("si0057.php?__ksinr=1002", quorvia::testing::FixtureFault{404});
  portal->set_fault("si0057.php?__ksinr=1005", quorvia::testing::FixtureFault{500});
  portal->set_fault("si0057.php?__ksinr=1008", error_page);
  ChildResult first = run_ratssonde({"bootstrap", "--project-root", root(), "--years", "2024", "--delay", "0",
                                     "--status-every", "0", "--quiet", "--no-download-docs"});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  const std::string not_found = "HTTP-Fehler 404 bei " + portal->url("si0057.php?__ksinr=1002");
  const std::string server_error = "HTTP-Fehler 500 bei " + portal->url("si0057.php?__ksinr=1005");
  const std::string no_session = "Unerwartete Antwort bei " + portal->url("si0057.php?__ksinr=1008") +
                                 ": Sitzungsseite ohne Faktentabelle und ohne Tagesordnung (Wartungs- oder Fehlerseite?)";
  for (const std::string& line :
       {"Sitzung 1002 nicht lesbar, übersprungen: " + not_found, "Sitzung 1005 nicht lesbar, übersprungen: " + server_error,
        "Sitzung 1008 nicht lesbar, übersprungen: " + no_session,
        std::string("3 Sitzungen nicht lesbar; der nächste Vorscan oder Nachscan versucht sie erneut:"),
        "  Sitzung 1002: " + not_found, "  Sitzung 1005: " + server_error, "  Sitzung 1008: " + no_session,
        std::string("Erstabruf abgeschlossen; 3 Sitzungen nicht lesbar (oben genannt), der nächste Vorscan oder "
                    "Nachscan versucht sie erneut. Für Namen/Gremien und Linkraum kann anschließend bewusst ein "
                    "Tiefenscan gestartet werden.")})
    EXPECT_TRUE(first.has_line(line)) << line << "\n" << first.out;
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], "seed-scan|ok|9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 3 Sitzungen "
                       "nicht lesbar: Sitzung 1002 (" + not_found + "), Sitzung 1005 (" + server_error +
                       "), Sitzung 1008 (" + no_session + ")");
  {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 9);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 3);
  }

  // The pages answer again. The scheduled check does not wait for a first load: its rescan's
  // pre-scan stores the three, and nothing is left unread.
  portal->reset();
  ChildResult check = run_ratssonde({"scheduled-maintenance", "--project-root", root()});
  ASSERT_EQ(check.code, 0) << check.err << check.out;
  EXPECT_EQ(check.out.find("Wartet auf den Erstabruf"), std::string::npos) << check.out;
  EXPECT_TRUE(check.has_line("Zuletzt und je einmal erneut versucht: 3 Sitzungen, deren Seiten bisher nicht lesbar "
                             "waren."))
      << check.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 12);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE status <> 'ok'"), 0);
}

// The portal stops while the first load reads a session (a topic page of session 1002 waits for
// its answer): the first load ends with exit code 1 and the German sentence after that one page's
// three attempts, instead of giving each further page of the session its own; the session is not
// stored half read, its staged files are gone, and nothing is recorded as unread. A first load
// killed (SIGKILL) in the pause between those attempts, with files of the session staged, leaves
// nothing either. Back at the same address, the next first load of each ends as an uninterrupted
// one: the session whole, with its topic pages, files and attendance (issue 103).
TEST_F(FlowsCli, APortalStoppedMidSessionEndsTheFirstLoadAndLeavesNothingHalfRead) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 4;
  quorvia::testing::FixturePortal portal(options);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  const fs::path seeds = seed_list(portal, 1000, 1003);
  const auto first_load = [&](const fs::path& home) {
    return std::vector<std::string>{"bootstrap", "--project-root", home.string(), "--seed-file", seeds.string(),
                                    "--delay", "0", "--status-every", "0", "--quiet"};
  };
  const fs::path reference = project.path("referenz");
  ASSERT_EQ(run_ratssonde(first_load(reference), env).code, 0);
  const std::vector<std::string> whole = quorvia::testing::project_state(reference);

  const std::string waiting = "to0050.php?__ktonr=50021";
  portal.reset();
  portal.set_fault(waiting, {.times = 2, .delay_ms = 60000});
  const fs::path ended = project.path("beendet");
  const fs::path killed = project.path("abgeschossen");
  Child ending(testing::ratssonde_cli(), first_load(ended), env);
  Child dying(testing::ratssonde_cli(), first_load(killed), env);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (portal.requests_for(waiting).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(portal.requests_for(waiting).size(), 2u);
  portal.stop();

  ASSERT_TRUE(dying.read_until(
      [](const std::string& out) { return out.find("Versuch 1 von 3 fehlgeschlagen: ") != std::string::npos; }));
  ASSERT_FALSE(fs::is_empty(killed / "data/documents/.staging"));
  dying.kill_group();
  EXPECT_EQ(dying.wait().code, -SIGKILL);

  const ChildResult r = ending.wait(std::chrono::seconds(180));
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  const std::string sentence = "Das Portal antwortet nicht: Verbindungsfehler bei " + portal.url(waiting);
  EXPECT_NE(r.err.find(sentence), std::string::npos) << r.err;
  // One page had its three attempts; no page after it was asked for.
  std::vector<std::string> retries;
  for (const auto& line : r.lines())
    if (text::starts_with(line, "Versuch ")) retries.push_back(line);
  ASSERT_EQ(retries.size(), 2u) << r.out;
  for (const auto& line : retries) EXPECT_NE(line.find(portal.url(waiting)), std::string::npos) << line;
  {
    portal::Connection con(ended / "data/quorvia.sqlite", 5.0);
    const auto run = con.query_one("SELECT status, note FROM scrape_runs ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->str("status"), "error");
    EXPECT_TRUE(text::starts_with(run->str("note"), sentence)) << run->str("note");
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1002"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 2);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 0);
  }
  EXPECT_TRUE(fs::is_empty(ended / "data/documents/.staging"));

  portal.restart();
  for (const fs::path& home : {ended, killed}) {
    SCOPED_TRACE(home.filename().string());
    const ChildResult again = run_ratssonde(first_load(home), env);
    EXPECT_EQ(again.code, 0) << again.err << again.out;
    EXPECT_EQ(quorvia::testing::joined(quorvia::testing::project_state(home)), quorvia::testing::joined(whole));
  }
}

// A session deleted after the calendar listed it: the first load names it; the daily pre-scan
// (--automatic) asks its page once, without the retry pauses of a fresh failure, and once its
// calendar month no longer lists it, not at all; a rescan the user starts asks it once (issue 103).
// The closing lines say when it is tried again: by the next pass while every pass tries it; once
// it rests, by a pass the user starts, and by the automatic passes only from the day its rest
// ends.
TEST_F(FlowsCli, ASessionDeletedFromItsCalendarCostsTheDailyPrescanLittle) {
  const int next_year = static_cast<int>(*text::parse_int(portal::today().substr(0, 4))) + 1;
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 4;  // 1000 to 1003, in January of next year
  options.start_year = next_year;
  quorvia::testing::FixturePortal portal(options);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  const std::string deleted = "si0057.php?__ksinr=1001";
  quorvia::testing::FixtureFault not_found;
  not_found.status = 404;
  portal.set_fault(deleted, not_found);
  const std::vector<std::string> quiet = {"--project-root", root(), "--delay", "0", "--quiet", "--no-download-docs"};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), quiet.begin(), quiet.end());
    portal.clear_log();
    return run_ratssonde(args, env);
  };
  const std::string reason = "HTTP-Fehler 404 bei " + portal.url(deleted);
  const ChildResult first = run({"bootstrap", "--years", std::to_string(next_year), "--status-every", "0"});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  EXPECT_TRUE(first.has_line("Sitzung 1001 nicht lesbar, übersprungen: " + reason)) << first.out;

  const ChildResult daily = run({"prescan", "--automatic"});
  ASSERT_EQ(daily.code, 0) << daily.err << daily.out;
  EXPECT_EQ(portal.requests_for(deleted).size(), 1u);
  EXPECT_EQ(daily.out.find("Versuch 1 von"), std::string::npos) << daily.out;
  EXPECT_TRUE(daily.has_line("Sitzung 1001 nicht lesbar, übersprungen: " + reason)) << daily.out;
  EXPECT_TRUE(daily.has_line("1 Sitzung nicht lesbar; der nächste Vorscan oder Nachscan versucht sie erneut:"))
      << daily.out;

  portal.remove_session(1001);
  const ChildResult later = run({"prescan", "--automatic"});
  ASSERT_EQ(later.code, 0) << later.err << later.out;
  EXPECT_TRUE(portal.requests_for(deleted).empty());
  EXPECT_EQ(later.out.find("Sitzung 1001 nicht lesbar"), std::string::npos) << later.out;
  EXPECT_TRUE(text::ends_with(runs().back(), "; 1 bisher nicht lesbare Sitzung zurückgestellt")) << runs().back();

  const ChildResult rescan = run({"rescan", "--status-every", "0"});
  ASSERT_EQ(rescan.code, 0) << rescan.err << rescan.out;
  EXPECT_EQ(portal.requests_for(deleted).size(), 1u);
  const std::string rest_ends = german_date(dates::add_days(*dates::read_iso_date(portal::today()), 28));
  EXPECT_TRUE(rescan.has_line("1 Sitzung nicht lesbar; ein Vorscan oder Nachscan, den Sie starten, versucht sie "
                              "erneut, ein automatischer Lauf erst ab " +
                              rest_ends + ":"))
      << rescan.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  const auto row = con.query_one("SELECT attempts, calendar_month, left_calendar_at FROM unread_sessions");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->int_at(0), 3);
  EXPECT_EQ(row->str_at(1), std::to_string(next_year) + "-01");
  EXPECT_NE(row->str_at(2), "");
}

// The day a closing line names for a session that rests is the day the automatic passes try it
// (issue 109). Its page failed to the daily pre-scans of two days and fails to the one late in the
// evening of 20.12.2026, its third day: the closing line names 17.01.2027. The daily pre-scan of
// 16.01.2027 leaves it for later without a request; the one of 17.01.2027 at noon asks its page
// (before, the rest was counted to the minute: it waited for 23:47 and left the session to the
// next day), and with the page back stores it, so that none rests. The programs run in a zone with
// summer time, on the days QUORVIA_TEST_NOW names.
TEST_F(FlowsCli, TheAutomaticPrescanTriesARestingSessionOnTheDayTheLinesName) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 4;  // 1000 to 1003, in January 2027
  options.start_year = 2027;
  quorvia::testing::FixturePortal portal(options);
  const std::string page = "si0057.php?__ksinr=1001";
  quorvia::testing::FixtureFault not_found;
  not_found.status = 404;
  portal.set_fault(page, not_found);
  {
    portal::Connection con = project.connect();
    con.execute("INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at, attempts, "
                "failed_days) VALUES (1001, ?, 'HTTP-Fehler 404', '2026-12-18T10:00:00+01:00', "
                "'2026-12-19T10:00:00+01:00', 2, 2)",
                {portal.url(page)});
    con.commit();
  }
  const auto daily_prescan = [&](const std::string& now) {
    portal.clear_log();
    return run_ratssonde({"prescan", "--automatic", "--project-root", root(), "--delay", "0", "--quiet",
                          "--no-download-docs"},
                         {{"QUORVIA_BASE_URL", portal.base_url()}, {"TZ", "Europe/Berlin"}, {"QUORVIA_TEST_NOW", now}});
  };
  const ChildResult third_day = daily_prescan("2026-12-20T23:47:00+01:00");
  ASSERT_EQ(third_day.code, 0) << third_day.err << third_day.out;
  EXPECT_EQ(portal.requests_for(page).size(), 1u);
  EXPECT_TRUE(third_day.has_line("1 Sitzung nicht lesbar; ein Vorscan oder Nachscan, den Sie starten, versucht sie "
                                 "erneut, ein automatischer Lauf erst ab 17.01.2027:"))
      << third_day.out;

  const ChildResult day_before = daily_prescan("2027-01-16T23:30:00+01:00");
  ASSERT_EQ(day_before.code, 0) << day_before.err << day_before.out;
  EXPECT_TRUE(portal.requests_for(page).empty());
  EXPECT_NE(day_before.out.find(", bisher nicht lesbare: erneut versucht=0, gelesen=0, zurückgestellt=1.\n"),
            std::string::npos)
      << day_before.out;

  portal.reset();
  const ChildResult named_day = daily_prescan("2027-01-17T12:00:00+01:00");
  ASSERT_EQ(named_day.code, 0) << named_day.err << named_day.out;
  EXPECT_EQ(portal.requests_for(page).size(), 1u);
  EXPECT_NE(named_day.out.find(", bisher nicht lesbare: erneut versucht=1, gelesen=1, zurückgestellt=0.\n"),
            std::string::npos)
      << named_day.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1001"), 1);
}

// Sessions planned for the same weeks are often cancelled together. A fresh first load from the
// calendar whose first three listed session pages answer 404 while the calendar and the other
// pages answer: no session page answered before, so the probe asks sessions listed later in the
// same list (the last one answers), and the failures are the pages'. The first load skips the
// three, stores the others and ends ok (issue 103: it ended with exit code 1 and every
// continuation stopped at the same place; issue 110: the calendar, which vouches for the calendar
// only, was asked in their place).
TEST_F(FlowsCli, AFirstLoadWhoseFirstSessionPagesFailGoesOnWhileLaterOnesAnswer) {
  const auto portal = quorvia::testing::generated_portal_for_programs(project.path("portal").string(), 6);
  quorvia::testing::FixtureFault not_found;
  not_found.status = 404;
  for (int id : {1000, 1001, 1002}) portal->set_fault("si0057.php?__ksinr=" + std::to_string(id), not_found);
  Child first(testing::ratssonde_cli(),
              {"bootstrap", "--project-root", root(), "--years", "2024", "--delay", "0", "--status-every", "0",
               "--quiet", "--no-download-docs"},
              {});
  const ChildResult r = first.wait(std::chrono::seconds(240));
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  for (int id : {1000, 1001, 1002})
    EXPECT_TRUE(r.has_line("Sitzung " + std::to_string(id) + " nicht lesbar, übersprungen: HTTP-Fehler 404 bei " +
                           portal->url("si0057.php?__ksinr=" + std::to_string(id))))
        << r.out;
  EXPECT_TRUE(r.has_line("Gegenprobe bei " + portal->url("si0057.php?__ksinr=1005") + ": das Portal antwortet."))
      << r.out;
  EXPECT_EQ(r.out.find("Gegenprobe bei " + portal->url("si0040.php")), std::string::npos) << r.out;
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_TRUE(text::starts_with(runs()[0], "seed-scan|ok|3 von 6 Seed-Sitzungen gelesen; 0 bereits vorhandene "
                                           "übersprungen; 3 Sitzungen nicht lesbar: Sitzung 1000 ("))
      << runs()[0];
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_text("SELECT group_concat(id, ',') FROM (SELECT id FROM sessions ORDER BY id)"),
            "1003,1004,1005");
  EXPECT_EQ(con.scalar_text("SELECT group_concat(session_id, ',') FROM (SELECT session_id FROM unread_sessions "
                            "ORDER BY session_id)"),
            "1000,1001,1002");
}

// A first load of 12 listed sessions whose pages at both ends of the list answer 404 while those
// in between answer, as sessions of a past and of a coming series cancelled together: started
// twice in a row, it stores the pages that answer, names the others as unread and ends with exit
// code 0 both times. The probe after the second run of broken pages asks the session page that
// answered to the first probe (before, it asked only the last listed and one from the middle, both
// broken, and the first load ended with exit code 1 and nothing stored, every time; with only the
// pages 8 and 9 answering too). The retry pauses are shortened a hundredfold.
TEST_F(FlowsCli, AFirstLoadGoesOnPastBrokenPagesAtBothEndsOfItsList) {
  struct Case {
    const char* name;
    int first_answering;  // pages first..last answer, the others 404
    int last_answering;
  };
  for (const Case& c : {Case{"pages 7 to 9 answer", 1006, 1008}, Case{"pages 8 and 9 answer", 1007, 1008}}) {
    SCOPED_TRACE(c.name);
    const test_support::TempProject here;
    const auto portal = quorvia::testing::generated_portal_for_programs(here.path("portal").string(), 12);
    quorvia::testing::FixtureFault not_found;
    not_found.status = 404;
    std::vector<int> broken;
    for (int id = 1000; id <= 1011; ++id) {
      if (id >= c.first_answering && id <= c.last_answering) continue;
      broken.push_back(id);
      portal->set_fault("si0057.php?__ksinr=" + std::to_string(id), not_found);
    }
    const fs::path seeds = seed_list(*portal, 1000, 1011);
    const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal->base_url()}, {"QUORVIA_TEST_PAUSE_FACTOR", "0.01"}};
    const std::vector<std::string> load = {"bootstrap", "--project-root", here.root().string(), "--seed-file",
                                           seeds.string(), "--delay", "0", "--status-every", "0", "--quiet",
                                           "--no-download-docs"};
    const std::string unread = std::to_string(broken.size()) + " Sitzungen nicht lesbar";
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const ChildResult r = run_ratssonde(load, env);
      ASSERT_EQ(r.code, 0) << r.err << r.out;
      for (int id : broken)
        EXPECT_TRUE(r.has_line("Sitzung " + std::to_string(id) + " nicht lesbar, übersprungen: HTTP-Fehler 404 bei " +
                               portal->url("si0057.php?__ksinr=" + std::to_string(id))))
            << id << "\n" << r.out;
      EXPECT_TRUE(r.has_line("Erstabruf abgeschlossen; " + unread + " (oben genannt), der nächste Vorscan oder "
                             "Nachscan versucht sie erneut. Für Namen/Gremien und Linkraum kann anschließend bewusst "
                             "ein Tiefenscan gestartet werden."))
          << r.out;
      if (run == 1) {
        EXPECT_TRUE(r.has_line("Gegenprobe bei " + portal->url("si0057.php?__ksinr=1007") + ": das Portal antwortet."))
            << r.out;
      } else {
        EXPECT_TRUE(r.has_line("Zuletzt und je einmal erneut versucht: " + std::to_string(broken.size()) +
                               " Sitzungen, deren Seiten bisher nicht lesbar waren."))
            << r.out;
      }
    }
    portal::Connection con(here.path("data/quorvia.sqlite"), 5.0);
    std::string stored;
    for (int id = c.first_answering; id <= c.last_answering; ++id) stored += (stored.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(con.scalar_text("SELECT group_concat(id, ',') FROM (SELECT id FROM sessions ORDER BY id)"), stored);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), static_cast<std::int64_t>(broken.size()));
    EXPECT_EQ(con.scalar_text("SELECT group_concat(status, ',') FROM (SELECT status FROM scrape_runs ORDER BY id)"),
              "ok,ok");
  }
}

// A portal in maintenance answers every page with status 200 and a maintenance page. The public
// crawl takes no such page for a page of the portal: the first three fail, the stored pages that
// answered before answer the same, and the crawl ends "error" with the portal's sentence, exit code
// 1, overwriting no stored page and marking nothing deleted (before, it ended "ok", stored the
// maintenance text in place of the start pages and marked the rest deleted).
TEST_F(FlowsCli, APublicCrawlDuringMaintenanceChangesNothingStored) {
  const auto portal = quorvia::testing::generated_portal_for_programs(project.path("portal").string(), 3);
  const std::vector<std::string> crawl = {"crawl-public", "--polite-delay", "0", "--quiet"};
  const auto healthy = quorvia::testing::run_quorvia_program(crawl, project.root(), portal->base_url());
  ASSERT_EQ(healthy.code, 0) << healthy.err << healthy.out;
  const auto stored = [&] { return quorvia::testing::public_crawl_state(project.root()); };
  const std::vector<std::string> before = stored();
  ASSERT_GT(before.size(), 10u);

  quorvia::testing::FixtureFault maintenance;
  maintenance.body = "maintenance";
  portal->set_fault("*", maintenance);
  quorvia::testing::QuorviaProcess during(crawl, project.root(), portal->base_url());
  EXPECT_EQ(during.wait(std::chrono::seconds(240)), 1) << during.err() << during.out();
  const std::string sentence = "Das Portal liefert keine Seite mehr: 3 Seiten nacheinander nicht lesbar, auch ";
  EXPECT_EQ(during.err().rfind(sentence, 0), 0u) << during.err();
  EXPECT_NE(during.err().find("keine Seite des Portals (Wartungs- oder Fehlerseite?)"), std::string::npos)
      << during.err();
  EXPECT_TRUE(text::starts_with(runs().back(), "crawl-public|error|" + sentence)) << runs().back();
  EXPECT_EQ(stored(), before);
}

// The portal goes into maintenance, or answers 500 to every request, right after it answered the
// first session page of a rescan of all sessions: the topic pages of that session fail, the probe
// asks the session page itself and then stored ones, none answers, and the run ends with exit
// code 1. Nothing of the session is kept half read: its stored topic texts, its raw text and every
// other row stay as they were, and nothing is recorded as unread (issue 110: the session was
// committed with "Abruffehler TOP …" in place of its topic texts).
TEST_F(FlowsCli, APortalThatBeginsToFailDuringASessionChangesNothingOfIt) {
  const auto portal = quorvia::testing::generated_portal_for_programs(project.path("portal").string(), 4);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal->base_url()}};
  const fs::path seeds = seed_list(*portal, 1000, 1003);
  ASSERT_EQ(run_ratssonde({"bootstrap", "--project-root", root(), "--seed-file", seeds.string(), "--delay", "0",
                           "--status-every", "0", "--quiet"},
                          env)
                .code,
            0);
  const std::vector<std::string> loaded = quorvia::testing::project_state(project.root());
  {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    ASSERT_GT(con.scalar_int("SELECT COUNT(*) FROM agenda_items WHERE COALESCE(detail_text, '') <> ''"), 0);
  }

  quorvia::testing::FixtureFault maintenance;
  maintenance.body = "maintenance";
  quorvia::testing::FixtureFault server_error;
  server_error.status = 500;
  for (quorvia::testing::FixtureFault fault : {maintenance, server_error}) {
    SCOPED_TRACE(fault.body.empty() ? "500" : fault.body);
    portal->reset();
    fault.after = "si0057.php";
    portal->set_fault("*", fault);
    const ChildResult r = run_ratssonde({"rescan", "--project-root", root(), "--scope", "all", "--delay", "0",
                                         "--status-every", "0", "--quiet"},
                                        env);
    EXPECT_EQ(r.code, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("Das Portal antwortet nicht: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("nicht lesbar, übersprungen"), std::string::npos) << r.out;
    EXPECT_EQ(quorvia::testing::joined(quorvia::testing::project_state(project.root())),
              quorvia::testing::joined(loaded));
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM agenda_items WHERE detail_text LIKE 'Abruffehler%'"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE raw_text LIKE '%Abruffehler%'"), 0);
  }
}

// On a healthy portal, a topic page that answers a maintenance page keeps the text read before: a
// first load's refresh ends "ok" and stores the sessions anew, with the topic's stored text, in its
// agenda item and in the session's searched text, as it was (issue 110: it became "Abruffehler
// TOP …").
TEST_F(FlowsCli, TopicPagesThatFailOnAHealthyPortalKeepTheirStoredTexts) {
  const auto portal = quorvia::testing::generated_portal_for_programs(project.path("portal").string(), 3);
  const std::vector<std::string> seed_scan = {"seed-scan", "--calendar-years", "2024", "--calendar-months", "1",
                                              "--polite-delay", "0", "--quiet", "--no-download-docs"};
  ASSERT_EQ(quorvia::testing::run_quorvia_program(seed_scan, project.root(), portal->base_url()).code, 0);
  const auto topics = [&] {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT session_id, source_url, detail_text FROM agenda_items "
                                     "WHERE source_url IS NOT NULL ORDER BY 1, 2"))
      rows.push_back(row.str_at(0) + "|" + row.str_at(1) + "|" + row.str_at(2));
    for (const auto& row : con.query("SELECT id, raw_text FROM sessions ORDER BY id"))
      rows.push_back(row.str_at(0) + "|" + row.str_at(1));
    return rows;
  };
  const std::vector<std::string> before = topics();
  std::optional<std::string> failing;
  {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    failing = con.scalar_text("SELECT source_url FROM agenda_items WHERE source_url IS NOT NULL "
                              "AND COALESCE(detail_text, '') <> '' ORDER BY session_id, sort_order LIMIT 1");
  }
  ASSERT_TRUE(failing);
  quorvia::testing::FixtureFault maintenance;
  maintenance.body = "maintenance";
  portal->set_fault(failing->substr(failing->find("to0050.php")), maintenance);
  std::vector<std::string> refresh = seed_scan;
  refresh.push_back("--refresh-existing");
  const auto r = quorvia::testing::run_quorvia_program(refresh, project.root(), portal->base_url());
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(runs().back().rfind("seed-scan|ok|", 0), 0u) << runs().back();
  EXPECT_GE(portal->requests_for(failing->substr(failing->find("to0050.php"))).size(), 3u);
  EXPECT_EQ(quorvia::testing::joined(topics()), quorvia::testing::joined(before));
}

// A fault of this computer, here a full disk where downloaded files wait for their commit, is no
// page's and no portal's: the first load ends with exit code 1 and the disk's own German
// sentence, and no session is recorded as unread (issue 103: it blamed the portal, or ended "ok"
// with every session that listed files recorded as an unread page).
TEST_F(FlowsCli, AFullDiskEndsTheFirstLoadWithItsOwnSentence) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 3;
  quorvia::testing::FixturePortal portal(options);
  const ChildResult r = run_ratssonde(
      {"bootstrap", "--project-root", root(), "--years", "2024", "--delay", "0", "--status-every", "0", "--quiet"},
      {{"QUORVIA_BASE_URL", portal.base_url()},
       {"LD_PRELOAD", std::string(QUORVIA_FULL_DISK_PRELOAD)},
       {"QUORVIA_TEST_FULL_DISK", "/data/documents/.staging"}});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("Datenträger voll"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Portal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("nicht lesbar"), std::string::npos) << r.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM unread_sessions"), 0);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_TRUE(text::starts_with(runs()[0], "seed-scan|error|")) << runs()[0];
  EXPECT_NE(runs()[0].find("Datenträger voll"), std::string::npos) << runs()[0];
}

// The data folder, or the whole project folder, removed while a first load writes in it (a
// document's download on its way): the run ends with exit code 1 and says which folder is gone,
// not that the database is write-protected, and nothing is made anew at the vanished place (the
// document store made data/documents there again and left downloaded files in it).
TEST_F(FlowsCli, AFolderRemovedWhileAFirstLoadWritesIsNamedAndNotMadeAnew) {
  // Generated sessions alone, served from a folder beside the project (which goes).
  const fs::path pages = project.root().string() + "_portal";
  fs::create_directories(pages);
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.root = pages.string();
  options.generate = 3;
  quorvia::testing::FixturePortal portal(options);
  for (const fs::path& removed : {project.path("data"), project.root()}) {
    SCOPED_TRACE(removed.string());
    portal.reset();
    // Files answer late: the first load waits inside a download, with its session half written.
    quorvia::testing::FixtureFault late;
    late.delay_ms = 8000;
    portal.set_fault("getfile.php", late);
    Child child(testing::ratssonde_cli(),
                {"bootstrap", "--project-root", root(), "--years", "2024", "--delay", "0", "--status-every", "0",
                 "--quiet"},
                {{"QUORVIA_BASE_URL", portal.base_url()}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto downloading = [&portal] {
      for (const auto& request : portal.requests())
        if (request.url.find("getfile.php") != std::string::npos) return true;
      return false;
    };
    while (!downloading() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(downloading());
    fs::remove_all(removed);

    const ChildResult r = child.wait();
    EXPECT_EQ(r.code, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("Der Ordner " + removed.string() +
                         " wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht neu angelegt."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("schreibgeschützt"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(removed));
  }
  portal.stop();
  fs::remove_all(pages);
}

TEST_F(FlowsCli, KilledRescanLeavesItsPrescanRunningUntilTheNextRescanClosesIt) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  portal.set_fault("si0040.php", quorvia::testing::FixtureFault{0, -1, 5000});
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  {
    Child child(testing::ratssonde_cli(), {"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0"},
                env);
    ASSERT_TRUE(child.read_until([](const std::string& out) { return out.find("Kalender 1:") != std::string::npos; }));
    child.kill_group();
    EXPECT_EQ(child.wait().code, -SIGKILL);
  }
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], "prescan|running|future sessions and documents");
  portal.reset();

  // The lock went with the process: the next writer starts at once.
  ChildResult kept = run_ratssonde({"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0",
                                    "--keep-stale-runs"},
                                   env);
  EXPECT_NE(kept.code, 3) << kept.err;
  EXPECT_EQ(kept.out.find("stale"), std::string::npos);
  EXPECT_EQ(runs()[0], "prescan|running|future sessions and documents");

  ChildResult closing = run_ratssonde({"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0"}, env);
  EXPECT_TRUE(closing.has_line("1 stale laufende Datenbankmarkierung(en) geschlossen.")) << closing.out;
  EXPECT_EQ(runs()[0], "prescan|stopped|Vom Nachscan-Manager als stale geschlossen");
}

// A rescan started while a `quorvia scrape` of the same project runs closes only runs whose
// process is gone: the scrape's run stays "running", and so keeps maintenance out, until the
// scrape ends it "ok" itself; the rescan's line says that a run goes on. A scrape killed
// outright is closed "stopped" with the rescan's note, as before.
TEST_F(FlowsCli, RescanBesideALiveScrapeLeavesItsRunOpen) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 12;
  quorvia::testing::FixturePortal portal(options);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  // The twelve generated sessions (ids from 1000) lie in January and February 2024.
  const std::vector<std::string> scrape = {"scrape", "--years",        "2024", "--months",
                                           "1,2",    "--polite-delay", "0",    "--no-download-docs"};
  const std::vector<std::string> rescan = {"rescan", "--project-root", root(), "--delay",
                                           "0",      "--status-every", "0",    "--no-download-docs"};
  // Whether the portal has been asked for `page` (the scrape then waits for its answer, with
  // nothing of the database open).
  auto asked_for = [&portal](const std::string& page) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (portal.requests_for(page).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };

  // The scrape, held (SIGSTOP) while it waits for its first session page, is alive and holds
  // its run for as long as the test wants.
  portal.set_fault("si0057.php?__ksinr=1000", {.times = 1, .delay_ms = 4000});
  quorvia::testing::QuorviaProcess live(scrape, project.root(), portal.base_url());
  ASSERT_TRUE(asked_for("si0057.php?__ksinr=1000"));
  live.signal(SIGSTOP);
  ASSERT_EQ(runs().size(), 1u);
  ASSERT_TRUE(text::starts_with(runs()[0], "scrape|running|")) << runs()[0];

  ChildResult beside = run_ratssonde(rescan, env);
  EXPECT_EQ(beside.code, 0) << beside.err << beside.out;
  EXPECT_TRUE(
      beside.has_line("0 stale laufende Datenbankmarkierung(en) geschlossen; 1 Lauf eines anderen Prozesses "
                      "läuft weiter."))
      << beside.out;
  EXPECT_TRUE(text::starts_with(runs()[0], "scrape|running|")) << runs()[0];
  ChildResult maintain = run_ratssonde({"maintain", "--project-root", root()}, env);
  EXPECT_EQ(maintain.code, 1) << maintain.out;
  EXPECT_NE(maintain.err.find("maintain nicht gestartet: laufender Datenlauf in der Datenbank (#1 scrape seit "),
            std::string::npos)
      << maintain.err;

  live.signal(SIGCONT);
  EXPECT_EQ(live.wait(), 0) << live.err();
  EXPECT_EQ(runs()[0], "scrape|ok|12 Sitzungen verarbeitet");

  // Killed while it waits for a session page: its run is left behind and closed.
  portal.reset();
  portal.set_fault("si0057.php?__ksinr=1001", {.times = 1, .delay_ms = 60000});
  {
    quorvia::testing::QuorviaProcess killed(scrape, project.root(), portal.base_url());
    ASSERT_TRUE(asked_for("si0057.php?__ksinr=1001"));
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  }
  const std::size_t killed_run = runs().size() - 1;
  ASSERT_TRUE(text::starts_with(runs()[killed_run], "scrape|running|")) << runs()[killed_run];
  ChildResult after = run_ratssonde(rescan, env);
  EXPECT_EQ(after.code, 0) << after.err << after.out;
  EXPECT_TRUE(after.has_line("1 stale laufende Datenbankmarkierung(en) geschlossen.")) << after.out;
  EXPECT_EQ(runs()[killed_run], "scrape|stopped|Vom Nachscan-Manager als stale geschlossen");
}

// Something else than a marks file of its own at data/quorvia.sqlite-runs.lock (issue 97): a live
// `quorvia crawl-public` cannot take its mark there and says so in one sentence; the scan
// manager's next writing command, which closes runs left behind, reads no marks there and so
// leaves that run open; nothing outside the project is read for marks, changed or made.
TEST_F(FlowsCli, ARunThatCouldNotTakeItsMarkIsNotClosedWhileItLives) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 3;
  quorvia::testing::FixturePortal portal(options);
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  const fs::path outside = project.path("draussen/fremd.txt");
  fs::create_directories(outside.parent_path());
  files::atomic_write(outside, "fremde Bytes\n");
  project.connect();  // a set-up database for every project
  int counter = 0;
  for (const test_support::ForeignThing& thing : test_support::foreign_things()) {
    SCOPED_TRACE(thing.what);
    const fs::path root = project.path("projekt-" + std::to_string(++counter));
    fs::create_directories(root / "data");
    fs::copy_file(project.path("data/quorvia.sqlite"), root / "data/quorvia.sqlite");
    const fs::path marks = root / "data/quorvia.sqlite-runs.lock";
    thing.put(marks, outside);
    // The crawl waits for its first page for as long as the test looks: a live run.
    portal.reset();
    portal.set_fault("info.php", {.times = 1, .delay_ms = 60000});
    quorvia::testing::QuorviaProcess live({"crawl-public", "--max-pages", "1", "--polite-delay", "0"}, root,
                                          portal.base_url());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (portal.requests_for("info.php").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(portal.requests_for("info.php").empty());

    ChildResult reports = run_ratssonde({"reports", "--project-root", root.string()}, env);
    EXPECT_EQ(reports.code, 0) << reports.err << reports.out;
    EXPECT_EQ(reports.out.find("stale"), std::string::npos) << reports.out;
    portal::Connection con(root / "data/quorvia.sqlite", 5.0);
    EXPECT_EQ(con.scalar_text("SELECT mode || '|' || status || '|' || note FROM scrape_runs WHERE id = 1"),
              "crawl-public|running|seeds=5");
    live.signal(SIGKILL);
    live.wait();
    EXPECT_EQ(live.err().rfind("Lauf #1 läuft ohne Laufmarkierung: Die Sperrdatei " + marks.string() +
                                   " kann nicht geöffnet werden: ",
                               0),
              0u)
        << live.err();
    EXPECT_TRUE(live.err().ends_with("; bitte die Datei entfernen, wenn kein Scan läuft.\n")) << live.err();
    EXPECT_EQ(files::read_file(outside), "fremde Bytes\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(test_support::dangling_target(outside))));
  }
}

// A deep scan of a portal that stops answering says so within seconds, and ending it with
// SIGTERM (the window's Stop, `kill`) works like Ctrl+C: the run is closed "stopped" with its
// note, the lock is free, and maintenance runs. A deep scan killed outright leaves its run
// "running"; the next maintenance closes it, since no process holds it any more.
TEST_F(FlowsCli, DeepScanEndedBySigtermOrSigkillNoLongerKeepsMaintenanceOut) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 12;
  quorvia::testing::FixturePortal portal(options);
  const std::string base_url = portal.base_url();
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", base_url}};
  // The twelve generated sessions lie in January and February 2024.
  const std::vector<std::string> deep = {"deep-scan", "--project-root", root(), "--years", "2024", "--months", "1,2",
                                         "--delay", "0", "--status-every", "0"};
  auto scraping = [](const std::string& out) { return out.find("Sitzungen: 1/12") != std::string::npos; };
  {
    Child child(testing::ratssonde_cli(), deep, env);
    ASSERT_TRUE(child.read_until(scraping));
    portal.stop();
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.read_until(
        [](const std::string& out) { return out.find("\nVersuch 1 von 3 fehlgeschlagen: ") != std::string::npos; },
        std::chrono::seconds(15)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(15));
    ::kill(child.pid(), SIGTERM);
    ChildResult r = child.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(text::ends_with(r.err, "Abgebrochen (Beenden angefordert).\n")) << r.err;
    EXPECT_NE(r.out.find(" fehlgeschlagen: Verbindungsfehler bei " + base_url), std::string::npos) << r.out;
  }
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], "scrape|stopped|years=2024 months=1,2");
  {
    // The lock is free: a holder of it would keep flock out.
    const int fd = ::open(project.path("logs/scan-manager.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  ChildResult maintain = run_ratssonde({"maintain", "--project-root", root()}, env);
  EXPECT_EQ(maintain.code, 0) << maintain.err;
  EXPECT_EQ(maintain.out.find("stale"), std::string::npos) << maintain.out;

  quorvia::testing::FixturePortal second(options);
  {
    Child child(testing::ratssonde_cli(), deep, {{"QUORVIA_BASE_URL", second.base_url()}});
    ASSERT_TRUE(child.read_until(scraping));
    child.kill_group();
    EXPECT_EQ(child.wait().code, -SIGKILL);
  }
  EXPECT_EQ(runs().back(), "scrape|running|years=2024 months=1,2");
  maintain = run_ratssonde({"maintain", "--project-root", root()}, env);
  EXPECT_EQ(maintain.code, 0) << maintain.err;
  EXPECT_TRUE(text::starts_with(maintain.out, "1 stale laufende Datenbankmarkierung(en) geschlossen.\n"))
      << maintain.out;
  EXPECT_EQ(runs().back(), "scrape|stopped|Vom Tiefenscan-Manager als stale geschlossen: Prozess beendet");
  // The history's newest row tells the window and the desktop that nothing runs any more.
  const auto history = text::splitlines(files::read_file(project.path("reports/scan_status/scan_status.csv")));
  bool noted = false;
  for (const auto& line : history) noted = noted || line.find(";manager-start;2;scrape;stopped;") != std::string::npos;
  EXPECT_TRUE(noted) << text::join(history, "\n");
}

// Three generated sessions (ids 1000 to 1002, January 2024) stored with the given date.
class StoredSessionsCli : public FlowsCli {
 protected:
  void SetUp() override {
    quorvia::testing::FixturePortal::Options options;
    options.set_base_url = false;
    options.generate = 3;
    options.start_year = 2024;
    portal_ = std::make_unique<quorvia::testing::FixturePortal>(options);
  }
  void store_sessions(const std::string& date) {
    portal::Connection con = project.connect();
    for (int id = 1000; id <= 1002; ++id)
      con.execute("INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) VALUES (?, ?, ?, 't', 't')",
                  {id, portal_->url("si0057.php?__ksinr=" + std::to_string(id)), date});
    con.commit();
  }
  ChildResult run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--project-root", root(), "--no-download-docs"});
    return run_ratssonde(args, {{"QUORVIA_BASE_URL", portal_->base_url()}});
  }
  std::unique_ptr<quorvia::testing::FixturePortal> portal_;
};

TEST_F(StoredSessionsCli, QuietPrescanOfThreeTargetsAndItsStateFile) {
  store_sessions("2099-01-01");
  ChildResult r = run({"prescan", "--quiet", "--progress-every", "25", "--delay", "0"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  std::vector<std::string> session_lines;
  for (const auto& line : r.lines())
    if (text::starts_with(line, "Vorscan Sitzung:")) session_lines.push_back(line);
  EXPECT_EQ(session_lines, (std::vector<std::string>{"Vorscan Sitzung: 1/3 session_id=1000",
                                                     "Vorscan Sitzung: 3/3 session_id=1002"}));
  EXPECT_TRUE(r.has_line("Quorvia Tiefenscan-Manager: Vorscan zukünftiger Sitzungen startet in " + root()));
  const std::string state = files::read_file(project.path("data/prescan_state.json"));
  EXPECT_EQ(state.back(), '}');
  const auto parsed = nlohmann::ordered_json::parse(state);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"last_success_date", "last_success_at", "calendar_sessions",
                                            "scanned_sessions", "new_sessions", "new_documents", "new_appearances"}));
  EXPECT_EQ(parsed["last_success_date"], portal::today());
  EXPECT_EQ(parsed["scanned_sessions"], 3);
}

TEST_F(StoredSessionsCli, RescanStatusLinesAndTheirHistoryRows) {
  ChildResult r = run({"rescan", "--status-every", "2.5", "--delay", "0"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  auto contains_line = [&](const std::string& part) {
    for (const auto& line : r.lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(contains_line(" | Nachscan Start: Sitzungen=")) << r.out;
  EXPECT_TRUE(r.has_line("Statusmeldung alle ca. 2.5 Sekunden aktiv."));
  EXPECT_TRUE(contains_line(" | Nachscan Ende: Sitzungen="));
  const auto rows = text::splitlines(files::read_file(project.path("reports/scan_status/scan_status.csv")));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NE(rows[1].find(";Nachscan Start;"), std::string::npos) << rows[1];
  EXPECT_NE(rows.back().find(";Nachscan Ende;"), std::string::npos) << rows.back();

  fs::remove(project.path("reports/scan_status/scan_status.csv"));
  ChildResult quiet = run({"rescan", "--status-every", "0", "--delay", "0"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("Statusmeldung"), std::string::npos);
  EXPECT_FALSE(fs::exists(project.path("reports/scan_status/scan_status.csv")));
}

TEST_F(StoredSessionsCli, DueScopeWithoutLimit) {
  ChildResult r = run({"rescan", "--scope", "due", "--limit", "-1", "--status-every", "0"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Limit 0 bedeutet ohne Limit; fuer die fällige Warteschlange wird 1000000 verwendet."));
  EXPECT_TRUE(r.has_line(">>> quorvia rescan --limit 1000000 --polite-delay 0.1 --progress-every 100 "
                         "--no-download-docs"))
      << r.out;
}

TEST_F(StoredSessionsCli, AllScopeWritesTheCompletenessReportUnderItsRun) {
  store_sessions("2024-01-10");
  ChildResult r = run({"rescan", "--scope", "all", "--limit", "0", "--status-every", "0", "--delay", "0"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("3 bekannte Sitzungen werden nachgescannt (scope=all)."));
  bool report_line = false, votes_line = false;
  for (const auto& line : r.lines()) {
    report_line |= text::starts_with(line, "Vollständigkeitsbericht: ") && text::ends_with(line, " nicht geprüft.");
    votes_line |= text::starts_with(line, "Abstimmungsauswertung aktualisiert: ") && text::ends_with(line, " Ergebnisse.");
  }
  EXPECT_TRUE(report_line) << r.out;
  EXPECT_TRUE(votes_line) << r.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  const auto run_id = con.scalar_int("SELECT id FROM scrape_runs WHERE mode = 'managed-rescan'");
  ASSERT_TRUE(run_id);
  EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE id = ?", {static_cast<long long>(*run_id)}), "ok");
  const std::string latest = files::read_file(project.path("reports/completeness/latest.json"));
  EXPECT_NE(latest.find(std::to_string(*run_id)), std::string::npos);
  EXPECT_TRUE(fs::exists(project.path("reports/completeness/snapshots/run-" + std::to_string(*run_id) + ".json")));
}

// The deep scan as the window starts it: every step a real portal command in this child
// process, against a generated portal that has every page its links name.
TEST_F(StoredSessionsCli, DeepScanRunsEveryStepUntilTheCrawlIsStable) {
  ChildResult r = run({"deep-scan", "--years", "2024", "--months", "1", "--delay", "0", "--status-every", "0",
                       "--quiet", "--check-all-unchecked-links", "--refresh-variable-data", "--skip-variable-refresh"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  testing::expect_deep_scan_lines(
      r.out, {">>> quorvia crawl-people-memberships", ">>> quorvia crawl-historical-memberships"});

  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE status <> 'ok'"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 3);
  EXPECT_GT(*con.scalar_int("SELECT COUNT(*) FROM person_memberships WHERE source_kind = 'historical'"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE last_checked_at IS NULL"), 0);
}

// A portal that answers 500: the pre-scan's run ends "error", no later step runs, the
// status ticker still prints its end line, and the last good state file stays as it was.
TEST_F(StoredSessionsCli, FailingPortalEndsTheRescanAtItsPrescan) {
  const std::string state = "{\"last_success_date\": \"2024-01-01\"}";
  files::atomic_write(project.path("data/prescan_state.json"), state);
  quorvia::testing::FixtureFault server_error;
  server_error.status = 500;
  portal_->set_fault("si0040.php", server_error);
  ChildResult r = run({"rescan", "--status-every", "30", "--delay", "0"});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  bool end_line = false;
  for (const auto& line : r.lines()) end_line |= line.find(" | Nachscan Ende: ") != std::string::npos;
  EXPECT_TRUE(end_line) << r.out;
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|error|")) << rows[0];
  EXPECT_EQ(files::read_file(project.path("data/prescan_state.json")), state);
}

// A session that seems gone for good (its page failed on three days) and is due in the rescan
// queue: the scheduled check's rescan (--automatic, with the default scope "due") leaves it for
// later in its pre-scan and in the queue rescan that the portal core runs alike. Its page is not
// asked and its failure is not counted once more (before, the pre-scan said "zurückgestellt",
// then the queue rescan asked the page and counted a fourth attempt).
TEST_F(StoredSessionsCli, AnAutomaticRescanLeavesASessionGoneForGoodForLaterInTheQueueToo) {
  const std::string today = portal::today();
  const auto day = [&](int offset) { return dates::iso_date_text(dates::add_days(*dates::read_iso_date(today), offset)); };
  const std::string page = portal_->url("si0057.php?__ksinr=1001");
  const std::string failed_at = portal::now_iso();
  {
    portal::Connection con = project.connect();
    con.execute("INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) VALUES (1001, ?, ?, 't', 't')",
                {page, day(-10)});
    con.execute("INSERT INTO rescan_queue (session_id, session_date, next_scan_at, max_until, scans_done, status, "
                "updated_at) VALUES (1001, ?, ?, ?, 1, 'active', 't')",
                {day(-10), today, day(46)});
    con.execute("INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at, attempts, "
                "failed_days) VALUES (1001, ?, 'HTTP-Fehler 404', ?, ?, 3, 3)",
                {page, failed_at, failed_at});
    con.commit();
  }
  quorvia::testing::FixtureFault not_found;
  not_found.status = 404;
  portal_->set_fault("si0057.php?__ksinr=1001", not_found);
  const ChildResult r = run({"rescan", "--automatic", "--status-every", "0", "--delay", "0", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line(">>> quorvia rescan --limit 200 --polite-delay 0.0 --progress-every 100 --quiet "
                         "--no-download-docs --automatic"))
      << r.out;
  std::size_t deferred_lines = 0;
  for (const auto& line : r.lines()) deferred_lines += text::starts_with(line, "Zurückgestellt: 1 bisher nicht lesbare Sitzung");
  EXPECT_EQ(deferred_lines, 2u) << r.out;
  EXPECT_TRUE(portal_->requests_for("si0057.php?__ksinr=1001").empty());
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(text::ends_with(rows[0], "; 1 bisher nicht lesbare Sitzung zurückgestellt")) << rows[0];
  EXPECT_EQ(rows[1], "rescan|ok|0 von 1 fälligen Sitzungen nachgescannt; 1 bisher nicht lesbare Sitzung "
                     "zurückgestellt");
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_text("SELECT attempts || '|' || last_failed_at FROM unread_sessions WHERE session_id = 1001"),
            "3|" + failed_at);
  EXPECT_EQ(con.scalar_text("SELECT next_scan_at || '|' || scans_done FROM rescan_queue WHERE session_id = 1001"),
            today + "|1");
}

// A full disk at the state file: the pre-scan fails in German and the last good state
// file stays byte for byte, with no temporary file left beside it.
TEST_F(StoredSessionsCli, FullDiskAtTheStateFileKeepsTheLastState) {
  const std::string state = "{\"last_success_date\": \"2024-01-01\"}";
  const fs::path path = project.path("data/prescan_state.json");
  files::atomic_write(path, state);
  ChildResult r = run_ratssonde({"prescan", "--project-root", root(), "--no-download-docs", "--delay", "0"},
                                {{"QUORVIA_BASE_URL", portal_->base_url()},
                                 {"LD_PRELOAD", std::string(QUORVIA_FULL_DISK_PRELOAD)},
                                 {"QUORVIA_TEST_FULL_DISK", "prescan_state.json"}});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("Datei kann nicht geschrieben werden: " + path.string()), std::string::npos) << r.err;
  EXPECT_EQ(files::read_file(path), state);
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().find("prescan_state") != std::string::npos &&
                 entry.path() != path)
        << entry.path();
}

// Every session page fails while the calendar answers: a pre-scan whose sessions were all unread
// before asks each once, then a stored session's page, which fails too. It ends with exit code 1,
// and so does its retry: the state file is not written (the daily pre-scan is not done) and
// nothing is recorded as unread (issue 103: the retry ended "ok").
TEST_F(StoredSessionsCli, EverySessionPageFailingEndsThePrescanAndItsRetry) {
  store_sessions("2024-01-10");
  {
    portal::Connection con = project.connect();
    con.execute("DELETE FROM sessions WHERE id <> 1000");
    for (int id : {1001, 1002})
      con.execute("INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at) VALUES "
                  "(?, ?, 'HTTP-Fehler 404', '2024-01-01T10:00:00+01:00', '2024-01-01T10:00:00+01:00')",
                  {id, portal_->url("si0057.php?__ksinr=" + std::to_string(id))});
    con.commit();
  }
  const auto unread = [&] {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT session_id, attempts, last_failed_at FROM unread_sessions ORDER BY 1"))
      rows.push_back(row.str_at(0) + "|" + row.str_at(1) + "|" + row.str_at(2));
    return rows;
  };
  const std::vector<std::string> before = unread();
  quorvia::testing::FixtureFault server_error;
  server_error.status = 500;
  portal_->set_fault("si0057.php", server_error);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    portal_->clear_log();
    const ChildResult r = run({"prescan", "--automatic", "--quiet", "--delay", "0"});
    EXPECT_EQ(r.code, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("Das Portal liefert keine Sitzungsseite mehr: 2 Sitzungen nacheinander nicht lesbar (Sitzung "
                         "1001, 1002), auch die zur Gegenprobe gefragte Sitzung 1000 nicht; zuletzt: HTTP-Fehler 500 "
                         "bei "),
              std::string::npos)
        << r.err;
    for (const char* page : {"si0057.php?__ksinr=1000", "si0057.php?__ksinr=1001", "si0057.php?__ksinr=1002"})
      EXPECT_EQ(portal_->requests_for(page).size(), 1u) << page;
  }
  EXPECT_FALSE(fs::exists(project.path("data/prescan_state.json")));
  EXPECT_EQ(unread(), before);
  EXPECT_EQ(runs().size(), 2u);
  for (const auto& row : runs()) EXPECT_TRUE(text::starts_with(row, "prescan|error|Das Portal ")) << row;
}

// A small project whose every session page answers 500 while the calendar answers: three stored
// sessions, all planned, two of them unread before. No other session is known to ask, and an
// answering calendar vouches for the calendar only: the pre-scan ends with exit code 1, records
// nothing and is not taken as the day's pre-scan (issue 110: "Gegenprobe bei …si0040.php…: das
// Portal antwortet", exit 0, the state file written).
TEST_F(StoredSessionsCli, ASmallProjectWhoseSessionPagesAllFailIsNoOkPrescan) {
  store_sessions("2099-01-01");
  {
    portal::Connection con = project.connect();
    for (int id : {1001, 1002})
      con.execute("INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at) VALUES "
                  "(?, ?, 'HTTP-Fehler 404', '2024-01-01T10:00:00+01:00', '2024-01-01T10:00:00+01:00')",
                  {id, portal_->url("si0057.php?__ksinr=" + std::to_string(id))});
    con.commit();
  }
  quorvia::testing::FixtureFault server_error;
  server_error.status = 500;
  portal_->set_fault("si0057.php", server_error);
  const ChildResult r = run({"prescan", "--quiet", "--delay", "0"});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("Das Portal liefert keine Sitzungsseite mehr: 3 Sitzungen nacheinander nicht lesbar (Sitzung "
                       "1000, 1001, 1002), und keine andere Sitzung war zur Gegenprobe bekannt; zuletzt: HTTP-Fehler "
                       "500 bei "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Gegenprobe bei"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(project.path("data/prescan_state.json")));
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT SUM(attempts) FROM unread_sessions"), 2);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_TRUE(text::starts_with(runs()[0], "prescan|error|Das Portal liefert keine Sitzungsseite mehr: ")) << runs()[0];
}

}  // namespace
}  // namespace quorvia::scan
