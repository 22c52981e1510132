// Document classification into planning, finance and statute subjects, and planning case identity.
// Holds the subject vocabulary (registers, stages, pattern tables, components), the classifier of one
// document with its source hash, the planning case identity and its PLANNINGCASE order, the subject
// schema hook and the reader of the eligible documents with their appearance and agenda context.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/common/progress.h"
#include "portal/store/record.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {
class Connection;
class Row;
}  // namespace quorvia::portal

namespace quorvia::analysis {

// Bumping it marks every eligible document as pending and changes every source hash.
inline constexpr std::string_view CLASSIFIER_VERSION = "5";

inline constexpr std::string_view CATEGORY_PLANNING = "planning";
inline constexpr std::string_view CATEGORY_FINANCE = "finance";
inline constexpr std::string_view CATEGORY_STATUTES = "statutes";
// Also the processing order wherever the registers are handled in turn.
inline constexpr std::array<std::string_view, 3> CATEGORIES = {CATEGORY_PLANNING, CATEGORY_FINANCE,
                                                              CATEGORY_STATUTES};

inline constexpr std::string_view STAGE_ADOPTED = "Beschlossen";
inline constexpr std::string_view STAGE_DRAFT = "Entwurf";
inline constexpr std::string_view STAGE_UNCLEAR = "Unklar";
inline constexpr std::string_view STAGE_UNCLEAR_EVIDENCE = "Kein eindeutiger Verfahrensstand erkannt";

// The six expected parts of a planning procedure file; the order of every component list.
inline constexpr std::array<std::string_view, 6> PLANNING_COMPONENTS = {
    "Planzeichnung", "Begründung", "Umwelt und Artenschutz", "Beteiligung und Auslegung", "Abwägung",
    "Beschluss"};
// Component of a planning document that shows none of the six (not one of them).
inline constexpr std::string_view OTHER_PLANNING_COMPONENT = "Sonstige Unterlage";

// One entry of a register's ordered pattern table (case-insensitive, searched anywhere).
struct SubjectPattern {
  std::string_view name;
  std::string_view pattern;
};

inline constexpr std::array<SubjectPattern, 3> PLANNING_PATTERNS = {{
    {"Bebauungsplan", R"(\b(?:bebauungsplan(?:es|s)?|b\s*[- ]\s*plan)\b)"},
    {"Flächennutzungsplan", R"(\b(?:flächennutzungsplan(?:es|s)?|fnp)\b)"},
    {"Bauleitplanung", R"(\b(?:bauleitplanung|bauleitplan)\b)"},
}};

// In entries 1 and 3 the word boundary belongs to the first alternative only.
inline constexpr std::array<SubjectPattern, 10> FINANCE_PATTERNS = {{
    {"Nachtragshaushalt", R"(\bnachtragshaushalt|nachtragshaushaltssatz)"},
    {"Haushaltssatzung", R"(\bhaushaltssatz)"},
    {"Haushaltsplan", R"(\bhaushaltsplan|haushaltsentwurf)"},
    {"Finanzplan", R"(\bfinanzplan(?:ung)?\b)"},
    {"Wirtschaftsplan", R"(\bwirtschaftsplan)"},
    {"Jahresabschluss", R"(\bjahresabschluss)"},
    {"Gesamtabschluss", R"(\bgesamtabschluss)"},
    {"Haushaltsrechnung", R"(\bhaushaltsrechnung)"},
    {"Eröffnungsbilanz", R"(\beröffnungsbilanz)"},
    {"Investitionsprogramm", R"(\binvestitionsprogramm)"},
}};

inline constexpr std::array<SubjectPattern, 9> STATUTE_PATTERNS = {{
    {"Ortsgestaltungssatzung", R"(\b(?:orts)?gestaltungssatz)"},
    {"Hauptsatzung", R"(\bhauptsatz)"},
    {"Entschädigungssatzung", R"(\bentschädigungssatz)"},
    {"Gebühren- oder Beitragssatzung", R"(\b(?:gebühren|beitrags|abgaben)satz)"},
    {"Steuersatzung", R"(\b(?:hunde|zweitwohnungs|vergnügungs|kur|steuer)satz)"},
    {"Haushaltssatzung", R"(\bhaushaltssatz)"},
    {"Benutzungs- oder Betriebssatzung", R"(\b(?:benutzungs|betriebs)satz)"},
    {"Änderungssatzung", R"(\bänderungssatz)"},
    {"Sonstige Satzung", R"(\bsatzung(?:en|s|sentwurf|sbeschluss)?\b)"},
}};

// Documents of these kinds are never classified; looked up in the identity text only.
inline constexpr std::string_view EXCLUDED_DOCUMENT_RE =
    R"(\b(?:einladung|aushang|niederschrift|protokoll|anwesenheitsliste|bekanntgabe der beschlüsse|pressemitteilung|newsletter|stellenanzeige|sitzungskalender|veranstaltung)\b)";
inline constexpr std::string_view SUBJECT_MARKER_RE =
    R"((?:Bezeichnung\s+der\s+Vorlage|Beratungsgegenstand|Gegenstand\s+der\s+Vorlage|Betreff)\s*:?\s*)";
inline constexpr std::string_view SUBJECT_STOP_RE =
    R"(\n\s*(?:Genehmigungsvermerk|Sachbearbeitung|Berichterstattung|Sachdarstellung|Beschlussvorschlag|Finanzielle\s+Auswirkungen|Anlagen?|Vorlage\s*:|Produkt\s+)\s*:?)";

// One eligible document as the classifier sees it; absent fields are empty texts.
struct ClassificationInput {
  std::int64_t id = 0;
  std::string title;
  std::string filename;
  std::string local_path;
  std::string content_type;
  std::string sha256;
  std::string text;
  std::string text_status;
  std::string text_extracted_at;
  // Distinct non-empty values, sorted by code point, joined with a line break.
  std::string appearance_titles;
  std::string appearance_kinds;
  std::string agenda_titles;
};

// One matched register of a document.
struct SubjectClassification {
  std::string category;
  std::string subtype;
  std::string stage;
  std::string subject_title;
  std::string evidence;  // "Kategorie: <match>; Stand: <stage evidence>"
  bool operator==(const SubjectClassification&) const = default;
};

struct ClassificationResult {
  std::string source_hash;
  std::vector<SubjectClassification> classifications;  // order planning, finance, statutes
};

struct StageFinding {
  std::string stage;
  std::string evidence;
  bool operator==(const StageFinding&) const = default;
};

struct PlanningCase {
  std::string case_key;
  std::string case_label;
  bool operator==(const PlanningCase&) const = default;
};

// (rank, plan number, plan letter, amendment number, folded label). Numbers are kept as ASCII digit
// strings without leading zeros so that plan numbers of any length compare by value.
struct PlanningCaseSortKey {
  int rank = 9;
  std::string plan_number;
  std::string plan_letter;
  std::string amendment_number;
  std::string folded_label;
  bool operator==(const PlanningCaseSortKey&) const = default;
};

// The appearance and agenda context of one document (see ClassificationInput).
struct DocumentContext {
  std::string appearance_titles;
  std::string appearance_kinds;
  std::string agenda_titles;
  bool operator==(const DocumentContext&) const = default;
};

// --- pure functions ---

// Absent value -> "", runs of white space -> one blank, trimmed.
std::string normalize(std::string_view value);
// Subject texts after the subject markers, in order of first occurrence, without repeats.
std::vector<std::string> extract_subject_candidates(std::string_view text);
// The subject title from the candidates, else the longest meaningful piece of `context`, else the
// fallback, else "Dokument"; at most 700 characters.
std::string best_subject(const std::vector<std::string>& candidates, std::string_view context,
                         std::string_view fallback);
// Procedural stage of a text with the matched text as evidence.
StageFinding stage(std::string_view text);
// Source hash of the classification input (the document text itself is not part of it).
std::string source_hash(const ClassificationInput& row);
// Source hash and the classification records; no database access.
ClassificationResult classify_document(const ClassificationInput& row);

PlanningCase planning_case_identity(std::string_view mandant, std::string_view subtype,
                                   std::string_view subject_title, std::string_view document_title = {},
                                   std::string_view filename = {}, std::string_view source_text = {});
PlanningCaseSortKey planning_case_sort_key(std::string_view value);
// Part-by-part comparison of two sort keys (-1, 0, 1).
int compare_planning_case_keys(const PlanningCaseSortKey& left, const PlanningCaseSortKey& right) noexcept;
// Three-way order of planning case labels (-1, 0, 1); never throws. Behind the PLANNINGCASE collation.
int compare_planning_cases(std::string_view left, std::string_view right) noexcept;
// One of PLANNING_COMPONENTS, or OTHER_PLANNING_COMPONENT.
std::string planning_document_component(std::string_view subject_title, std::string_view document_title,
                                        std::string_view filename, std::string_view evidence = {});

// --- database ---

// Registers the PLANNINGCASE collation, commits an open transaction and creates the subject tables
// and indexes when missing; idempotent.
void ensure_document_subject_schema(portal::Connection& con);
// Registers PLANNINGCASE on the connection; an "unable to delete/modify collation sequence" refusal
// (statements still active) keeps the earlier registration. Other failures throw.
void register_planning_case_collation(portal::Connection& con);

// SELECT of the eligible documents (stored PDF files) with the classifier's columns, optionally
// narrowed by one extra SQL condition on `documents` (e.g. "id = ?").
std::string eligible_document_sql(std::string_view extra_condition = {});
// LEFT JOINs of a document's latest session as planning cases see it, `la` (the appearance) and
// `l` (its session): latest session date (absent last), then the highest appearance id.
// `document_id` is the SQL expression of the document the row is about.
std::string planning_latest_session_join(std::string_view document_id);
// Context of the given documents, or of all documents when `document_ids` is absent or empty.
// Documents without appearances get no entry.
std::map<std::int64_t, DocumentContext> document_context(
    portal::Connection& con, const std::optional<std::vector<std::int64_t>>& document_ids = std::nullopt);
// Classification input from a row of eligible_document_sql and the document's context (may be null).
ClassificationInput classification_input(const portal::Row& row, const DocumentContext* context);

// --- the classification chain: classification, planning case, evaluations, credit figures ---
// None of these commits: on a current database their schema hooks change nothing and leave the
// open transaction alone, so a document and everything derived from it commit together.

struct DocumentClassifyResult {
  std::int64_t processed = 0;        // 1 when the document's rows were rewritten
  std::int64_t classifications = 0;  // categories the document falls into now
};

struct SubjectRefreshResult {
  std::int64_t documents = 0;
  std::int64_t processed = 0;
  std::int64_t classifications = 0;
  std::int64_t evaluations = 0;
  std::int64_t evaluation_entities = 0;
  std::int64_t credit_documents = 0;
  std::int64_t credit_processed = 0;
};

// Evaluation refreshes held back while one transaction stores several documents (the scraper:
// the files of one session), then run as one refresh before anything else of that transaction.
// A document stored twice, or several documents of one entity, then cost one evaluation of the
// entity instead of one per stored document; the entities are evaluated on their rows as they
// stand after the last of the documents, and nobody sees them before the transaction commits.
struct HeldEvaluations {
  std::set<std::int64_t> documents;
  std::set<std::pair<std::string, std::string>> previous;  // (category, entity key) held before
};

// Classifies one stored document and refreshes what depends on it (planning case,
// evaluations, credit figures). Unforced with unchanged input it changes nothing. With
// `held`, the evaluation refresh is noted there instead of run.
DocumentClassifyResult classify_document_by_id(portal::Connection& con, std::int64_t document_id,
                                               const std::string& classified_at, bool force = false,
                                               HeldEvaluations* held = nullptr);
// Runs the held evaluation refreshes as one refresh and empties `held`.
void refresh_held_evaluations(portal::Connection& con, HeldEvaluations& held, const std::string& evaluated_at);
// The full pass over all eligible documents, then the planning cases, evaluations and credit figures.
SubjectRefreshResult refresh_document_subjects(portal::Connection& con, const std::string& classified_at,
                                               bool force = false, const portal::Progress& progress = nullptr);
// Eligible documents without a cache row or with another classifier version.
std::int64_t pending_document_subject_count(portal::Connection& con);
// Refused with a German text before anything is written: an unknown category, or a category
// in which the document is not classified.
void save_document_subject_override(portal::Connection& con, std::int64_t document_id, const std::string& category,
                                    const std::string& subtype, const std::string& stage,
                                    const std::string& subject_title, const std::string& note, bool excluded,
                                    const std::string& updated_at);
void clear_document_subject_override(portal::Connection& con, std::int64_t document_id, const std::string& category,
                                     const std::string& updated_at);
void refresh_planning_case_for_document(portal::Connection& con, std::int64_t document_id,
                                        const std::string& updated_at);
// Number of planning-classified documents.
std::int64_t refresh_planning_case_cache(portal::Connection& con, const std::string& updated_at);

// --- read queries over the subject tables ---

struct SubjectPeriod {
  std::string_view label;
  std::string_view date_from;
  std::string_view date_to;
};
inline constexpr std::array<SubjectPeriod, 5> PERIODS = {{{"2003-2008", "2003-06-01", "2008-05-31"},
                                                          {"2008-2013", "2008-06-01", "2013-05-31"},
                                                          {"2013-2018", "2013-06-01", "2018-05-31"},
                                                          {"2018-2023", "2018-06-01", "2023-05-31"},
                                                          {"2023-2028", "2023-06-01", "2028-05-31"}}};

// First value of `key`, trimmed; `fallback` when missing or empty.
std::string subject_param(const portal::QueryParams& params, std::string_view key, std::string_view fallback = {});
// One register's list in two steps: the ids of every row the filters select, in the list's
// order (paging ignored; "Unbekannte Dokumentgruppe." for an unknown register), then the rows
// of some of them in the order given (ids no row has are left out).
std::vector<std::int64_t> query_subject_ids(portal::Connection& con, const portal::QueryParams& params,
                                            std::string_view category);
std::vector<portal::Record> query_subject_records(portal::Connection& con, std::string_view category,
                                                  std::span<const std::int64_t> ids);
// The page `params` asks for (plus at most one more row) out of the ordered `ids`.
std::vector<portal::Record> query_subject_page(portal::Connection& con, const portal::QueryParams& params,
                                               std::string_view category, std::span<const std::int64_t> ids);
std::vector<std::string> query_subject_subtypes(portal::Connection& con, std::string_view category);
std::vector<portal::Record> query_planning_case_documents(portal::Connection& con, std::string_view case_key);
// All planning cases when `case_key` is empty.
std::vector<portal::Record> query_planning_deadlines(portal::Connection& con, std::string_view case_key = {});
std::vector<portal::Record> query_planning_case_summary(portal::Connection& con);

}  // namespace quorvia::analysis
