// Schema scripts: their statements, the guarded creations among them, and that a script
// whose guarded creations are left out when their object exists ends exactly as SQLite
// running every statement would (objects, errors), also after drops, renames, rollbacks
// and temporary tables that take a name over.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "portal/store/db.h"
#include "portal/store/schema_script.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

// Semicolons inside string literals, comments and trigger bodies do not end a statement. Blanks
// and comments between two statements stay at the front of the later one, a last statement without
// a semicolon is still returned, and a remainder of mere whitespace is dropped.
TEST(SchemaScriptTest, SplitsAtCompleteStatements) {
  struct Case {
    std::string script;
    std::vector<std::string> statements;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE a(x);\nCREATE TABLE b(y);\n", {"CREATE TABLE a(x);", "\nCREATE TABLE b(y);"}},
      {"INSERT INTO a VALUES ('x;y'); -- note; more\nSELECT 1;",
       {"INSERT INTO a VALUES ('x;y');", " -- note; more\nSELECT 1;"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = 1; DELETE FROM b; END; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = 1; DELETE FROM b; END;", " SELECT 2"}},
      {"/* a; b */ SELECT 1;  \n\t", {"/* a; b */ SELECT 1;"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view statement : split_statements(c.script)) got.emplace_back(statement);
    EXPECT_EQ(got, c.statements) << c.script;
  }
}

// An empty result means that the statement is not recognised and has to be run as it stands. That
// is the cautious answer for temporary, qualified or quoted names and for comments among the
// keywords, even where the SQL is valid. Recognised names come back in lower case, since SQLite
// compares them without regard to case: "Sessions" becomes "sessions". Views and virtual tables
// fall under Table because SQLite keeps them in one namespace with tables. The third value is the
// table after ON, and it stays empty for anything but an index or a trigger.
TEST(SchemaScriptTest, RecognisesOnlyPlainGuardedCreations) {
  struct Case {
    std::string statement;
    std::optional<GuardedCreate> expected;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE IF NOT EXISTS Sessions (id INTEGER)", GuardedCreate{SchemaSpace::Table, "sessions", ""}},
      {"\n  create table if not exists t(", GuardedCreate{SchemaSpace::Table, "t", ""}},
      {"CREATE VIRTUAL TABLE IF NOT EXISTS document_fts USING fts5(title)",
       GuardedCreate{SchemaSpace::Table, "document_fts", ""}},
      {"CREATE VIEW IF NOT EXISTS v AS SELECT 1", GuardedCreate{SchemaSpace::Table, "v", ""}},
      {"CREATE INDEX IF NOT EXISTS idx_a ON Docs(status, title COLLATE NOCASE)",
       GuardedCreate{SchemaSpace::Index, "idx_a", "docs"}},
      {"CREATE UNIQUE INDEX IF NOT EXISTS u_a ON t (a)", GuardedCreate{SchemaSpace::Index, "u_a", "t"}},
      {"CREATE TRIGGER IF NOT EXISTS tr AFTER UPDATE OF a, b ON t BEGIN SELECT 1; END;",
       GuardedCreate{SchemaSpace::Trigger, "tr", "t"}},
      {"CREATE TRIGGER IF NOT EXISTS tr INSTEAD OF INSERT ON v BEGIN SELECT 1; END;",
       GuardedCreate{SchemaSpace::Trigger, "tr", "v"}},
      {"CREATE TABLE t (a)", std::nullopt},
      {"CREATE TEMP TABLE IF NOT EXISTS t (a)", std::nullopt},
      {"CREATE TABLE IF NOT EXISTS main.t (a)", std::nullopt},
      {"CREATE TABLE IF NOT EXISTS \"t\" (a)", std::nullopt},
      {"CREATE INDEX IF NOT EXISTS i ON main.t (a)", std::nullopt},
      {"CREATE INDEX IF NOT EXISTS i ON \"t\" (a)", std::nullopt},
      {"CREATE TRIGGER IF NOT EXISTS tr AFTER INSERT ON \"t\" BEGIN SELECT 1; END;", std::nullopt},
      {"-- note\nCREATE TABLE IF NOT EXISTS t (a)", std::nullopt},
      {"CREATE TABLE IF /* x */ NOT EXISTS t (a)", std::nullopt},
      {"DROP TABLE IF EXISTS t", std::nullopt},
      {"INSERT INTO t VALUES (1)", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<GuardedCreate> got = guarded_create(c.statement);
    // This has to be an ASSERT: the lines below dereference both optionals, which is only valid
    // once they are known to agree.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.statement;
    if (!got) continue;
    EXPECT_EQ(got->space, c.expected->space) << c.statement;
    EXPECT_EQ(got->name, c.expected->name) << c.statement;
    EXPECT_EQ(got->table, c.expected->table) << c.statement;
  }
}

// One step, run on a Connection and, for comparison, on a plain SQLite handle.
struct Step {
  // Script may hold several statements and goes through execute_script, Statement goes through
  // execute, and Rollback ignores the SQL text.
  enum Kind { Script, Statement, Rollback } kind;
  std::string sql;
};

// Lists the main and the temporary schema, because a temporary table can hide a main table of the
// same name. Sorting by database, type and name makes the dump independent of creation order, and
// the SQL column reveals an object that kept its name but has another definition.
std::string dump_schema(sqlite3* db) {
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT 'main', type, name, tbl_name, sql FROM main.sqlite_master UNION ALL "
                     "SELECT 'temp', type, name, tbl_name, sql FROM temp.sqlite_master ORDER BY 1, 2, 3",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // SQLite stores no SQL for the indexes it creates itself; appending that null pointer to a
      // string would be undefined behaviour.
      out += text ? text : "NULL";
      out += i < 4 ? " | " : "\n";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

// What each step did: "ok" or the error message.
struct Outcome {
  std::vector<std::string> results;
  // Dump taken after the last step, whether or not steps failed.
  std::string schema;
};

// A DatabaseError is recorded and the next step still runs, so a case can go on after an expected
// failure. Any other exception leaves the function and fails the test.
Outcome run_on_connection(const std::filesystem::path& path, const std::vector<Step>& steps) {
  Connection con(path, 5);
  Outcome outcome;
  for (const auto& step : steps) {
    try {
      if (step.kind == Step::Script) con.execute_script(step.sql);
      if (step.kind == Step::Statement) con.execute(step.sql);
      if (step.kind == Step::Rollback) con.rollback();
      outcome.results.push_back("ok");
    } catch (const DatabaseError& error) {
      outcome.results.push_back(error.what());
    }
  }
  // The dump must use this connection's own handle, since temporary tables are invisible to every
  // other connection.
  outcome.schema = dump_schema(con.handle());
  return outcome;
}

// Gives the reference result by letting SQLite run each statement itself. sqlite3_exec stops at
// the first error and leaves the effects of the earlier statements in place.
Outcome run_on_sqlite(const std::filesystem::path& path, const std::vector<Step>& steps) {
  sqlite3* db = nullptr;
  sqlite3_open(path.string().c_str(), &db);
  Outcome outcome;
  for (const auto& step : steps) {
    char* error = nullptr;
    const std::string sql = step.kind == Step::Rollback ? std::string("ROLLBACK") : step.sql;
    // A script commits first, as Connection::execute_script does.
    if (step.kind == Step::Script && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Plain SQLite reports an error for ROLLBACK outside a transaction. The step is recorded as
    // done instead, as is expected of rollback() on a Connection.
    if (step.kind == Step::Rollback && sqlite3_get_autocommit(db)) {
      outcome.results.push_back("ok");
      continue;
    }
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied into a string before its buffer is released; on success the pointer is
    // still null, which sqlite3_free accepts.
    outcome.results.push_back(rc == SQLITE_OK ? "ok" : std::string(error ? error : "?"));
    sqlite3_free(error);
  }
  outcome.schema = dump_schema(db);
  sqlite3_close(db);
  return outcome;
}

// Runs the same steps on two new databases and compares both the outcome of each step and the
// final schema. A creation that is wrongly left out, or an error that is swallowed, shows up as a
// difference.
TEST(SchemaScriptTest, ScriptEndsAsIfEveryStatementHadRun) {
  // The table comes first because the index and the trigger need it to exist.
  const std::string schema =
      "CREATE TABLE IF NOT EXISTS t (x, y);\n"
      "CREATE INDEX IF NOT EXISTS i ON t (x);\n"
      "CREATE VIEW IF NOT EXISTS v AS SELECT x FROM t;\n"
      "CREATE TRIGGER IF NOT EXISTS tr AFTER INSERT ON t BEGIN UPDATE t SET y = 1; END;\n";
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"the same script twice", {{Step::Script, schema}, {Step::Script, schema}}},
      {"dropped in the script, then guarded again",
       {{Step::Script, schema},
        {Step::Script, "DROP TABLE t; CREATE TABLE IF NOT EXISTS t (z); CREATE INDEX IF NOT EXISTS i ON t (z);"}}},
      {"dropped between scripts",
       {{Step::Script, schema}, {Step::Statement, "DROP INDEX i"}, {Step::Statement, "DROP TRIGGER tr"},
        {Step::Script, schema}}},
      {"renamed between scripts",
       {{Step::Script, schema}, {Step::Statement, "ALTER TABLE t RENAME TO t_old"}, {Step::Script, schema}}},
      {"created and rolled back inside a script",
       {{Step::Script, schema},
        {Step::Script, "BEGIN; DROP VIEW v; CREATE TABLE IF NOT EXISTS u (a); ROLLBACK; CREATE TABLE IF NOT EXISTS u (b);"}}},
      {"a transaction left open by a script, rolled back",
       {{Step::Script, "BEGIN; CREATE TABLE IF NOT EXISTS u (a);"}, {Step::Rollback, ""},
        {Step::Script, "BEGIN; CREATE TABLE IF NOT EXISTS w (a);"}, {Step::Rollback, ""},
        {Step::Script, "CREATE TABLE IF NOT EXISTS u (c); CREATE TABLE IF NOT EXISTS w (c);"}}},
      {"a temporary table takes the index's table over",
       {{Step::Script, schema}, {Step::Statement, "CREATE TEMP TABLE t (z)"},
        {Step::Script, "CREATE INDEX IF NOT EXISTS i ON t (x);"}}},
      {"names of another kind or on another table",
       {{Step::Script, schema}, {Step::Script, "CREATE INDEX IF NOT EXISTS t ON t (x);"},
        {Step::Script, "CREATE TABLE IF NOT EXISTS i (a);"}, {Step::Script, "CREATE INDEX IF NOT EXISTS i ON nosuch (x);"},
        {Step::Script, "CREATE TRIGGER IF NOT EXISTS tr AFTER INSERT ON nosuch BEGIN SELECT 1; END;"},
        {Step::Script, "CREATE TABLE IF NOT EXISTS V (a); CREATE INDEX IF NOT EXISTS I ON T (y);"}}},
  };
  test_support::TempProject project;
  int n = 0;
  for (const auto& [name, steps] : cases) {
    // Case names contain blanks and commas, so the files are numbered; separate files keep one
    // case from seeing the objects of another.
    const auto mine = project.root() / ("mine_" + std::to_string(n) + ".sqlite");
    const auto plain = project.root() / ("plain_" + std::to_string(n) + ".sqlite");
    ++n;
    const Outcome got = run_on_connection(mine, steps);
    // Not const, because the loop below rewrites some messages. They name the connection's file
    // rather than the plain one, since that is the path its errors carry.
    Outcome expected = run_on_sqlite(plain, steps);
    // The connection names a missing table as what it means to a user: its file is incomplete.
    for (auto& result : expected.results)
      if (result.rfind("no such table:", 0) == 0)
        result = "Die Datenbank " + mine.string() + " ist beschädigt oder unvollständig.";
    EXPECT_EQ(got.results, expected.results) << name;
    EXPECT_EQ(got.schema, expected.schema) << name;
  }
}

}  // namespace
}  // namespace quorvia::portal
