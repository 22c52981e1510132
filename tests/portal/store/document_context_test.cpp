// The context tables must always equal the search's own newest-appearance choice and the kind,
// period and mandant filters it would pass. A random sequence of the writes the scraper and
// maintenance make (new documents and appearances, changed dates and kinds, moved and deleted
// appearances, deleted sessions and documents, status changes) is checked against both computed
// afresh after every step.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "portal/store/election_periods.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/temp_project.h"

namespace {

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

// The search's own choice, as the search writes it.
const char* FRESH_CONTEXT =
    "SELECT d.id, d.status, ns.session_date, ns.mandant, na.kind, "
    "COALESCE(NULLIF(ns.session_label, ''), NULLIF(ns.committee, ''), NULLIF(ns.title, ''), ns.url) "
    "FROM documents d LEFT JOIN document_appearances na ON na.id = ("
    "SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id WHERE a.document_id = d.id "
    "ORDER BY COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), NULLIF(s.session_date, '')) "
    "IS NULL, COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), NULLIF(s.session_date, '')) "
    "DESC, s.session_date DESC, a.id ASC LIMIT 1) LEFT JOIN sessions ns ON ns.id = na.session_id ORDER BY d.id";

// The columns stand in the same order as in FRESH_CONTEXT because rows are compared by position,
// not by name. A change to one list has to be made in the other.
const char* STORED_CONTEXT =
    "SELECT document_id, status, session_date, mandant, document_kind, session_title FROM document_context "
    "ORDER BY document_id";

// Turns each row into one string for comparison, such as "5|4|0|". NULL is written as "<null>" so
// that it differs from an empty text. The count passed as columns must fit the query: 6 for the
// context, 3 for the filters, 2 for the mandants.
std::vector<std::string> rows_of(Connection& con, const std::string& sql, std::size_t columns = 6) {
  std::vector<std::string> rows;
  for (const auto& row : con.query(sql)) {
    std::string line;
    for (std::size_t i = 0; i < columns; ++i) line += row.str_at(i, "<null>") + "|";
    rows.push_back(line);
  }
  return rows;
}

// Which kind and period filters of the search each document passes, asked of its appearances
// one filter at a time, as the search's filters ask.
std::string fresh_filters() {
  // The parentheses around the test are needed: the third test contains an OR, and AND binds
  // tighter. Without them, a 'protokoll' appearance of any document would count for every
  // document.
  auto kind = [](const std::string& test) {
    return "EXISTS (SELECT 1 FROM document_appearances a WHERE a.document_id = d.id AND (" + test + "))";
  };
  // EXISTS gives 0 or 1, so the sum is a bit mask: 1 for aushang, 2 for einladung, 4 for
  // niederschrift or protokoll. A document with appearances "AUSHANG" and "Protokoll" gets 1 + 4 =
  // 5, one with only "Vorlage" gets 0.
  std::string sql = "SELECT d.id, " + kind("instr(lower(COALESCE(a.kind, '')), 'aushang') > 0") + " + 2 * " +
                    kind("instr(lower(COALESCE(a.kind, '')), 'einladung') > 0") + " + 4 * " +
                    kind("instr(lower(COALESCE(a.kind, '')), 'niederschrift') > 0 OR "
                         "instr(lower(COALESCE(a.kind, '')), 'protokoll') > 0") + ", 0";
  // Builds the second mask onto the 0 that starts the column: period i adds 1 << i, with both end
  // dates included. The bit follows the position in ELECTION_PERIODS, so reordering that list
  // changes the meaning of stored values.
  for (std::size_t i = 0; i < ELECTION_PERIODS.size(); ++i)
    sql += " + " + std::to_string(1 << i) +
           " * EXISTS (SELECT 1 FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
           "WHERE a.document_id = d.id AND s.session_date >= '" + std::string(ELECTION_PERIODS[i].date_from) +
           "' AND s.session_date <= '" + std::string(ELECTION_PERIODS[i].date_to) + "')";
  return sql + " FROM documents d ORDER BY d.id";
}

const char* STORED_FILTERS = "SELECT document_id, kinds, periods FROM document_context ORDER BY document_id";

// DISTINCT because several appearances can lead to sessions of the same mandant, which must give
// one row. Documents without an appearance, and sessions whose mandant is NULL, give none.
const char* FRESH_MANDANTS =
    "SELECT DISTINCT d.id, s.mandant FROM documents d JOIN document_appearances a ON a.document_id = d.id "
    "JOIN sessions s ON s.id = a.session_id WHERE s.mandant IS NOT NULL ORDER BY 1, 2";

const char* STORED_MANDANTS = "SELECT document_id, mandant FROM document_context_mandants ORDER BY 1, 2";

TEST(DocumentContext, FollowsEveryWriteThatChangesTheNewestAppearance) {
  TempProject project;
  Connection con = project.connect();
  // A fixed seed repeats the same sequence of writes, so the step named in a failure message can
  // be reached again.
  std::mt19937 random(42);
  // Returns 1 to n, both included, which is why the array lookups below subtract 1.
  auto pick = [&random](int n) { return std::uniform_int_distribution<int>(1, n)(random); };
  // The repeated 2024-02-10 makes ties between appearances likely, and the empty entries force the
  // fallback from one date to the next.
  const char* dates[] = {"", "2024-01-05", "2024-02-10", "2023-12-31", "2024-02-10", "2019-03-01", "2008-05-31"};
  const char* kinds[] = {"Einladung", "Niederschrift", "", "Vorlage", "AUSHANG", "Protokoll"};
  auto date = [&]() { return dates[pick(static_cast<int>(std::size(dates))) - 1]; };
  auto kind = [&]() { return kinds[pick(static_cast<int>(std::size(kinds))) - 1]; };
  int next_appearance = 0;
  for (int step = 0; step < 400; ++step) {
    // Of ten values, two each go to writing sessions, documents and appearances, and one each to
    // the other four kinds of write. With only 12 documents and 6 sessions, the writes keep
    // hitting the same rows.
    const int op = pick(10);
    const int doc = pick(12);
    const int session = pick(6);
    const std::string stamp = "2024-01-01T00:00:00+01:00";
    if (op <= 2) {
      // On conflict the row is updated in place; INSERT OR REPLACE would delete and insert it
      // instead. An emptied label moves the shown title to the committee "C". The braces fix the
      // order of the random calls from left to right.
      con.execute(
          "INSERT INTO sessions (id, url, title, session_label, mandant, committee, session_date, publication_date, "
          "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
          "session_date = excluded.session_date, publication_date = excluded.publication_date, "
          "mandant = excluded.mandant, session_label = excluded.session_label",
          {session, "u" + std::to_string(session), "T", pick(2) == 1 ? "" : "Rat " + std::to_string(pick(3)),
           "M" + std::to_string(pick(3)), "C", date(), date(), stamp, stamp});
    } else if (op <= 4) {
      // A document that already exists keeps its status and appearances. A new one starts with
      // none, and must still have a context row with NULL session fields.
      con.execute(
          "INSERT OR IGNORE INTO documents (id, url, title, status, first_seen_at, last_seen_at) "
          "VALUES (?, ?, 't', 'active', ?, ?)",
          {doc, "d" + std::to_string(doc), stamp, stamp});
    } else if (op <= 6) {
      // An appearance refers to a document and a session, so the step does nothing until both
      // exist.
      const bool both = con.scalar_int("SELECT COUNT(*) FROM documents WHERE id = ?", {doc}).value_or(0) &&
                        con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = ?", {session}).value_or(0);
      if (both)
        con.execute(
            "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, "
            "publication_date, url, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, 't', ?, 'u', ?, ?)",
            {"k" + std::to_string(++next_appearance), doc, session, kind(), date(), stamp,
             stamp});
    } else if (op == 7) {
      // The + 1 keeps the range valid while no appearance has been inserted. An id that does not
      // exist simply changes nothing.
      con.execute("UPDATE document_appearances SET kind = ?, publication_date = ? WHERE id = ?",
                  {kind(), date(), pick(next_appearance + 1)});
    } else if (op == 8) {
      con.execute("DELETE FROM document_appearances WHERE id = ?", {pick(next_appearance + 1)});
    } else if (op == 9) {
      con.execute("UPDATE documents SET status = ? WHERE id = ?", {pick(2) == 1 ? "deleted" : "active", doc});
    } else {
      // Removing a session takes its appearances out of the choice, so a document may fall back to
      // an older one or to none.
      if (pick(2) == 1)
        con.execute("DELETE FROM documents WHERE id = ?", {doc});
      else
        con.execute("DELETE FROM sessions WHERE id = ?", {session});
    }
    con.commit();
    // ASSERT ends the test at the first difference, since later steps would mostly repeat the same
    // damage.
    ASSERT_EQ(rows_of(con, STORED_CONTEXT), rows_of(con, FRESH_CONTEXT)) << "after step " << step << " (op " << op << ")";
    ASSERT_EQ(rows_of(con, STORED_FILTERS, 3), rows_of(con, fresh_filters(), 3)) << "after step " << step;
    ASSERT_EQ(rows_of(con, STORED_MANDANTS, 2), rows_of(con, FRESH_MANDANTS, 2)) << "after step " << step;
  }
}

TEST(DocumentContext, BuiltForDocumentsStoredBeforeTheTableExisted) {
  TempProject project;
  Connection con = project.connect();
  con.execute(
      "INSERT INTO sessions (id, url, title, session_date, first_seen_at, last_seen_at) "
      "VALUES (1, 'u1', 'Rat', '2024-03-01', 'x', 'x')");
  con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (5, 'd5', 'active', 'x', 'x')");
  con.execute(
      "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, url, first_seen_at, "
      "last_seen_at) VALUES ('a', 5, 1, 'Niederschrift', 'u', 'x', 'x')");
  // Imitates a database filled before the table existed. The DROP joins the transaction opened by
  // the inserts, so the commit below makes all of it permanent before init_db has to create and
  // fill the table.
  con.execute("DROP TABLE document_context");
  con.commit();
  init_db(con);
  EXPECT_EQ(rows_of(con, STORED_CONTEXT), rows_of(con, FRESH_CONTEXT));
  // Makes sure that the equality above did not come from two empty results.
  EXPECT_EQ(rows_of(con, STORED_CONTEXT).size(), 1u);
}

}  // namespace
