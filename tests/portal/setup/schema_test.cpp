// The core schema and init_db: what a new file gets, how older formats are
// brought up to date (texts, added columns, migrations), and the refusal of
// files written by a newer program.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "analysis/ocr_normalization/ocr_normalization.h"
#include "analysis/workflow_features/workflow_features.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using Texts = std::vector<std::string>;

// The lambda appends each progress text in the order init_db reports it, so a test can compare the
// whole sequence and not just the final state. If init_db throws, the collected list is lost with
// this call. A test that needs the texts after a failure has to pass its own callback, as the
// refusal test further down does.
Texts run_init(Connection& con) {
  Texts texts;
  init_db(con, [&texts](const std::string& text) { texts.push_back(text); });
  return texts;
}

// Returns a set because creation order does not matter to the callers. SQLite also lists its own
// objects here, such as automatic indexes for UNIQUE constraints and the shadow tables of FTS5, so
// callers check that names are contained and do not compare the whole set.
std::set<std::string> names_of(Connection& con, const std::string& type) {
  std::set<std::string> names;
  for (const auto& row : con.query("SELECT name FROM sqlite_master WHERE type = ?", {type}))
    names.insert(row.str("name"));
  return names;
}

// The texts that end every run starting at format 12 or below in the migration tests: three steps
// and the closing line. The closing line carries the format number, so raising the format means
// changing it here as well as in the lists that spell it out themselves.
const Texts kTailFrom12 = {
    "Kreditbelastungen aus Jahresabschlüssen und Wirtschaftsplänen werden erstmals ausgewertet.",
    "Kredit-Tilgungspläne, Schuldendienstquoten und Vorschaugrundlagen werden vorbereitet.",
    "Dokument-Arbeitslisten, Beschlussverfolgung und gespeicherte Berichtsprofile werden vorbereitet.",
    "Datenbankformat 15 ist bereit.",
};

// Takes head by value, so the caller's list stays as it was and the copy can be extended and
// returned. With a head of three texts and the tail of four, the result has seven.
Texts concat(Texts head, const Texts& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Uses the plain connect() so that init_db meets a file still at format 0. The tests that call
// project.connect() instead can insert rows at once, because the schema is already in place there.
TEST(Schema, NewFileGetsEveryTableIndexAndFullTextTable) {
  TempProject project;
  Connection con = connect();
  Texts texts = run_init(con);
  EXPECT_EQ(database_schema_version(con), 15);
  EXPECT_FALSE(con.in_transaction());

  // Every step that a new file runs, in order (the backfill may add its own texts).
  const Texts steps = {
      "Datenbankformat 0 wird geprüft.",
      "Tabellen und Spalten werden geprüft.",
      "Suchindizes werden geprüft.",
      "Vorhandene Datensätze werden einmalig an das neue Format angepasst.",
      "Abstimmungsergebnisse werden einmalig aus vorhandenen Niederschriften gelesen.",
      "Logische Widersprüche werden aus dem vorhandenen Bestand geprüft.",
      "OCR-Normalisierung, Quellenprofile und Fristenprüfung sind vorbereitet.",
      "Fristenhinweise werden in die internen Prüftabellen verschoben.",
      "Dokumentgruppen für Bebauungspläne, Finanzen und Satzungen werden vorbereitet.",
      "Manuelle Dokumentzuordnungen und Bauleitplan-Verfahrensakten werden vorbereitet.",
      "Regelbasierte Bewertungen für Bauleitpläne, Haushalte und Satzungen werden vorbereitet.",
      "Kreditbelastungen aus Jahresabschlüssen und Wirtschaftsplänen werden erstmals ausgewertet.",
      "Kredit-Tilgungspläne, Schuldendienstquoten und Vorschaugrundlagen werden vorbereitet.",
      "Dokument-Arbeitslisten, Beschlussverfolgung und gespeicherte Berichtsprofile werden vorbereitet.",
      "Datenbankformat 15 ist bereit.",
  };
  // Each search starts at the previous match, which enforces the order but tolerates other texts
  // in between. With texts A, X, B the steps A, B pass, while B, A fail because A is not found
  // from B onward. The iterator is not moved past a match, which works because no step occurs
  // twice in the list.
  auto pos = texts.begin();
  for (const auto& step : steps) {
    pos = std::find(pos, texts.end(), step);
    ASSERT_NE(pos, texts.end()) << "fehlt oder falsche Reihenfolge: " << step;
  }
  // A new file reads the vote results once. The text about votes being evaluated again, which a
  // format 3 file gets, also contains this word, so a count of 2 would show that both steps ran.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("Abstimmung") != std::string::npos; }),
            1);

  const auto tables = names_of(con, "table");
  // The fixed count keeps the loop below from passing on a shortened or empty list. Adding a core
  // table means raising this number.
  ASSERT_EQ(core_tables().size(), 23u);
  for (const auto& table : core_tables()) EXPECT_TRUE(tables.count(table.name)) << table.name;
  const auto indexes = names_of(con, "index");
  // Same guard as for the tables: without the count, an index dropped from core_indexes() would go
  // unnoticed by the loop.
  ASSERT_EQ(core_indexes().size(), 38u);
  for (const auto& index : core_indexes()) EXPECT_TRUE(indexes.count(index.name)) << index.name;
  for (const auto& index : performance_indexes()) EXPECT_TRUE(indexes.count(index.name)) << index.name;
  // The mandant filter of the document search reads both indexes without touching the tables.
  const auto plan = con.query(
      "EXPLAIN QUERY PLAN SELECT a.document_id FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
      "WHERE s.mandant = ?",
      {std::string("Gemeinde Kelsand")});
  // SQLite returns one plan row per step and names the index used in its detail text. Joining the
  // rows lets the checks search for index names without depending on the join order the planner
  // picks.
  std::string plan_text;
  for (const auto& row : plan) plan_text += row.str("detail") + "\n";
  EXPECT_NE(plan_text.find("idx_appearances_session_document"), std::string::npos) << plan_text;
  EXPECT_NE(plan_text.find("idx_sessions_mandant"), std::string::npos) << plan_text;

  for (const auto& fts : fts_table_names()) {
    auto sql = con.scalar_text("SELECT sql FROM sqlite_master WHERE name = ?", {fts});
    // Has to be an ASSERT, because the lines below dereference the optional, which is empty when
    // the table does not exist.
    ASSERT_TRUE(sql.has_value()) << fts;
    EXPECT_NE(sql->find("fts5"), std::string::npos) << *sql;
    // This tokenizer setting strips accents from letters, which the search for 'burgerhaus' below
    // relies on. The text must appear in the stored CREATE statement.
    EXPECT_NE(sql->find("unicode61 remove_diacritics 2"), std::string::npos) << *sql;
  }
  EXPECT_EQ(table_columns(con, "document_fts"), (std::vector<std::string>{"title", "filename", "text"}));
  EXPECT_EQ(table_columns(con, "public_page_fts"), (std::vector<std::string>{"title", "url", "text"}));
  // The explicit rowid 5 makes the next check precise: the match must lead back to this row. The
  // tokenizer turns 'Bürgerhaus' into 'burgerhaus' when storing, so the query without umlaut and
  // capital letter finds it.
  con.execute("INSERT INTO document_fts (rowid, title, filename, text) VALUES (5, 'Bürgerhaus', 'a.pdf', 'Straße')");
  EXPECT_EQ(con.scalar_int("SELECT rowid FROM document_fts WHERE document_fts MATCH 'burgerhaus'"), 5);
  // Discards the probe row. It must happen before the second run below, since init_db commits an
  // open transaction and would otherwise keep the row.
  con.rollback();

  // Compares names and order for a new file. A file migrated from format 3 has the same 27 columns
  // in sessions, but the nine added ones stand at the end, so a column's position depends on the
  // file's history and only its name is reliable.
  EXPECT_EQ(table_columns(con, "sessions"),
            (std::vector<std::string>{"id", "url", "title", "session_label", "mandant", "committee", "room",
                                      "session_date", "publication_date", "publication_source", "start_time",
                                      "end_time", "start_time_source", "end_time_source", "last_changed", "status",
                                      "first_seen_at", "last_seen_at", "deleted_at", "last_seen_run_id",
                                      "full_check_at", "document_inventory_confirmed", "source_document_count",
                                      "stored_document_count", "document_check_note", "page_hash", "raw_text"}));

  // A second run on the current file only checks.
  EXPECT_EQ(run_init(con), (Texts{"Datenbankformat 15 wird geprüft.", "Tabellen und Spalten werden geprüft.",
                                  "Suchindizes werden geprüft.", "Datenbankformat 15 ist bereit."}));
}

TEST(Schema, DefaultsAndIdsThatAreNeverReused) {
  TempProject project;
  Connection con = project.connect();
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('t', 'scrape')");
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('t', 'scrape')");
  // Removes the highest id in the table. With a plain INTEGER PRIMARY KEY, SQLite would hand out 2
  // again on the next insert; AUTOINCREMENT remembers the highest id ever used and gives 3.
  con.execute("DELETE FROM scrape_runs WHERE id = 2");
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('t', 'rescan')");
  EXPECT_EQ(con.scalar_int("SELECT MAX(id) FROM scrape_runs"), 3);
  EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE id = 3"), "running");
  con.execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at) VALUES ('u', 't', 't')");
  auto check = con.query_one("SELECT result, missing_checks FROM url_checks");
  EXPECT_EQ(check->str("result"), "unverified");
  // The fallback of -1 separates a missing value from the expected default: only a stored 0
  // passes.
  EXPECT_EQ(check->int_or("missing_checks", -1), 0);
  // started_at is left out and has no default, so the insert must fail instead of storing a run
  // without a start time.
  EXPECT_THROW(con.execute("INSERT INTO scrape_runs (mode) VALUES ('ohne Start')"), DatabaseError);
}

// Every dependent row below hangs on session 1, document 10 or both. SQLite enforces foreign keys
// only on connections that have switched them on, so this test also covers how the connection is
// set up. Parents are inserted before children for the same reason.
TEST(Schema, DeletingRowsCascades) {
  TempProject project;
  Connection con = project.connect();
  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 's1', 't', 't')");
  con.execute("INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (10, 'd10', 't', 't')");
  con.execute(
      "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, last_seen_at) "
      "VALUES ('a', 10, 1, 'd10', 't', 't')");
  con.execute("INSERT INTO document_versions (document_id, local_path, archived_at) VALUES (10, 'p', 't')");
  con.execute(
      "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, extraction_status, confidence, "
      "extracted_at) VALUES ('v1', 1, 10, 1, 'ok', 'Hoch', 't')");
  // A review refers to its vote by vote_key, not by a numeric id, so the key of the vote result
  // has to exist first.
  con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES ('v1', 'confirmed', 't')");
  con.execute(
      "INSERT INTO session_absences (absence_key, session_id, document_id, person_name, source_url, first_seen_at, "
      "last_seen_at) VALUES ('ab', 1, 10, 'Anna', 'u', 't', 't')");
  con.execute(
      "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, summary, "
      "full_problem, detected_at) VALUES ('k', 1, 10, 'c', 'Fehler', 's', 'f', 't')");
  con.execute(
      "INSERT INTO deadline_checks (deadline_key, session_id, document_id, rule_name, phrase, status, note, "
      "checked_at) VALUES ('dk', 1, 10, 'r', 'p', 'ok', 'n', 't')");
  con.execute(
      "INSERT INTO agenda_items (session_id, sort_order, first_seen_at, last_seen_at) VALUES (1, 1, 't', 't')");
  con.execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, person_name, source_url, "
      "first_seen_at, last_seen_at) VALUES ('at', 1, 1, 'Anna', 'u', 't', 't')");
  con.execute("INSERT INTO rescan_queue (session_id, updated_at) VALUES (1, 't')");
  // Makes the sample rows permanent, so that the rollback after the rejected insert below does not
  // take them away too.
  con.commit();

  EXPECT_THROW(con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES ('fehlt', 'x', 't')"),
               DatabaseError);
  con.rollback();

  // The expected 1 is the vote result itself. The review that disappears with it is a foreign key
  // action, which SQLite does not include in its change count.
  EXPECT_EQ(con.execute("DELETE FROM vote_results WHERE vote_key = 'v1'"), 1);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM vote_reviews"), 0);

  // Session 1 still exists at this point, so the rows in the five tables can only vanish through
  // their link to the document. vote_results is not in the list because its row was already
  // deleted above.
  con.execute("DELETE FROM documents WHERE id = 10");
  for (const char* table : {"document_appearances", "document_versions", "session_absences",
                            "logical_contradictions", "deadline_checks"})
    EXPECT_EQ(con.scalar_int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // The agenda item belongs to the session alone and must survive the deletion of a document.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM agenda_items"), 1);

  // Now the rows tied only to the session have to go, including its entry in the rescan queue.
  con.execute("DELETE FROM sessions WHERE id = 1");
  for (const char* table : {"agenda_items", "session_attendance", "rescan_queue"})
    EXPECT_EQ(con.scalar_int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  con.commit();
}

// The insert leaves a transaction open and init_db commits it before its own work. The later
// rollback therefore has nothing to undo and the count stays 1; without that commit it would be 0.
TEST(Schema, OpenTransactionIsCommittedFirst) {
  TempProject project;
  Connection con = project.connect();
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('t', 'scrape')");
  init_db(con);
  con.rollback();
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs"), 1);
}

// A file as an older program left it: format 3, tables without the columns added since.
void write_format_3_file() {
  // Opens the file without init_db, so the script finds no tables. The caller must already hold a
  // TempProject. The connection closes when the function ends, before the test opens its own.
  Connection con = connect();
  // The old tables are written out by hand, because the current schema functions could only
  // produce today's columns. The few rows are there so the test can see that old data survives and
  // what value the added columns show for it. Setting user_version to 3 is what makes init_db
  // treat the file as old.
  con.execute_script(R"SQL(
CREATE TABLE sessions (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT, session_label TEXT,
  mandant TEXT, committee TEXT, room TEXT, session_date TEXT, start_time TEXT, end_time TEXT, last_changed TEXT,
  status TEXT NOT NULL DEFAULT 'active', first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, deleted_at TEXT,
  last_seen_run_id INTEGER, page_hash TEXT, raw_text TEXT);
CREATE TABLE documents (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT, filename TEXT,
  local_path TEXT, content_type TEXT, size_bytes INTEGER, sha256 TEXT, text TEXT, text_status TEXT,
  text_extracted_at TEXT, status TEXT NOT NULL DEFAULT 'active', first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL, deleted_at TEXT, last_seen_run_id INTEGER);
CREATE TABLE agenda_items (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL, sort_order INTEGER NOT NULL,
  top_no TEXT, title TEXT, template_code TEXT, template_id INTEGER, public_part INTEGER NOT NULL DEFAULT 1,
  first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, last_seen_run_id INTEGER,
  status TEXT NOT NULL DEFAULT 'active', UNIQUE (session_id, sort_order, top_no));
CREATE TABLE external_links (id INTEGER PRIMARY KEY AUTOINCREMENT, source_url TEXT NOT NULL, target_url TEXT NOT NULL,
  link_text TEXT, status TEXT NOT NULL DEFAULT 'active', first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL,
  deleted_at TEXT, last_seen_run_id INTEGER, UNIQUE (source_url, target_url, link_text));
CREATE TABLE person_memberships (id INTEGER PRIMARY KEY AUTOINCREMENT, unique_key TEXT NOT NULL UNIQUE,
  person_key TEXT NOT NULL, person_name TEXT NOT NULL, person_url TEXT NOT NULL, source_url TEXT NOT NULL,
  mandant TEXT, committee TEXT, membership TEXT, collaboration_type TEXT, date_from TEXT, date_to TEXT,
  function TEXT, raw_text TEXT, status TEXT NOT NULL DEFAULT 'active', first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL, deleted_at TEXT, last_seen_run_id INTEGER);
CREATE TABLE logical_contradictions (id INTEGER PRIMARY KEY AUTOINCREMENT, contradiction_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL, document_id INTEGER, vote_key TEXT, category TEXT NOT NULL, severity TEXT NOT NULL,
  summary TEXT NOT NULL, full_problem TEXT NOT NULL, match_text TEXT, source_url TEXT, detected_at TEXT NOT NULL);
CREATE TABLE scrape_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL, finished_at TEXT,
  mode TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'running', note TEXT);
INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES ('t', 't', 'scrape', 'ok', 'alt');
INSERT INTO sessions (id, url, title, first_seen_at, last_seen_at) VALUES (7, 's7', 'Hauptausschuss', 't', 't');
INSERT INTO external_links (source_url, target_url, first_seen_at, last_seen_at) VALUES ('a', 'b', 't', 't');
INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, first_seen_at,
  last_seen_at) VALUES ('m', '1', 'Anna', 'u', 'u', 't', 't');
PRAGMA user_version = 3;
)SQL");
}

// Unlike the test for a new file, this one compares the complete list of texts, so an additional,
// missing or reordered step fails it. The one-time backfill steps of a new file do not appear; the
// votes are evaluated again instead.
TEST(SchemaMigration, Format3GainsColumnsAndRunsItsSteps) {
  TempProject project;
  write_format_3_file();
  Connection con = connect();
  EXPECT_EQ(run_init(con),
            concat({"Datenbankformat 3 wird geprüft.", "Tabellen und Spalten werden geprüft.",
                    "Suchindizes werden geprüft.", "Abstimmungen pro TOP und Ausschlüsse werden neu ausgewertet.",
                    "Logische Widersprüche werden aus dem vorhandenen Bestand geprüft.",
                    "OCR-Normalisierung, Quellenprofile und Fristenprüfung sind vorbereitet.",
                    "Fristenhinweise werden in die internen Prüftabellen verschoben.",
                    "Dokumentgruppen für Bebauungspläne, Finanzen und Satzungen werden vorbereitet.",
                    "Manuelle Dokumentzuordnungen und Bauleitplan-Verfahrensakten werden vorbereitet.",
                    "Regelbasierte Bewertungen für Bauleitpläne, Haushalte und Satzungen werden vorbereitet."},
                   kTailFrom12));
  EXPECT_EQ(database_schema_version(con), 15);

  // Added columns stand at the end of their tables, in the order they were added.
  auto columns = table_columns(con, "sessions");
  // Takes the last nine names: the old table had 18 columns and now has 27.
  EXPECT_EQ(std::vector<std::string>(columns.end() - 9, columns.end()),
            (std::vector<std::string>{"publication_date", "publication_source", "start_time_source",
                                      "end_time_source", "full_check_at", "document_inventory_confirmed",
                                      "source_document_count", "stored_document_count", "document_check_note"}));
  columns = table_columns(con, "logical_contradictions");
  EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()),
            (std::vector<std::string>{"evidence_left", "evidence_right", "visibility"}));
  columns = table_columns(con, "agenda_items");
  EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()),
            (std::vector<std::string>{"topic_id", "source_url", "detail_text"}));
  // A run recorded before runs carried a token carries none.
  EXPECT_EQ(table_columns(con, "scrape_runs").back(), "run_token");
  // COALESCE yields 'keiner' only if the row exists and its token is NULL. An empty string would
  // come back as an empty string and fail the check.
  EXPECT_EQ(con.scalar_text("SELECT COALESCE(run_token, 'keiner') FROM scrape_runs WHERE note = 'alt'"), "keiner");

  EXPECT_EQ(con.scalar_text("SELECT title FROM sessions WHERE id = 7"), "Hauptausschuss");
  // The row was inserted before the column existed, so this is the value that old links receive.
  // The same holds for source_kind in the next check.
  EXPECT_EQ(con.scalar_int("SELECT legacy_public_link FROM external_links"), 0);
  EXPECT_EQ(con.scalar_text("SELECT source_kind FROM person_memberships"), "current");
  const auto indexes = names_of(con, "index");
  // Indexes can only be built on columns that exist, which is why init_db reports tables and
  // columns before the search indexes. An old file must end up with the same named indexes as a
  // new one.
  for (const auto& index : core_indexes()) EXPECT_TRUE(indexes.count(index.name)) << index.name;
  for (const auto& index : performance_indexes()) EXPECT_TRUE(indexes.count(index.name)) << index.name;
}

// Format 7: logical_contradictions without the columns of later formats, with one
// deadline hint that the step below format 8 moves out of the main lists.
void write_format_7_file() {
  Connection con = connect();
  // Starts from a complete current file and then sets back a single table and the version number.
  // Dropping the table also drops its indexes, so the migration has to create those again.
  init_db(con);
  con.execute_script(R"SQL(
DROP TABLE logical_contradictions;
CREATE TABLE logical_contradictions (id INTEGER PRIMARY KEY AUTOINCREMENT, contradiction_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL, document_id INTEGER, vote_key TEXT, category TEXT NOT NULL, severity TEXT NOT NULL,
  summary TEXT NOT NULL, full_problem TEXT NOT NULL, match_text TEXT, source_url TEXT, detected_at TEXT NOT NULL);
INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 's1', 't', 't');
INSERT INTO logical_contradictions (contradiction_key, session_id, category, severity, summary, full_problem,
  detected_at) VALUES ('frist', 1, 'Fristen', 'Hinweis', 'Frist passt zeitlich nicht zum Sitzungskontext', 'f', 't');
INSERT INTO logical_contradictions (contradiction_key, session_id, category, severity, summary, full_problem,
  detected_at) VALUES ('andere', 1, 'Fristen', 'Warnung', 'Frist fehlt', 'f', 't');
PRAGMA user_version = 7;
)SQL");
}

TEST(SchemaMigration, Format7AddsVisibilityThenMovesDeadlineHints) {
  TempProject project;
  write_format_7_file();
  Connection con = connect();
  // The visibility column has to be added before the step that moves the deadline hints, because
  // that step sets it. Steps for formats below 7, such as the OCR preparation, must not run again
  // here.
  EXPECT_EQ(run_init(con),
            concat({"Datenbankformat 7 wird geprüft.", "Tabellen und Spalten werden geprüft.",
                    "Suchindizes werden geprüft.", "Fristenhinweise werden in die internen Prüftabellen verschoben.",
                    "Dokumentgruppen für Bebauungspläne, Finanzen und Satzungen werden vorbereitet.",
                    "Manuelle Dokumentzuordnungen und Bauleitplan-Verfahrensakten werden vorbereitet.",
                    "Regelbasierte Bewertungen für Bauleitpläne, Haushalte und Satzungen werden vorbereitet."},
                   kTailFrom12));
  auto rows = con.query("SELECT contradiction_key, visibility FROM logical_contradictions ORDER BY id");
  // Stops the test before rows[0] and rows[1] are read if a row was lost.
  ASSERT_EQ(rows.size(), 2u);
  // Both rows have the category 'Fristen', yet only the hint with the summary about the session
  // context is moved. The warning keeps 'main', so the category alone does not decide.
  EXPECT_EQ(rows[0].str("visibility"), "unlinked");
  EXPECT_EQ(rows[1].str("visibility"), "main");
  EXPECT_TRUE(names_of(con, "index").count("idx_logic_visibility"));
}

TEST(SchemaMigration, Format12RunsOnlyTheCreditSteps) {
  TempProject project;
  {
    // The tables are already current and only the version number is lowered. The steps from format
    // 12 on must therefore cope with structures that exist. The inner block closes this connection
    // before the next one opens the file.
    Connection con = project.connect();
    con.execute("PRAGMA user_version = 12");
  }
  Connection con = connect();
  EXPECT_EQ(run_init(con), concat({"Datenbankformat 12 wird geprüft.", "Tabellen und Spalten werden geprüft.",
                                   "Suchindizes werden geprüft."},
                                  kTailFrom12));
  EXPECT_EQ(database_schema_version(con), 15);
}

TEST(SchemaMigration, CurrentFileIsOnlyChecked) {
  TempProject project;
  {
    Connection con = project.connect();
    // Gives the file some content, so that the hash comparison covers stored data and not just an
    // empty schema.
    con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 's1', 't', 't')");
    con.commit();
  }
  // Taken after the writing connection has closed and before the next one opens, so any difference
  // later comes from init_db or from opening the file.
  const std::string before = sha256_file(DB_PATH());
  Connection con = connect();
  EXPECT_EQ(run_init(con), (Texts{"Datenbankformat 15 wird geprüft.", "Tabellen und Spalten werden geprüft.",
                                  "Suchindizes werden geprüft.", "Datenbankformat 15 ist bereit."}));
  // Closes the connection first, so that the hash sees the file as it is left behind, including
  // anything written on closing.
  con.close();
  EXPECT_EQ(sha256_file(DB_PATH()), before);
}

TEST(SchemaMigration, NewerFormatIsRefusedAndLeftUntouched) {
  TempProject project;
  {
    Connection con = connect();
    // Format 16 is one above the supported 15, the smallest number that has to be refused. No
    // init_db runs beforehand, so the file holds no tables.
    con.execute("PRAGMA user_version = 16");
  }
  const std::string before = sha256_file(DB_PATH());
  Connection con = connect();
  // Declared outside the try block so the list can still be inspected after the exception, which
  // run_init would not allow.
  Texts texts;
  try {
    init_db(con, [&texts](const std::string& text) { texts.push_back(text); });
    // Reached only if init_db returns normally. FAIL ends the test function here, so the checks
    // below do not run on a file that was wrongly accepted.
    FAIL() << "keine Ablehnung";
  } catch (const DatabaseFormatError& e) {
    EXPECT_STREQ(e.what(), "Datenbankformat 16 ist neuer als das unterstützte Format 15.");
  }
  // The refusal comes before even the first text about checking the format. The checks that follow
  // confirm that neither the version nor the set of tables was touched.
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(database_schema_version(con), 16);
  EXPECT_TRUE(names_of(con, "table").empty());
  con.close();
  EXPECT_EQ(sha256_file(DB_PATH()), before);
}

// every step of storing a document passes the analyses' schema hooks. On a
// current database they change nothing and leave the open write alone, so the document
// and its derived rows commit together; a script that does create something still
// commits what came before it first.
TEST(SchemaMigration, HooksOnACurrentFileLeaveTheOpenWriteAlone) {
  TempProject project;
  Connection con = project.connect();
  // Opens the write transaction that the hooks must leave open. It stands for a document being
  // stored, with its derived rows still to come.
  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 'u', 'x', 'x')");
  // The hooks share one signature, so plain function pointers are enough. The short name is
  // printed on failure and tells which hook closed the transaction. A new analysis with its own
  // schema hook belongs in this list.
  const std::vector<std::pair<const char*, void (*)(Connection&)>> hooks = {
      {"ocr", analysis::ensure_ocr_schema},
      {"subjects", analysis::ensure_document_subject_schema},
      {"evaluations", analysis::ensure_subject_evaluation_schema},
      {"credit", analysis::ensure_credit_schema},
      {"workflow", analysis::ensure_workflow_schema}};
  for (const auto& [name, hook] : hooks) {
    hook(con);
    EXPECT_TRUE(con.in_transaction()) << name;
  }
  con.rollback();
  // Checking for an open transaction after each hook would miss one that commits and then begins a
  // new transaction. The rollback settles it: the row is gone only if nothing was committed in
  // between.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 0);

  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (2, 'u', 'x', 'x')");
  // The first statement finds sessions already present and changes nothing, while the second
  // creates a table. One real change is enough for the script to commit the pending insert first.
  con.execute_script("CREATE TABLE IF NOT EXISTS sessions (id INTEGER); CREATE TABLE IF NOT EXISTS neu (a)");
  EXPECT_FALSE(con.in_transaction());
  con.rollback();
  // The row with id 2 outlives the rollback because the script had already committed it. The count
  // is 1 and not 2, since the row with id 1 was rolled back earlier.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 1);
}

}  // namespace
}  // namespace quorvia::portal
