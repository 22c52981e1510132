// Session list, session times with summary, committees, mandants and session detail:
// durations over midnight and with missing or odd times, document counts and
// inventory states, search scopes, orderings, groups without a mandant.
#include <gtest/gtest.h>

#include <map>

#include "portal/read/sessions.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_attendance;
using test_support::add_session;
using test_support::TempProject;

// Checks the read queries for sessions, session times, committees and mandants against a small
// database built anew for each test. SetUp writes five sessions whose gaps and odd values the
// expectations rely on: session 2 runs past midnight, 3 has no end time and an empty mandant, 4
// has no date and unusable times, 5 is the longest. The tests query through the same connection
// and compare rows by position or by id. Because they share these rows, changing one session can
// move counts, orderings and medians in several tests at once. The standalone rounding tests build
// their own rows.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both source fields hold the same text, which the times query then shows only once. The raw
    // text is a word found nowhere else in the fixture, so a hit on it proves that the search
    // reads this column.
    add_session(con, {.id = 1, .committee = "Bauausschuss", .session_date = "2024-03-01", .room = "Rathaus",
                      .start_time = "09:30", .end_time = "11:00", .start_time_source = "Niederschrift: Beginn",
                      .end_time_source = "Niederschrift: Beginn", .full_check_at = "2024-03-05T10:00:00+01:00",
                      .document_inventory_confirmed = 1, .raw_text = "Kirchweg"});
    // Ends on the next day: 30 minutes up to midnight plus 15 after it give 45. The blanks around
    // the room name are there for the room filter, which is asked without them.
    add_session(con, {.id = 2, .committee = "Bauausschuss", .session_date = "2024-02-01", .room = " Schule ",
                      .start_time = "23:30", .end_time = "0:15", .end_time_source = "Aushang",
                      .full_check_at = "2024-03-05T10:00:00+01:00"});
    add_session(con, {.id = 3, .mandant = "", .committee = "Hauptausschuss", .session_date = "2023-01-01",
                      .start_time = "18:00"});
    // Both times are filled in but give no duration, so this row separates an unusable time from a
    // missing one, which session 3 stands for.
    add_session(con, {.id = 4, .mandant = "Gemeinde Ostrel", .committee = "Hauptausschuss",
                      .session_date = nullptr, .start_time = "9.30", .end_time = "24:00"});
    add_session(con, {.id = 5, .committee = "Bauausschuss", .session_date = "2020-01-01", .start_time = "10:00",
                      .end_time = "16:40"});
    // Adds one appearance of a document at a session. The status goes to the appearance, while the
    // document row itself is written as active, so the two can differ, as they do for document 12.
    auto document = [&](int id, int session, const std::string& kind, const std::string& status,
                        const Param& local_path = nullptr) {
      // Document 10 is added twice. OR IGNORE keeps the first row, so the call that carries the
      // local path has to come first; the other way round the path would stay null.
      con.execute("INSERT OR IGNORE INTO documents (id, url, filename, local_path, status, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, 'active', 'x', 'x')",
                  {id, "https://portal.example/getfile.php?id=" + std::to_string(id), "d" + std::to_string(id) + ".pdf",
                   local_path});
      // The kind is part of the key, so 10-1Niederschrift and 10-1Vorlage can stand side by side
      // for one document and session.
      con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, agenda_top, url, "
                  "status, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, 'u', ?, 'x', 'x')",
                  {std::to_string(id) + "-" + std::to_string(session) + kind, id, session, kind,
                   kind == "Vorlage" ? Param("2") : Param(nullptr), status});
    };
    document(10, 1, "Niederschrift", "active", "data/documents/000/000/10_d10.pdf");
    document(10, 1, "Vorlage", "active");
    document(11, 1, "TOP-Seite", "active");
    document(12, 1, "Einladung", "deleted");
    con.execute("INSERT INTO agenda_items (session_id, sort_order, top_no, title, first_seen_at, last_seen_at) "
                "VALUES (2, 1, '1', 'Straßenausbau Mühlenweg', 'x', 'x')");
    add_attendance(con, {.session_id = 5, .person_name = "Hans Meier"});
    add_attendance(con, {.session_id = 5, .person_name = "Gelöschte Person", .status = "deleted"});
    con.commit();
  }

  // Keeps the order of the query's rows, so a comparison with the result checks the sorting as
  // well as the selection.
  std::vector<std::int64_t> ids(const QueryParams& params) {
    std::vector<std::int64_t> values;
    for (const auto& row : query_sessions(con, params)) values.push_back(row["id"].get<std::int64_t>());
    return values;
  }

  // Members are built in this order and destroyed in reverse: the connection needs the project to
  // exist first and is gone before the project is.
  TempProject project;
  Connection con = project.connect();
};

TEST_F(Sessions, ListRecordsCarryDurationCountAndInventory) {
  PageRows rows = query_sessions(con, {});
  ASSERT_EQ(rows.total_count, 5);
  // Newest date first, with the undated session 4 at the end.
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{1, 2, 3, 5, 4}));
  std::map<std::int64_t, Record> by_id;
  for (const auto& row : rows) by_id[row["id"].get<std::int64_t>()] = row;
  EXPECT_EQ(by_id[1]["start_time"], "9:30");
  EXPECT_EQ(by_id[1]["duration_minutes"], 90);
  EXPECT_EQ(by_id[1]["duration"], "1:30");
  // Session 1 has four appearances but counts one document: 10 appears twice, the TOP-Seite is not
  // counted, and the Einladung is deleted.
  EXPECT_EQ(by_id[1]["document_count"], 1);
  // The three states follow from the fixture: checked and confirmed here, checked without a
  // confirmation at session 2, no full check at session 3.
  EXPECT_EQ(by_id[1]["document_inventory_status"], "Bestätigt");
  // The offset is cut off, not converted; in UTC this would read 09:00.
  EXPECT_EQ(by_id[1]["full_check_at"], "2024-03-05 10:00:00");
  EXPECT_FALSE(by_id[1].contains("raw_text"));
  EXPECT_EQ(by_id[2]["duration_minutes"], 45);
  EXPECT_EQ(by_id[2]["document_inventory_status"], "Unvollständig");
  EXPECT_EQ(by_id[3]["duration"], "");
  EXPECT_TRUE(by_id[3]["duration_minutes"].is_null());
  EXPECT_EQ(by_id[3]["document_inventory_status"], "Nicht geprüft");
  EXPECT_EQ(by_id[4]["duration"], "");  // "24:00" is no clock time
  // The text comes back as stored, unlike 09:30, which loses its leading zero.
  EXPECT_EQ(by_id[4]["start_time"], "9.30");
  EXPECT_EQ(by_id[5]["duration"], "6:40");
}

TEST_F(Sessions, OrderingsFiltersAndSearchScopes) {
  // Sessions without a duration sort below the shortest one, so they lead here and trail in the
  // descending case. Session 4 stays ahead of 3 both ways: the order among equals does not turn
  // with the direction.
  EXPECT_EQ(ids(make_params({{"sort", "duration"}, {"dir", "asc"}})), (std::vector<std::int64_t>{4, 3, 2, 1, 5}));
  EXPECT_EQ(ids(make_params({{"sort", "duration"}, {"dir", "DESC"}})), (std::vector<std::int64_t>{5, 1, 2, 4, 3}));
  EXPECT_EQ(ids(make_params({{"sort", "document_count"}})).front(), 1);
  // An unknown sort key falls back to the whole default order; the ascending direction given with
  // it has no effect.
  EXPECT_EQ(ids(make_params({{"sort", "nonsense"}, {"dir", "asc"}})), (std::vector<std::int64_t>{1, 2, 3, 5, 4}));
  // A date limit also drops session 4, which has no date to compare.
  EXPECT_EQ(ids(make_params({{"from", "2024-01-01"}})), (std::vector<std::int64_t>{1, 2}));
  // Session 3, dated 2023-01-01, is outside, so the period does not start with the calendar year
  // 2023.
  EXPECT_EQ(ids(make_params({{"period", "2023-2028"}})), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ids(make_params({{"mandant", " Gemeinde Ostrel "}})), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids(make_params({{"q", "kirchweg"}})), (std::vector<std::int64_t>{1}));
  // The meta scope leaves out the raw text, while the room name further down is still found in it.
  EXPECT_EQ(ids(make_params({{"q", "kirchweg"}, {"scope", "meta"}})), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids(make_params({{"q", "Mühlenweg"}})), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(make_params({{"q", "meier"}})), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(ids(make_params({{"q", "Gelöschte"}})), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids(make_params({{"q", "schule"}, {"scope", "meta"}})), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(make_params({{"status", "deleted"}})), (std::vector<std::int64_t>{}));
  PageRows page = query_sessions(con, make_params({{"limit", "2"}, {"offset", "1"}}));
  // Four rows remain after the offset, so three is one more than the limit and not the remainder;
  // the total ignores paging.
  EXPECT_EQ(page.size(), 3u);
  EXPECT_EQ(page.total_count, 5);
}

// Attendance texts are tested once per distinct value: a value shared by active and removed
// rows, or by several columns and sessions, must still find exactly the sessions whose active
// rows carry it, under the same contains rule (ASCII letters fold, the wildcards stay).
TEST_F(Sessions, SearchFindsSessionsThroughEachAttendanceColumn) {
  add_attendance(con, {.session_id = 3, .person_name = "Jürgen Köhler", .group_name = "Sachkundige Einwohner",
                       .collaboration_type = "Gast", .function = "Vorsitzender"});
  add_attendance(con, {.session_id = 1, .person_name = "Ute Brandt", .group_name = "Beirat Ost",
                       .function = "Schriftführerin"});
  // Repeats the texts of session 1 on a removed row. A search that matched the value without
  // looking at the row's status would return session 2 as well.
  add_attendance(con, {.session_id = 2, .person_name = "Ute Brandt", .group_name = "Beirat Ost",
                       .function = "Schriftführerin", .status = "deleted"});
  add_attendance(con, {.session_id = 4, .person_name = "Nur Entfernt", .group_name = nullptr,
                       .collaboration_type = "Gast", .status = "deleted"});
  con.commit();
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"einwohner", {3}},          // group
      {"GAST", {3}},               // collaboration type; the removed row at session 4 does not count
      {"vorsitz", {3}},            // function
      {"jürgen köhler", {3}},      // person, folded J and K, umlauts as written
      {"Sach%Einw", {3}},          // a wildcard in the text stays one
      {"schriftführerin", {1}},    // the same value on a removed row at session 2
      {"Brandt", {1}},
      {"Gemeindevertreter", {5}},  // also on the removed row at session 5
      {"Nur Entfernt", {}},
      {"xyz", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(make_params({{"q", query}})), expected) << query;
    // The total has to agree with the rows, so a session must not be counted more than once.
    EXPECT_EQ(query_sessions(con, make_params({{"q", query}})).total_count, static_cast<std::int64_t>(expected.size()))
        << query;
  }
  EXPECT_EQ(ids(make_params({{"q", "Brandt"}, {"scope", "meta"}})), (std::vector<std::int64_t>{}));
  // The window holds only session 2, whose Beirat row is removed; session 1 matches the text but
  // is dated in March.
  EXPECT_EQ(ids(make_params({{"q", "Beirat"}, {"from", "2024-02-01"}, {"to", "2024-02-28"}})),
            (std::vector<std::int64_t>{}));
}

TEST_F(Sessions, SessionTimesAndTheirSummary) {
  PageRows rows = query_session_times(con, {});
  ASSERT_EQ(rows.total_count, 5);
  EXPECT_EQ(rows[0]["id"], 1);
  EXPECT_EQ(rows[0]["duration"], "1:30");
  EXPECT_EQ(rows[0]["duration_minutes"], 90);
  EXPECT_EQ(rows[0]["time_source"], "Niederschrift: Beginn");
  // Only the end has a source here, so the text names the side it belongs to.
  EXPECT_EQ(rows[1]["time_source"], "Ende: Aushang");
  EXPECT_EQ(rows[1]["end_time"], "0:15");
  EXPECT_EQ(rows[1]["duration_minutes"], 45);
  EXPECT_EQ(rows[4]["id"], 4);  // no date: last when descending
  EXPECT_EQ(rows[0]["mandant"], "Gemeinde Kelsand");

  PageRows longest = query_session_times(con, make_params({{"sort", "duration"}}));
  EXPECT_EQ(longest[0]["id"], 5);
  EXPECT_EQ(longest[0]["time_quality"], "Über 6 Stunden");
  // The column name works as a sort key just like duration, and rows without a value come first
  // when ascending.
  PageRows shortest = query_session_times(con, make_params({{"sort", "duration_minutes"}, {"dir", "asc"}}));
  EXPECT_TRUE(shortest[0]["duration_minutes"].is_null());
  EXPECT_EQ(query_session_times(con, make_params({{"room", "Schule"}})).total_count, 1);
  EXPECT_EQ(query_session_times(con, make_params({{"q", "ostrel"}})).total_count, 1);

  Record summary = session_time_summary(con, {});
  EXPECT_EQ(summary["sessions"], 5);
  EXPECT_EQ(summary["with_duration"], 3);
  // Session 4 counts as having both times although they yield no duration; only the absent end of
  // session 3 is missing.
  EXPECT_EQ(summary["missing_start"], 0);
  EXPECT_EQ(summary["missing_end"], 1);
  EXPECT_EQ(summary["over_six_hours"], 1);
  EXPECT_EQ(summary["longest_duration"], "6:40");
  // The middle one of 45, 90 and 400 minutes.
  EXPECT_EQ(summary["median_duration"], "1:30");
  Record empty = session_time_summary(con, make_params({{"mandant", "Nirgendwo"}}));
  EXPECT_EQ(empty["sessions"], 0);
  // With nothing to average the text is empty rather than 0:00.
  EXPECT_EQ(empty["average_duration"], "");
}

// Starts with 60, 90, 121 and 400 minutes and removes sessions step by step until the mean falls
// exactly on a half.
TEST(SessionTimeSummary, AverageAndMedianRoundHalfToEven) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1, .start_time = "10:00", .end_time = "11:00"});
  add_session(con, {.id = 2, .start_time = "10:00", .end_time = "11:30"});
  add_session(con, {.id = 3, .start_time = "10:00", .end_time = "12:01"});
  add_session(con, {.id = 4, .start_time = "10:00", .end_time = "16:40"});
  con.commit();
  Record summary = session_time_summary(con, make_params({{"q", "nothing"}}));
  EXPECT_EQ(summary["sessions"], 0);
  // Deleted sessions leave the summary, so 60, 90 and 121 remain: 271 / 3 is 90.33.
  con.execute("UPDATE sessions SET status = 'deleted' WHERE id = 4");
  con.commit();
  summary = session_time_summary(con, {});
  EXPECT_EQ(summary["average_duration"], "1:30");  // 90.33
  EXPECT_EQ(summary["median_duration"], "1:30");
  EXPECT_EQ(summary["longest_duration"], "2:01");
  // Now 60 and 121 remain, and mean and median are both 90.5. Rounding to even gives 90; rounding
  // half up would give 91 and show 1:31.
  con.execute("UPDATE sessions SET status = 'deleted' WHERE id = 2");
  con.commit();
  summary = session_time_summary(con, {});
  EXPECT_EQ(summary["average_duration"], "1:30");  // 90.5
  EXPECT_EQ(summary["median_duration"], "1:30");
}

TEST_F(Sessions, CommitteesAndMandants) {
  PageRows committees = query_committees(con, {});
  ASSERT_EQ(committees.total_count, 3);
  EXPECT_EQ(committees[0]["mandant"], "Gemeinde Kelsand");
  EXPECT_EQ(committees[0]["committee"], "Bauausschuss");
  EXPECT_EQ(committees[0]["session_count"], 3);
  EXPECT_EQ(committees[0]["first_session_date"], "2020-01-01");
  EXPECT_EQ(committees[0]["last_session_date"], "2024-03-01");
  // From 2020-01-01 to 2024-03-01 are 1521 days, about 4.16 years.
  EXPECT_EQ(committees[0]["committee_years"], 4);
  EXPECT_EQ(committees[0]["source_url"], test_support::session_url(1));
  EXPECT_EQ(committees[2]["mandant"], "Ohne Mandant");
  EXPECT_EQ(committees[2]["committee_years"], 0);
  EXPECT_EQ(committees[1]["first_session_date"], "");  // the only session has no date
  EXPECT_EQ(committees[1]["committee_years"], 0);
  // The label stands in for an empty mandant in the output only; the filter does not accept it as
  // a value.
  EXPECT_EQ(query_committees(con, make_params({{"mandant", "Ohne Mandant"}})).total_count, 0);
  // The search picks sessions before they are grouped, so the count falls from three to the one
  // session held in that room.
  PageRows by_room = query_committees(con, make_params({{"q", "Rathaus"}}));
  ASSERT_EQ(by_room.total_count, 1);
  EXPECT_EQ(by_room[0]["session_count"], 1);
  EXPECT_EQ(query_committees(con, make_params({{"sort", "session_count"}}))[0]["session_count"], 3);

  std::vector<Record> mandants = query_mandants(con);
  // Unlike the committee list, this one has no entry for the session without a mandant.
  ASSERT_EQ(mandants.size(), 2u);
  EXPECT_EQ(mandants[0]["mandant"], "Gemeinde Kelsand");
  EXPECT_EQ(mandants[0]["sessions"], 3);
  EXPECT_EQ(mandants[1]["mandant"], "Gemeinde Ostrel");
}

// Both spans lie within a day of the turning point: 547 days (1.498 years) would round to 1
// instead of 2, and 183 days (0.501) to 1 instead of 0.
TEST(CommitteeYears, RoundHalfAwayFromZero) {
  TempProject project;
  Connection con = project.connect();
  // 548 days: 1.5003 years; 182 days: 0.498 years.
  add_session(con, {.id = 1, .committee = "A", .session_date = "2020-01-01"});
  add_session(con, {.id = 2, .committee = "A", .session_date = "2021-07-02"});
  add_session(con, {.id = 3, .committee = "B", .session_date = "2020-01-01"});
  add_session(con, {.id = 4, .committee = "B", .session_date = "2020-07-01"});
  con.commit();
  PageRows rows = query_committees(con, {});
  EXPECT_EQ(rows[0]["committee_years"], 2);
  EXPECT_EQ(rows[1]["committee_years"], 0);
}

TEST_F(Sessions, DetailWithAgendaAttendanceAndEveryAppearance) {
  // An unknown id gives an empty object, not null and not an error.
  EXPECT_EQ(session_detail(con, 999999), Record::object());
  Record detail = session_detail(con, 1);
  EXPECT_EQ(detail["session"]["id"], 1);
  EXPECT_EQ(detail["session"]["raw_text"], "Kirchweg");
  // The detail shows every appearance, deleted ones and repeats included, where the list counted
  // one document. They come sorted by kind: Einladung, Niederschrift, TOP-Seite, Vorlage.
  ASSERT_EQ(detail["documents"].size(), 4u);
  EXPECT_EQ(detail["documents"][0]["kind"], "Einladung");
  EXPECT_EQ(detail["documents"][0]["status"], "deleted");
  EXPECT_FALSE(detail["documents"][0].contains("download_url"));
  EXPECT_EQ(detail["documents"][1]["download_url"], "/api/document?id=10");
  // This is the status of the document row, kept apart from the status of the appearance.
  EXPECT_EQ(detail["documents"][1]["document_status"], "active");
  EXPECT_EQ(detail["documents"][3]["agenda_top"], "2");
  EXPECT_EQ(session_detail(con, 2)["agenda"].size(), 1u);
  // The removed attendance row is left out, although removed document appearances are shown.
  EXPECT_EQ(session_detail(con, 5)["attendance"].size(), 1u);
}

}  // namespace
}  // namespace quorvia::portal
