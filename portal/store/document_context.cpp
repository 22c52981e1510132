// Keeps `document_context` equal to the search's newest-appearance choice: every write that can
// change a document's newest appearance, the fields shown from it, or its status recomputes that
// document's row inside the same statement's transaction.
#include "portal/store/document_context.h"

#include <string>

#include "portal/store/db.h"

namespace quorvia::portal {

namespace {

// The row of every document matched by `where`, chosen exactly as the search chooses the newest
// appearance: by the appearance's publication date, else the session's, else the session date
// (none of them: last), then the later session date, then the lower appearance id.
std::string insert_sql(const std::string& where) {
  return "INSERT INTO document_context "
         "(document_id, status, session_date, mandant, document_kind, session_title) "
         "SELECT d.id, d.status, ns.session_date, ns.mandant, na.kind, "
         "COALESCE(NULLIF(ns.session_label, ''), NULLIF(ns.committee, ''), NULLIF(ns.title, ''), ns.url) "
         "FROM documents d"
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

// Delete, then insert: an OR clause of the statement that fires a trigger would override a
// REPLACE written inside it.
std::string refresh_sql(const std::string& ids) {
  return "DELETE FROM document_context WHERE document_id IN (" + ids + "); " + insert_sql("d.id IN (" + ids + ")");
}

std::string trigger(const std::string& name, const std::string& event, const std::string& body) {
  return "CREATE TRIGGER IF NOT EXISTS " + name + " " + event + " BEGIN " + body + "; END;\n";
}

std::string schema_script() {
  std::string script =
      "CREATE TABLE IF NOT EXISTS document_context (\n"
      "  document_id INTEGER PRIMARY KEY,\n"
      "  status TEXT,\n"
      "  session_date TEXT,\n"
      "  mandant TEXT,\n"
      "  document_kind TEXT,\n"
      "  session_title TEXT\n"
      ");\n"
      // Each context order alone and behind the status filter, read from the index alone.
      "CREATE INDEX IF NOT EXISTS idx_document_context_session_date ON document_context(session_date, status);\n"
      "CREATE INDEX IF NOT EXISTS idx_document_context_mandant ON document_context(mandant COLLATE NOCASE, status);\n"
      "CREATE INDEX IF NOT EXISTS idx_document_context_kind ON document_context(document_kind COLLATE NOCASE, "
      "status);\n"
      "CREATE INDEX IF NOT EXISTS idx_document_context_session_title ON document_context(session_title COLLATE "
      "NOCASE, status);\n";
  script += trigger("trg_document_context_document_insert", "AFTER INSERT ON documents",
                    refresh_sql("NEW.id"));
  script += trigger("trg_document_context_document_status", "AFTER UPDATE OF status ON documents",
                    refresh_sql("NEW.id"));
  script += trigger("trg_document_context_document_delete", "AFTER DELETE ON documents",
                    "DELETE FROM document_context WHERE document_id = OLD.id");
  script += trigger("trg_document_context_appearance_insert", "AFTER INSERT ON document_appearances",
                    refresh_sql("NEW.document_id"));
  script += trigger("trg_document_context_appearance_update",
                    "AFTER UPDATE OF document_id, session_id, kind, publication_date ON document_appearances",
                    refresh_sql("NEW.document_id, OLD.document_id"));
  script += trigger("trg_document_context_appearance_delete", "AFTER DELETE ON document_appearances",
                    refresh_sql("OLD.document_id"));
  script += trigger(
      "trg_document_context_session_update",
      "AFTER UPDATE OF session_date, publication_date, mandant, session_label, committee, title, url ON sessions",
      refresh_sql("SELECT document_id FROM document_appearances WHERE session_id = NEW.id"));
  return script;
}

bool has_object(Connection& con, const std::string& type, const std::string& name) {
  return con.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?", {type, name}).value_or(0) >
         0;
}

}  // namespace

void ensure_document_context(Connection& con) {
  // A current file has the table and its last trigger: nothing to write.
  if (has_object(con, "table", "document_context") &&
      has_object(con, "trigger", "trg_document_context_session_update"))
    return;
  // Otherwise (a new file, or one that lost a part) the whole table is built again once.
  con.execute_script(schema_script());
  con.execute("DELETE FROM document_context");
  con.execute(insert_sql("1"));
  con.commit();
}

}  // namespace quorvia::portal
