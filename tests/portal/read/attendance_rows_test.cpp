// The attendance walk gives the active rows at active sessions in id order, with their
// texts and the addresses asked for; a held read keeps every statement of a list on the
// same committed content while a writer waits to commit.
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
std::vector<std::string> lines(Connection& con, AttendanceAddresses addresses = AttendanceAddresses::Both) {
  SessionIndex sessions(con);
  RoleCache texts;
  std::vector<std::string> result;
  read_attendance(con, sessions, texts, addresses, [&](const AttendanceRow& row) {
    result.push_back(std::to_string(row.id) + "|" + std::to_string(sessions[row.session].id) + "|" +
                     texts.text(row.person_name) + "|" + texts.text(row.group_name) + "|" +
                     texts.text(row.collaboration_type) + "|" + texts.text(row.membership) + "|" +
                     texts.text(row.function) + "|" + std::string(row.person_url) + "|" + std::string(row.source_url));
  });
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

TEST(AttendanceRead, ActiveRowsAtActiveSessionsInIdOrder) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const auto rows = lines(con);
  ASSERT_EQ(rows.size(), 31u);  // 35 active rows, four of them at the archived session
  EXPECT_EQ(rows.front(), "1|1|Person 0||Mitglied|CDU|Vorsitz|https://portal.example/kp0050.php?__kpenr=0|" +
                              test_support::session_url(1));
  EXPECT_EQ(rows[1], "2|2|Person 1|Gemeindevertreter|Mitglied|SPD||https://portal.example/kp0050.php?__kpenr=1|" +
                         test_support::session_url(2));
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_LT(std::stoi(rows[i - 1]), std::stoi(rows[i])) << i;
  for (const std::string& row : rows) EXPECT_NE(row.substr(row.find('|'), 3), "|3|") << row;  // archived session

  // Changes not yet committed on this connection are its own content.
  add_attendance(con, {.session_id = 2, .person_name = "Neu Hinzugefügt"});
  const auto with_new = lines(con);
  ASSERT_EQ(with_new.size(), 32u);
  EXPECT_NE(with_new.back().find("Neu Hinzugefügt"), std::string::npos);
  con.rollback();
}

TEST(AttendanceRead, OnlyTheAddressesAskedForAreRead) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const auto both = lines(con);
  // Without the last two fields (the addresses) the lines stay the same.
  auto without = [](const std::string& line, int addresses) {
    std::size_t cut = line.size();
    for (int i = 0; i < addresses; ++i) cut = line.rfind('|', cut - 1);
    return line.substr(0, cut);
  };
  for (const AttendanceAddresses addresses : {AttendanceAddresses::Page, AttendanceAddresses::None}) {
    const auto read = lines(con, addresses);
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

TEST(AttendanceRead, AHeldReadKeepsTheContentUntilItEnds) {
  TempProject project;
  Connection con = project.connect();
  fill(con);
  const auto committed = lines(con);
  Connection writer(project.path("data/quorvia.sqlite"), 0.0);
  {
    const HeldRead held(con);
    // A writer cannot commit in the meantime: the sessions read before and the
    // attendance read after belong to one content.
    add_attendance(writer, {.session_id = 2, .person_name = "Später"});
    EXPECT_THROW(writer.commit(), DatabaseError);
    EXPECT_EQ(lines(con), committed);
  }
  writer.commit();
  EXPECT_EQ(lines(con).size(), committed.size() + 1);
}

}  // namespace
}  // namespace quorvia::portal
