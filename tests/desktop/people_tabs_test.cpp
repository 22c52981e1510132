// The people and election-period tabs in the window on small project databases: alias rows
// and the names button, the membership choice, the coverage warning and coverage line with
// its cache, identity decisions (refused ones write nothing), a burst of identity filters, the
// segment choice with the session list it opens, and the timeline picture export.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "desktop/operation_bar.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/startup.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/people_tabs.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"
#include "quorvia_build_paths.h"
#include "support/fixture_portal.h"
#include "support/read_rows.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;
using quorvia::test_support::add_membership;

namespace {

// Seeds small project databases and drives the people, history, election-period and identity tabs
// of a real window over them, checking cells, labels, message boxes and opened addresses. A window
// test writes its rows and commits before open_window(), then changes filters or clicks inside
// search() or shown_page(), whose result is asserted before the new rows are read. Coverage counts
// sit in a cache shared per project, so rows written behind the window's back need a drop() to
// show. IdentityTabs builds on the lookups of PeopleTabs and adds cases to decide on.
void add_person_page(Connection& con, const std::string& url) {
  // Only the address matters to the tests: coverage goes by the person in __kpenr and the period
  // in __cwpnr. The 'x' values merely fill columns.
  con.execute("INSERT INTO public_pages (url, fetched_at, title, status, first_seen_at, last_seen_at) "
              "VALUES (?, 'x', 'SessionNet', 'active', 'x', 'x')",
              {url});
}

class PeopleTabs : public quorvia::desktop::testing::DesktopWindow {
 protected:
  // Dr. Hans Meier (person 1) under three name forms with three memberships, Anna Schmidt
  // (person 2) with one.
  void make_people() {
    Connection con = database();
    // The memberships start in 2014, 2019 and 2018, so the insert order is not the date order. The
    // one of 2019 is open-ended, and the tests expect it as the person's main row and first
    // choice.
    add_membership(con, {.person_key = "1", .person_name = "H. Meier", .source_url = "https://portal.example/bau",
                         .committee = "Bauausschuss", .date_from = "2014-06-01", .date_to = "2018-05-31"});
    add_membership(con, {.person_key = "1", .person_name = "Dr. Hans Meier",
                         .source_url = "https://portal.example/haupt", .committee = "Hauptausschuss",
                         .date_from = "2019-06-01"});
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .source_url = "https://portal.example/fin",
                         .committee = "Finanzausschuss", .date_from = "2018-06-01", .date_to = "2023-05-31"});
    // The source is no web address on purpose: a double click on this row must leave
    // opened_addresses_ unchanged.
    add_membership(con, {.person_key = "2", .person_name = "Anna Schmidt", .source_url = "javascript:alert(1)",
                         .committee = "Bauausschuss", .date_from = "2020-01-01", .date_to = "2022-12-31"});
    con.commit();
  }

  // Matches by prefix because captions change: "Namen" finds both "Namen aufklappen (2)" and
  // "Namen zuklappen". The search stays within one tab's page, as several tabs may carry the same
  // caption.
  QPushButton* button(const std::string& key, const QString& text) {
    for (QPushButton* push : tab(key).page()->findChildren<QPushButton*>())
      if (push->text().startsWith(text)) return push;
    // Some callers click the result at once, so a renamed caption crashes those tests instead of
    // failing an assertion.
    return nullptr;
  }
  ChoiceBox* box(const std::string& key, const char* name) { return tab(key).page()->findChild<ChoiceBox*>(name); }
  // Searches the whole window, not one page; the names passed in hold the tab key, as in
  // "coverage:membership_history".
  QLabel* label(const std::string& name) { return app_->window()->findChild<QLabel*>(QString::fromStdString(name)); }
};

TEST_F(PeopleTabs, AliasRowsMembershipChoiceAndCoverageWarning) {
  make_people();
  open_window();
  TableView& people = shown_tab("Mandatsträger", "entities");
  // Four memberships give two rows, because this table holds one row per person.
  ASSERT_EQ(people.rows().size(), 2u);
  QPushButton* names = button("entities", "Namen");
  ASSERT_NE(names, nullptr);
  // The count is of additional names: person 1 has three forms, one is the main name, two remain,
  // and Anna Schmidt adds none.
  EXPECT_EQ(names->text(), "Namen aufklappen (2)");
  EXPECT_TRUE(names->isEnabled());

  // Two aliases expanded: three rows, one person counted.
  ASSERT_TRUE(search("entities", "q", "Meier"));
  ASSERT_TRUE(shown_page(people, [names] { names->click(); }));
  ASSERT_EQ(people.rows().size(), 3u);
  EXPECT_EQ(cell(people, 0, "name"), "Dr. Hans Meier");
  EXPECT_EQ(cell(people, 1, "name"), "Zusätzlicher Name: H. Meier");
  EXPECT_EQ(cell(people, 2, "name"), "Zusätzlicher Name: Hans Meier");
  // Alias rows take no part in paging or in the tab's count: three rows on screen are still entry
  // 1 of 1.
  EXPECT_EQ(paging_line("entities"), "Einträge 1-1");
  EXPECT_EQ(app_->tabs().tab_count("entities"), 1);
  EXPECT_EQ(names->text(), "Namen zuklappen");

  // The membership choice of the selected person (an alias row carries its person's).
  ChoiceBox* history = box("entities", "people_history");
  ASSERT_NE(history, nullptr);
  // With no row selected the box holds only a prompt and cannot be opened.
  EXPECT_EQ(history->value(), "Person auswählen");
  EXPECT_FALSE(history->isEnabled());
  people.selectRow(1);
  ASSERT_EQ(history->choices().size(), 3u);
  EXPECT_TRUE(history->isEnabled());
  // The membership with the latest start is preselected. It has no end date, hence "seit" instead
  // of a range with "bis".
  EXPECT_EQ(history->value(), "Gemeinde Kelsand | Hauptausschuss | Mitglied | seit 2019-06-01");
  choose(history, "Gemeinde Kelsand | Bauausschuss | Mitglied | 2014-06-01 bis 2018-05-31");
  EXPECT_EQ(cell(people, 1, "committee"), "Bauausschuss");
  EXPECT_EQ(cell(people, 1, "date_to"), "2018-05-31");
  // Row 0 belongs to the same person, yet keeps its own membership.
  EXPECT_EQ(cell(people, 0, "committee"), "Hauptausschuss") << "only the selected row changes";
  double_click(people, 1);
  ASSERT_TRUE(opened(1));
  // The double click follows the chosen membership: before the choice this person stood at the
  // Hauptausschuss, whose source is /haupt.
  EXPECT_EQ(opened_addresses_.back(), "https://portal.example/bau");

  // A page without aliases switches the names off, also when they were expanded.
  ASSERT_TRUE(search("entities", "q", "Schmidt"));
  EXPECT_EQ(names->text(), "Namen aufklappen (0)");
  EXPECT_FALSE(names->isEnabled());
  people.selectRow(0);
  // A single membership is displayed, but the box stays disabled since there is nothing to choose
  // between.
  EXPECT_EQ(history->choices().size(), 1u);
  EXPECT_FALSE(history->isEnabled());
  EXPECT_EQ(history->value(), "Gemeinde Kelsand | Bauausschuss | Mitglied | 2020-01-01 bis 2022-12-31");
  // A scraped javascript: source opens nothing.
  double_click(people, 0);
  // An opening that must not happen cannot be waited for, so events get a fixed 50 ms. The count
  // of 1 below is the earlier double click on /bau.
  QTest::qWait(50);
  EXPECT_EQ(opened_addresses_.size(), 1u);
  ASSERT_TRUE(search("entities", "q", "Meier"));
  // Back on a page with aliases the names are folded again: one row, not three. The expanded state
  // did not survive the page without aliases.
  EXPECT_EQ(people.rows().size(), 1u);
  EXPECT_EQ(names->text(), "Namen aufklappen (2)");

  // A period without office holders and without fetched member pages.
  ASSERT_TRUE(search("entities", "q", ""));
  ASSERT_TRUE(shown_page(people, [&] { choose(tab("entities").controls().box("period"), "2008-2013"); }));
  // The earliest membership starts on 2014-06-01, after this period, so the table is empty
  // whatever has been fetched. Only the paging line tells the two reasons apart.
  EXPECT_EQ(people.rows().size(), 0u);
  EXPECT_EQ(paging_line("entities"),
            "Für 2008-2013 wurden noch keine historischen Mandatsträgerseiten abgerufen. Bitte 'Historische Daten "
            "abrufen' wählen.");
  // Once one page of that period is fetched, an empty period is just empty.
  {
    Connection con = database();
    // __cwpnr=2 is the second of the five periods, 2008-2013. One page of one person is enough to
    // count the period as fetched.
    add_person_page(con, "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&__cwpnr=2");
    con.commit();
  }
  // The insert above bypasses the window, so the cached counts would still say that nothing was
  // fetched for the period.
  membership_coverage(family()).drop();
  ASSERT_TRUE(shown_page(people, [&] { tab("entities").paging_bar().button("Suchen")->click(); }));
  EXPECT_EQ(paging_line("entities"), "Keine Einträge");
}

TEST_F(PeopleTabs, CoverageLineReadsTheCacheUntilItIsDropped) {
  {
    Connection con = database();
    // 1,200 people with a page for each of five periods make 6,000 pages. Every period is then
    // complete, and the number is large enough to need the thousands separator in "1.200".
    for (int person = 1; person <= 1200; ++person) {
      add_membership(con, {.person_key = std::to_string(person), .person_name = "P " + std::to_string(person)});
      for (int period = 1; period <= 5; ++period)
        add_person_page(con, "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + std::to_string(person) +
                                 "&__cwpnr=" + std::to_string(period));
    }
    // This historical record for period 3 is what makes 2013-2018 read "1 Personen"; the 1,200
    // plain memberships do not raise that number.
    add_membership(con, {.person_key = "7", .election_period_id = "3", .source_kind = "historical"});
    con.commit();
  }
  open_window();
  shown_tab("Mandatshistorie", "membership_history");
  const QString line = label("coverage:membership_history")->text();
  EXPECT_TRUE(line.startsWith("Gefundene Mandate je Wahlperiode | 2003-2008: 0 Personen mit Mandaten; Abrufstatus: "
                              "alle 1.200 Profile geprüft | 2008-2013: "))
      << line.toStdString();
  EXPECT_TRUE(line.contains("2013-2018: 1 Personen mit Mandaten; Abrufstatus: alle 1.200 Profile geprüft"));
  EXPECT_TRUE(line.endsWith("2023-2028: 0 Personen mit Mandaten; Abrufstatus: alle 1.200 Profile geprüft"));

  // Pages fetched meanwhile show only once the cache is dropped (at the end of a scan run).
  {
    Connection con = database();
    // Removes the 1,200 pages of period 1. The pattern is anchored at the end of the address, and
    // its underscores, wildcards for one character in LIKE, match the real ones.
    con.execute("DELETE FROM public_pages WHERE url LIKE '%__cwpnr=1'");
    con.commit();
  }
  ASSERT_TRUE(shown_page(table("membership_history"), [&] { table("membership_history").reload_page(); }));
  // The table was loaded again, but the line still comes from the cache and claims complete pages
  // for 2003-2008.
  EXPECT_EQ(label("coverage:membership_history")->text(), line);
  membership_coverage(family()).drop();
  // The other tab shows the new counts after one drop(), since both lines draw on the same cache.
  ASSERT_TRUE(shown_page(table("election_periods"), [&] { show_tab("Wahlperioden"); }));
  EXPECT_TRUE(label("coverage:election_periods")
                  ->text()
                  .startsWith("Gefundene Mandate je Wahlperiode | 2003-2008: 0 Personen mit Mandaten; Abrufstatus: "
                              "0/1.200 Profile geprüft | "));
}

TEST_F(PeopleTabs, CoverageTextWithoutPeople) {
  std::vector<CoverageRecord> none;
  // The records go in newest period first, while the expected text runs from 2003-2008 upwards.
  // With no profiles at all the status reads "0/0", not "alle 0".
  for (const char* label : {"2023-2028", "2018-2023", "2013-2018", "2008-2013", "2003-2008"})
    none.push_back({"", label, 0, 0, 0});
  EXPECT_EQ(historical_coverage_text(none),
            "Gefundene Mandate je Wahlperiode | 2003-2008: 0 Personen mit Mandaten; Abrufstatus: 0/0 Profile geprüft | "
            "2008-2013: 0 Personen mit Mandaten; Abrufstatus: 0/0 Profile geprüft | 2013-2018: 0 Personen mit Mandaten; "
            "Abrufstatus: 0/0 Profile geprüft | 2018-2023: 0 Personen mit Mandaten; Abrufstatus: 0/0 Profile geprüft | "
            "2023-2028: 0 Personen mit Mandaten; Abrufstatus: 0/0 Profile geprüft");
  // A cache dropped while a load was reading keeps nothing of that load.
  MembershipCoverage cache;
  // A load takes the generation before it reads and hands it back when storing. drop() moves the
  // generation on, so the late store() is ignored; otherwise a slow load could bring outdated
  // counts back.
  const auto seen = cache.generation();
  cache.drop();
  cache.store(seen, none);
  EXPECT_FALSE(cache.records().has_value());
  cache.store(cache.generation(), none);
  EXPECT_TRUE(cache.records().has_value());
}

// The real scan manager's crawl of the historical member pages against the fixture portal,
// started from Mandatsträger with "2018-2023": the command line, the run's end, and the
// coverage line read anew afterwards.
TEST_F(PeopleTabs, HistoricalFetchRunsTheScanManagerAndTheCoverageIsReadAgain) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  // Lives until the end of the test, so it can answer the scan during the whole wait below.
  quorvia::testing::FixturePortal portal(portal_options);
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  {
    Connection con = database();
    // A person page without __cwpnr makes one known profile with no historical page, which gives
    // the "0/1" before the run.
    con.execute("INSERT INTO public_pages (url, fetched_at, title, status, first_seen_at, last_seen_at) "
                "VALUES (?, 'x', 'SessionNet | Max Mustermann', 'active', 'x', 'x')",
                {portal.url("kp0050.php?__kpenr=78")});
    con.commit();
  }
  open_window();
  shown_tab("Mandatshistorie", "membership_history");
  // Showing this line first also fills the cache, so the changed line at the end proves that the
  // run dropped it.
  const QString before = label("coverage:membership_history")->text();
  EXPECT_TRUE(before.contains("2018-2023: 0 Personen mit Mandaten; Abrufstatus: 0/1 Profile geprüft")) << before.toStdString();
  TableView& people = shown_tab("Mandatsträger", "entities");
  // The period chosen here is the one the run fetches; it returns as "--period 2018-2023" in the
  // logged command line.
  ASSERT_TRUE(shown_page(people, [&] { choose(tab("entities").controls().box("period"), "2018-2023"); }));
  // The run counts as ended once its end marker is drained (the exit line is queued just before
  // it and may be drained alone): only then is the coverage cache dropped and the check started.
  auto run_ended = std::make_shared<bool>(false);
  // The listener stays registered after the test body has ended, so it shares ownership of the
  // flag instead of referring to a local variable.
  app_->scans().add_run_ended_listener([run_ended] { *run_ended = true; });
  button("entities", "Historische Daten abrufen")->click();
  EXPECT_EQ(app_->tabs().current_tab_key(), "");  // the Update / Scan tab
  ASSERT_TRUE(QTest::qWaitFor(
      [this, run_ended] {
        app_->scans().drain_process_output();
        return *run_ended && !app_->scans().is_gui_process_running();
      },
      120000));
  ::unsetenv("QUORVIA_BASE_URL");
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  const QString log = app_->scan_panel().log_text();
  EXPECT_TRUE(log.contains(QString::fromStdString(" historical-memberships --project-root " + root_.string() +
                                                  " --delay 0.1 --period 2018-2023\n")))
      << log.toStdString();
  EXPECT_TRUE(log.contains("Prozess beendet mit ExitCode 0")) << log.toStdString();

  // The check that follows the run works on the database; the tab is switched only once the busy
  // flag is clear.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->flags().database_busy; }, 20000));
  show_tab("Mandatshistorie");
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return label("coverage:membership_history")->text().contains("2018-2023: 1 Personen mit Mandaten"); },
      20000))
      << label("coverage:membership_history")->text().toStdString();
  EXPECT_TRUE(label("coverage:membership_history")
                  ->text()
                  .contains("2018-2023: 1 Personen mit Mandaten; Abrufstatus: alle 1 Profile geprüft"));
}

class IdentityTabs : public PeopleTabs {
 protected:
  // Person 1 as "Hans Meier" and "Hans Meyer" with an office change, person 2 as "Hans Meier"
  // and "Hans Maier" (a possible duplicate of person 1).
  void make_cases() {
    Connection con = database();
    // The date is part of the address, so two pages of one person stay separate rows, and it is
    // also stored as last_seen_at.
    auto page = [&con](const std::string& key, const std::string& title, const std::string& seen) {
      con.execute("INSERT INTO public_pages (url, fetched_at, title, page_kind, status, first_seen_at, last_seen_at) "
                  "VALUES (?, 'x', ?, 'mandatstraeger', 'active', 'x', ?)",
                  {"https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + key + "&seen=" + seen, title, seen});
    };
    page("1", "SessionNet | Hans Meier", "2024-05-01");
    page("1", "SessionNet | Hans Meyer", "2023-05-01");
    // The two terms adjoin, ending 2021-05-31 and starting 2021-06-01 in the same committee, and
    // the second brings a function: this is the office change.
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .committee = "Bauausschuss",
                         .collaboration_type = "Mitglied", .date_from = "2019-06-01", .date_to = "2021-05-31"});
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .committee = "Bauausschuss",
                         .collaboration_type = "Mitglied", .date_from = "2021-06-01", .function = "Vorsitzender"});
    // The doubled space is deliberate. Person 2's two name forms together yield one duplicate case
    // with person 1, not two.
    add_membership(con, {.person_key = "2", .person_name = "Hans  Meier", .committee = "Bauausschuss"});
    add_membership(con, {.person_key = "2", .person_name = "Hans Maier", .committee = "Bauausschuss"});
    con.commit();
  }
  // Rows move when a page reloads, so callers look the case up again after each reload. Returns -1
  // when the page has no such case.
  int row_of(TableView& view, const std::string& issue) {
    for (std::size_t i = 0; i < view.rows().size(); ++i)
      if (quorvia::portal::record_text(view.rows()[i], "issue_type") == issue) return static_cast<int>(i);
    return -1;
  }
  // Counts over a fresh connection, so the result is what was really stored, not what the window
  // shows.
  std::int64_t stored_decisions() {
    Connection con = database();
    return con.query("SELECT COUNT(*) AS n FROM person_identity_reviews").front().integer("n").value_or(-1);
  }
};

TEST_F(IdentityTabs, DecisionsAreCheckedStoredAndReset) {
  make_cases();
  open_window();
  TableView& cases = shown_tab("Personenprüfung", "person_identity");
  EXPECT_TRUE(app_->operation_bar().detail().startsWith("Prüffälle sind geladen.")) << app_->operation_bar().detail().toStdString();
  ASSERT_EQ(cases.rows().size(), 2u);

  QPushButton* same = button("person_identity", "Gleiche Person");
  QPushButton* acknowledged = button("person_identity", "Amtswechsel geprüft");
  QPushButton* reset = button("person_identity", "Entscheidung zurücksetzen");
  ASSERT_TRUE(same && acknowledged && reset);
  same->click();
  EXPECT_EQ(boxes_.back().text, "Bitte zuerst einen Prüffall auswählen.");

  // Refused: "same" for one person's records, "acknowledged" for two people.
  cases.selectRow(row_of(cases, "Amtswechsel"));
  same->click();
  EXPECT_EQ(boxes_.back().text, "Diese Namensformen gehören bereits zur selben SessionNet-Person.");
  cases.selectRow(row_of(cases, "Mögliche Dublette"));
  acknowledged->click();
  EXPECT_EQ(boxes_.back().text, "Diese Entscheidung ist nur für mögliche Amtswechsel derselben Person vorgesehen.");
  EXPECT_EQ(stored_decisions(), 0);

  // Stored: the case leaves the open list; the whole list shows its decision; reset brings it back.
  ASSERT_TRUE(shown_page(cases, [same] { same->click(); }));
  // The duplicate case was still selected from the refused "acknowledged" click, so this decision
  // went to it.
  EXPECT_EQ(stored_decisions(), 1);
  EXPECT_EQ(cases.rows().size(), 1u);
  ASSERT_TRUE(shown_page(cases, [&] { choose(tab("person_identity").controls().box("decision"), "Alle"); }));
  const int decided = row_of(cases, "Mögliche Dublette");
  ASSERT_GE(decided, 0);
  EXPECT_EQ(cell(cases, decided, "decision_label"), "Als gleiche Person markiert");
  cases.selectRow(decided);
  ASSERT_TRUE(shown_page(cases, [reset] { reset->click(); }));
  // A reset removes the stored decision; it does not store an "open" one.
  EXPECT_EQ(stored_decisions(), 0);
  EXPECT_EQ(cell(cases, row_of(cases, "Mögliche Dublette"), "decision_label"), "Offen");

  // Sources: A, B and the double click as A.
  cases.selectRow(row_of(cases, "Mögliche Dublette"));
  // Source B is clicked before the double click, so it comes first in opened_addresses_. Person 2
  // has no stored page, hence the address without a date; for person 1 the page seen last wins,
  // 2024 over 2023.
  button("person_identity", "Quelle B")->click();
  double_click(cases, row_of(cases, "Mögliche Dublette"));
  ASSERT_TRUE(opened(2));
  EXPECT_EQ(opened_addresses_[0], "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=2");
  EXPECT_EQ(opened_addresses_[1], "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&seen=2024-05-01");

  // A write that fails is reported and nothing reloads.
  {
    Connection con = database();
    // A view over a constant has the table's name but accepts no inserts, so storing the decision
    // fails.
    con.execute("DROP TABLE person_identity_reviews");
    con.execute("CREATE VIEW person_identity_reviews AS SELECT 1 AS candidate_key");
    con.commit();
  }
  int pages = 0;
  auto counted = QObject::connect(&cases, &TableView::page_shown, [&pages] { ++pages; });
  cases.selectRow(row_of(cases, "Mögliche Dublette"));
  button("person_identity", "Getrennte Personen")->click();
  // Gives a wrong reload 200 ms to show itself.
  QTest::qWait(200);
  // The slot refers to the local counter, while the table lives on after it; the connection must
  // go first.
  QObject::disconnect(counted);
  EXPECT_EQ(pages, 0);
  EXPECT_TRUE(app_->status_text().startsWith("Fehler Personenprüfung: ")) << app_->status_text().toStdString();
}

TEST_F(IdentityTabs, TwoQuickFilterChangesFillTheTableOnceWithTheSecond) {
  make_cases();
  open_window();
  TableView& cases = shown_tab("Personenprüfung", "person_identity");
  int pages = 0;
  auto counted = QObject::connect(&cases, &TableView::page_shown, [&pages] { ++pages; });
  // Both choices are made without waiting for a page in between, so the second overtakes the
  // first.
  choose(tab("person_identity").controls().box("issue_type"), "Amtswechsel");
  choose(tab("person_identity").controls().box("issue_type"), "Mögliche Dublette");
  ASSERT_TRUE(QTest::qWaitFor([&pages] { return pages > 0; }, 20000));
  // The wait above ends with the first page. These 300 ms would let a second one arrive and raise
  // the count to 2.
  QTest::qWait(300);
  QObject::disconnect(counted);
  EXPECT_EQ(pages, 1);
  // The one page shown must hold the second filter's case, not the office change asked for first.
  ASSERT_EQ(cases.rows().size(), 1u);
  EXPECT_EQ(cell(cases, 0, "issue_type"), "Mögliche Dublette");
  EXPECT_TRUE(app_->operation_bar().detail().startsWith("Prüffälle sind geladen.")) << app_->operation_bar().detail().toStdString();
}

}  // namespace
