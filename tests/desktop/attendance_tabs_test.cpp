// The attendance tabs in the window: ranking modes with their order and minimum, ranks that
// count on over pages, the summary lines, the room list that follows the committee before a
// reload, and the pages a double click opens with the calling tab's period.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "desktop/table/choice_box.h"
#include "desktop/tabs/attendance_tabs.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"
#include "support/read_rows.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;
using quorvia::test_support::add_attendance;
using quorvia::test_support::add_membership;
using quorvia::test_support::add_session;

namespace {

// Counts in months of 28 days, so dates stay valid, distinct and ascending, but days 29 to 31 do
// not occur. Day 27 gives 2020-01-28, day 28 gives 2020-02-01 and day 199 gives 2020-08-04. It
// holds for 0 to 335; from 336 on the month would be 13.
std::string date_after(int days) {
  // Days after 2020-01-01, as ISO dates (no month arithmetic needed below 28 days per month).
  const int month = 1 + days / 28;
  const int day = 1 + days % 28;
  char text[16];
  std::snprintf(text, sizeof text, "2020-%02d-%02d", month, day);
  return text;
}

// Adds a shared stock of attendance data to the window fixture, plus helpers that read the shown
// table by its cell texts. A test calls make_attendance before open_window, so the data is there
// when the tabs load.
class AttendanceTabs : public quorvia::desktop::testing::DesktopWindow {
 protected:
  // Members attending (attended of expected): Anna 10/10 in the Hauptausschuss, Bernd 199/200,
  // Carl 18/200 and Dora 20/200 in the Bauausschuss (room "Rathaus"), Emil 5/5 in the
  // Finanzausschuss (room "Schule"); and 250 guests of the Beirat, one session each.
  void make_attendance() {
    Connection con = database();
    // Shared by the calls of the lambda below, so session ids run on across committees:
    // Bauausschuss 1 to 200, Hauptausschuss 201 to 210, Finanzausschuss 211 to 215, Beirat 216.
    int id = 0;
    auto sessions = [&](const std::string& committee, int count, quorvia::portal::Param room) {
      std::vector<int> ids;
      for (int i = 0; i < count; ++i) {
        // Dates start again at 2020-01-01 for each committee; the id is what keeps the sessions
        // apart.
        add_session(con, {.id = ++id, .committee = committee, .session_date = date_after(i), .room = room});
        ids.push_back(id);
      }
      return ids;
    };
    auto member = [&](const std::string& name, const std::string& committee, const std::vector<int>& ids,
                      int attended) {
      // The membership starts before the first session date, so it covers all sessions of the
      // committee. This is what makes the missed ones count as expected, as in 18 of 200 for Carl.
      add_membership(con, {.person_key = name, .person_name = name, .committee = committee, .date_from = "2019-06-01"});
      // Attends the first sessions in the list, so "attended" must not exceed the number of ids.
      // Bernd with 199 misses just the last one.
      for (int i = 0; i < attended; ++i)
        add_attendance(con, {.session_id = ids[static_cast<std::size_t>(i)], .person_name = name,
                             .group_name = "Mitglieder"});
    };
    // The order of these calls decides the ids. The document stored below refers to session 1, the
    // first of the Bauausschuss.
    const auto bau = sessions("Bauausschuss", 200, "Rathaus");
    const auto haupt = sessions("Hauptausschuss", 10, "Rathaus");
    const auto finanz = sessions("Finanzausschuss", 5, "Schule");
    const auto beirat = sessions("Beirat", 1, nullptr);
    member("Anna", "Hauptausschuss", haupt, 10);
    member("Bernd", "Bauausschuss", bau, 199);
    member("Carl", "Bauausschuss", bau, 18);
    member("Dora", "Bauausschuss", bau, 20);
    member("Emil", "Finanzausschuss", finanz, 5);
    // One stored document: the local stock is complete, so the session analyses are offered.
    con.execute("INSERT INTO documents (id, url, title, local_path, status, first_seen_at, last_seen_at) "
                "VALUES (1, 'https://portal.example/getfile.php?id=1', 'Vorlage', 'data/documents/1.pdf', 'active', "
                "'x', 'x')");
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
                "first_seen_at, last_seen_at) VALUES ('1:1', 1, 1, 'Vorlage', 'Vorlage', 'u', 'x', 'x')");
    // The file has to lie at the local_path given in the documents row, relative to the root.
    quorvia::files::atomic_write(root_ / "data" / "documents" / "1.pdf", "%PDF-1.4");
    // The guests get attendance but no membership. Numbering from 100 to 349 keeps three digits,
    // so the names also sort in number order.
    for (int i = 0; i < 250; ++i)
      add_attendance(con, {.session_id = beirat[0], .person_name = "Gast " + std::to_string(100 + i),
                           .group_name = "Mitglieder"});
    // Rows that are not committed would stay invisible to other connections to the database.
    con.commit();
  }
  // Looks through the rows of the loaded page, not the whole result, and returns -1 if the name is
  // not there. The tests therefore look for Emil, who ranks fifth, ahead of the guests.
  int row_named(TableView& view, const std::string& name) {
    for (int row = 0; row < view.model()->rowCount(); ++row)
      if (cell(view, row, "name").toStdString() == name) return row;
    return -1;
  }
  // Returns the displayed texts, so rates compare as "99,5 %" and not as numbers.
  std::vector<std::string> column_of(TableView& view, const std::string& key) {
    std::vector<std::string> values;
    for (int row = 0; row < view.model()->rowCount(); ++row) values.push_back(cell(view, row, key).toStdString());
    return values;
  }
};

// Walks through the modes on one table. A mode sets both the sort order and the minimum of
// expected sessions, while a click on a heading changes the order alone.
TEST_F(AttendanceTabs, RankingModesOrderAndLimitTheCombinations) {
  make_attendance();
  open_window();
  TableView& ranking = shown_tab("Ranglisten", "attendance_ranking");
  // The tab opens sorted by attended sessions, where Bernd leads with 199.
  EXPECT_EQ(cell(ranking, 0, "name"), "Bernd");
  EXPECT_EQ(cell(ranking, 0, "rank"), "1");
  EXPECT_EQ(tab("attendance_ranking").summary_line()->text(),
            "Stimmige Zuordnungen | Wahlperiode Alle | 255 Personen | 215 Sitzungen | 255 Kombinationen aus Person · "
            "Mandant · Gremium · Rolle");

  // The second page of 200 counts on from 201.
  ASSERT_TRUE(shown_page(ranking, [&] { tab("attendance_ranking").paging_bar().button("Weiter")->click(); }));
  EXPECT_EQ(cell(ranking, 0, "rank"), "201");
  // 5 members and 250 guests make 255 combinations, so 55 remain after the first page of 200.
  EXPECT_EQ(ranking.rows().size(), 55u);

  // The box that offers the ranking modes is registered under the key "min_expected".
  ChoiceBox* mode = tab("attendance_ranking").controls().box("min_expected");
  ASSERT_TRUE(shown_page(ranking, [&] { choose(mode, "Geringste Fehlrate"); }));
  EXPECT_EQ(ranking.sort(), (SortRecord{"attendance_rate", "desc"}));
  // Emil with five expected sessions and the guests fall below the minimum of ten. The rest sort
  // by rate: 10/10, 199/200, 20/200, 18/200. Dora comes before Carl here although the fixture adds
  // her after him.
  EXPECT_EQ(column_of(ranking, "name"), (std::vector<std::string>{"Anna", "Bernd", "Dora", "Carl"}));
  EXPECT_EQ(column_of(ranking, "attendance_rate"), (std::vector<std::string>{"100,0 %", "99,5 %", "10,0 %", "9,0 %"}));
  EXPECT_EQ(column_of(ranking, "rank"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(tab("attendance_ranking").summary_line()->text().endsWith(" | 4 Kombinationen aus Person · Mandant · "
                                                                        "Gremium · Rolle"));

  // A heading click changes the order but keeps the minimum of the mode.
  ASSERT_TRUE(shown_page(ranking, [&] { ranking.sort_by("attended_sessions"); }));
  // The first click on this heading sorts ascending: 10, 18, 20, 199. Still four names, so the
  // minimum holds.
  EXPECT_EQ(column_of(ranking, "name"), (std::vector<std::string>{"Anna", "Carl", "Dora", "Bernd"}));
  ASSERT_TRUE(shown_page(ranking, [&] { choose(mode, "Häufigste Teilnahme"); }));
  EXPECT_EQ(ranking.sort(), (SortRecord{"attended_sessions", "desc"}));
  EXPECT_EQ(ranking.rows().size(), 200u) << "the combinations below ten expected sessions are back";
  // Row 4 is the fifth place: Bernd 199, Dora 20, Carl 18, Anna 10, then Emil 5, ahead of the
  // guests with one each.
  EXPECT_EQ(cell(ranking, 4, "name"), "Emil");
}

// Two tabs show the same people but hold separate periods. The test opens Emil's page from both
// and looks for the period in the written file, then checks that a load that fails leaves the
// summary line alone.
TEST_F(AttendanceTabs, SummaryLinesAndPersonPagesFollowTheirOwnTab) {
  make_attendance();
  open_window();
  TableView& attendance = shown_tab("Teilnahme", "attendance");
  EXPECT_EQ(tab("attendance").summary_line()->text(),
            "Stimmige Zuordnungen | Wahlperiode Alle | 255 Personen | 215 Sitzungen");
  ASSERT_TRUE(shown_page(attendance, [&] { choose(tab("attendance").controls().box("period"), "2018-2023"); }));
  EXPECT_EQ(tab("attendance").summary_line()->text(),
            "Stimmige Zuordnungen | Wahlperiode 2018-2023 | 255 Personen | 215 Sitzungen");

  // Ranglisten keeps its own period ("Alle"); its person page has none, Teilnahme's has its own.
  // (Emil: five sessions, a small page.)
  TableView& ranking = shown_tab("Ranglisten", "attendance_ranking");
  double_click(ranking, row_named(ranking, "Emil"));
  // Waits for the opened file before it is read; opened_files_[0] would not exist otherwise.
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(quorvia::files::read_file(opened_files_[0]).find("Wahlperiode 2018-2023"), std::string::npos);
  show_tab("Teilnahme");
  double_click(attendance, row_named(attendance, "Emil"));
  ASSERT_TRUE(opened(2));
  EXPECT_NE(quorvia::files::read_file(opened_files_[1]).find("Wahlperiode 2018-2023"), std::string::npos);

  // A failed load keeps the line.
  const QString kept = tab("attendance").summary_line()->text();
  // Moving the database away makes the next search fail, which the status line reports with the
  // prefix "Fehler Teilnahme: ".
  fs::rename(root_ / "data" / "quorvia.sqlite", root_ / "data" / "weg.sqlite");
  tab("attendance").paging_bar().button("Suchen")->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return app_->status_text().startsWith("Fehler Teilnahme: "); }, 20000));
  EXPECT_EQ(tab("attendance").summary_line()->text(), kept);
  fs::rename(root_ / "data" / "weg.sqlite", root_ / "data" / "quorvia.sqlite");
}

// Choosing a committee narrows the rooms on offer. A room the committee never used has to fall
// back to "Alle" before the query runs, or the table would come up empty.
TEST_F(AttendanceTabs, SessionTimesRoomFollowsTheCommitteeAndOpensTheSession) {
  make_attendance();
  open_window();
  // The session analyses are offered once the check of the local stock has finished, so the tab
  // cannot be opened earlier.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->tabs().availability_pending(); }, 20000));
  TableView& times = shown_tab("Sitzungszeiten", "session_times");
  ASSERT_FALSE(app_->status_text().startsWith("Fehler")) << app_->status_text().toStdString();
  // The fixture sets no start or end times, so all 216 sessions count as missing both, and the
  // average, median and longest duration show a dash.
  EXPECT_EQ(tab("session_times").summary_line()->text(),
            "Sitzungen 216 | Dauer vorhanden 0 | Durchschnitt - | Median - | Längste - | Beginn fehlt 216 | Ende fehlt "
            "216 | über 6 Stunden 0");
  ChoiceBox* room = tab("session_times").controls().box("room");
  // The rooms arrive after the tab is shown, so the choice has to wait until "Schule" is on offer.
  ASSERT_TRUE(QTest::qWaitFor([room] { return room->offers("Schule"); }, 20000));
  ASSERT_TRUE(shown_page(times, [&] { choose(room, "Schule"); }));
  // The five sessions of the Finanzausschuss are the ones held there.
  EXPECT_EQ(times.rows().size(), 5u);

  // The Bauausschuss never met in the Schule: "Ort" is "Alle" before the table loads.
  ASSERT_TRUE(shown_page(times, [&] { choose(tab("session_times").controls().box("committee"), "Bauausschuss"); }));
  EXPECT_EQ(room->value(), "Alle");
  EXPECT_EQ(room->choices(), (std::vector<QString>{"Alle", "Rathaus"}));
  EXPECT_EQ(paging_line("session_times"), "Einträge 1-200");
  // All 200 sessions of the Bauausschuss are counted, which shows that the old room no longer
  // filters.
  EXPECT_TRUE(tab("session_times").summary_line()->text().startsWith("Sitzungen 200 | "));

  double_click(times, 0);
  ASSERT_TRUE(opened(1));
  // Session pages lie two levels down, in a folder per session below "session_pages".
  EXPECT_EQ(opened_files_[0].parent_path().parent_path().filename(), "session_pages");
}

TEST_F(AttendanceTabs, DataQualityListsConsistentEntriesOnRequestAndOpensTheirSession) {
  make_attendance();
  open_window();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->tabs().availability_pending(); }, 20000));
  TableView& quality = shown_tab("Datenqualität", "data_quality");
  // Taken before the filter changes, because the same view is reloaded with the longer list. The
  // tab starts without the entries marked "Ohne Befund".
  const std::size_t issues = quality.rows().size();
  ASSERT_TRUE(shown_page(quality, [&] { choose(tab("data_quality").controls().box("quality"), "Alle"); }));
  EXPECT_GT(quality.rows().size(), issues);
  const auto priorities = column_of(quality, "priority");
  const auto unremarkable = std::find(priorities.begin(), priorities.end(), "Ohne Befund");
  // Stops here if there is no such entry; the row computed next would otherwise point past the
  // end.
  ASSERT_NE(unremarkable, priorities.end());
  const int row = static_cast<int>(unremarkable - priorities.begin());
  double_click(quality, row);
  ASSERT_TRUE(opened(1));
  // The view's records and its displayed rows share one index, so the record of the clicked row
  // names the session whose folder must have been opened.
  EXPECT_EQ(opened_files_[0].parent_path().filename(),
            quorvia::portal::record_text(quality.rows()[static_cast<std::size_t>(row)], "session_id"));
}

// Calls the text functions directly, without a window. Counts get a dot as thousands separator
// from four digits on, and zero is written as "0" rather than left out.
TEST(AttendanceTexts, ScopeLinesGroupThousands) {
  EXPECT_EQ(attendance_scope_text("Alle", 1234, 56789),
            "Stimmige Zuordnungen | Wahlperiode Alle | 1.234 Personen | 56.789 Sitzungen");
  EXPECT_EQ(ranking_scope_text("2018-2023", 0, 0, 12345),
            "Stimmige Zuordnungen | Wahlperiode 2018-2023 | 0 Personen | 0 Sitzungen | 12.345 Kombinationen aus Person "
            "· Mandant · Gremium · Rolle");
}

}  // namespace
