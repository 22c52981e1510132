// Attendance ranking and scope summary: expected sessions from attendance, absences
// and membership periods, absences without a group matched to one person, filters,
// the minimum of expected sessions and the orderings.
#include <gtest/gtest.h>

#include <map>

#include "portal/read/attendance_rankings.h"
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

std::string day(int n) { return "2024-01-" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

// Bauausschuss: ten sessions in January 2024. Hans Meier is a member since June 2023
// and attended eight; Otto Nagel is a member from the second session on and attended
// all nine; Anna Schmidt (no membership) attended two and was excused once; Gustav Gast
// attended once as a guest; Berta Ohne attended twice on a list without group headings
// (NULL group, left out as unassigned by default). Hauptausschuss: two people named Meier
// and an absence "Meier" without a group.
class AttendanceRanking : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 10; ++i) add_session(con, {.id = i, .committee = "Bauausschuss", .session_date = day(i)});
    for (int i = 11; i <= 13; ++i) add_session(con, {.id = i, .committee = "Hauptausschuss", .session_date = day(i)});
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .committee = "Bauausschuss",
                         .date_from = "2023-06-01"});
    add_membership(con, {.person_key = "2", .person_name = "Otto Nagel", .committee = "Bauausschuss",
                         .date_from = day(2)});
    add_membership(con, {.person_key = "3", .person_name = "Gustav Gast", .committee = "Bauausschuss",
                         .date_from = "2023-06-01"});
    for (int i = 1; i <= 8; ++i) add_attendance(con, {.session_id = i, .person_name = "Hans Meier", .group_name = "Mitglieder"});
    for (int i = 2; i <= 10; ++i) add_attendance(con, {.session_id = i, .person_name = "Otto Nagel", .group_name = "Mitglieder"});
    add_attendance(con, {.session_id = 1, .person_name = "Anna Schmidt", .group_name = "Mitglieder"});
    add_attendance(con, {.session_id = 2, .person_name = "Anna Schmidt ", .group_name = "Mitglieder"});
    add_absence(con, {.session_id = 3, .person_name = "Anna Schmidt", .group_name = "Mitglieder"});
    add_attendance(con, {.session_id = 5, .person_name = "Gustav Gast", .group_name = "Gäste"});
    // Already expected by membership: matched to Hans Meier, changes no count.
    add_absence(con, {.session_id = 9, .person_name = "Meier"});
    // Unassigned: left out by default.
    add_attendance(con, {.session_id = 4, .person_name = "Xaver Unklar", .group_name = "Sonstige"});
    for (int i = 6; i <= 7; ++i) add_attendance(con, {.session_id = i, .person_name = "Berta Ohne", .group_name = nullptr});

    add_attendance(con, {.session_id = 11, .person_name = "Hans Meier", .group_name = "Mitglieder"});
    add_attendance(con, {.session_id = 11, .person_name = "Karl Meier", .group_name = "Mitglieder"});
    add_absence(con, {.session_id = 13, .person_name = "Meier"});
    con.commit();
  }

  std::map<std::string, Record> by_name_and_committee(const QueryParams& params = {}) {
    std::map<std::string, Record> rows;
    for (const auto& row : query_attendance_rankings(con, params))
      rows[record_text(row, "name") + "|" + record_text(row, "committee")] = row;
    return rows;
  }

  TempProject project;
  Connection con = project.connect();
};

TEST_F(AttendanceRanking, ExpectedAttendedAndMissedPerPerson) {
  auto rows = by_name_and_committee();
  ASSERT_EQ(rows.size(), 7u);

  const Record& meier = rows.at("Hans Meier|Bauausschuss");
  EXPECT_EQ(meier["attended_sessions"], 8);
  EXPECT_EQ(meier["expected_sessions"], 10);
  EXPECT_EQ(meier["missed_sessions"], 2);
  EXPECT_EQ(meier["attendance_rate"], "80,0 %");
  EXPECT_EQ(meier["first_attendance"], day(1));
  EXPECT_EQ(meier["last_attendance"], day(8));
  EXPECT_EQ(meier["attendance_years"], 0);
  EXPECT_EQ(meier["role"], "Mitglied");
  EXPECT_EQ(meier["quality_status"], "Stimmige Zuordnung");
  EXPECT_EQ(meier["group_names"], "Mitglieder");

  const Record& schmidt = rows.at("Anna Schmidt|Bauausschuss");
  EXPECT_EQ(schmidt["attended_sessions"], 2);
  EXPECT_EQ(schmidt["expected_sessions"], 3);
  EXPECT_EQ(schmidt["attendance_rate"], "66,7 %");

  // A guest is expected only where attended or excused, membership or not.
  const Record& guest = rows.at("Gustav Gast|Bauausschuss");
  EXPECT_EQ(guest["expected_sessions"], 1);
  EXPECT_EQ(guest["attendance_rate"], "100,0 %");

  EXPECT_EQ(rows.at("Otto Nagel|Bauausschuss")["expected_sessions"], 9);
  EXPECT_FALSE(rows.contains("Meier|Bauausschuss"));
  EXPECT_FALSE(rows.contains("Xaver Unklar|Bauausschuss"));

  // Two people named Meier: the absence stands on its own with the absence role.
  const Record& lone = rows.at("Meier|Hauptausschuss");
  EXPECT_EQ(lone["role"], "Erwartetes Mitglied");
  EXPECT_EQ(lone["attended_sessions"], 0);
  EXPECT_EQ(lone["expected_sessions"], 1);
  EXPECT_EQ(lone["attendance_rate"], "0,0 %");
  EXPECT_EQ(rows.at("Karl Meier|Hauptausschuss")["expected_sessions"], 1);
}

TEST_F(AttendanceRanking, MinimumOfExpectedSessions) {
  EXPECT_EQ(query_attendance_rankings(con, make_params({{"min_expected", "10"}})).total_count, 1);
  EXPECT_EQ(query_attendance_rankings(con, make_params({{"min_expected", "9"}})).total_count, 2);
  for (const char* value : {"abc", "-3", "", "1.5"})
    EXPECT_EQ(query_attendance_rankings(con, make_params({{"min_expected", value}})).total_count, 7) << value;
}

TEST_F(AttendanceRanking, FiltersNarrowTheEntries) {
  struct Case {
    QueryParams params;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      {make_params({{"committee", "Hauptausschuss"}}), 3},
      {make_params({{"committee", " Hauptausschuss "}}), 3},
      {make_params({{"mandant", "Gemeinde Ostrel"}}), 0},
      {make_params({{"group", "gäste, sonstige"}}), 1},
      {make_params({{"role", " gast "}}), 1},
      {make_params({{"organ_type", "Ausschuss"}}), 7},
      {make_params({{"quality", "alle"}}), 9},
      {make_params({{"quality", "unassigned"}}), 2},
      {make_params({{"q", "schmidt"}}), 1},
      {make_params({{"period", "2018-2023"}}), 0},
      {make_params({{"from", day(9)}}), 5},
  };
  for (const auto& item : cases)
    EXPECT_EQ(query_attendance_rankings(con, item.params).total_count, item.total)
        << nlohmann::json(item.params).dump();

  // From the ninth day on Hans Meier attended nothing in the Bauausschuss: no entry of his
  // takes the absence "Meier", which stands on its own.
  auto rows = by_name_and_committee(make_params({{"from", day(9)}}));
  EXPECT_FALSE(rows.contains("Hans Meier|Bauausschuss"));
  EXPECT_EQ(rows.at("Meier|Bauausschuss")["expected_sessions"], 1);
  EXPECT_EQ(rows.at("Otto Nagel|Bauausschuss")["expected_sessions"], 2);
}

// A NULL group reads as an empty text: one entry without a group, whose role says that
// the source lacks the heading.
TEST_F(AttendanceRanking, RowsWithoutGroupFormOneUnassignedEntry) {
  auto rows = by_name_and_committee(make_params({{"quality", "unassigned"}}));
  ASSERT_TRUE(rows.contains("Berta Ohne|Bauausschuss"));
  const Record& berta = rows.at("Berta Ohne|Bauausschuss");
  EXPECT_EQ(berta["group_names"], "");
  EXPECT_EQ(berta["role"], "Ohne Zuordnung");
  EXPECT_EQ(berta["attended_sessions"], 2);
  EXPECT_EQ(berta["expected_sessions"], 2);
  EXPECT_EQ(berta["first_attendance"], day(6));
  EXPECT_EQ(attendance_scope_summary(con, make_params({{"quality", "unassigned"}}))["people"], 2);
}

TEST_F(AttendanceRanking, OrderByRateKeepsNameOrderForTies) {
  auto names = [&](const QueryParams& params) {
    std::vector<std::string> values;
    for (const auto& row : query_attendance_rankings(con, params))
      if (row["committee"] == "Bauausschuss") values.push_back(record_text(row, "name"));
    return values;
  };
  EXPECT_EQ(names(make_params({{"sort", "attendance_rate"}})),
            (std::vector<std::string>{"Gustav Gast", "Otto Nagel", "Hans Meier", "Anna Schmidt"}));
  EXPECT_EQ(names(make_params({{"sort", "attendance_rate"}, {"dir", "asc"}})),
            (std::vector<std::string>{"Anna Schmidt", "Hans Meier", "Gustav Gast", "Otto Nagel"}));
  // Default: attended sessions, most first.
  EXPECT_EQ(names({}), (std::vector<std::string>{"Otto Nagel", "Hans Meier", "Anna Schmidt", "Gustav Gast"}));
  EXPECT_EQ(names(make_params({{"sort", "name"}, {"dir", "asc"}})),
            (std::vector<std::string>{"Gustav Gast", "Hans Meier", "Otto Nagel", "Anna Schmidt"}));
  EXPECT_EQ(names(make_params({{"sort", "unknown"}})),
            (std::vector<std::string>{"Anna Schmidt", "Otto Nagel", "Hans Meier", "Gustav Gast"}));
  EXPECT_EQ(names(make_params({{"sort", "role"}, {"dir", "asc"}})),
            (std::vector<std::string>{"Gustav Gast", "Hans Meier", "Otto Nagel", "Anna Schmidt"}));
}

// Names sort by surname, which comes first where the name has a comma; titles and accents
// do not count, and two spellings of one name keep the order of their first rows.
TEST(AttendanceRankingOrder, NamesBySurnameAlsoWrittenFirst) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1});
  for (const char* name : {"Anna Müller", "Dr. Zoe Adler", "Meier, Hans Peter", "Bernd Mueller", "Müller, Anna",
                           "Hans Meier", "Prof. Ärne"})
    add_attendance(con, {.session_id = 1, .person_name = name, .group_name = "Mitglieder"});
  con.commit();
  auto names = [&](const QueryParams& params) {
    std::vector<std::string> values;
    for (const auto& row : query_attendance_rankings(con, params)) values.push_back(record_text(row, "name"));
    return values;
  };
  const std::vector<std::string> ascending = {"Dr. Zoe Adler", "Prof. Ärne",    "Hans Meier",  "Meier, Hans Peter",
                                              "Bernd Mueller", "Anna Müller", "Müller, Anna"};
  EXPECT_EQ(names(make_params({{"sort", "name"}, {"dir", "asc"}})), ascending);
  EXPECT_EQ(names({}), ascending);  // one session each: the names decide
  EXPECT_EQ(names(make_params({{"sort", "name"}})),
            std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

TEST_F(AttendanceRanking, ScopeSummaryCountsPeopleAndSessions) {
  Record all = attendance_scope_summary(con, {});
  // Meier (absence) is a person of its own here: the summary does not match names.
  EXPECT_EQ(all["people"], 6);
  EXPECT_EQ(all["sessions"], 12);
  Record committee = attendance_scope_summary(con, make_params({{"committee", "Hauptausschuss"}, {"min_expected", "x"}}));
  EXPECT_EQ(committee["people"], 3);
  EXPECT_EQ(committee["sessions"], 2);
  EXPECT_EQ(attendance_scope_summary(con, make_params({{"period", "4"}}))["sessions"], 0);
}

TEST(AttendanceRankingRoles, OnePersonInTwoRolesAndTheFirstOfSeveralValues) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1});
  add_session(con, {.id = 2});
  add_attendance(con, {.session_id = 1, .group_name = "Mitglieder"});
  add_attendance(con, {.session_id = 2, .group_name = "Stellvertreter"});
  add_attendance(con, {.session_id = 1, .person_name = "Eva Ende", .group_name = "Anwesend",
                       .collaboration_type = "Mitglied, Gast"});
  con.commit();
  PageRows rows = query_attendance_rankings(con, make_params({{"sort", "role"}, {"dir", "asc"}}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "Eva Ende");
  EXPECT_EQ(rows[0]["role"], "Mitglied");
  EXPECT_EQ(rows[0]["collaboration_types"], "Mitglied");
  EXPECT_EQ(rows[1]["role"], "Mitglied");
  EXPECT_EQ(rows[2]["role"], "Stellvertretendes Mitglied");
  EXPECT_EQ(attendance_scope_summary(con, make_params({{"role", "gast"}}))["people"], 0);
}

TEST(AttendanceRankingAbsences, AbsenceMatchedToTheOnlyPersonOfThatSurname) {
  TempProject project;
  Connection con = project.connect();
  for (int i = 1; i <= 3; ++i) add_session(con, {.id = i, .session_date = day(i)});
  add_attendance(con, {.session_id = 1, .person_name = "Dr. Hans Meier", .group_name = "Gemeindevertreter"});
  add_attendance(con, {.session_id = 2, .person_name = "Dr. Hans Meier", .group_name = "Gemeindevertreter"});
  // Surname alone at a session he did not attend: one more expected session.
  add_absence(con, {.session_id = 3, .person_name = "Meier", .function = "Vorsitzender"});
  // The full name at a session he attended: nothing changes.
  add_absence(con, {.session_id = 1, .person_name = "Hans Meier"});
  con.commit();
  PageRows rows = query_attendance_rankings(con, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["attended_sessions"], 2);
  EXPECT_EQ(rows[0]["expected_sessions"], 3);
  EXPECT_EQ(rows[0]["functions"], "Vorsitzender");
}

TEST(AttendanceRankingAddresses, EachEntryKeepsTheFirstAddressItMeets) {
  TempProject project;
  Connection con = project.connect();
  for (int i = 1; i <= 3; ++i) add_session(con, {.id = i, .session_date = day(i)});
  // No person address at her first session: the page of that session, not her later address.
  add_attendance(con, {.session_id = 1, .person_name = "Anna Alt"});
  add_attendance(con, {.session_id = 2, .person_name = "Anna Alt", .person_url = "https://portal.example/p1"});
  add_attendance(con, {.session_id = 1, .person_name = "Berta Bach", .person_url = "https://portal.example/p2"});
  add_attendance(con, {.session_id = 2, .person_name = "Berta Bach", .person_url = "https://portal.example/p3"});
  // Known from the minutes alone.
  add_absence(con, {.session_id = 3, .person_name = "Clara Chor", .group_name = "Gemeindevertreter",
                    .source_url = "https://portal.example/getfile.php?id=901"});
  con.commit();
  std::map<std::string, std::string> addresses;
  for (const auto& row : query_attendance_rankings(con, make_params({{"quality", "all"}})))
    addresses[record_text(row, "name")] = record_text(row, "source_url");
  const std::map<std::string, std::string> expected = {{"Anna Alt", test_support::session_url(1)},
                                                       {"Berta Bach", "https://portal.example/p2"},
                                                       {"Clara Chor", "https://portal.example/getfile.php?id=901"}};
  EXPECT_EQ(addresses, expected);
}

}  // namespace
}  // namespace quorvia::portal
