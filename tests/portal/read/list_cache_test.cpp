// Kept list results never outlive the data they were computed from: a write committed
// by another connection or by the same one, an uncommitted change seen by its own
// connection, and a memberships-only change all show at once, in the attendance and
// office-holder lists as in the session search and the change list; paging a kept list
// gives the pages a fresh computation gives.
#include <gtest/gtest.h>

#include "portal/read/attendance_quality.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/changes.h"
#include "portal/read/list_cache.h"
#include "portal/read/office_holders.h"
#include "portal/read/sessions.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using namespace test_support;

std::vector<std::string> names(const PageRows& rows, const char* field = "name") {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(record_text(row, field));
  return values;
}

// The state is the value that tells whether a kept list may still be used. It has to be equal on
// both connections while nothing is written, differ after a commit, and be absent inside an open
// transaction.
TEST(ListCache, DatabaseStateMovesWithEveryCommitAndNotInsideATransaction) {
  TempProject project;
  Connection con = project.connect();
  Connection other = project.connect(false);
  const auto before = database_state(con);
  ASSERT_TRUE(before.has_value());
  // Reading twice without a write must not move the state, or no kept list could ever be used
  // again.
  EXPECT_EQ(database_state(con), before);
  EXPECT_EQ(database_state(other), before);
  add_session(other, {.id = 1});
  EXPECT_EQ(database_state(con), before);  // not committed yet
  // The writing connection already sees its own new row, which no committed state describes, so it
  // gets no value at all.
  EXPECT_FALSE(database_state(other).has_value());
  other.commit();
  const auto after = database_state(con);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after, before);
  // Both connections agree again after the commit, so a list kept under this state fits either of
  // them.
  EXPECT_EQ(database_state(other), after);
}

TEST(ListCache, ListsFollowEveryChangeOfTheirTables) {
  TempProject project;
  Connection con = project.connect();
  // The month is built as "0" plus the id, which gives a valid date for ids up to 9.
  for (int id = 1; id <= 3; ++id) add_session(con, {.id = id, .session_date = "2024-0" + std::to_string(id) + "-01"});
  add_attendance(con, {.session_id = 1, .person_name = "Anna Berg"});
  add_attendance(con, {.session_id = 1, .person_name = "Hans Meier"});
  add_attendance(con, {.session_id = 2, .person_name = "Hans Meier"});
  add_membership(con, {.person_key = "1", .person_name = "Hans Meier"});
  con.commit();
  const QueryParams sorted = make_params({{"sort", "name"}, {"dir", "asc"}});
  // These first calls matter beyond their own checks: they give the query a chance to keep its
  // result, which the later changes must then push aside.
  EXPECT_EQ(names(query_attendance_rankings(con, sorted)), (std::vector<std::string>{"Anna Berg", "Hans Meier"}));
  EXPECT_EQ(query_attendance_rankings(con, {})[0]["attended_sessions"], 2);

  // Committed by another connection.
  Connection other = project.connect(false);
  // Anna Berg goes from one attended session to three and overtakes Hans Meier with two, so both
  // the count and the order have to change.
  add_attendance(other, {.session_id = 3, .person_name = "Anna Berg"});
  add_attendance(other, {.session_id = 2, .person_name = "Anna Berg"});
  other.commit();
  EXPECT_EQ(query_attendance_rankings(con, {})[0]["name"], "Anna Berg");
  EXPECT_EQ(query_attendance_rankings(con, {})[0]["attended_sessions"], 3);

  // Seen by the connection that has not committed it yet, and only by it.
  con.execute("UPDATE session_attendance SET status = 'deleted' WHERE person_name = 'Anna Berg'");
  EXPECT_EQ(names(query_attendance_rankings(con, sorted)), std::vector<std::string>{"Hans Meier"});
  // The other connection still gets both names: the list computed within con's open transaction
  // must not be handed to anyone else.
  EXPECT_EQ(names(query_attendance_rankings(other, sorted)), (std::vector<std::string>{"Anna Berg", "Hans Meier"}));
  // The rollback brings con back to the last committed data, and it ends the transaction before
  // the other connection writes again.
  con.rollback();
  EXPECT_EQ(names(query_attendance_rankings(con, sorted)), (std::vector<std::string>{"Anna Berg", "Hans Meier"}));

  // A membership alone changes the office holders.
  EXPECT_EQ(names(query_people(con, {})), std::vector<std::string>{"Hans Meier"});
  // Attendance is untouched here, so a check that watched the attendance table alone would miss
  // this change.
  add_membership(other, {.person_key = "2", .person_name = "Anna Berg"});
  other.commit();
  EXPECT_EQ(names(query_people(con, {})), (std::vector<std::string>{"Anna Berg", "Hans Meier"}));

  // A quality case appears with its row.
  const QueryParams all = make_params({{"quality", "alle"}});
  // The count before the change is the baseline, which keeps the test independent of how many
  // cases the earlier rows already produce.
  const auto cases = query_attendance_quality(con, all).total_count;
  add_attendance(other, {.session_id = 3, .person_name = "Uwe Lange", .group_name = "Gäste"});
  other.commit();
  EXPECT_EQ(query_attendance_quality(con, all).total_count, *cases + 1);
}

TEST(ListCache, SessionSearchAndChangesFollowCommits) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1, .title = "Bauausschuss"});
  con.commit();
  const QueryParams search = make_params({{"q", "bauaus"}});
  EXPECT_EQ(query_sessions(con, search).total_count, 1);
  const PageRows events = query_change_events(con, {});
  // The total is dereferenced further down, so the test has to stop here if it is missing.
  ASSERT_TRUE(events.total_count.has_value());

  Connection other = project.connect(false);
  add_session(other, {.id = 2, .title = "Bauausschuss"});
  other.commit();
  EXPECT_EQ(query_sessions(con, search).total_count, 2);
  // The two sessions have the same title, and the newly added one comes first.
  EXPECT_EQ(query_sessions(con, search)[0]["id"], 2);
  EXPECT_EQ(query_change_events(con, {}).total_count, *events.total_count + 1);
  // Total and rows are checked separately, since a fresh total beside an old list would pass the
  // line above.
  EXPECT_EQ(query_change_events(con, {}).size(), events.size() + 1);
  EXPECT_EQ(query_change_events(con, make_params({{"limit", "1"}, {"offset", "1"}})).size(), 1u);
}

TEST(ListCache, PagesOfAKeptListMatchAFreshOne) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1});
  // Counting from 100 gives each name three digits, so text order equals number order; "Person 9"
  // would sort behind "Person 10".
  for (int person = 0; person < 30; ++person)
    add_membership(con, {.person_key = std::to_string(person), .person_name = "Person " + std::to_string(100 + person)});
  con.commit();
  std::vector<std::string> pages;
  // The offsets are 0, 7, 14, 21 and 28.
  for (int offset = 0; offset < 30; offset += 7) {
    const PageRows page = query_people(con, make_params({{"limit", "7"}, {"offset", std::to_string(offset)}}));
    EXPECT_EQ(page.total_count, 30);
    // A page holds one row more than its limit while further rows follow: 8 rows at offset 21,
    // where 9 remain, and 2 rows at offset 28.
    EXPECT_EQ(page.size(), offset + 7 < 30 ? 8u : static_cast<std::size_t>(30 - offset));
    // The extra eighth row is also the first of the next page, so taking it here would list that
    // person twice.
    for (std::size_t i = 0; i < std::min<std::size_t>(page.size(), 7); ++i) pages.push_back(record_text(page[i], "name"));
  }
  con.execute("UPDATE person_memberships SET status = status");  // an open transaction: computed afresh
  // The update wrote back the same values, so this list has the same content as the kept one and
  // may be compared with the joined pages.
  const PageRows whole = query_people(con, make_params({{"limit", "100"}}));
  con.rollback();
  EXPECT_EQ(pages, names(whole));
  EXPECT_EQ(pages.front(), "Person 100");
}

}  // namespace
}  // namespace quorvia::portal
