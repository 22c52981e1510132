// The core tables, indexes and full-text tables of the project database, and the
// set-up that every writing program runs before it touches the file: it creates
// what is missing, adds columns that older files lack, lets the analyses create
// their own tables and runs the one-time migrations the stored format needs.
#include "portal/setup/schema.h"

#include "portal/store/document_context.h"

#include <string>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "analysis/ocr_normalization/ocr_normalization.h"
#include "analysis/quorvia_logic/quorvia_logic.h"
#include "analysis/quorvia_votes/quorvia_votes.h"
#include "analysis/workflow_features/workflow_features.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/store/file_journal.h"
#include "portal/store/owed_analyses.h"
#include "portal/store/publication_dates.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {

// The columns of every row a scan keeps track of: whether the portal still shows it, when
// it was first and last seen and deleted, and the run that saw it last. A literal, so that
// the table texts stay literals too (joined by the compiler).
#define SEEN_COLUMNS                        \
  "  status TEXT NOT NULL DEFAULT 'active',\n" \
  "  first_seen_at TEXT NOT NULL,\n"           \
  "  last_seen_at TEXT NOT NULL,\n"            \
  "  deleted_at TEXT,\n"                       \
  "  last_seen_run_id INTEGER"

const std::vector<CoreTable>& core_tables() {
  static const std::vector<CoreTable> tables = {
      {"scrape_runs", "Scanläufe", R"SQL(CREATE TABLE IF NOT EXISTS scrape_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  mode TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'running',
  note TEXT,
  run_token TEXT
))SQL"},
      {"pages", "Abgerufene Seiten", R"SQL(CREATE TABLE IF NOT EXISTS pages (
  url TEXT PRIMARY KEY,
  fetched_at TEXT NOT NULL,
  status_code INTEGER,
  content_type TEXT,
  content_hash TEXT,
  title TEXT,
  last_seen_run_id INTEGER
))SQL"},
      {"sessions", "Sitzungen", R"SQL(CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  url TEXT NOT NULL UNIQUE,
  title TEXT,
  session_label TEXT,
  mandant TEXT,
  committee TEXT,
  room TEXT,
  session_date TEXT,
  publication_date TEXT,
  publication_source TEXT,
  start_time TEXT,
  end_time TEXT,
  start_time_source TEXT,
  end_time_source TEXT,
  last_changed TEXT,
)SQL" SEEN_COLUMNS R"SQL(,
  full_check_at TEXT,
  document_inventory_confirmed INTEGER,
  source_document_count INTEGER,
  stored_document_count INTEGER,
  document_check_note TEXT,
  page_hash TEXT,
  raw_text TEXT
))SQL"},
      {"agenda_items", "Tagesordnungspunkte", R"SQL(CREATE TABLE IF NOT EXISTS agenda_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL,
  top_no TEXT,
  title TEXT,
  template_code TEXT,
  template_id INTEGER,
  topic_id INTEGER,
  source_url TEXT,
  detail_text TEXT,
  public_part INTEGER NOT NULL DEFAULT 1,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  last_seen_run_id INTEGER,
  status TEXT NOT NULL DEFAULT 'active',
  UNIQUE (session_id, sort_order, top_no)
))SQL"},
      {"documents", "Dokumente", R"SQL(CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  url TEXT NOT NULL UNIQUE,
  title TEXT,
  filename TEXT,
  publication_date TEXT,
  publication_source TEXT,
  local_path TEXT,
  content_type TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  text TEXT,
  text_status TEXT,
  text_extracted_at TEXT,
)SQL" SEEN_COLUMNS "\n)"},
      {"document_appearances", "Dokumentnennungen", R"SQL(CREATE TABLE IF NOT EXISTS document_appearances (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  appearance_key TEXT NOT NULL UNIQUE,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  template_id INTEGER,
  agenda_top TEXT,
  kind TEXT,
  title TEXT,
  url TEXT NOT NULL,
  publication_date TEXT,
  publication_source TEXT,
)SQL" SEEN_COLUMNS "\n)"},
      {"document_versions", "Dokumentversionen", R"SQL(CREATE TABLE IF NOT EXISTS document_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  filename TEXT,
  local_path TEXT NOT NULL,
  sha256 TEXT,
  size_bytes INTEGER,
  content_type TEXT,
  original_mtime TEXT,
  archived_at TEXT NOT NULL,
  reason TEXT
))SQL"},
      {"vote_results", "Abstimmungsergebnisse", R"SQL(CREATE TABLE IF NOT EXISTS vote_results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vote_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  vote_index INTEGER NOT NULL,
  agenda_vote_index INTEGER NOT NULL DEFAULT 1,
  agenda_top TEXT,
  title TEXT,
  topic_core TEXT,
  topic_full TEXT,
  decision_text TEXT,
  evidence_text TEXT,
  yes_votes INTEGER,
  no_votes INTEGER,
  abstain_votes INTEGER,
  attendance_count INTEGER,
  excluded_count INTEGER NOT NULL DEFAULT 0,
  eligible_attendance_count INTEGER,
  eligibility_note TEXT,
  vote_total INTEGER,
  extraction_status TEXT NOT NULL,
  confidence TEXT NOT NULL,
  attendance_comparison TEXT,
  numbers_consistent INTEGER,
  plausibility_issue TEXT,
  context TEXT,
  source_url TEXT,
  extracted_at TEXT NOT NULL
))SQL"},
      {"vote_reviews", "Abstimmungsprüfungen", R"SQL(CREATE TABLE IF NOT EXISTS vote_reviews (
  vote_key TEXT PRIMARY KEY REFERENCES vote_results(vote_key) ON DELETE CASCADE,
  decision TEXT NOT NULL,
  corrected_yes INTEGER,
  corrected_no INTEGER,
  corrected_abstain INTEGER,
  note TEXT,
  reviewed_at TEXT NOT NULL
))SQL"},
      {"logical_contradictions", "Logische Widersprüche", R"SQL(CREATE TABLE IF NOT EXISTS logical_contradictions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  contradiction_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  document_id INTEGER REFERENCES documents(id) ON DELETE CASCADE,
  vote_key TEXT,
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  summary TEXT NOT NULL,
  full_problem TEXT NOT NULL,
  match_text TEXT,
  evidence_left TEXT,
  evidence_right TEXT,
  visibility TEXT NOT NULL DEFAULT 'main',
  source_url TEXT,
  detected_at TEXT NOT NULL
))SQL"},
      {"deadline_checks", "Fristprüfungen", R"SQL(CREATE TABLE IF NOT EXISTS deadline_checks (
  deadline_key TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  rule_name TEXT NOT NULL,
  phrase TEXT NOT NULL,
  anchor_date TEXT,
  explicit_date TEXT,
  computed_date TEXT,
  status TEXT NOT NULL,
  note TEXT NOT NULL,
  context TEXT,
  source_url TEXT,
  checked_at TEXT NOT NULL
))SQL"},
      {"logical_contradiction_reviews", "Widerspruchsprüfungen",
       R"SQL(CREATE TABLE IF NOT EXISTS logical_contradiction_reviews (
  contradiction_key TEXT PRIMARY KEY,
  decision TEXT NOT NULL,
  note TEXT,
  reviewed_at TEXT NOT NULL
))SQL"},
      {"logical_scan_cache", "Prüfstand der Widerspruchssuche", R"SQL(CREATE TABLE IF NOT EXISTS logical_scan_cache (
  source_kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  detector_version TEXT NOT NULL,
  checked_at TEXT NOT NULL,
  PRIMARY KEY (source_kind, source_id)
))SQL"},
      {"rescan_queue", "Nachscan-Warteschlange", R"SQL(CREATE TABLE IF NOT EXISTS rescan_queue (
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  session_date TEXT,
  next_scan_at TEXT,
  max_until TEXT,
  scans_done INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'active',
  updated_at TEXT NOT NULL
))SQL"},
      {"public_pages", "Öffentliche Seiten", R"SQL(CREATE TABLE IF NOT EXISTS public_pages (
  url TEXT PRIMARY KEY,
  fetched_at TEXT NOT NULL,
  status_code INTEGER,
  content_type TEXT,
  content_hash TEXT,
  title TEXT,
  page_kind TEXT,
  text TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  deleted_at TEXT,
  duplicate_of_url TEXT,
  last_seen_run_id INTEGER
))SQL"},
      {"public_links", "Öffentliche Links", R"SQL(CREATE TABLE IF NOT EXISTS public_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_url TEXT NOT NULL,
  target_url TEXT NOT NULL,
  link_text TEXT,
)SQL" SEEN_COLUMNS R"SQL(,
  UNIQUE (source_url, target_url, link_text)
))SQL"},
      {"external_links", "Externe Links", R"SQL(CREATE TABLE IF NOT EXISTS external_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_url TEXT NOT NULL,
  target_url TEXT NOT NULL,
  link_text TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  deleted_at TEXT,
  legacy_public_link INTEGER NOT NULL DEFAULT 0,
  last_seen_run_id INTEGER,
  UNIQUE (source_url, target_url, link_text)
))SQL"},
      {"url_checks", "Geprüfte URLs", R"SQL(CREATE TABLE IF NOT EXISTS url_checks (
  url TEXT PRIMARY KEY,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  last_source_url TEXT,
  last_link_text TEXT,
  last_checked_at TEXT,
  status_code INTEGER,
  content_type TEXT,
  result TEXT NOT NULL DEFAULT 'unverified',
  missing_checks INTEGER NOT NULL DEFAULT 0,
  missing_since TEXT,
  last_error TEXT,
  last_seen_run_id INTEGER
))SQL"},
      {"public_entities", "Öffentliche Einträge", R"SQL(CREATE TABLE IF NOT EXISTS public_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  unique_key TEXT NOT NULL UNIQUE,
  source_url TEXT NOT NULL,
  entity_type TEXT,
  name TEXT,
  role TEXT,
  organization TEXT,
  address TEXT,
  phone TEXT,
  email TEXT,
  website TEXT,
  raw_text TEXT,
)SQL" SEEN_COLUMNS "\n)"},
      {"person_memberships", "Mitgliedschaften", R"SQL(CREATE TABLE IF NOT EXISTS person_memberships (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  unique_key TEXT NOT NULL UNIQUE,
  person_key TEXT NOT NULL,
  person_name TEXT NOT NULL,
  person_url TEXT NOT NULL,
  source_url TEXT NOT NULL,
  mandant TEXT,
  committee TEXT,
  membership TEXT,
  collaboration_type TEXT,
  date_from TEXT,
  date_to TEXT,
  function TEXT,
  election_period_id TEXT,
  election_period_label TEXT,
  source_kind TEXT NOT NULL DEFAULT 'current',
  raw_text TEXT,
)SQL" SEEN_COLUMNS "\n)"},
      {"session_attendance", "Anwesenheitseinträge", R"SQL(CREATE TABLE IF NOT EXISTS session_attendance (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attendance_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL,
  group_name TEXT,
  person_id INTEGER,
  person_name TEXT NOT NULL,
  person_url TEXT,
  membership TEXT,
  collaboration_type TEXT,
  function TEXT,
  source_url TEXT NOT NULL,
)SQL" SEEN_COLUMNS "\n)"},
      {"session_absences", "Entschuldigte Abwesenheiten", R"SQL(CREATE TABLE IF NOT EXISTS session_absences (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  absence_key TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  group_name TEXT,
  person_name TEXT NOT NULL,
  function TEXT,
  absence_type TEXT NOT NULL DEFAULT 'entschuldigt',
  source_url TEXT NOT NULL,
)SQL" SEEN_COLUMNS "\n)"},
      {"person_identity_reviews", "Personenprüfungen", R"SQL(CREATE TABLE IF NOT EXISTS person_identity_reviews (
  candidate_key TEXT PRIMARY KEY,
  person_key_a TEXT NOT NULL,
  person_key_b TEXT NOT NULL,
  decision TEXT NOT NULL,
  reviewed_at TEXT NOT NULL
))SQL"},
  };
  return tables;
}

#undef SEEN_COLUMNS

const std::vector<CoreIndex>& core_indexes() {
  static const std::vector<CoreIndex> indexes = {
      {"idx_vote_results_session", "vote_results", "session_id", false},
      {"idx_vote_results_confidence", "vote_results", "confidence", false},
      {"idx_logic_session", "logical_contradictions", "session_id", false},
      {"idx_logic_category", "logical_contradictions", "category", false},
      {"idx_logic_severity", "logical_contradictions", "severity", false},
      {"idx_logic_visibility", "logical_contradictions", "visibility", true},
      {"idx_deadline_session", "deadline_checks", "session_id", false},
      {"idx_deadline_status", "deadline_checks", "status", false},
      {"idx_logic_review_decision", "logical_contradiction_reviews", "decision", false},
      {"idx_sessions_date", "sessions", "session_date", false},
      {"idx_sessions_committee", "sessions", "committee", false},
      {"idx_sessions_publication_date", "sessions", "publication_date", true},
      {"idx_documents_status", "documents", "status", false},
      {"idx_documents_text_status", "documents", "text_status", false},
      {"idx_documents_publication_date", "documents", "publication_date", true},
      {"idx_appearances_session", "document_appearances", "session_id", false},
      {"idx_appearances_document", "document_appearances", "document_id", false},
      {"idx_document_versions_document", "document_versions", "document_id", false},
      {"idx_document_versions_sha256", "document_versions", "sha256", false},
      {"idx_public_pages_kind", "public_pages", "page_kind", false},
      {"idx_public_pages_hash", "public_pages", "content_hash", false},
      {"idx_public_pages_duplicate", "public_pages", "duplicate_of_url", true},
      {"idx_public_links_target", "public_links", "target_url", false},
      {"idx_external_links_target", "external_links", "target_url", false},
      {"idx_external_links_legacy", "external_links", "legacy_public_link", true},
      {"idx_public_entities_type", "public_entities", "entity_type", false},
      {"idx_person_memberships_person", "person_memberships", "person_key", false},
      {"idx_person_memberships_committee", "person_memberships", "committee", false},
      {"idx_person_memberships_status", "person_memberships", "status", false},
      {"idx_person_memberships_period", "person_memberships", "election_period_id", true},
      {"idx_session_attendance_session", "session_attendance", "session_id", false},
      {"idx_session_attendance_person", "session_attendance", "person_name", false},
      {"idx_session_attendance_status", "session_attendance", "status", false},
      {"idx_session_absences_session", "session_absences", "session_id", false},
      {"idx_session_absences_person", "session_absences", "person_name", false},
      {"idx_session_absences_status", "session_absences", "status", false},
      {"idx_person_identity_reviews_decision", "person_identity_reviews", "decision", false},
      {"idx_url_checks_result", "url_checks", "result", false},
  };
  return indexes;
}

const std::vector<CoreIndex>& performance_indexes() {
  // `column` holds the indexed column list; neither index covers an added column.
  static const std::vector<CoreIndex> indexes = {
      {"idx_appearances_session_document", "document_appearances", "session_id, document_id", false},
      {"idx_sessions_mandant", "sessions", "mandant", false},
      // The document list without search words: each order of the document search over its own
      // covering index, alone and behind the status filter, so a page reads neither the rows
      // (their text sits before the sorted columns) nor sorts the filtered set.
      {"idx_documents_publication_seen", "documents", "publication_date, last_seen_at", false},
      {"idx_documents_status_publication_seen", "documents", "status, publication_date, last_seen_at", false},
      {"idx_documents_title_nocase", "documents", "title COLLATE NOCASE", false},
      {"idx_documents_status_title_nocase", "documents", "status, title COLLATE NOCASE", false},
      {"idx_documents_filename_nocase", "documents", "filename COLLATE NOCASE", false},
      {"idx_documents_status_filename_nocase", "documents", "status, filename COLLATE NOCASE", false},
      {"idx_documents_text_status_nocase", "documents", "text_status COLLATE NOCASE", false},
      {"idx_documents_status_text_status_nocase", "documents", "status, text_status COLLATE NOCASE", false},
      {"idx_documents_last_seen", "documents", "last_seen_at", false},
      {"idx_documents_status_last_seen", "documents", "status, last_seen_at", false},
      // Kind filters probe a document's appearances without reading their rows.
      {"idx_appearances_document_kind", "document_appearances", "document_id, kind", false},
      // The local stock per mandant (asked at every readiness check of the desktop): the documents
      // in id order with what it reads of them, and each one's active sessions. Led by the id, so
      // that no list filtered by status takes it for its lookups and then sorts every document.
      {"idx_documents_stock", "documents", "id, status, url, local_path, size_bytes", false},
      {"idx_appearances_document_status_session", "document_appearances", "document_id, status, session_id", false},
      // The contradiction checks compare these fields of every document on each run.
      {"idx_documents_status_digest", "documents", "status, sha256, text_extracted_at, size_bytes, publication_date", false},
      // The change history newest first: each kind walks down the index of its time column
      // (sessions with their date, the next key of the order) and stops at the end of the page;
      // the appearances' indexes also hold what their count joins on.
      {"idx_sessions_first_seen_date", "sessions", "first_seen_at, session_date", false},
      {"idx_sessions_deleted_date", "sessions", "deleted_at, session_date", false},
      {"idx_appearances_first_seen", "document_appearances", "first_seen_at, session_id, document_id", false},
      {"idx_appearances_deleted", "document_appearances", "deleted_at, session_id, document_id", false},
      {"idx_document_versions_archived", "document_versions", "archived_at", false},
      // The ids alone in id order: the change count checks that every appearance has its session
      // and document by merging their ids with these, far fewer pages than the tables' rows.
      {"idx_sessions_id", "sessions", "id", false},
      {"idx_documents_id", "documents", "id", false},
      // The status summary's document counts from indexes alone: the documents with text (the
      // condition is the summary's own) and the content types, whose column lies behind none of
      // the other indexes. A document row is wide: its text lies in the middle of it.
      {"idx_documents_with_text", "documents", "id", false, "COALESCE(text, '') <> ''"},
      {"idx_documents_content_type", "documents", "content_type", false},
      // The contradiction count reads visibility and review key without the findings' rows,
      // in session order, so each session page is read once.
      {"idx_logic_session_visibility", "logical_contradictions", "session_id, visibility, contradiction_key", false},
      // The session search tests each distinct attendance text once, stepping from value to value,
      // and reads the sessions of the matching values without the attendance rows.
      {"idx_session_attendance_person_sessions", "session_attendance", "person_name, status, session_id", false},
      {"idx_session_attendance_group_sessions", "session_attendance", "group_name, status, session_id", false},
      {"idx_session_attendance_collaboration_sessions", "session_attendance", "collaboration_type, status, session_id",
       false},
      {"idx_session_attendance_function_sessions", "session_attendance", "function, status, session_id", false},
  };
  return indexes;
}

const std::vector<std::string>& fts_table_names() {
  static const std::vector<std::string> names = {"document_fts", "public_page_fts"};
  return names;
}

namespace {

using Progress = std::function<void(const std::string&)>;

std::string index_sql(const CoreIndex& index) {
  return std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.table + "(" + index.column + ")" +
         (index.where ? std::string(" WHERE ") + index.where : std::string());
}

struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};

// Columns that files of older formats lack, in the order they are added.
const std::vector<AddedColumn>& added_columns() {
  static const std::vector<AddedColumn> columns = {
      {"scrape_runs", "run_token", "TEXT"},
      {"sessions", "publication_date", "TEXT"},
      {"sessions", "publication_source", "TEXT"},
      {"sessions", "start_time_source", "TEXT"},
      {"sessions", "end_time_source", "TEXT"},
      {"sessions", "full_check_at", "TEXT"},
      {"sessions", "document_inventory_confirmed", "INTEGER"},
      {"sessions", "source_document_count", "INTEGER"},
      {"sessions", "stored_document_count", "INTEGER"},
      {"sessions", "document_check_note", "TEXT"},
      {"documents", "publication_date", "TEXT"},
      {"documents", "publication_source", "TEXT"},
      {"document_appearances", "publication_date", "TEXT"},
      {"document_appearances", "publication_source", "TEXT"},
      {"agenda_items", "topic_id", "INTEGER"},
      {"agenda_items", "source_url", "TEXT"},
      {"agenda_items", "detail_text", "TEXT"},
      {"public_pages", "duplicate_of_url", "TEXT"},
      {"external_links", "legacy_public_link", "INTEGER NOT NULL DEFAULT 0"},
      {"person_memberships", "election_period_id", "TEXT"},
      {"person_memberships", "election_period_label", "TEXT"},
      {"person_memberships", "source_kind", "TEXT NOT NULL DEFAULT 'current'"},
      {"vote_results", "topic_core", "TEXT"},
      {"vote_results", "topic_full", "TEXT"},
      {"vote_results", "decision_text", "TEXT"},
      {"vote_results", "evidence_text", "TEXT"},
      {"vote_results", "agenda_vote_index", "INTEGER NOT NULL DEFAULT 1"},
      {"vote_results", "excluded_count", "INTEGER NOT NULL DEFAULT 0"},
      {"vote_results", "eligible_attendance_count", "INTEGER"},
      {"vote_results", "eligibility_note", "TEXT"},
      {"vote_results", "numbers_consistent", "INTEGER"},
      {"vote_results", "plausibility_issue", "TEXT"},
      {"logical_contradictions", "evidence_left", "TEXT"},
      {"logical_contradictions", "evidence_right", "TEXT"},
      {"logical_contradictions", "visibility", "TEXT NOT NULL DEFAULT 'main'"},
  };
  return columns;
}

void report(const Progress& progress, const std::string& message) {
  if (progress) progress(message);
}


}  // namespace

std::string newer_format_text(int stored) {
  return "Datenbankformat " + std::to_string(stored) + " ist neuer als das unterstützte Format " +
         std::to_string(DB_SCHEMA_VERSION) + ".";
}

void init_db(Connection& con, const std::function<void(const std::string&)>& progress) {
  const int stored = database_schema_version(con);
  if (stored > DB_SCHEMA_VERSION) {
    throw DatabaseFormatError(newer_format_text(stored));
  }
  report(progress, "Datenbankformat " + std::to_string(stored) + " wird geprüft.");

  std::string script;
  for (const auto& table : core_tables()) {
    script += table.create_sql;
    script += ";\n";
  }
  for (const auto& index : core_indexes()) {
    if (index.over_added_column) continue;
    script += index_sql(index);
    script += ";\n";
  }
  con.execute_script(script);

  report(progress, "Tabellen und Spalten werden geprüft.");
  for (const auto& column : added_columns()) ensure_column(con, column.table, column.column, column.definition);

  report(progress, "Suchindizes werden geprüft.");
  // As one script, so that indexes already there cost no statement of their own.
  std::string indexes;
  for (const auto& index : core_indexes())
    if (index.over_added_column) indexes += index_sql(index) + ";\n";
  for (const auto& index : performance_indexes()) indexes += index_sql(index) + ";\n";
  con.execute_script(indexes);
  ensure_document_context(con);
  ensure_owed_analyses(con);
  ensure_unread_sessions(con);

  analysis::ensure_ocr_schema(con);
  analysis::ensure_document_subject_schema(con);
  analysis::ensure_subject_evaluation_schema(con);
  analysis::ensure_credit_schema(con);
  analysis::ensure_workflow_schema(con);

  con.execute_script(
      "CREATE VIRTUAL TABLE IF NOT EXISTS document_fts USING fts5("
      "title, filename, text, tokenize = 'unicode61 remove_diacritics 2');\n"
      "CREATE VIRTUAL TABLE IF NOT EXISTS public_page_fts USING fts5("
      "title, url, text, tokenize = 'unicode61 remove_diacritics 2');");

  // One-time upgrades of files written in an older format: each says what it does and
  // runs when the stored format is below the one that brought it. Where one step stands
  // in for several (`||`), only the first that applies runs.
  const auto upgrade = [&](int before, const std::string& message, const std::function<void()>& run = {}) {
    if (stored >= before) return false;
    report(progress, message);
    if (run) run();
    return true;
  };
  const auto refresh_votes = [&] { analysis::refresh_vote_results(con, now_iso()); };
  const auto refresh_contradictions = [&] { analysis::refresh_logical_contradictions(con, now_iso()); };
  upgrade(1, "Vorhandene Datensätze werden einmalig an das neue Format angepasst.",
          [&] { backfill_publication_dates(con, progress); });
  upgrade(2, "Abstimmungsergebnisse werden einmalig aus vorhandenen Niederschriften gelesen.", refresh_votes) ||
      upgrade(3, "Abstimmungsergebnisse werden mit der verbesserten Feldzuordnung neu gelesen.", refresh_votes) ||
      upgrade(4, "Abstimmungen pro TOP und Ausschlüsse werden neu ausgewertet.", refresh_votes);
  upgrade(5, "Logische Widersprüche werden aus dem vorhandenen Bestand geprüft.", refresh_contradictions) ||
      upgrade(6, "Widerspruchsfundstellen und Gegenüberstellungen werden aktualisiert.", refresh_contradictions);
  upgrade(7, "OCR-Normalisierung, Quellenprofile und Fristenprüfung sind vorbereitet.");
  upgrade(8, "Fristenhinweise werden in die internen Prüftabellen verschoben.", [&] {
    con.execute(
        "UPDATE logical_contradictions SET visibility = 'unlinked' "
        "WHERE category = 'Fristen' AND summary = 'Frist passt zeitlich nicht zum Sitzungskontext'");
  });
  upgrade(9, "Dokumentgruppen für Bebauungspläne, Finanzen und Satzungen werden vorbereitet.");
  upgrade(10, "Manuelle Dokumentzuordnungen und Bauleitplan-Verfahrensakten werden vorbereitet.");
  upgrade(11, "Regelbasierte Bewertungen für Bauleitpläne, Haushalte und Satzungen werden vorbereitet.");
  upgrade(13, "Kreditbelastungen aus Jahresabschlüssen und Wirtschaftsplänen werden erstmals ausgewertet.", [&] {
    analysis::refresh_credit_metrics(
        con, now_iso(), false, std::nullopt,
        [&progress](std::int64_t current, std::int64_t total, const std::string& message) {
          if (!progress) return;
          std::int64_t divisor = total > 1 ? total : 1;
          std::int64_t scaled = current * 100;
          std::int64_t percent = scaled / divisor;
          if ((scaled % divisor != 0) && ((scaled < 0) != (divisor < 0))) --percent;  // round down
          progress(message + " (" + std::to_string(percent) + " %)");
        });
  });
  upgrade(14, "Kredit-Tilgungspläne, Schuldendienstquoten und Vorschaugrundlagen werden vorbereitet.");
  upgrade(15, "Dokument-Arbeitslisten, Beschlussverfolgung und gespeicherte Berichtsprofile werden vorbereitet.");

  // Writing the format takes the write lock and touches the file header, so a
  // file that is already current is left alone.
  if (stored != DB_SCHEMA_VERSION) con.execute("PRAGMA user_version = " + std::to_string(DB_SCHEMA_VERSION));
  ensure_file_journal(con);
  con.commit();
  // Files a killed writer left committed but not yet in place reach their place now.
  recover_document_store(con, false);
  report(progress, "Datenbankformat " + std::to_string(DB_SCHEMA_VERSION) + " ist bereit.");
}

}  // namespace quorvia::portal
