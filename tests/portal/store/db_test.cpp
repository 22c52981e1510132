// Connections to the project database: the transaction rules every writer
// relies on, parameters and rows, the connection kinds and the column helper.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection con = project_.connect(false);
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
  }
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
  con.query("WITH n(v) AS (SELECT 1) SELECT v FROM n");
  EXPECT_FALSE(con.in_transaction());
  EXPECT_EQ(rows_seen_by_other_connection(), 3);
}

TEST_F(DbTest, SchemaStatementsJoinAnOpenTransaction) {
  Connection con = connect();
  con.execute("INSERT INTO t (name) VALUES ('a')");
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
  con.rollback();
  EXPECT_EQ(rows_seen_by_other_connection(), 1);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM s"), 2);
}

TEST_F(DbTest, ClosingWithoutCommitDiscards) {
  {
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
  EXPECT_EQ(con.execute_many("INSERT INTO t (id, name, amount) VALUES (?, ?, ?)",
                             {{1, "eins", 1.5}, {2, std::optional<std::string>{}, 2.0}, {3, "drei", nullptr}}),
            3);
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
  EXPECT_THROW(rows[1]["fehlt"], std::out_of_range);
  EXPECT_EQ(rows[1].index_of("fehlt"), -1);

  EXPECT_EQ(con.scalar_text("SELECT name FROM t WHERE id = ?", {1}), "eins");
  EXPECT_FALSE(con.query_one("SELECT * FROM t WHERE id = ?", {99}).has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(con.scalar("SELECT name FROM t WHERE id = 99")));

  con.execute("INSERT INTO t (id, name) VALUES (4, ?)", {Blob{std::string("\0x", 2)}});
  EXPECT_EQ(std::get<Blob>(con.scalar("SELECT name FROM t WHERE id = 4")).bytes, std::string("\0x", 2));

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
  con.for_each(sql, {1}, [&](const Row& outer) {
    for (const auto& inner : con.query(sql, {outer.int_or("id")})) pairs.push_back(inner.int_or("id"));
    return outer.int_or("id") < 2;  // stop after the second outer row
  });
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{1, 2, 3, 2, 3}));
  EXPECT_EQ(con.query(sql, {3}).size(), 1u);

  // Many distinct statements while an outer loop still steps (the cache is bounded).
  std::int64_t sum = 0, outer_rows = 0;
  con.for_each(sql, {1}, [&](const Row&) {
    ++outer_rows;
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
  EXPECT_EQ(database_schema_version(con), 0);
  EXPECT_EQ(con.scalar_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(con.scalar_text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(con.scalar_int("PRAGMA busy_timeout"), 180000);
  EXPECT_EQ(connect(15).scalar_int("PRAGMA busy_timeout"), 15000);
}

TEST_F(DbTest, ReportConnectionKeepsJournalModeAndReadOnlyRefusesWrites) {
  {
    Connection con = connect();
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
  Connection con = connect();  // back to the rollback journal
  EXPECT_EQ(con.scalar_text("PRAGMA journal_mode"), "delete");
}

TEST_F(DbTest, LockHeldLongerThanTheTimeoutIsAnError) {
  Connection writer = connect();
  writer.execute("INSERT INTO t (name) VALUES ('sperre')");
  writer.execute("UPDATE t SET name = 'sperre'");  // holds the write lock
  Connection waiting = connect(0.05);
  try {
    waiting.execute("INSERT INTO t (name) VALUES ('wartet')");
    FAIL() << "kein Fehler";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    EXPECT_EQ(std::string(e.what()),
              "Die Datenbank " + DB_PATH().string() + " ist von einem anderen Vorgang gesperrt.");
  }
}

TEST_F(DbTest, EnsureColumnAndTableHelpers) {
  Connection con = connect();
  ensure_column(con, "t", "name", "INTEGER NOT NULL DEFAULT 5");  // exists: untouched
  ensure_column(con, "t", "flag", "INTEGER NOT NULL DEFAULT 0");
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
  auto names = con.query("SELECT name FROM t ORDER BY name COLLATE PERSONNAME");
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(con.query("SELECT name FROM t ORDER BY name COLLATE PLANNINGCASE").size(), 2u);
}

}  // namespace
}  // namespace quorvia::portal
