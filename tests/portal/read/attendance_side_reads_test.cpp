// Reads that go along with the attendance walk (sessions, absences, memberships) belong
// to the same committed state as the attendance: read on connections of their own when
// the ranges are, on the caller's connection when the state can only be seen there, and
// again on the caller's connection when a read apart fails. The table cells keep the
// stored texts (NULL as an empty text) and numbers in row order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/read/attendance_rows.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_absence;
using test_support::add_attendance;
using test_support::add_session;
using test_support::TempProject;

// Six sessions, the fourth archived; twelve attendance rows; four absences, one archived.
void fill(Connection& con) {
  for (int session = 1; session <= 6; ++session)
    add_session(con, {.id = session, .status = session == 4 ? "archived" : "active"});
  for (int i = 0; i < 12; ++i)
    add_attendance(con, {.session_id = 1 + i % 6, .person_name = "Person " + std::to_string(i % 3)});
  // Of these four absences two reach the expected lists. "Im Archiv" is active but sits at
  // archived session 4, and "Nicht aktiv" is archived at active session 5, so each condition has a
  // row of its own that it must drop.
  add_absence(con, {.session_id = 1, .person_name = "Anna Schulz", .group_name = "Gemeindevertreter"});
  add_absence(con, {.session_id = 2, .person_name = "Hans Meier", .function = "Vorsitz"});
  add_absence(con, {.session_id = 4, .person_name = "Im Archiv"});
  add_absence(con, {.session_id = 5, .person_name = "Nicht aktiv", .status = "archived"});
  // Connections other than this one see the rows only once they are committed, and the reads apart
  // depend on that.
  con.commit();
}

// The absences as "session id|name|group|function|source" lines.
std::vector<std::string> absence_lines(const std::vector<AbsenceRow>& rows, const SessionIndex& sessions,
                                       const RoleCache& texts) {
  std::vector<std::string> lines;
  // row.session is a position in the index, not the session id, so the rows must be printed with
  // the same SessionIndex they were built from; the text ids likewise need the RoleCache that
  // numbered them.
  for (const AbsenceRow& row : rows)
    lines.push_back(std::to_string(sessions[row.session].id) + "|" + texts.text(row.person_name) + "|" +
                    texts.text(row.group_name) + "|" + texts.text(row.function) + "|" + std::string(row.source_url));
  return lines;
}

struct SideResult {
  std::vector<std::string> absences;
  std::size_t sessions = 0;
  std::size_t attendance = 0;
  int ranges_apart = 0;
  bool sessions_apart = false;
};

// Sessions and absences read alongside `parts` attendance ranges; the sessions' read
// fails once on a connection of its own when `fail_apart_once`.
SideResult read_alongside(Connection& con, int parts, bool fail_apart_once = false) {
  // These locals are declared before the reader because its reads hold references to them; locals
  // are destroyed in reverse order, so the reader goes first.
  SessionIndex sessions;
  TableCells absences = absence_cells();
  std::atomic<bool> sessions_apart{false};
  std::atomic<bool> failed{false};
  AttendanceReader reader(con, parts,
                          {[&](Connection& own) {
                             // Comparing addresses tells which connection the read was handed: the
                             // caller's own or a separate one.
                             const bool apart = &own != &con;
                             // exchange returns the previous value, so just the first read apart
                             // throws. Thanks to the order of the conditions, a read on the
                             // caller's connection neither throws nor uses up the failure.
                             if (apart && fail_apart_once && !failed.exchange(true))
                               throw DatabaseError(5, "database is locked");
                             // Reached only when nothing was thrown, so the flag describes the
                             // attempt whose sessions are kept.
                             sessions = SessionIndex(own);
                             sessions_apart = apart;
                           },
                           [&](Connection& own) { read_absence_cells(own, absences); }});
  // The sessions and absence cells are filled by the reads passed above, so nothing below may use
  // them before this returns.
  reader.wait();
  RoleCache texts;
  SideResult result;
  result.absences = absence_lines(absence_rows(absences, sessions, texts), sessions, texts);
  result.sessions = sessions.size();
  // The attendance rows are resolved against the sessions read alongside them, and share the text
  // cache with the absences.
  const AttendanceRows rows = reader.rows(sessions, texts);
  result.attendance = rows.rows.size();
  result.ranges_apart = rows.parts_read_apart;
  result.sessions_apart = sessions_apart;
  return result;
}

TEST(AttendanceSideReads, ReadApartTheyGiveWhatTheCallerReads) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  RoleCache texts;
  const SessionIndex sessions(con);
  TableCells cells = absence_cells();
  read_absence_cells(con, cells);
  // The direct read is first held against written-out lines, so that the comparisons below cannot
  // pass by two reads sharing the same mistake.
  const std::vector<std::string> expected = absence_lines(absence_rows(cells, sessions, texts), sessions, texts);
  ASSERT_EQ(expected, (std::vector<std::string>{
                          "1|Anna Schulz|Gemeindevertreter||https://portal.example/getfile.php?id=900",
                          "2|Hans Meier||Vorsitz|https://portal.example/getfile.php?id=900"}));

  // One range stays on the caller's connection, so 0 ranges count as read apart; with three ranges
  // each has its own connection and the count is 3. The contents must not differ between the two.
  for (int parts : {1, 3}) {
    const SideResult read = read_alongside(con, parts);
    EXPECT_EQ(read.absences, expected) << parts;
    EXPECT_EQ(read.sessions, 5u) << parts;
    EXPECT_EQ(read.attendance, 10u) << parts;  // two rows at the archived session
    EXPECT_EQ(read.sessions_apart, parts > 1) << parts;
    EXPECT_EQ(read.ranges_apart, parts > 1 ? parts : 0) << parts;
  }
}

TEST(AttendanceSideReads, ChangesNotYetCommittedHereAreReadHere) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  // Session 7 and its absence stay uncommitted, visible on con but not on another connection.
  // Although three ranges are asked for, the reads must therefore stay here: 5 + 1 sessions and 2
  // + 1 absences.
  add_session(con, {.id = 7});
  add_absence(con, {.session_id = 7, .person_name = "Neu Entschuldigt"});
  const SideResult read = read_alongside(con, 3);
  EXPECT_FALSE(read.sessions_apart);
  EXPECT_EQ(read.ranges_apart, 0);
  EXPECT_EQ(read.sessions, 6u);
  ASSERT_EQ(read.absences.size(), 3u);
  EXPECT_EQ(read.absences.back(), "7|Neu Entschuldigt|||https://portal.example/getfile.php?id=900");
  con.rollback();
}

TEST(AttendanceSideReads, AReadThatFailsApartIsReadAgainOnTheCallersConnection) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const SideResult read = read_alongside(con, 3, true);
  // The sessions' first attempt threw on its own connection, so the kept result comes from the
  // repeat on con. The attendance ranges are unaffected and still count as three read apart.
  EXPECT_FALSE(read.sessions_apart);
  EXPECT_EQ(read.sessions, 5u);
  EXPECT_EQ(read.absences.size(), 2u);
  EXPECT_EQ(read.ranges_apart, 3);
}

TEST(AttendanceSideReads, AFailureOnTheCallersConnectionIsPassedOn) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  for (int parts : {1, 3}) {
    // This read throws on whichever connection it gets, so with three ranges repeating it on the
    // caller's connection does not help, and wait() has to hand the exception to the caller.
    AttendanceReader reader(con, parts, {[](Connection&) { throw std::runtime_error("Lesefehler"); }});
    EXPECT_THROW(reader.wait(), std::runtime_error) << parts;
  }
}

TEST(AttendanceSideReads, TableCellsKeepNumbersAndTextsInRowOrder) {
  TempProject project;
  Connection con = project.connect();
  // One number column followed by two text columns, in the order of the SELECT. Each kind is
  // indexed from 0, so text(row, 0) is the second column of the query.
  TableCells cells(1, 2);
  cells.read(con, "SELECT 7, 'a', NULL UNION ALL SELECT NULL, 'b', 'a' UNION ALL SELECT 3, 'a', ''");
  ASSERT_EQ(cells.size(), 3u);
  const std::vector<std::int64_t> numbers = {cells.integer(0, 0), cells.integer(1, 0), cells.integer(2, 0)};
  // A NULL number reads as 0, as the second row shows.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{7, 0, 3}));
  std::vector<std::string> texts;
  for (std::size_t row = 0; row < cells.size(); ++row)
    for (int column = 0; column < 2; ++column) texts.push_back(cells.text_ids().text(cells.text(row, column)));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "b", "a", "a", ""}));
  // Equal texts share one id, so cells can be compared without looking at the text.
  EXPECT_EQ(cells.text(0, 0), cells.text(2, 0));
  EXPECT_EQ(cells.text(0, 1), cells.text(2, 1));  // NULL and the empty text are one

  // With one text already in it, role_texts does not start out empty, so the ids must be truly
  // translated between the two numberings.
  RoleCache role_texts;
  role_texts.id("schon da");
  // The result has one entry for each text id of the table, giving its id in role_texts. Only
  // texts found in the listed columns are entered: column 0 holds "a" and "b", while the empty
  // text stays at -1.
  const std::vector<int> numbered = cells.numbered_in(role_texts, {0});
  ASSERT_EQ(numbered.size(), cells.text_ids().size());
  for (std::size_t id = 0; id < numbered.size(); ++id) {
    const std::string& text = cells.text_ids().text(static_cast<int>(id));
    if (text == "")  // only in the second column
      EXPECT_EQ(numbered[id], -1);
    else
      EXPECT_EQ(role_texts.text(numbered[id]), text);
  }

  // Reading again replaces the earlier rows: the size is 1, not 3 + 1.
  cells.read(con, "SELECT 1, 'x', 'y'");
  EXPECT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells.text_ids().text(cells.text(0, 1)), "y");
}

}  // namespace
}  // namespace quorvia::portal
