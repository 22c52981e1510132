// The database side of the classifier: the subject tables with the PLANNINGCASE collation, the
// selection of eligible documents (stored PDF files) and the appearance and agenda context of the
// documents, which is read in two queries and joined in memory so a full pass never queries per document.
#include <sqlite3.h>

#include <set>
#include <unordered_map>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/store/db.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

// SQLite limits the number of bound parameters per statement, so long id lists are split into
// chunks of this size.
constexpr std::size_t IN_LIST_CHUNK = 500;

// The last index holds the columns of the eligible-document rule: counting the waiting documents
// reads it instead of every document row with its text.
constexpr std::string_view SUBJECT_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS document_subject_classifications (
    document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    subtype TEXT NOT NULL,
    stage TEXT NOT NULL,
    subject_title TEXT NOT NULL,
    evidence TEXT,
    source_hash TEXT NOT NULL,
    classifier_version TEXT NOT NULL,
    classified_at TEXT NOT NULL,
    PRIMARY KEY (document_id, category)
);
CREATE INDEX IF NOT EXISTS idx_document_subject_category
    ON document_subject_classifications(category, subtype, stage);
CREATE INDEX IF NOT EXISTS idx_document_subject_title
    ON document_subject_classifications(subject_title);
CREATE TABLE IF NOT EXISTS document_subject_cache (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    source_hash TEXT NOT NULL,
    classifier_version TEXT NOT NULL,
    classified_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS document_subject_overrides (
    document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    subtype TEXT,
    stage TEXT,
    subject_title TEXT,
    note TEXT,
    excluded INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (document_id, category)
);
CREATE INDEX IF NOT EXISTS idx_document_subject_override_category
    ON document_subject_overrides(category, excluded);
CREATE TABLE IF NOT EXISTS planning_document_cases (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    case_key TEXT NOT NULL,
    case_label TEXT NOT NULL,
    component TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_planning_case_key
    ON planning_document_cases(case_key, component);
CREATE INDEX IF NOT EXISTS idx_documents_subject_eligibility
    ON documents(local_path, content_type, filename);
)SQL";

// SQLite passes the lengths in bytes and does not promise a terminating zero, so the views are
// built from pointer and length. As a collation, the comparison has to give a consistent order for
// the same texts, or sorting and indexes that use it break. No exception may leave it, since the
// caller is C code.
int planning_case_collation(void*, int left_size, const void* left, int right_size, const void* right) {
  return compare_planning_cases(std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(left_size)),
                                std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(right_size)));
}

// NULL and the empty string count as missing, while any number counts as present, including 0.
bool is_set(const portal::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  if (const auto* s = std::get_if<std::string>(&value)) return !s->empty();
  return true;
}

// Template ids are integers, but a text or real value of the same number must meet them.
std::string template_key(const portal::Value& value) {
  // The integer 12, the real 12.0 and the text "12" all give the key "12". A text is taken as it
  // stands, so "12.0" stored as text remains a different key.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) return std::to_string(static_cast<std::int64_t>(*d));
    return text::python_float(*d);
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

// Yields "(?,?,?)" for a count of 3. The single caller never passes 0, because its loop ends when
// no ids are left.
std::string in_list(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  out += ")";
  return out;
}

// Runs the query once per chunk and hands each row to `fn`: 1,200 ids give lists of 500, 500 and
// 200. With no ids, no query runs and `fn` is not called. The head has to end in "IN ", as the
// list is appended directly. Any row order holds only within a chunk, so callers must not rely on
// it.
template <class Fn>
void query_in_chunks(portal::Connection& con, std::string_view sql_head, const std::vector<std::int64_t>& ids,
                     Fn&& fn) {
  for (std::size_t begin = 0; begin < ids.size(); begin += IN_LIST_CHUNK) {
    std::size_t count = std::min(IN_LIST_CHUNK, ids.size() - begin);
    portal::Params params;
    params.reserve(count);
    for (std::size_t i = 0; i < count; ++i) params.emplace_back(static_cast<long long>(ids[begin + i]));
    con.for_each(std::string(sql_head) + in_list(count), params, [&](const portal::Row& row) {
      fn(row);
      return true;
    });
  }
}

// The set has already sorted the values and removed duplicates, so the same titles give the same
// string in whatever order the rows were read. The classifier's input therefore does not shift
// between the full and the single-document read.
std::string join_sorted(const std::set<std::string>& values) {
  std::string out;
  for (const auto& value : values) {
    if (!out.empty()) out += "\n";
    out += value;
  }
  return out;
}

struct ContextSets {
  std::set<std::string> appearance_titles;
  std::set<std::string> appearance_kinds;
  std::set<std::string> agenda_titles;
};

// Appearances are kept in memory because the agenda query needs their session ids first. The
// template id stays an untyped value until template_key brings it to a common form.
struct Appearance {
  std::int64_t document_id;
  std::int64_t session_id;
  portal::Value template_id;
  std::string agenda_top;
  std::string title;
  std::string kind;
};

using AgendaIndex = std::map<std::pair<std::int64_t, std::string>, std::vector<std::string>>;

}  // namespace

// A collation belongs to a connection, so this is needed once on each connection that uses
// PLANNINGCASE in SQL.
void register_planning_case_collation(portal::Connection& con) {
  sqlite3* db = con.handle();
  int rc = sqlite3_create_collation_v2(db, "PLANNINGCASE", SQLITE_UTF8, nullptr, &planning_case_collation, nullptr);
  if (rc == SQLITE_OK) return;
  // The message is copied at once, because a later call on the same connection may overwrite
  // SQLite's buffer.
  std::string message = sqlite3_errmsg(db);
  // Statements still running: the collation registered earlier stays in force.
  if (text::ascii_lower(message).find("unable to delete/modify collation sequence") != std::string::npos) return;
  throw portal::database_error(db, rc);
}

void ensure_document_subject_schema(portal::Connection& con) {
  // Registering a collation again expires every prepared statement of the connection, and the
  // hook runs for every stored document: the connection's openers have registered it already.
  bool registered = false;
  // The callback returns false on a match to end the reading. That matters for the result too: the
  // flag is assigned for each row, so a further row would reset it.
  con.for_each("PRAGMA collation_list", {}, [&](const portal::Row& row) {
    registered = row.str("name") == "PLANNINGCASE";
    return !registered;
  });
  if (!registered) register_planning_case_collation(con);
  // Can be repeated, since each statement has IF NOT EXISTS. The documents table has to exist
  // already, because the last index is created on it.
  con.execute_script(SUBJECT_SCHEMA);
}

// A stored file counts as PDF if any one of content type, filename or local path says so:
// "Scan.PDF" passes without a content type, as the last four characters are compared in lower
// case. The selected columns are the ones classification_input reads, so both have to change
// together.
std::string eligible_document_sql(std::string_view extra_condition) {
  std::string sql =
      "SELECT id, title, filename, local_path, content_type, sha256, text, text_status, text_extracted_at "
      "FROM documents "
      "WHERE COALESCE(local_path, '') <> '' "
      "AND (instr(lower(COALESCE(content_type, '')), 'pdf') > 0 "
      "OR substr(lower(COALESCE(filename, '')), -4) = '.pdf' "
      "OR substr(lower(COALESCE(local_path, '')), -4) = '.pdf')";
  // The parentheses keep an OR inside the extra condition from loosening the PDF rule. The
  // condition goes in as SQL text, so values belong in bound parameters.
  if (!extra_condition.empty()) {
    sql += " AND (";
    sql += extra_condition;
    sql += ")";
  }
  return sql;
}

// Joins exactly one appearance as `la` and its session as `l`. A session with an empty date ranks
// behind every dated one, and among equal dates the highest appearance id wins. A document without
// appearances keeps its row, with NULL in both. The argument is spliced in as a column expression,
// not bound as a value.
std::string planning_latest_session_join(std::string_view document_id) {
  // Looked up per document: numbering every document's appearances first costs seconds.
  return "LEFT JOIN document_appearances la ON la.id = ("
         "SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
         "WHERE a.document_id = " + std::string(document_id) +
         " ORDER BY NULLIF(s.session_date, '') DESC NULLS LAST, a.id DESC LIMIT 1) "
         "LEFT JOIN sessions l ON l.id = la.session_id ";
}

// Reads the appearances, then the agenda items, and matches them in memory. The result has an
// entry only for documents with at least one appearance, so callers have to look ids up with find.
std::map<std::int64_t, DocumentContext> document_context(portal::Connection& con,
                                                        const std::optional<std::vector<std::int64_t>>& document_ids) {
  // An empty list means all documents, just like no list; a caller with nothing to look up must
  // not pass one.
  const bool all = !document_ids || document_ids->empty();
  static constexpr std::string_view APPEARANCE_SQL =
      "SELECT document_id, session_id, template_id, agenda_top, title, kind FROM document_appearances";
  static constexpr std::string_view AGENDA_SQL = "SELECT session_id, template_id, top_no, title FROM agenda_items";

  std::vector<Appearance> appearances;
  auto read_appearance = [&](const portal::Row& row) {
    appearances.push_back({row.int_or("document_id"), row.int_or("session_id"), row["template_id"],
                           row.str("agenda_top"), row.str("title"), row.str("kind")});
  };
  if (all) {
    con.for_each(APPEARANCE_SQL, {}, [&](const portal::Row& row) {
      read_appearance(row);
      return true;
    });
  } else {
    query_in_chunks(con, std::string(APPEARANCE_SQL) + " WHERE document_id IN ", *document_ids, read_appearance);
  }

  // Agenda titles by (session, template id) and by (session, agenda number): two maps, so a template id
  // never meets an agenda number that happens to read the same.
  AgendaIndex by_template;
  AgendaIndex by_number;
  auto read_agenda = [&](const portal::Row& row) {
    // Items whose title is empty after normalizing would add nothing to the context and are left
    // out of both maps.
    std::string title = normalize(row.str("title"));
    if (title.empty()) return;
    std::int64_t session = row.int_or("session_id");
    const portal::Value& template_id = row["template_id"];
    // An item with both a template id and an agenda number goes into both maps. The values are
    // lists because several items of a session may share a key.
    if (is_set(template_id)) by_template[{session, template_key(template_id)}].push_back(title);
    std::string top_no = row.str("top_no");
    if (!top_no.empty()) by_number[{session, top_no}].push_back(title);
  };
  if (all) {
    con.for_each(AGENDA_SQL, {}, [&](const portal::Row& row) {
      read_agenda(row);
      return true;
    });
  } else if (!appearances.empty()) {
    // Depends on the appearances having been read. The set names each session once, so the items
    // of a session shared by many documents are not read repeatedly.
    std::set<std::int64_t> sessions;
    for (const auto& a : appearances) sessions.insert(a.session_id);
    query_in_chunks(con, std::string(AGENDA_SQL) + " WHERE session_id IN ",
                    std::vector<std::int64_t>(sessions.begin(), sessions.end()), read_agenda);
  }

  std::unordered_map<std::int64_t, ContextSets> sets;
  auto add_titles = [](std::set<std::string>& target, const AgendaIndex& index, const AgendaIndex::key_type& key) {
    auto it = index.find(key);
    if (it != index.end()) target.insert(it->second.begin(), it->second.end());
  };
  // For an appearance in session 3 with template id 42 and agenda number "5", titles come from (3,
  // "42") in the first map and (3, "5") in the second. If both lead to the same item, the set
  // keeps its title once.
  for (const auto& a : appearances) {
    ContextSets& entry = sets[a.document_id];
    if (std::string title = normalize(a.title); !title.empty()) entry.appearance_titles.insert(std::move(title));
    if (std::string kind = normalize(a.kind); !kind.empty()) entry.appearance_kinds.insert(std::move(kind));
    if (is_set(a.template_id)) add_titles(entry.agenda_titles, by_template, {a.session_id, template_key(a.template_id)});
    if (!a.agenda_top.empty()) add_titles(entry.agenda_titles, by_number, {a.session_id, a.agenda_top});
  }

  std::map<std::int64_t, DocumentContext> result;
  // The unordered iteration does no harm, as the result map sorts by id and each entry is already
  // sorted.
  for (const auto& [id, entry] : sets) {
    result[id] = {join_sorted(entry.appearance_titles), join_sorted(entry.appearance_kinds),
                  join_sorted(entry.agenda_titles)};
  }
  return result;
}

// Copies the row as it is, without cutting the text. The full pass hands in rows with an empty
// text and fills it in afterwards.
ClassificationInput classification_input(const portal::Row& row, const DocumentContext* context) {
  ClassificationInput input;
  input.id = row.int_or("id");
  input.title = row.str("title");
  input.filename = row.str("filename");
  input.local_path = row.str("local_path");
  input.content_type = row.str("content_type");
  input.sha256 = row.str("sha256");
  input.text = row.str("text");
  input.text_status = row.str("text_status");
  input.text_extracted_at = row.str("text_extracted_at");
  if (context) {
    input.appearance_titles = context->appearance_titles;
    input.appearance_kinds = context->appearance_kinds;
    input.agenda_titles = context->agenda_titles;
  }
  return input;
}

}  // namespace quorvia::analysis
