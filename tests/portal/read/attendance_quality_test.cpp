// Review list of doubtful attendance entries with its priorities, one person's
// attendance session by session, and the option lists of the attendance filters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "portal/read/attendance_quality.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_absence;
using test_support::add_attendance;
using test_support::add_membership;
using test_support::add_session;
using test_support::TempProject;

// Checks the review list, one person's attendance detail and the filter option lists by filling a
// fresh temporary project with a few rows and querying it over the same connection. The list tests
// share a fixture whose sessions are dated back from today by days_ago, because an entry's
// priority depends on how old its session is. The detail and option tests use fixed dates and
// build their own project. Dates are zero-padded year-month-day text, so comparing them as strings
// gives calendar order.
std::string days_ago(int days) {
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{now - std::chrono::days{days}};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

// GoogleTest builds a new fixture for each test, so both tests start from the same six people and
// cannot disturb each other.
class AttendanceQualityList : public ::testing::Test {
 protected:
  void SetUp() override {
    add_session(con, {.id = 1, .session_date = days_ago(100)});
    add_session(con, {.id = 2, .mandant = "Gemeinde Ostrel", .session_date = days_ago(5 * 365)});
    // Nothing from a deleted session may reach the list: its one attendee would count as
    // unassigned, yet is absent even when "alle" is asked for.
    add_session(con, {.id = 3, .session_date = days_ago(400), .status = "deleted"});
    add_attendance(con, {.session_id = 1, .person_name = "Clean Person", .group_name = "Gemeindevertreter"});
    add_attendance(con, {.session_id = 1, .person_name = "Recent Unassigned", .group_name = "Sonstige"});
    add_attendance(con, {.session_id = 2, .person_name = "Old Unassigned", .group_name = "Sonstige"});
    // The contradiction: a group of voting members combined with the collaboration type of a
    // guest. It outranks both unassigned entries.
    add_attendance(con, {.session_id = 1, .person_name = "Guest Voting", .group_name = "Stimmberechtigte Mitglieder",
                         .collaboration_type = "Gast"});
    add_attendance(con, {.session_id = 3, .person_name = "At Deleted Session", .group_name = "Sonstige"});
    // An absence without a group is no doubtful entry. It is listed as clean, with the role of an
    // expected member.
    add_absence(con, {.session_id = 1, .person_name = "Absent Member"});
    con.commit();
  }

  // Keeps the order of the query, so callers can check sorting as well as selection.
  std::vector<std::string> names(const QueryParams& params) {
    std::vector<std::string> values;
    for (const auto& row : query_attendance_quality(con, params)) values.push_back(record_text(row, "person_name"));
    return values;
  }

  // Must stay declared before the connection: con is initialised from it, and members are
  // destroyed in reverse, so the connection goes first.
  TempProject project;
  Connection con = project.connect();
};

TEST_F(AttendanceQualityList, DefaultListsOnlyDoubtfulEntriesContradictionFirst) {
  PageRows rows = query_attendance_quality(con, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.total_count, 3);
  EXPECT_EQ(rows[0]["person_name"], "Guest Voting");
  EXPECT_EQ(rows[0]["priority"], "Hoch");
  EXPECT_EQ(rows[0]["priority_score"], 3);
  EXPECT_EQ(rows[0]["quality_status"], "contradiction");
  EXPECT_EQ(rows[0]["quality_label"], "Widerspruch");
  // Same group as the next entry; only the age differs. 100 days gives "Mittel", five years
  // "Niedrig".
  EXPECT_EQ(rows[1]["person_name"], "Recent Unassigned");
  EXPECT_EQ(rows[1]["priority"], "Mittel");
  EXPECT_EQ(rows[2]["person_name"], "Old Unassigned");
  EXPECT_EQ(rows[2]["priority"], "Niedrig");
  EXPECT_EQ(rows[2]["mandant"], "Gemeinde Ostrel");
  EXPECT_EQ(rows[0]["session_id"], 1);
}

TEST_F(AttendanceQualityList, SelectionsAndFilters) {
  EXPECT_EQ(names(make_params({{"priority", "niedrig"}})), (std::vector<std::string>{"Old Unassigned"}));
  // An empty quality means the default selection of three doubtful entries, not all five.
  EXPECT_EQ(names(make_params({{"quality", ""}})).size(), 3u);
  const auto all = names(make_params({{"quality", "alle"}, {"sort", "person_name"}, {"dir", "asc"}}));
  // Person-name order: by surname.
  EXPECT_EQ(all, (std::vector<std::string>{"Absent Member", "Clean Person", "Old Unassigned", "Recent Unassigned",
                                           "Guest Voting"}));
  // Two entries are clean, "Clean Person" and "Absent Member"; the search text, matched without
  // regard to case, leaves the second.
  PageRows clean = query_attendance_quality(con, make_params({{"quality", "clean"}, {"q", "absent"}}));
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0]["priority"], "Ohne Befund");
  EXPECT_EQ(clean[0]["priority_score"], 0);
  EXPECT_EQ(clean[0]["role"], "Erwartetes Mitglied");
  EXPECT_EQ(clean[0]["collaboration_type"], "");
  // The doubled space in the filter must not prevent the match.
  EXPECT_EQ(names(make_params({{"mandant", "Gemeinde  Ostrel"}})), (std::vector<std::string>{"Old Unassigned"}));
  // The period starts in June 2023. The session 100 days back is the one sure match; whether the
  // five-year-old one falls inside depends on the day of the run, so the expected count is worked
  // out the same way.
  EXPECT_EQ(names(make_params({{"period", "2023-2028"}, {"quality", "unassigned"}})).size(),
            days_ago(5 * 365) >= "2023-06-01" ? 2u : 1u);
  // Sorted by score, not by label: alphabetically "Hoch" would come first, but ascending order
  // starts with "Niedrig".
  EXPECT_EQ(names(make_params({{"sort", "priority"}, {"dir", "asc"}})),
            (std::vector<std::string>{"Old Unassigned", "Recent Unassigned", "Guest Voting"}));
}

TEST(PersonAttendanceDetail, SessionsAttendedExcusedAndExpectedByMembership) {
  TempProject project;
  Connection con = project.connect();
  // 20 sessions inside the membership, two outside it.
  for (int i = 1; i <= 20; ++i) {
    char date[16];
    // Only the part from the fifth character on is used; the year is put in front afterwards.
    // Session 13 becomes "2020-01-15", then "2021-01-15"; session 20 ends up on 2021-08-15.
    std::snprintf(date, sizeof date, "2020-%02d-15", i <= 12 ? i : i - 12);
    const std::string year = i <= 12 ? "2020" : "2021";
    add_session(con, {.id = i, .committee = "Bauausschuss",
                      .session_date = year + std::string(date).substr(4), .room = "Rathaus",
                      .start_time = "18:00", .end_time = "19:30"});
  }
  // One session before the membership begins and one after it ends; neither may count as expected.
  add_session(con, {.id = 30, .committee = "Bauausschuss", .session_date = "2019-01-10"});
  add_session(con, {.id = 31, .committee = "Bauausschuss", .session_date = "2023-09-10"});
  add_membership(con, {.person_name = "Hans Meier", .committee = "Bauausschuss", .date_from = "2019-06-01",
                       .date_to = "2023-05-31"});
  // Even sessions carry the name in capitals with a trailing space. All 15 must still count for
  // one person.
  for (int i = 1; i <= 15; ++i) add_attendance(con, {.session_id = i, .person_name = i % 2 ? "Hans Meier" : "HANS MEIER ", .group_name = "Mitglieder"});
  // Sessions 16 to 18 are excused, which leaves 19 and 20 expected through the membership alone.
  for (int i = 16; i <= 18; ++i) add_absence(con, {.session_id = i, .person_name = "Hans Meier"});
  con.commit();

  // A surname alone does not select the person here. No match gives empty rows and a zero rate,
  // not an error.
  Record detail = person_attendance_detail(con, "Meier ", "Gemeinde Kelsand", "Bauausschuss");
  EXPECT_EQ(detail["rows"].size(), 0u);
  EXPECT_EQ(detail["attendance_rate"], "0,0 %");

  // Case and outer spaces are ignored in matching, but the name comes back as asked for, only
  // trimmed.
  detail = person_attendance_detail(con, "hans meier ", " Gemeinde Kelsand", "Bauausschuss");
  EXPECT_EQ(detail["name"], "hans meier");
  EXPECT_EQ(detail["expected_sessions"], 20);
  EXPECT_EQ(detail["attended_sessions"], 15);
  EXPECT_EQ(detail["excused_sessions"], 3);
  EXPECT_EQ(detail["not_recorded_sessions"], 2);
  // 15 attended of 20 expected; the excused sessions stay in the divisor.
  EXPECT_EQ(detail["attendance_rate"], "75,0 %");
  ASSERT_EQ(detail["rows"].size(), 20u);
  // Rows run from newest to oldest, so index 0 is session 20. The reference points into detail,
  // which must not be reassigned while it is in use.
  const Record& newest = detail["rows"][0];
  EXPECT_EQ(newest["session_date"], "2021-08-15");
  EXPECT_EQ(newest["start_time"], "18:00");
  EXPECT_EQ(newest["duration"], "1:30");
  EXPECT_EQ(newest["duration_minutes"], 90);
  EXPECT_EQ(newest["room"], "Rathaus");
  EXPECT_EQ(newest["status"], "Nicht als entschuldigt vermerkt");
  EXPECT_EQ(newest["status_key"], "not_recorded");
  // Index 2 is session 18, the latest excused one, after the unrecorded sessions 20 and 19.
  const Record& excused = detail["rows"][2];
  EXPECT_EQ(excused["status"], "Entschuldigt");
  EXPECT_EQ(excused["source_url"], "https://portal.example/getfile.php?id=900");
  // Fields keep the order they were written in; sorted by key, "status_key" would come last.
  EXPECT_EQ(std::prev(excused.end()).key(), "source_url");

  Record guests = person_attendance_detail(con, "Hans Meier", "Gemeinde Kelsand", "Bauausschuss", "Gäste");
  EXPECT_EQ(guests["group_name"], "Gäste");
  // Attended as "Mitglieder", so only the absences (without a group) remain.
  EXPECT_EQ(guests["expected_sessions"], 3);
  // Sessions 19 and 20 were expected only through the membership, which adds nothing under the
  // guest group.
  EXPECT_EQ(guests["not_recorded_sessions"], 0);

  // An empty group sets no group filter. The session of January 2019 lies in this period but still
  // before the membership, so the count stays 20.
  Record period = person_attendance_detail(con, "Hans Meier", "Gemeinde Kelsand", "Bauausschuss", "", "2018-2023");
  EXPECT_EQ(period["period"], "2018-2023");
  EXPECT_EQ(period["expected_sessions"], 20);
  // A period that is not a pair of years yields no rows; it is not ignored.
  EXPECT_EQ(person_attendance_detail(con, "Hans Meier", "Gemeinde Kelsand", "Bauausschuss", "", "5")["rows"].size(), 0u);
}

TEST(AttendanceOptions, CommitteesRoomsGroupsAndRoles) {
  TempProject project;
  Connection con = project.connect();
  // With no attendance stored, this one group is still offered, while the committee list is empty.
  EXPECT_EQ(query_attendance_group_options(con), std::vector<std::string>{"Gemeindevertreter"});
  EXPECT_TRUE(query_committee_options(con).empty());

  add_session(con, {.id = 1, .committee = "bauausschuss", .session_date = "2024-01-01", .room = " Rathaus  Saal "});
  add_session(con, {.id = 2, .mandant = "Gemeinde Ostrel", .committee = "Amtsausschuss",
                    .session_date = "2015-01-01", .room = "Schule"});
  // A blank committee and an empty room must not become options, nor may the committee of the
  // deleted session below.
  add_session(con, {.id = 3, .committee = "  ", .room = ""});
  add_session(con, {.id = 4, .committee = "Zollausschuss", .status = "deleted"});
  // One stored text naming two groups yields two options. "Gäste" is stored again below but
  // offered once.
  add_attendance(con, {.session_id = 1, .group_name = "Mitglieder, Gäste"});
  add_attendance(con, {.session_id = 1, .group_name = "Gemeindevertreter"});
  add_attendance(con, {.session_id = 2, .group_name = "sonstige"});
  add_attendance(con, {.session_id = 2, .group_name = "Gäste"});
  con.commit();

  EXPECT_EQ(query_committee_options(con), (std::vector<std::string>{"Amtsausschuss", "bauausschuss"}));
  EXPECT_EQ(query_committee_options(con, "Gemeinde Ostrel"), std::vector<std::string>{"Amtsausschuss"});
  EXPECT_EQ(query_room_options(con), (std::vector<std::string>{"Rathaus Saal", "Schule"}));
  // Empty mandant and committee restrict nothing; the period alone leaves the session of 2015.
  EXPECT_EQ(query_room_options(con, "", "", "2013-2018"), std::vector<std::string>{"Schule"});
  EXPECT_EQ(query_room_options(con, "Gemeinde Kelsand", "bauausschuss"), std::vector<std::string>{"Rathaus Saal"});
  // "Gäste" follows "Gemeindevertreter": the umlaut is not sorted as a plain "a" here.
  EXPECT_EQ(query_attendance_group_options(con),
            (std::vector<std::string>{"Gemeindevertreter", "Gäste", "Mitglieder", "sonstige"}));
  // Roles are listed once each: two rows name guests, and "sonstige" adds no role.
  auto [organ_types, roles] = query_attendance_role_options(con);
  // The group as stored: "Mitglieder, Gäste" names guests.
  EXPECT_EQ(organ_types, (std::vector<std::string>{"Amtsausschuss", "Ausschuss", "Gemeindevertretung"}));
  EXPECT_EQ(roles, (std::vector<std::string>{"Gast", "Gewählte Gemeindevertretung"}));
}

}  // namespace
}  // namespace quorvia::portal
