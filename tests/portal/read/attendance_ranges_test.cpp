// Work split by id range: the sessions read in pieces give the index of one read, also
// for rows added below or above the bounds the pieces were cut from; each attendance
// range is worked on exactly once, on a reading thread or on the caller's, before it is
// handed out; and the ranking gathered range by range keeps the entries of one walk,
// with the address of each entry's first row that has one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/read/attendance_rankings.h"
#include "portal/read/attendance_rows.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_attendance;
using test_support::add_session;
using test_support::session_url;
using test_support::TempProject;

// "id|mandant|committee|date|label" per session in index order; each also found by id.
std::vector<std::string> session_lines(const SessionIndex& sessions) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionInfo& info = sessions[static_cast<int>(i)];
    EXPECT_EQ(sessions.find(info.id), static_cast<int>(i)) << info.id;
    lines.push_back(std::to_string(info.id) + "|" + std::string(info.mandant) + "|" + std::string(info.committee) +
                    "|" + info.date + "|" + std::string(info.label));
  }
  return lines;
}

SessionIndex read_in_pieces(Connection& con, int pieces, const std::function<void()>& before_reading = {}) {
  SessionPieces session_pieces(con, pieces);
  if (before_reading) before_reading();
  for (const SideRead& read : session_pieces.reads()) read(con);
  return session_pieces.join();
}

TEST(SessionPiecesTest, PiecesJoinedGiveTheIndexOfOneRead) {
  TempProject project;
  Connection con = project.connect();
  for (int id = 1; id <= 20; ++id)
    add_session(con, {.id = id,
                      .mandant = id % 2 ? "Gemeinde Kelsand" : " Gemeinde  Kelsand ",
                      .committee = id % 3 ? "Bauausschuss" : "Rat",
                      .session_date = "2024-02-" + std::string(id < 10 ? "0" : "") + std::to_string(id),
                      .status = id % 7 ? "active" : "archived"});
  con.commit();
  const std::vector<std::string> expected = session_lines(SessionIndex(con));
  ASSERT_EQ(expected.size(), 18u);
  for (int pieces : {0, 1, 2, 3, 7, 40}) EXPECT_EQ(session_lines(read_in_pieces(con, pieces)), expected) << pieces;
  TempProject empty_project;
  Connection empty = empty_project.connect();
  EXPECT_TRUE(session_lines(read_in_pieces(empty, 3)).empty());
}

TEST(SessionPiecesTest, SessionsAddedOutsideTheBoundsAreRead) {
  TempProject project;
  Connection con = project.connect();
  for (int id = 10; id <= 30; ++id) add_session(con, {.id = id});
  con.commit();
  const SessionIndex sessions = read_in_pieces(con, 3, [&] {
    add_session(con, {.id = -5});
    add_session(con, {.id = 1000});
    con.commit();
  });
  ASSERT_EQ(sessions.size(), 23u);
  EXPECT_EQ(sessions[0].id, -5);
  EXPECT_EQ(sessions[22].id, 1000);
  EXPECT_EQ(sessions.find(-5), 0);
  EXPECT_EQ(sessions.find(1000), 22);
}

// 60 rows at six sessions.
void fill_small(Connection& con) {
  for (int session = 1; session <= 6; ++session) add_session(con, {.id = session});
  for (int i = 0; i < 60; ++i)
    add_attendance(con, {.session_id = 1 + i % 6, .person_name = "Person " + std::to_string(i % 4)});
  con.commit();
}

struct Worked {
  std::vector<std::atomic<int>> times;   // runs of the work per range
  std::vector<std::size_t> rows;         // rows the work saw, per range
  std::vector<std::size_t> handed_rows;  // rows handed out, per range
  explicit Worked(std::size_t ranges) : times(ranges), rows(ranges), handed_rows(ranges) {}
};

TEST(AttendanceRangeWork, EachRangeIsWorkedOnOnceBeforeItIsHandedOut) {
  TempProject project;
  Connection con = project.connect();
  fill_small(con);
  for (bool fail_once_apart : {false, true}) {
    for (int parts : {1, 4}) {
      Worked worked(static_cast<std::size_t>(parts));
      std::atomic<bool> failed{false};
      AttendanceReader reader(con, parts, {}, [&](std::size_t range, const AttendanceRange& rows) {
        if (fail_once_apart && range == 1 && !failed.exchange(true))
          throw DatabaseError(5, "database is locked");
        ++worked.times[range];
        worked.rows[range] = rows.rows().size();
      });
      ASSERT_EQ(reader.range_count(), static_cast<std::size_t>(parts));
      reader.start_range_work();
      RoleCache texts;
      std::vector<std::size_t> order;
      reader.ranges(texts, [&](std::size_t range, const AttendanceRange& rows, const RangeNumbers& numbers) {
        order.push_back(range);
        EXPECT_EQ(worked.times[range], 1) << range;
        worked.handed_rows[range] = rows.rows().size();
        for (const RangeRow& row : rows.rows()) {
          EXPECT_EQ(texts.text(numbers.texts[static_cast<std::size_t>(row.person_name)]).rfind("Person ", 0), 0u);
          EXPECT_EQ(rows.address(row.source_url), session_url(row.session_id));
        }
      });
      std::size_t total = 0;
      for (std::size_t range = 0; range < order.size(); ++range) {
        EXPECT_EQ(order[range], range);
        EXPECT_EQ(worked.rows[range], worked.handed_rows[range]);
        total += worked.handed_rows[range];
      }
      EXPECT_EQ(total, 60u) << parts << fail_once_apart;
    }
  }
}

TEST(AttendanceRangeWork, WorkNeverStartedHoldsNothingUp) {
  TempProject project;
  Connection con = project.connect();
  fill_small(con);
  std::atomic<int> runs{0};
  {
    AttendanceReader reader(con, 4, {}, [&](std::size_t, const AttendanceRange&) { ++runs; });
  }  // the reading threads give up waiting for the start
  {
    AttendanceReader reader(con, 4, {}, [&](std::size_t, const AttendanceRange&) { ++runs; });
    reader.wait();  // everything read, the work not started
  }
  EXPECT_EQ(runs, 0);
}

// Two id ranges. Anna Alt's only address is in the second range; Berta Bach's first
// row without an address belongs to the group form whose pieces come first, her first
// row with one to the other form; Carl Conrad is in both ranges.
TEST(AttendanceRangeWork, TheRankingGatheredByRangeKeepsTheFirstAddress) {
  TempProject project;
  Connection con = project.connect();
  for (int id = 1; id <= 4; ++id) add_session(con, {.id = id, .session_date = "2024-03-0" + std::to_string(id)});
  auto add = [&](std::int64_t id, int session, const std::string& name, const std::string& group,
                 const std::string& person_url, const std::string& source_url) {
    con.execute(
        "INSERT INTO session_attendance (id, attendance_key, session_id, sort_order, group_name, person_name, "
        "person_url, source_url, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, 1, ?, ?, ?, ?, 'active', '2024-01-01', '2024-01-01')",
        {id, "k" + std::to_string(id), session, group, name, person_url, source_url});
  };
  add(1, 1, "Anna Alt", "Gemeindevertreter", "", "");
  add(2, 2, "Anna Alt", "Gemeindevertreter, SPD", "", "");
  add(3, 1, "Berta Bach", "Gemeindevertreter", "", "");
  add(4, 2, "Berta Bach", "Gemeindevertreter, SPD", "", "https://portal.example/b-zuerst");
  add(5, 3, "Berta Bach", "Gemeindevertreter", "https://portal.example/b-danach", "");
  add(6, 1, "Carl Conrad", "Gemeindevertreter", "https://portal.example/c-zuerst", "");
  con.execute(
      "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 54990) "
      "INSERT INTO session_attendance (id, attendance_key, session_id, sort_order, group_name, person_name, "
      "source_url, status, first_seen_at, last_seen_at) "
      "SELECT i, 'f' || i, 4, 1, 'Gemeindevertreter', 'Fritz Fülle', 'https://portal.example/f', 'active', "
      "'2024-01-01', '2024-01-01' FROM n");
  add(54996, 3, "Anna Alt", "Gemeindevertreter", "", "https://portal.example/a-spaet");
  add(54997, 4, "Anna Alt", "Gemeindevertreter", "https://portal.example/a-noch-spaeter", "");
  add(54998, 4, "Berta Bach", "Gemeindevertreter", "https://portal.example/b-spaet", "");
  add(54999, 3, "Carl Conrad", "Gemeindevertreter, CDU", "https://portal.example/c-spaet", "");
  add(55000, 4, "Carl Conrad", "Gemeindevertreter", "https://portal.example/c-spaet", "");
  con.commit();
  ASSERT_EQ(AttendanceReader(con).range_count(), 2u);

  std::map<std::string, std::pair<std::string, std::int64_t>> found;  // address and attended sessions
  for (const auto& row : query_attendance_rankings(con, make_params({{"sort", "name"}, {"dir", "asc"}})))
    found[record_text(row, "name")] = {record_text(row, "source_url"), row["attended_sessions"].get<std::int64_t>()};
  const std::map<std::string, std::pair<std::string, std::int64_t>> expected = {
      {"Anna Alt", {"https://portal.example/a-spaet", 4}},
      {"Berta Bach", {"https://portal.example/b-zuerst", 4}},
      {"Carl Conrad", {"https://portal.example/c-zuerst", 3}},
      {"Fritz Fülle", {"https://portal.example/f", 1}}};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace quorvia::portal
