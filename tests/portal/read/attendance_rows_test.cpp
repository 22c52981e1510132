// The attendance walk read in several id ranges at once gives the rows of one read:
// in id order, only active rows at active sessions, with their texts and addresses.
// Where the other connections could see another state than the caller's (changes not
// yet committed here, a writer waiting to commit) every range is read on the caller's
// connection instead, and a waiting writer still commits once the walk is done.
#include "portal/read/attendance_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/read/row_scan.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_attendance;
using test_support::add_session;
using test_support::TempProject;

// One line per row with every text, for comparing whole walks.
std::vector<std::string> lines(Connection& con, int parts, int* read_apart = nullptr,
                               AttendanceAddresses addresses = AttendanceAddresses::Both) {
  AttendanceReader reader(con, parts, {}, {}, addresses);
  SessionIndex sessions(con);
  RoleCache texts;
  const AttendanceRows read = reader.rows(sessions, texts);
  if (read_apart) *read_apart = read.parts_read_apart;
  std::vector<std::string> result;
  for (const auto& row : read.rows) {
    result.push_back(std::to_string(row.id) + "|" + std::to_string(sessions[row.session].id) + "|" +
                     texts.text(row.person_name) + "|" + texts.text(row.group_name) + "|" +
                     texts.text(row.collaboration_type) + "|" + texts.text(row.membership) + "|" +
                     texts.text(row.function) + "|" + std::string(row.person_url) + "|" + std::string(row.source_url));
  }
  return result;
}

// 40 rows at eight sessions, the third of them archived; every seventh row archived too.
void fill(Connection& con) {
  for (int session = 1; session <= 8; ++session)
    add_session(con, {.id = session, .status = session == 3 ? "archived" : "active"});
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(i % 6);
    add_attendance(con, {.session_id = 1 + i % 8,
                         .person_name = "Person " + number,
                         .group_name = i % 5 ? portal::Param("Gemeindevertreter") : portal::Param(nullptr),
                         .collaboration_type = "Mitglied",
                         .membership = i % 2 ? "SPD" : "CDU",
                         .function = i % 9 ? portal::Param(nullptr) : portal::Param("Vorsitz"),
                         .person_url = "https://portal.example/kp0050.php?__kpenr=" + number,
                         .status = i % 7 == 6 ? "archived" : "active"});
  }
  con.commit();
}

TEST(AttendanceRead, RangesReadApartGiveTheRowsOfOneRead) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  int apart = -1;
  const auto whole = lines(con, 1, &apart);
  EXPECT_EQ(apart, 0);
  ASSERT_EQ(whole.size(), 31u);  // 35 active rows, four of them at the archived session
  EXPECT_EQ(whole.front(), "1|1|Person 0||Mitglied|CDU|Vorsitz|https://portal.example/kp0050.php?__kpenr=0|" +
                               test_support::session_url(1));
  for (int parts : {2, 3, 64}) {
    EXPECT_EQ(lines(con, parts, &apart), whole) << parts;
    EXPECT_EQ(apart, std::min(parts, 40)) << parts;
  }
}

TEST(AttendanceRead, OnlyTheAddressesAskedForAreRead) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const auto both = lines(con, 2);
  // Without the last two fields (the addresses) the lines stay the same.
  auto without = [](const std::string& line, int addresses) {
    std::size_t cut = line.size();
    for (int i = 0; i < addresses; ++i) cut = line.rfind('|', cut - 1);
    return line.substr(0, cut);
  };
  for (const AttendanceAddresses addresses : {AttendanceAddresses::Page, AttendanceAddresses::None}) {
    const auto read = lines(con, 2, nullptr, addresses);
    ASSERT_EQ(read.size(), both.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(without(read[i], 2), without(both[i], 2)) << i;
      const std::string page = both[i].substr(both[i].rfind('|') + 1);
      EXPECT_EQ(read[i].substr(without(read[i], 2).size()),
                addresses == AttendanceAddresses::Page ? "||" + page : std::string("||"))
          << i;
    }
  }
}

TEST(AttendanceRead, ChangesNotYetCommittedHereAreReadHere) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  add_attendance(con, {.session_id = 2, .person_name = "Neu Hinzugefügt"});
  int apart = -1;
  const auto rows = lines(con, 3, &apart);
  EXPECT_EQ(apart, 0);
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_NE(rows.back().find("Neu Hinzugefügt"), std::string::npos);
  con.rollback();
}

TEST(AttendanceRead, AWriterWaitingToCommitLeavesEveryRangeToTheCaller) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const auto committed = lines(con, 1);

  // A writer whose commit waits for this connection's read: from then on no new reader
  // gets into the file.
  Connection writer(project.path("data/quorvia.sqlite"), 0.0);
  RowScan reading(con, "SELECT id FROM sessions");
  ASSERT_TRUE(reading.next());
  add_attendance(writer, {.session_id = 2, .person_name = "Später"});
  EXPECT_THROW(writer.commit(), DatabaseError);

  int apart = -1;
  EXPECT_EQ(lines(con, 3, &apart), committed);
  EXPECT_EQ(apart, 0);
  while (reading.next()) {
  }
  writer.commit();
  EXPECT_EQ(lines(con, 3, &apart).size(), committed.size() + 1);
  EXPECT_EQ(apart, 3);
}

}  // namespace
}  // namespace quorvia::portal
