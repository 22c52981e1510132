// Keeps `document_context` and `document_context_mandants` equal to what the search computes
// from the appearances: every write that can change a document's newest appearance, the fields
// shown from it, the kinds, periods and mandants of its appearances, or its status recomputes
// that document's rows inside the same statement's transaction.
#include "portal/store/document_context.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "portal/store/election_periods.h"
#include "portal/store/db.h"

namespace quorvia::portal {

namespace {

// A kind compared in lower case (ASCII), an empty kind as empty text.
constexpr const char* LOWERED_KIND = "lower(COALESCE(a.kind, ''))";

std::string contains(const std::string& word) { return "instr(" + std::string(LOWERED_KIND) + ", '" + word + "') > 0"; }

// For each document matched by `where`: which kind filters some appearance passes, one bit each.
std::string kinds_sql() {
  std::string sum;
  for (KindFilter kind : {KindFilter::Notice, KindFilter::Invitation, KindFilter::Minutes}) {
    if (!sum.empty()) sum += " + ";
    sum += "COALESCE(MAX(" + appearance_kind_test(kind) + "), 0) * " + std::to_string(kind_bit(kind));
  }
  return "(SELECT " + sum + " FROM document_appearances a WHERE a.document_id = d.id)";
}

// Which election periods some appearance's session date lies in, one bit each.
std::string periods_sql() {
  std::string sum;
  for (std::size_t i = 0; i < ELECTION_PERIODS.size(); ++i) {
    if (!sum.empty()) sum += " + ";
    sum += "COALESCE(MAX(s.session_date >= '" + std::string(ELECTION_PERIODS[i].date_from) +
           "' AND s.session_date <= '" + std::string(ELECTION_PERIODS[i].date_to) + "'), 0) * " +
           std::to_string(period_bit(i));
  }
  return "(SELECT " + sum +
         " FROM document_appearances a JOIN sessions s ON s.id = a.session_id WHERE a.document_id = d.id)";
}

// The row of every document matched by `where`, the newest appearance chosen exactly as the
// search chooses it: by the appearance's publication date, else the session's, else the session
// date (none of them: last), then the later session date, then the lower appearance id.
std::string insert_sql(const std::string& where) {
  return "INSERT INTO document_context "
         "(document_id, status, session_date, mandant, document_kind, session_title, kinds, periods) "
         "SELECT d.id, d.status, ns.session_date, ns.mandant, na.kind, "
         "COALESCE(NULLIF(ns.session_label, ''), NULLIF(ns.committee, ''), NULLIF(ns.title, ''), ns.url), " +
         kinds_sql() + ", " + periods_sql() +
         " FROM documents d"
         " LEFT JOIN document_appearances na ON na.id = ("
         "SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
         "WHERE a.document_id = d.id "
         "ORDER BY COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), "
         "NULLIF(s.session_date, '')) IS NULL, "
         "COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), NULLIF(s.session_date, '')) "
         "DESC, s.session_date DESC, a.id ASC LIMIT 1)"
         " LEFT JOIN sessions ns ON ns.id = na.session_id"
         " WHERE " +
         where;
}

// The mandants of the sessions where the documents matched by `where` appear, each taken from
// its first appearance: DISTINCT would build a temporary tree on every write of an appearance.
std::string insert_mandants_sql(const std::string& where) {
  return "INSERT INTO document_context_mandants (mandant, document_id) "
         "SELECT s.mandant, d.id FROM documents d "
         "JOIN document_appearances a ON a.document_id = d.id JOIN sessions s ON s.id = a.session_id "
         "WHERE s.mandant IS NOT NULL AND NOT EXISTS (SELECT 1 FROM document_appearances e "
         "JOIN sessions es ON es.id = e.session_id WHERE e.document_id = d.id AND e.id < a.id "
         "AND es.mandant = s.mandant) AND " +
         where;
}

// Delete, then insert: an OR clause of the statement that fires a trigger would override a
// REPLACE written inside it.
std::string refresh_sql(const std::string& ids) {
  return "DELETE FROM document_context WHERE document_id IN (" + ids + "); " + insert_sql("d.id IN (" + ids + ")") +
         "; DELETE FROM document_context_mandants WHERE document_id IN (" + ids + "); " +
         insert_mandants_sql("d.id IN (" + ids + ")");
}

struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;  // as SQLite keeps it in sqlite_master
};

SchemaObject trigger(const std::string& name, const std::string& event, const std::string& body) {
  return {"trigger", name, "CREATE TRIGGER " + name + " " + event + " BEGIN " + body + "; END"};
}

SchemaObject index(const std::string& name, const std::string& definition) {
  return {"index", name, "CREATE INDEX " + name + " ON " + definition};
}

// Tables first, then indexes, then triggers: the order they are created in.
std::vector<SchemaObject> schema_objects() {
  return {
      {"table", "document_context",
       "CREATE TABLE document_context (\n"
       "  document_id INTEGER PRIMARY KEY,\n"
       "  status TEXT,\n"
       "  session_date TEXT,\n"
       "  mandant TEXT,\n"
       "  document_kind TEXT,\n"
       "  session_title TEXT,\n"
       "  kinds INTEGER NOT NULL DEFAULT 0,\n"
       "  periods INTEGER NOT NULL DEFAULT 0\n"
       ")"},
      {"table", "document_context_mandants",
       "CREATE TABLE document_context_mandants (\n"
       "  mandant TEXT NOT NULL,\n"
       "  document_id INTEGER NOT NULL,\n"
       "  PRIMARY KEY (mandant, document_id)\n"
       ") WITHOUT ROWID"},
      // Each context order alone and behind the status filter, read from the index alone.
      index("idx_document_context_session_date", "document_context(session_date, status)"),
      index("idx_document_context_mandant", "document_context(mandant COLLATE NOCASE, status)"),
      index("idx_document_context_kind", "document_context(document_kind COLLATE NOCASE, status)"),
      index("idx_document_context_session_title", "document_context(session_title COLLATE NOCASE, status)"),
      // A count of a filtered list reads this narrow index instead of the rows. Status comes last
      // so that a page filtered by status still walks the index of its order.
      index("idx_document_context_filters", "document_context(kinds, periods, status)"),
      index("idx_document_context_mandants_document", "document_context_mandants(document_id)"),
      trigger("trg_document_context_document_insert", "AFTER INSERT ON documents", refresh_sql("NEW.id")),
      trigger("trg_document_context_document_status", "AFTER UPDATE OF status ON documents", refresh_sql("NEW.id")),
      trigger("trg_document_context_document_delete", "AFTER DELETE ON documents",
              "DELETE FROM document_context WHERE document_id = OLD.id; "
              "DELETE FROM document_context_mandants WHERE document_id = OLD.id"),
      trigger("trg_document_context_appearance_insert", "AFTER INSERT ON document_appearances",
              refresh_sql("NEW.document_id")),
      trigger("trg_document_context_appearance_update",
              "AFTER UPDATE OF document_id, session_id, kind, publication_date ON document_appearances",
              refresh_sql("NEW.document_id, OLD.document_id")),
      trigger("trg_document_context_appearance_delete", "AFTER DELETE ON document_appearances",
              refresh_sql("OLD.document_id")),
      trigger("trg_document_context_session_update",
              "AFTER UPDATE OF session_date, publication_date, mandant, session_label, committee, title, url ON "
              "sessions",
              refresh_sql("SELECT document_id FROM document_appearances WHERE session_id = NEW.id")),
  };
}

bool is_current(Connection& con, const std::vector<SchemaObject>& objects) {
  // One read of the schema table for all of them: every command runs this.
  std::map<std::pair<std::string, std::string>, std::string> stored;
  for (const auto& row : con.query("SELECT type, name, sql FROM sqlite_master WHERE name LIKE '%document_context%'"))
    stored.emplace(std::make_pair(row.str_at(0), row.str_at(1)), row.str_at(2));
  for (const auto& object : objects) {
    auto it = stored.find({object.type, object.name});
    if (it == stored.end() || it->second != object.sql) return false;
  }
  return true;
}

}  // namespace

int kind_bit(KindFilter kind) {
  switch (kind) {
    case KindFilter::Notice: return 1;
    case KindFilter::Invitation: return 2;
    case KindFilter::Minutes: return 4;
  }
  return 0;
}

std::string appearance_kind_test(KindFilter kind) {
  switch (kind) {
    case KindFilter::Notice: return contains("aushang");
    case KindFilter::Invitation: return contains("einladung");
    case KindFilter::Minutes: return contains("niederschrift") + " OR " + contains("protokoll");
  }
  return "0";
}

int period_bit(std::size_t index) { return 1 << index; }

void ensure_document_context(Connection& con) {
  const auto objects = schema_objects();
  // A current file has every object as this program writes it: nothing to write.
  if (is_current(con, objects)) return;
  // Otherwise (a new file, one from an older program, or one that lost a part) both tables are
  // built again once, in one transaction: a process ended half-way must not leave empty
  // tables whose definitions already pass as current.
  std::string script = "BEGIN;\n";
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    if (it->type != "index") script += "DROP " + it->type + " IF EXISTS " + it->name + ";\n";
  for (const auto& object : objects) script += object.sql + ";\n";
  con.execute_script(script);
  con.execute(insert_sql("1"));
  con.execute(insert_mandants_sql("1"));
  con.commit();
}

}  // namespace quorvia::portal
