// The file layer that gathers rollback-journal writes: a transaction far larger
// than its buffer and than the page cache (so that SQLite writes changed pages to
// the database file before the commit) still rolls back to a savepoint, rolls back
// whole, and, when the writing process is killed mid-transaction, leaves a journal
// from which the next connection restores every row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/store/db.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_DB = "QUORVIA_TEST_JOURNAL_CHILD_DB";
constexpr const char* CHILD_SYNCHRONOUS = "QUORVIA_TEST_JOURNAL_CHILD_SYNCHRONOUS";
constexpr int ROWS = 3000;

// About 750 pages of rows; every statement below changes all of them.
void create_rows(Connection& con) {
  con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, b TEXT NOT NULL)");
  con.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO t (id, b) SELECT i, printf('%.*c', 900 + i % 100, char(65 + i % 26)) FROM n",
      {ROWS});
  con.commit();
}

std::vector<std::string> rows(Connection& con) {
  std::vector<std::string> out;
  for (const Row& row : con.query("SELECT id || ':' || b FROM t ORDER BY id")) out.push_back(row.str_at(0));
  return out;
}

// A page cache of 20 pages makes SQLite write changed pages to the database file long
// before the commit, each only after the journal holds its old content.
void change_every_row(Connection& con, const std::string& fill) {
  con.execute("UPDATE t SET b = printf('%.*c', 1000 - id % 50, ?)", {fill});
}

TEST(JournalBuffer, LargeTransactionRollsBackToSavepointAndWhole) {
  test_support::TempProject project;
  const fs::path db = project.path("journal.sqlite");
  Connection con(db, 5);
  create_rows(con);
  const std::vector<std::string> before = rows(con);
  con.execute("PRAGMA cache_size = 20");

  change_every_row(con, "x");
  const std::vector<std::string> changed = rows(con);
  ASSERT_NE(changed, before);
  con.execute("SAVEPOINT s");
  change_every_row(con, "y");
  con.execute("ROLLBACK TO s");
  con.execute("RELEASE s");
  EXPECT_EQ(rows(con), changed);
  con.rollback();
  EXPECT_EQ(rows(con), before);

  change_every_row(con, "z");
  con.commit();
  Connection other(db, 5);
  EXPECT_EQ(rows(other), rows(con));
  EXPECT_EQ(other.scalar_text("PRAGMA integrity_check").value_or(""), "ok");
}

// Run only as the child of the test below: changes every row, then dies by SIGKILL
// with the transaction open.
TEST(JournalBuffer, ChildKilledMidTransaction) {
  const char* path = std::getenv(CHILD_DB);
  if (!path) GTEST_SKIP() << "only as the child process of KilledWriterLeavesACompleteJournal";
  Connection con(path, 5);
  con.execute("PRAGMA journal_mode = DELETE");
  con.execute(std::string("PRAGMA synchronous = ") + std::getenv(CHILD_SYNCHRONOUS));
  con.execute("PRAGMA cache_size = 20");
  change_every_row(con, "k");
  raise(SIGKILL);
}

int run_child(const fs::path& db, const std::string& synchronous) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=JournalBuffer.ChildKilledMidTransaction"};
  std::vector<std::string> env = {std::string(CHILD_DB) + "=" + db.string(),
                                  std::string(CHILD_SYNCHRONOUS) + "=" + synchronous};
  return quorvia::testing::run_to_wait_status(args, env, false);
}

TEST(JournalBuffer, KilledWriterLeavesACompleteJournal) {
  // Without syncs the journal's order against the database file is all that protects it.
  for (const std::string synchronous : {"FULL", "OFF"}) {
    SCOPED_TRACE("synchronous " + synchronous);
    test_support::TempProject project;
    const fs::path db = project.path("journal.sqlite");
    std::vector<std::string> before;
    {
      Connection con(db, 5);
      create_rows(con);
      before = rows(con);
    }
    const std::string file_before = files::read_file(db);

    const int status = run_child(db, synchronous);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // The child really wrote changed pages into the file before it died.
    ASSERT_TRUE(fs::exists(db.string() + "-journal"));
    ASSERT_NE(files::read_file(db), file_before);

    Connection con(db, 5);
    EXPECT_EQ(rows(con), before);
    EXPECT_EQ(con.scalar_text("PRAGMA integrity_check").value_or(""), "ok");
    EXPECT_FALSE(fs::exists(db.string() + "-journal"));
  }
}

}  // namespace
}  // namespace quorvia::portal
