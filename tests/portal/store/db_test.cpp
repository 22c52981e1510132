// Connections to the project database: the transaction rules every writer
// relies on, parameters and rows, the connection kinds and the column helper.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/quorvia_process.h"
#include "support/small_disk.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

namespace fs = std::filesystem;
using test_support::TempProject;

// Carries the database path from kill_writer_mid_transaction to its child process. When it is
// unset the child test skips, so an ordinary run of the whole suite does not kill itself.
constexpr const char* KILLED_WRITER_DB = "QUORVIA_TEST_KILLED_WRITER_DB";

class DbTest : public ::testing::Test {
 protected:
  // No commit is needed here: CREATE TABLE outside a transaction takes effect at once, as
  // OnlyRowChangesOpenATransaction checks.
  void SetUp() override {
    Connection con = project_.connect(false);
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
  }
  // A second connection sees committed rows only, so this count tells a real commit from a change
  // still pending in the connection under test. A missing value becomes -1, which no COUNT(*) can
  // return.
  std::int64_t rows_seen_by_other_connection() {
    Connection other = connect();
    return other.scalar_int("SELECT COUNT(*) FROM t").value_or(-1);
  }
  TempProject project_;
};

TEST_F(DbTest, OnlyRowChangesOpenATransaction) {
  Connection con = connect();
  EXPECT_FALSE(con.in_transaction());
  con.query("SELECT * FROM t");
  con.execute("PRAGMA user_version = 3");
  con.execute("CREATE TABLE u (x)");
  con.execute("CREATE INDEX idx_u ON u(x)");
  EXPECT_FALSE(con.in_transaction());

  // The changing verb is hidden behind spaces, comments, lower case or a WITH clause, and must
  // still be recognised. The DELETE matches no row and yet opens a transaction: the kind of
  // statement decides, not the number of rows changed.
  const std::vector<std::string> changing = {
      "INSERT INTO t (name) VALUES ('a')",
      "  /* Kommentar */ update t SET name = 'b'",
      "-- Zeile\nDELETE FROM t WHERE id = 99",
      "REPLACE INTO t (id, name) VALUES (7, 'r')",
      "WITH n(v) AS (SELECT 'w') INSERT INTO t (name) SELECT v FROM n",
  };
  for (const auto& sql : changing) {
    con.execute(sql);
    EXPECT_TRUE(con.in_transaction()) << sql;
    con.commit();
    EXPECT_FALSE(con.in_transaction());
  }
  // Starts with the same keyword as the last entry above but ends in a SELECT, so looking at the
  // first word alone would wrongly open a transaction.
  con.query("WITH n(v) AS (SELECT 1) SELECT v FROM n");
  EXPECT_FALSE(con.in_transaction());
  // Three rows remain: 'a' renamed to 'b', id 7 from the REPLACE, and 'w' from the WITH insert.
  EXPECT_EQ(rows_seen_by_other_connection(), 3);
}

TEST_F(DbTest, SchemaStatementsJoinAnOpenTransaction) {
  Connection con = connect();
  con.execute("INSERT INTO t (name) VALUES ('a')");
  // Must not commit implicitly: the rollback has to take back the new table together with the row
  // inserted before it.
  con.execute("CREATE TABLE v (x)");
  con.rollback();
  EXPECT_FALSE(con.in_transaction());
  EXPECT_FALSE(table_exists(con, "v"));
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(DbTest, ScriptCommitsFirstAndRunsEachStatementOnItsOwn) {
  Connection con = connect();
  con.execute("INSERT INTO t (name) VALUES ('vorher')");
  con.execute_script(
      "CREATE TABLE s (x); INSERT INTO s VALUES (1);\n"
      "-- Kommentar\n"
      "INSERT INTO s VALUES (2);");
  EXPECT_FALSE(con.in_transaction());
  // Has nothing left to undo. 'vorher' was committed before the script began, and each script
  // statement took effect by itself, so the one row in t and both rows in s survive.
  con.rollback();
  EXPECT_EQ(rows_seen_by_other_connection(), 1);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM s"), 2);
}

TEST_F(DbTest, ClosingWithoutCommitDiscards) {
  {
    // The two blocks cover both ways to end a connection, leaving the scope and calling close().
    // Both drop the open transaction, and a closed connection answers further use with an
    // exception.
    Connection con = connect();
    con.execute("INSERT INTO t (name) VALUES ('verworfen')");
  }
  {
    Connection con = connect();
    con.execute("INSERT INTO t (name) VALUES ('verworfen')");
    con.close();
    EXPECT_THROW(con.query("SELECT 1"), DatabaseError);
  }
  Connection con = connect();
  con.execute("INSERT INTO t (name) VALUES ('bleibt')");
  con.commit();
  con.execute("INSERT INTO t (name) VALUES ('zurück')");
  con.rollback();
  EXPECT_EQ(rows_seen_by_other_connection(), 1);
}

TEST_F(DbTest, WithTransactionCommitsOrRollsBack) {
  Connection con = connect();
  with_transaction(con, [](Connection& c) { c.execute("INSERT INTO t (name) VALUES ('ok')"); });
  // The callback's own exception must reach the caller with its type intact, after the rollback.
  // Afterwards the connection is out of the transaction and only 'ok' is visible from outside.
  EXPECT_THROW(with_transaction(con,
                                [](Connection& c) {
                                  c.execute("INSERT INTO t (name) VALUES ('fehler')");
                                  throw std::runtime_error("Abbruch");
                                }),
               std::runtime_error);
  EXPECT_FALSE(con.in_transaction());
  EXPECT_EQ(rows_seen_by_other_connection(), 1);
}

TEST_F(DbTest, ParametersRowsAndChangeCounts) {
  Connection con = connect();
  // An empty optional and nullptr both bind as NULL: row 2 gets no name, row 3 no amount. The
  // return value is the total over all parameter sets.
  EXPECT_EQ(con.execute_many("INSERT INTO t (id, name, amount) VALUES (?, ?, ?)",
                             {{1, "eins", 1.5}, {2, std::optional<std::string>{}, 2.0}, {3, "drei", nullptr}}),
            3);
  // Ids 1 and 2 match, so the amounts become 2.5 and 3.0, the latter read back below. A SELECT
  // reports 0 changes however many rows it finds.
  EXPECT_EQ(con.execute("UPDATE t SET amount = amount + 1 WHERE id < ?", {3}), 2);
  EXPECT_EQ(con.execute("SELECT * FROM t"), 0);

  auto rows = con.query("SELECT id, name, amount FROM t WHERE id >= :low ORDER BY id", NamedParams{{"low", 2}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].is_null("name"));
  EXPECT_EQ(rows[0].str("name", "leer"), "leer");
  EXPECT_EQ(rows[0].real("amount"), 3.0);
  EXPECT_EQ(rows[0].text("amount"), "3.0");
  EXPECT_EQ(rows[1].integer("id"), 3);
  EXPECT_EQ(rows[1].text("id"), "3");
  EXPECT_FALSE(rows[1].real("amount").has_value());
  EXPECT_EQ(rows[1].columns(), (std::vector<std::string>{"id", "name", "amount"}));
  // A column name that is not in the result throws when used as an index, while index_of answers
  // -1 for callers that want to test first.
  EXPECT_THROW(rows[1]["fehlt"], std::out_of_range);
  EXPECT_EQ(rows[1].index_of("fehlt"), -1);

  EXPECT_EQ(con.scalar_text("SELECT name FROM t WHERE id = ?", {1}), "eins");
  EXPECT_FALSE(con.query_one("SELECT * FROM t WHERE id = ?", {99}).has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(con.scalar("SELECT name FROM t WHERE id = 99")));

  // The length 2 is passed explicitly because a plain literal would end at its leading zero byte.
  // Both bytes must come back unchanged, even from a TEXT column.
  con.execute("INSERT INTO t (id, name) VALUES (4, ?)", {Blob{std::string("\0x", 2)}});
  EXPECT_EQ(std::get<Blob>(con.scalar("SELECT name FROM t WHERE id = 4")).bytes, std::string("\0x", 2));

  // SQLite itself treats an unbound parameter as NULL, and NULL in an INTEGER PRIMARY KEY would
  // quietly assign a new id. The wrapper therefore has to reject missing and misnamed parameters
  // itself, and likewise a second statement in the same text.
  EXPECT_THROW(con.execute("INSERT INTO t (id) VALUES (?)", Params{}), DatabaseError);
  EXPECT_THROW(con.execute("INSERT INTO t (id) VALUES (:id)", NamedParams{{"anders", 1}}), DatabaseError);
  EXPECT_THROW(con.execute("SELECT 1; SELECT 2"), DatabaseError);
  EXPECT_THROW(con.execute("SELECT * FROM fehlende_tabelle"), DatabaseError);
}

TEST_F(DbTest, NestedUseOfTheSameStatement) {
  Connection con = connect();
  con.execute_many("INSERT INTO t (id) VALUES (?)", {{1}, {2}, {3}});
  const std::string sql = "SELECT id FROM t WHERE id >= ? ORDER BY id";
  std::vector<std::int64_t> pairs;
  // The inner query has the same SQL text as the outer loop that is still stepping. If both shared
  // one prepared statement, the inner run would rebind and reset the outer one. Outer row 1 yields
  // 1, 2, 3; outer row 2 yields 2, 3 and then returns false, so row 3 is never visited as an outer
  // row.
  con.for_each(sql, {1}, [&](const Row& outer) {
    for (const auto& inner : con.query(sql, {outer.int_or("id")})) pairs.push_back(inner.int_or("id"));
    return outer.int_or("id") < 2;  // stop after the second outer row
  });
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{1, 2, 3, 2, 3}));
  // After the early stop the same text must run again from the start, with its new parameter.
  EXPECT_EQ(con.query(sql, {3}).size(), 1u);

  // Many distinct statements while an outer loop still steps (the cache is bounded).
  std::int64_t sum = 0, outer_rows = 0;
  con.for_each(sql, {1}, [&](const Row&) {
    ++outer_rows;
    // Each i makes a different SQL text and so a separate statement. The outer loop has to keep
    // its own statement however many others pass through the cache; each pass adds 0 + 1 + ... +
    // 299 = 44850.
    for (int i = 0; i < 300; ++i) sum += con.scalar_int("SELECT " + std::to_string(i)).value_or(0);
    return true;
  });
  EXPECT_EQ(outer_rows, 3);
  EXPECT_EQ(sum, 3 * 299 * 300 / 2);
}

TEST_F(DbTest, ConnectCreatesFoldersAndSetsPragmas) {
  TempProject fresh;
  Connection con = connect();
  for (const auto& dir : {DATA_DIR(), DOCUMENT_DIR(), LOG_DIR(), WEB_DIR(), REPORT_DIR(),
                          EXTERNAL_LINK_REPORT_DIR(), SCAN_STATUS_DIR()})
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  EXPECT_TRUE(std::filesystem::exists(DB_PATH()));
  // Connecting creates the folders and the file but no schema, so the version is still 0.
  EXPECT_EQ(database_schema_version(con), 0);
  EXPECT_EQ(con.scalar_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(con.scalar_text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(con.scalar_int("PRAGMA busy_timeout"), 180000);
  EXPECT_EQ(connect(15).scalar_int("PRAGMA busy_timeout"), 15000);
}

TEST_F(DbTest, ReportConnectionKeepsJournalModeAndReadOnlyRefusesWrites) {
  {
    Connection con = connect();
    // WAL mode is recorded in the database file and outlives this connection, which is why the
    // report connection can find it. Foreign key enforcement, by contrast, belongs to a single
    // connection.
    con.query("PRAGMA journal_mode = WAL");
  }
  {
    Connection report = connect_report();
    EXPECT_EQ(report.scalar_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(report.scalar_int("PRAGMA foreign_keys"), 0);
  }
  {
    Connection reader = connect_readonly();
    EXPECT_TRUE(reader.read_only());
    EXPECT_EQ(reader.scalar_int("SELECT COUNT(*) FROM t"), 0);
    EXPECT_THROW(reader.execute("INSERT INTO t (name) VALUES ('x')"), DatabaseError);
  }
  // SQLite can leave WAL only when no other connection has the database open, so the blocks above
  // must have closed theirs first.
  Connection con = connect();  // back to the rollback journal
  EXPECT_EQ(con.scalar_text("PRAGMA journal_mode"), "delete");
}

TEST_F(DbTest, LockHeldLongerThanTheTimeoutIsAnError) {
  Connection writer = connect();
  writer.execute("INSERT INTO t (name) VALUES ('sperre')");
  writer.execute("UPDATE t SET name = 'sperre'");  // holds the write lock
  // 0.05 seconds keeps the test short. The writer must stay alive with its transaction open until
  // the insert below has given up.
  Connection waiting = connect(0.05);
  try {
    waiting.execute("INSERT INTO t (name) VALUES ('wartet')");
    FAIL() << "kein Fehler";
  } catch (const DatabaseError& e) {
    // The low byte holds the primary result code, so extended variants count too:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    EXPECT_EQ(std::string(e.what()),
              "Die Datenbank " + DB_PATH().string() + " ist von einem anderen Vorgang gesperrt.");
  }
}

TEST_F(DbTest, EnsureColumnAndTableHelpers) {
  Connection con = connect();
  ensure_column(con, "t", "name", "INTEGER NOT NULL DEFAULT 5");  // exists: untouched
  ensure_column(con, "t", "flag", "INTEGER NOT NULL DEFAULT 0");
  // Only the name is compared: a column that exists keeps its type and default, whatever
  // declaration is passed. Hence name stays TEXT and flag keeps its default 0 below.
  ensure_column(con, "t", "flag", "TEXT");
  EXPECT_EQ(table_columns(con, "t"), (std::vector<std::string>{"id", "name", "amount", "flag"}));
  auto info = con.query("PRAGMA table_info(t)");
  EXPECT_EQ(info[1].str("type"), "TEXT");
  EXPECT_EQ(info[3].str("dflt_value"), "0");
  EXPECT_TRUE(table_exists(con, "t"));
  EXPECT_FALSE(table_exists(con, "nichts"));
  EXPECT_TRUE(table_columns(con, "nichts").empty());
}

TEST_F(DbTest, CollationsAreRegistered) {
  Connection con = connect();
  con.execute_many("INSERT INTO t (name) VALUES (?)", {{"Zander, Anna"}, {"Bauer, Bernd"}});
  // SQLite refuses a query that names an unknown collation, so getting both rows back shows that
  // it is registered. The order itself is not checked here.
  auto names = con.query("SELECT name FROM t ORDER BY name COLLATE PERSONNAME");
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(con.query("SELECT name FROM t ORDER BY name COLLATE PLANNINGCASE").size(), 2u);
}

// Run only as the child of the tests below: a writer whose transaction outgrows its page cache,
// so that changed pages already lie in the database file, their old content in the journal,
// when SIGKILL ends it with the transaction open. The journal stays behind, for the next
// connection to play back.
TEST(InterruptedWriter, ChildKilledMidTransaction) {
  const char* path = std::getenv(KILLED_WRITER_DB);
  if (!path) GTEST_SKIP() << "only as the child process of the tests of an interrupted writer";
  Connection con(path, 5);
  con.execute("PRAGMA journal_mode = DELETE");
  // 3000 names of 900 characters make 2.7 million bytes. Twenty pages hold at most 1.3 million
  // even at SQLite's largest page size of 65536, so pages must spill to the file before any
  // commit.
  con.execute("PRAGMA cache_size = 20");
  // Overwrites the committed names, so a reader that ignored the journal would show wrong values
  // and not merely extra rows.
  con.execute("UPDATE t SET name = 'halb geschrieben'");
  con.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO t (name) SELECT printf('%.*c', 900, 'x') FROM n");
  // SIGKILL cannot be caught, so no destructor runs. A normal end would close the connection, roll
  // back and remove the journal.
  raise(SIGKILL);
}

// The writer above, killed on `db`; whether it died so and left its journal.
bool kill_writer_mid_transaction(const fs::path& db) {
  // /proc/self/exe starts this same test binary again, with the filter narrowed to the one child
  // test.
  const int status = quorvia::testing::run_to_wait_status(
      {"/proc/self/exe", "--gtest_filter=InterruptedWriter.ChildKilledMidTransaction"},
      {std::string(KILLED_WRITER_DB) + "=" + db.string()}, false);
  // A child that skipped or failed exits normally and gives false, so callers do not go on with an
  // undamaged database.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && fs::exists(db.string() + "-journal");
}

std::vector<std::string> names(Connection& con) {
  std::vector<std::string> out;
  for (const Row& row : con.query("SELECT name FROM t ORDER BY id")) out.push_back(row.str("name"));
  return out;
}

// A reader, opened after the writer died or kept open from before, plays the journal back and
// reads what was committed: the file as it was before the write began, the journal gone. Schema
// questions asked through SQLite's own calls see the file so too.
TEST_F(DbTest, AReaderPlaysBackTheJournalOfAKilledWriter) {
  {
    Connection con = connect();
    con.execute_many("INSERT INTO t (name) VALUES (?)", {{"Anna"}, {"Bernd"}});
    con.commit();
  }
  const std::string committed = files::read_file(DB_PATH());
  // Opened before the first kill and read once, so it already knows the old file. Its query has
  // finished and holds no read lock that would keep the child from writing.
  Connection kept(DB_PATH(), 5, Connection::Mode::ReadOnly);
  ASSERT_EQ(names(kept), (std::vector<std::string>{"Anna", "Bernd"}));

  struct Reader {
    const char* label;
    std::optional<Connection::Mode> opened_after;  // nothing: the reader kept open
  };
  for (const Reader& reader : {Reader{"neu", Connection::Mode::ReadOnly},
                               Reader{"neu, eigener Thread", Connection::Mode::ReadOnlyOwnThread},
                               Reader{"offen gehalten", std::nullopt}}) {
    SCOPED_TRACE(reader.label);
    // Every pass needs a new kill, because the reader of the pass before has played the journal
    // back and removed it.
    ASSERT_TRUE(kill_writer_mid_transaction(DB_PATH()));
    ASSERT_FALSE(files::read_file(DB_PATH()) == committed) << "the writer changed nothing in the file";
    std::optional<Connection> opened;
    if (reader.opened_after) opened.emplace(DB_PATH(), 5, *reader.opened_after);
    Connection& con = opened ? *opened : kept;
    if (opened) {
      // Asked before names() reads any row, so the schema answer cannot depend on that query
      // having restored the file.
      EXPECT_TRUE(table_exists(con, "t"));
    }
    EXPECT_EQ(names(con), (std::vector<std::string>{"Anna", "Bernd"}));
    EXPECT_FALSE(fs::exists(DB_PATH().string() + "-journal"));
    EXPECT_TRUE(files::read_file(DB_PATH()) == committed) << "the file is not as committed";
  }
}

// A project on a medium this process cannot write: the journal cannot be played back here, and
// the reader says what waits instead of calling the file write-protected; nothing is changed.
TEST_F(DbTest, ReadOnlyMediumWithTheJournalOfAKilledWriterNamesTheUnfinishedWrite) {
  const fs::path folder = project_.path("nur-lesen");
  test_support::SmallDisk disk(folder, 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a file system";
  const fs::path db = folder / "quorvia.sqlite";
  {
    Connection con(db, 5);
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    con.execute("INSERT INTO t (name) VALUES ('Anna')");
    con.commit();
  }
  // The order matters: the child needs a writable medium to leave its journal, and only then may
  // the disk become read-only.
  ASSERT_TRUE(kill_writer_mid_transaction(db));
  ASSERT_TRUE(disk.make_read_only());
  const std::string file = files::read_file(db);
  const std::string journal = files::read_file(db.string() + "-journal");

  for (const Connection::Mode mode : {Connection::Mode::ReadOnly, Connection::Mode::ReadOnlyOwnThread}) {
    try {
      // The error may come from opening or from the first query, so both stand inside the try.
      // ADD_FAILURE, unlike FAIL, lets the second mode still run.
      Connection reader(db, 1, mode);
      reader.query("SELECT name FROM t");
      ADD_FAILURE() << "a half-written file was read";
    } catch (const DatabaseError& error) {
      // Compared without the mask, since the extended code is the point: the low byte alone would
      // be plain SQLITE_READONLY, an ordinary write-protected file.
      EXPECT_EQ(error.code(), SQLITE_READONLY_ROLLBACK);
      EXPECT_EQ(std::string(error.what()),
                "Die Datenbank " + db.string() +
                    " enthält einen unvollendeten Schreibvorgang eines unterbrochenen Laufs; er kann nur "
                    "abgeschlossen werden, wo die Datenbank beschrieben werden darf.");
    }
  }
  EXPECT_TRUE(files::read_file(db) == file) << "the file was changed";
  EXPECT_TRUE(files::read_file(db.string() + "-journal") == journal) << "the journal was changed";
}

}  // namespace
}  // namespace quorvia::portal
