// Subject entities and their stored evaluations: the effective classifications grouped into entities
// (a development plan with its amendments, a budget year of one scope, a statute), a fingerprint per
// entity so that only changed entities are evaluated again, the document links, and the readers.
// The evaluators themselves live in document_evaluators.cpp; the classification chain decides when
// a refresh runs.
#include "analysis/document_evaluations/document_evaluations.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/common/json_writer.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/record.h"
#include "portal/store/db.h"

namespace quorvia::analysis {

// Turns classified documents into entities and stores one evaluation for each.
// refresh_subject_evaluations drives it: source rows are read, group_rows assigns keys and sorts,
// fingerprints are compared with the stored ones, links are written, and texts are loaded just for
// groups that go to evaluate_group. The link table is output and input at once, because a targeted
// refresh finds an entity's other documents through it; it must be read before links are deleted.
// The words below are left out of statute keys and are compared with casefolded tokens, so they
// must be lower case.
const std::set<std::string, std::less<>> STATUTE_STOPWORDS = {
    "für",      "über",       "änderung",     "amt",       "auf",      "das",      "dem",
    "den",      "der",        "des",          "die",       "und",      "von",      "zum",
    "zur",      "eine",       "fuer",         "hier",      "einer",    "eines",    "stadt",
    "ueber",    "erlass",     "satzung",      "beratung",  "erlassen", "gemeinde", "satzungs",
    "aenderung", "beschluss", "neufassung",   "zweckverband", "beschlussfassung"};

namespace {

using text::Regex;

// Bounds the number of placeholders in one statement, both when texts are loaded and when
// requested documents are read.
constexpr std::size_t TEXT_BATCH = 400;
constexpr std::int64_t COMMIT_EVERY = 100;
constexpr std::int64_t PROGRESS_EVERY = 25;
constexpr std::size_t SCOPE_DETAIL_CHARS = 60;
constexpr std::size_t STATUTE_LABEL_CHARS = 180;
constexpr std::size_t SIGNATURE_TOKENS = 12;

// The link key is document and category, so a document belongs to at most one entity per category
// but may have entities in several. No constraint ties a link to an evaluation row, so a link can
// exist without one; pending_subject_evaluation_count looks for that case. The script can be run
// repeatedly because each statement skips what exists.
constexpr std::string_view EVALUATION_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS subject_entity_evaluations (
    category TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    entity_label TEXT NOT NULL,
    mandant TEXT NOT NULL,
    stage TEXT NOT NULL,
    status TEXT NOT NULL,
    summary TEXT NOT NULL,
    development TEXT NOT NULL,
    issues TEXT NOT NULL,
    issue_count INTEGER NOT NULL DEFAULT 0,
    coverage TEXT NOT NULL DEFAULT '',
    metrics_json TEXT NOT NULL DEFAULT '{}',
    document_count INTEGER NOT NULL DEFAULT 0,
    source_hash TEXT NOT NULL,
    evaluator_version TEXT NOT NULL,
    evaluated_at TEXT NOT NULL,
    PRIMARY KEY (category, entity_key)
);
CREATE INDEX IF NOT EXISTS idx_subject_evaluation_status
    ON subject_entity_evaluations(category, status, stage);
CREATE TABLE IF NOT EXISTS subject_document_evaluation_links (
    document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    PRIMARY KEY (document_id, category)
);
CREATE INDEX IF NOT EXISTS idx_subject_evaluation_link
    ON subject_document_evaluation_links(category, entity_key);
)SQL";

// The latest appearance of a document among those whose session exists: latest publication
// (appearance, else session publication, else session date), then latest session date, then the
// highest appearance id; absent dates last. Looked up per document through the appearances'
// document index, so reading the rows of a few entities reads only their documents' appearances.
std::string latest_appearance_join(std::string_view document_id) {
  // The argument is a column expression such as "c.document_id" that becomes part of the SQL, not
  // a value to bind. The fragment supplies the aliases la and l, which the surrounding queries use
  // by name. Being a left join on a single id, it neither multiplies a document's rows nor drops a
  // document without appearances.
  return "LEFT JOIN document_appearances la ON la.id = ("
         "SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
         "WHERE a.document_id = " +
         std::string(document_id) +
         " ORDER BY COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), "
         "NULLIF(s.session_date, '')) DESC NULLS LAST, NULLIF(s.session_date, '') DESC NULLS LAST, a.id DESC "
         "LIMIT 1) "
         "LEFT JOIN sessions l ON l.id = la.session_id ";
}

// Needs the aliases d, la and l in the surrounding query. NULLIF turns an empty text into null so
// that COALESCE moves on: an empty date on the document and 2025-03-01 on the appearance give
// 2025-03-01.
constexpr std::string_view EFFECTIVE_PUBLICATION_DATE =
    "COALESCE(NULLIF(d.publication_date, ''), NULLIF(la.publication_date, ''), NULLIF(l.publication_date, ''), '')";

const Regex& year_re() {
  static const Regex re(YEAR_RE);
  return re;
}
const Regex& iso_date_re() {
  static const Regex re(R"(\d{4}-\d{2}-\d{2})");
  return re;
}
const Regex& token_re() {
  static const Regex re(TOKEN_RE);
  return re;
}

// A name for the scope and the pattern that recognises it; group 1 of the pattern must hold the
// detail, since finance_scope reads it from there.
struct ScopePattern {
  std::string_view name;
  Regex regex;
};
// The order is a priority: finance_scope stops at the first pattern that matches, so a title
// naming two operations is filed under the earlier entry. Changing order, names or captures
// changes finance entity keys.
const std::vector<ScopePattern>& scope_patterns() {
  static const std::vector<ScopePattern> patterns = [] {
    std::vector<ScopePattern> out;
    out.push_back({"KelsandTouristik",
                   Regex(R"(\bKelsand\s*Touristik\s+(?:der\s+)?(?:Gemeinde\s+)?([A-Za-zÄÖÜäöüß-]+))", Regex::IGNORECASE)});
    out.push_back({"Eigenbetrieb", Regex(R"(\b(Eigenbetrieb(?:es)?\s+[A-Za-zÄÖÜäöüß -]{3,50}))", Regex::IGNORECASE)});
    out.push_back({"Kurbetrieb", Regex(R"(\b(Kurbetrieb(?:es)?\s+[A-Za-zÄÖÜäöüß -]{3,50}))", Regex::IGNORECASE)});
    out.push_back({"Hafenbetrieb", Regex(R"(\b(Hafenbetrieb(?:es)?\s+[A-Za-zÄÖÜäöüß -]{3,50}))", Regex::IGNORECASE)});
    return out;
  }();
  return patterns;
}

// Returns the normalised form of the first value that is not empty after normalising, so a title
// of blanks does not count. The fallback is returned as given.
std::string first_nonempty(std::initializer_list<std::string_view> values, std::string_view fallback) {
  for (auto value : values)
    if (std::string clean = normalize(value); !clean.empty()) return clean;
  return std::string(fallback);
}

// Documents without a mandant share a fixed key part, so the first part of a key is never empty.
// "Samtgemeinde Nord" becomes "samtgemeinde-nord".
std::string mandant_key(const EvaluationRow& row) {
  std::string key = fold(row.mandant);
  return key.empty() ? "ohne-mandant" : key;
}

// Three gives "(?,?,?)". Zero would give an empty pair of brackets, so callers pass at least one;
// their batch loops do not run for an empty id list.
std::string in_list(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  return out + ")";
}

// Sorted keys make equal metrics give the same stored text, whatever order they were filled in.
text::JsonStyle metrics_style() {
  text::JsonStyle style;
  style.indent = -1;
  style.sort_keys = true;
  return style;
}

using Groups = std::map<EntityRef, std::vector<EvaluationRow>>;

Groups group_rows(std::vector<EvaluationRow> rows) {
  Groups groups;
  for (auto& row : rows) {
    // Key and label are kept on the row too, because the refresh later takes the stored label from
    // the last member of the group.
    auto [key, label] = evaluation_entity_identity(row);
    row.entity_key = std::move(key);
    row.entity_label = std::move(label);
    // Copies category and key before the row is moved away in the next statement.
    EntityRef ref{row.category, row.entity_key};
    groups[ref].push_back(std::move(row));
  }
  // The order inside a group carries meaning: the fingerprint joins the rows in this order, and
  // the last member supplies the stored label and mandant. The stable sort leaves rows with equal
  // sort keys in the order they were read.
  for (auto& [ref, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [](const EvaluationRow& a, const EvaluationRow& b) {
      return document_sort_key(a) < document_sort_key(b);
    });
  }
  return groups;
}

void load_group_texts(portal::Connection& con, Groups& groups, const std::vector<EntityRef>& refs) {
  // One document can stand in several groups, once per category, so an id leads to a list of rows.
  // The pointers reach into the group vectors, which must not grow or be sorted until the texts
  // are filled in.
  std::map<std::int64_t, std::vector<EvaluationRow*>> by_document;
  for (const auto& ref : refs)
    for (auto& row : groups[ref]) by_document[row.document_id].push_back(&row);
  std::vector<std::int64_t> ids;
  for (const auto& [id, rows] : by_document) ids.push_back(id);
  for (std::size_t begin = 0; begin < ids.size(); begin += TEXT_BATCH) {
    // The last batch takes what is left: 950 ids are read as 400, 400 and 150.
    std::size_t count = std::min(TEXT_BATCH, ids.size() - begin);
    portal::Params params;
    for (std::size_t i = 0; i < count; ++i) params.emplace_back(static_cast<long long>(ids[begin + i]));
    con.for_each("SELECT id, text FROM documents WHERE id IN " + in_list(count), params, [&](const portal::Row& row) {
      auto it = by_document.find(row.int_or("id"));
      if (it == by_document.end()) return true;
      std::string value = row.str("text");
      for (auto* target : it->second) target->text = value;
      return true;
    });
  }
}

// The effective, non-excluded classifications of the three registers with their document
// context; `condition` narrows them further (an SQL fragment beginning with AND).
std::vector<EvaluationRow> read_source_rows(portal::Connection& con, std::string_view condition,
                                            const portal::Params& params) {
  // The selected columns and the field list below form a pair, since values are read by position;
  // a new column needs its field at the same place. Non-empty override values win over the
  // classification, so grouping and fingerprint see the effective stage, subtype and title. A
  // document without an override counts as not excluded. The condition is appended last and
  // therefore has to fit behind an existing WHERE.
  std::string sql =
      "SELECT c.document_id, c.category, c.source_hash, "
      "COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype, "
      "COALESCE(NULLIF(o.stage, ''), c.stage) AS stage, "
      "COALESCE(NULLIF(o.subject_title, ''), c.subject_title) AS subject_title, "
      "d.title AS document_title, d.filename, d.sha256, " +
      std::string(EFFECTIVE_PUBLICATION_DATE) +
      " AS publication_date, l.session_date, l.mandant, l.committee, "
      "p.case_key, p.case_label, p.component "
      "FROM document_subject_classifications c "
      "JOIN documents d ON d.id = c.document_id "
      "LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category "
      "LEFT JOIN planning_document_cases p ON p.document_id = c.document_id " +
      latest_appearance_join("c.document_id") +
      "WHERE c.category IN ('planning', 'finance', 'statutes') AND COALESCE(o.excluded, 0) = 0" +
      std::string(condition);
  // Read by position, each text copied once: a targeted refresh reads every document of its
  // entities at each stored document.
  auto text_at = [](const portal::Row& row, std::size_t index) {
    const portal::Value& value = row.at(index);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return row.str_at(index);
  };
  std::vector<EvaluationRow> rows;
  con.for_each(sql, params, [&](const portal::Row& row) {
    EvaluationRow out;
    out.document_id = row.int_at(0);
    // In the order of the selected columns after the document id, which takes position 0; hence
    // the i + 1 when reading.
    std::string* fields[] = {&out.category,         &out.source_hash,    &out.subtype,  &out.stage,
                             &out.subject_title,    &out.document_title, &out.filename, &out.sha256,
                             &out.publication_date, &out.session_date,   &out.mandant,  &out.committee,
                             &out.case_key,         &out.case_label,     &out.component};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = text_at(row, i + 1);
    rows.push_back(std::move(out));
    return true;
  });
  return rows;
}

// A document and one of its categories.
using DocumentCategory = std::pair<std::int64_t, std::string>;

// Result of targeted_source_rows: the rows to group, and a record of which of them came in through
// an existing link.
struct TargetedRows {
  std::vector<EvaluationRow> rows;
  // The rows found through the links of an entity, with that entity's key: their link stays
  // as it is when they still belong there.
  std::map<DocumentCategory, std::string> linked;
};

// The rows a targeted refresh groups, and its targets: the requested entities and those the
// given documents belong to now. An entity's other documents are found through their links,
// which hold the entity each document was grouped into at its own last refresh (every change
// of a classification, override or planning case refreshes its document), so only the
// targets' documents are read instead of every classification.
TargetedRows targeted_source_rows(portal::Connection& con, const std::vector<std::int64_t>& document_ids,
                                  std::set<EntityRef>& targets) {
  TargetedRows out;
  // A row can turn up twice, by its document id and through a link. The first find wins, and
  // requested documents are read first without a link key. That matters because the refresh
  // deletes their links: they must not appear in `linked`, or the link would be taken as present
  // and not written again.
  std::set<DocumentCategory> seen;
  auto take = [&](std::vector<EvaluationRow> found, const std::string* linked_key) {
    for (auto& row : found) {
      if (!seen.emplace(row.document_id, row.category).second) continue;
      if (linked_key) out.linked.emplace(DocumentCategory{row.document_id, row.category}, *linked_key);
      out.rows.push_back(std::move(row));
    }
  };
  // The set removes repeated ids, so a document given twice is read once.
  const std::set<std::int64_t> ids(document_ids.begin(), document_ids.end());
  const std::vector<std::int64_t> distinct(ids.begin(), ids.end());
  for (std::size_t begin = 0; begin < distinct.size(); begin += TEXT_BATCH) {
    const std::size_t count = std::min(TEXT_BATCH, distinct.size() - begin);
    portal::Params params;
    for (std::size_t i = 0; i < count; ++i) params.emplace_back(static_cast<long long>(distinct[begin + i]));
    take(read_source_rows(con, " AND c.document_id IN " + in_list(count), params), nullptr);
  }
  // Has to run before the loop over the targets, so that the entities the given documents now
  // belong to are also filled up with their other documents. The caller's set grows here and
  // becomes the target list of the refresh.
  for (const auto& row : out.rows) targets.insert({row.category, evaluation_entity_identity(row).first});
  for (const auto& [category, entity_key] : targets) {
    take(read_source_rows(con,
                          " AND c.category = ? AND c.document_id IN (SELECT document_id FROM "
                          "subject_document_evaluation_links WHERE category = ? AND entity_key = ?)",
                          {category, category, entity_key}),
         &entity_key);
  }
  return out;
}

}  // namespace

// Builds key parts from lower-case ASCII letters and digits. A run of other characters becomes a
// single hyphen between two kept parts and vanishes at either end: " Bau- und Planungsamt 2 "
// gives "bau-und-planungsamt-2". Stored keys depend on this, so a change here moves entities to
// new keys.
std::string fold(std::string_view value) {
  std::string folded = text::casefold(text::strip_accents(text::normalize_space(value)));
  std::string out;
  bool gap = false;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

// A year in subject title, document title or file name, searched in that order, comes before the
// session year. Rows with neither share the text "ohne Jahr", which also becomes part of the
// finance key.
std::string extract_year(const EvaluationRow& row) {
  std::string joined = row.subject_title + " " + row.document_title + " " + row.filename;
  if (auto year = year_re().search_u8(joined, 1)) return *year;
  // The pattern has no anchors, so fullmatch is what ensures the whole value is a date before four
  // characters are cut off: "2025-03-14" gives "2025", while an empty session date falls through.
  if (iso_date_re().fullmatch(text::to_u32(row.session_date))) return row.session_date.substr(0, 4);
  return "ohne Jahr";
}

// Returns key part and label of the budget a document belongs to. Without a match in the two
// titles it is the general budget, "haushalt"; the file name is not consulted.
std::pair<std::string, std::string> finance_scope(const EvaluationRow& row) {
  std::u32string joined = text::to_u32(text::normalize_space(normalize(row.subject_title) + " " + normalize(row.document_title)));
  for (const auto& pattern : scope_patterns()) {
    auto match = pattern.regex.search(joined);
    if (!match) continue;
    std::string detail = text::normalize_space(text::to_u8(match->group32(1)));
    // The patterns allow spaces and run past the name up to the first character outside their
    // class. "Eigenbetrieb Wasserwerk hier: Beschluss" is captured up to "hier" and cut back to
    // "Eigenbetrieb Wasserwerk".
    if (auto cut = detail.find(" hier"); cut != std::string::npos) detail.erase(cut);
    detail = text::char_prefix(detail, SCOPE_DETAIL_CHARS);
    std::string name(pattern.name);
    return {fold(name + "-" + detail), text::strip(name + " " + detail)};
  }
  return {"haushalt", "Haushalt"};
}

// Derives key part and label of a statute from the first title that is not empty. The key uses the
// words that are not stopwords, in title order, so titles differing just in stopwords meet in one
// entity; the label keeps the title itself.
std::pair<std::string, std::string> statute_signature(const EvaluationRow& row) {
  std::string title = first_nonempty({row.subject_title, row.document_title, row.filename}, "");
  std::vector<std::string> tokens;
  for (const auto& token : token_re().find_all_u8(title)) {
    // In "Satzung über die Hundesteuer" the first three words are stopwords, which leaves
    // "hundesteuer". The tokens are casefolded but not passed through fold, so accents stay in the
    // key.
    std::string folded = text::casefold(token);
    if (!STATUTE_STOPWORDS.count(folded)) tokens.push_back(std::move(folded));
    if (tokens.size() == SIGNATURE_TOKENS) break;
  }
  // A title made up of stopwords alone would give an empty signature; the folded subtype stands
  // in, or "satzung" when that is missing too.
  std::string signature = tokens.empty() ? fold(row.subtype.empty() ? std::string_view("satzung") : row.subtype)
                                         : text::join(tokens, "-");
  std::string label = text::char_prefix(title, STATUTE_LABEL_CHARS);
  if (label.empty()) label = row.subtype.empty() ? "Satzung" : row.subtype;
  return {signature, label};
}

// Decides which entity a row belongs to and how it is labelled, from the row alone. It runs when
// targets are collected and again when rows are grouped, and both must give the same key for a
// target to find its group. When the key format changes, evaluations under old keys stay until a
// full refresh removes them.
std::pair<std::string, std::string> evaluation_entity_identity(const EvaluationRow& row) {
  const std::string mandant = mandant_key(row);
  if (row.category == CATEGORY_PLANNING) {
    std::string case_key = text::strip(row.case_key);
    if (!case_key.empty()) {
      // The first three parts of a development plan's key are kept and the rest replaced, which
      // brings amendments together with their plan: "nord|bplan|12a|1" becomes
      // "nord|bplan|12a|gesamt", labelled "Bebauungsplan Nr. 12A einschließlich Änderungen". Keys
      // of other kinds are used whole.
      auto parts = text::split(case_key, "|");
      if (parts.size() >= 3 && parts[1] == "bplan")
        return {parts[0] + "|" + parts[1] + "|" + parts[2] + "|gesamt",
                "Bebauungsplan Nr. " + text::upper(parts[2]) + " einschließlich Änderungen"};
      if (parts.size() >= 2 && parts[1] == "fnp")
        return {parts[0] + "|" + parts[1] + "|gesamt", "Flächennutzungsplan einschließlich Änderungen"};
      return {case_key, first_nonempty({row.case_label, row.subject_title}, "Bauleitplanverfahren")};
    }
    // Without a planning case nothing ties the document to others, so its id goes into the key and
    // it forms an entity of its own.
    return {mandant + "|planung|dokument-" + std::to_string(row.document_id),
            first_nonempty({row.subject_title, row.document_title}, "Bauleitplanverfahren")};
  }
  if (row.category == CATEGORY_FINANCE) {
    std::string year = extract_year(row);
    auto [scope_key, scope_label] = finance_scope(row);
    return {mandant + "|finanzen|" + year + "|" + scope_key, scope_label + " " + year};
  }
  // Reached by whatever is neither planning nor finance; the source query admits just statutes
  // besides these two. The subtype is part of the key, so equal titles of different subtypes stay
  // apart.
  auto [signature, label] = statute_signature(row);
  return {mandant + "|satzung|" + fold(row.subtype) + "|" + signature, label};
}

// Changes when a document joins or leaves, when the order changes, or when a classification hash,
// file hash, effective stage, subject title or component differs. A different committee, for
// example, does not change it by itself. The rows must already be sorted as group_rows leaves
// them, otherwise equal groups would hash differently.
std::string evaluation_fingerprint(const std::vector<EvaluationRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    lines.push_back(std::to_string(row.document_id) + "|" + row.source_hash + "|" + row.sha256 + "|" + row.stage + "|" +
                    row.subject_title + "|" + row.component);
  }
  return text::sha256_hex(text::join(lines, "\n"));
}

void ensure_subject_evaluation_schema(portal::Connection& con) { con.execute_script(EVALUATION_SCHEMA); }

std::vector<EvaluationRow> evaluation_source_rows(portal::Connection& con) {
  return read_source_rows(con, {}, {});
}

EvaluationRefreshResult refresh_subject_evaluations(portal::Connection& con, const std::string& evaluated_at, bool force,
                                                    const std::optional<std::vector<std::int64_t>>& document_ids,
                                                    const std::optional<std::vector<EntityRef>>& entity_refs,
                                                    const portal::Progress& progress) {
  ensure_subject_evaluation_schema(con);
  // An empty list counts like an absent one. When both lists are empty the call becomes a full
  // pass, so a caller with nothing to refresh has to skip the call.
  const bool with_documents = document_ids && !document_ids->empty();
  const bool with_refs = entity_refs && !entity_refs->empty();
  const bool full = !with_documents && !with_refs;

  std::set<EntityRef> requested;
  if (with_refs) requested.insert(entity_refs->begin(), entity_refs->end());
  TargetedRows targeted;
  // Reads the link table and must therefore come before the deletions further down. It also adds
  // the entities of the given documents to `requested`.
  if (!full)
    targeted = targeted_source_rows(con, with_documents ? *document_ids : std::vector<std::int64_t>{}, requested);
  Groups groups = group_rows(full ? evaluation_source_rows(con) : std::move(targeted.rows));
  std::vector<EntityRef> targets;
  if (full)
    for (const auto& [ref, members] : groups) targets.push_back(ref);
  else
    targets.assign(requested.begin(), requested.end());  // a std::set is already sorted

  std::map<EntityRef, std::string> fingerprints;
  std::set<EntityRef> needs_evaluation;
  for (const auto& ref : targets) {
    auto it = groups.find(ref);
    // A requested entity without rows stays among the targets; the main loop then removes what is
    // stored for it.
    if (it == groups.end()) continue;
    std::string fingerprint = evaluation_fingerprint(it->second);
    auto stored = con.query_one(
        "SELECT source_hash, evaluator_version FROM subject_entity_evaluations WHERE category = ? AND entity_key = ?",
        {ref.first, ref.second});
    // The version is compared as well as the fingerprint, so raising EVALUATOR_VERSION evaluates
    // unchanged entities again.
    if (force || !stored || stored->str("source_hash") != fingerprint ||
        stored->str("evaluator_version") != EVALUATOR_VERSION) {
      needs_evaluation.insert(ref);
    }
    fingerprints[ref] = std::move(fingerprint);
  }

  // Links are dropped before they are written anew, because a document may have been excluded or
  // lost its classification and would then get no row to overwrite the old link. A targeted
  // refresh clears just the given documents; those found through links keep theirs.
  if (full) {
    con.execute("DELETE FROM subject_document_evaluation_links");
  } else if (with_documents) {
    for (auto id : *document_ids)
      con.execute("DELETE FROM subject_document_evaluation_links WHERE document_id = ?", {static_cast<long long>(id)});
  }

  EvaluationRefreshResult result;
  result.entities = static_cast<std::int64_t>(targets.size());
  const std::int64_t total = std::max<std::int64_t>(result.entities, 1);
  const text::JsonStyle style = metrics_style();
  std::int64_t position = 0;
  for (const auto& ref : targets) {
    ++position;
    auto it = groups.find(ref);
    // Nothing belongs to this entity any more, so its evaluation and remaining links go together.
    if (it == groups.end()) {
      con.execute("DELETE FROM subject_entity_evaluations WHERE category = ? AND entity_key = ?", {ref.first, ref.second});
      con.execute("DELETE FROM subject_document_evaluation_links WHERE category = ? AND entity_key = ?",
                  {ref.first, ref.second});
      continue;
    }
    auto& members = it->second;
    for (const auto& row : members) {
      // Counts members of the targets, including those whose link is already right and is not
      // written again.
      ++result.links;
      auto linked = targeted.linked.find({row.document_id, ref.first});
      if (linked != targeted.linked.end() && linked->second == ref.second) continue;  // already linked here
      // A document already linked in this category is moved to the new entity by the conflict
      // clause instead of failing on the primary key.
      con.execute(
          "INSERT INTO subject_document_evaluation_links (document_id, category, entity_key) VALUES (?, ?, ?) "
          "ON CONFLICT(document_id, category) DO UPDATE SET entity_key = excluded.entity_key",
          {static_cast<long long>(row.document_id), ref.first, ref.second});
    }
    if (!needs_evaluation.count(ref)) {
      ++result.skipped;
    } else {
      // Texts are read entity by entity and dropped after the evaluation, so a full pass holds
      // the texts of one entity at a time instead of all of them.
      load_group_texts(con, groups, {ref});
      EvaluationResult evaluation = evaluate_group(ref.first, members);
      // Swapping with an empty string releases the memory, whereas clear() would usually keep the
      // capacity.
      for (auto& row : it->second) std::string().swap(row.text);
      // The last member in sort order gives the entity its label and mandant, so a later document
      // can rename the entity without changing its key.
      const auto& last = members.back();
      // Inserts or replaces the one row of the entity. The fingerprint is stored as source_hash,
      // which the next refresh compares. Issues are kept as one text with a line break between
      // them, and their number separately.
      con.execute(
          "INSERT INTO subject_entity_evaluations (category, entity_key, entity_label, mandant, stage, status, summary, "
          "development, issues, issue_count, coverage, metrics_json, document_count, source_hash, evaluator_version, "
          "evaluated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(category, entity_key) DO UPDATE SET entity_label = excluded.entity_label, "
          "mandant = excluded.mandant, stage = excluded.stage, status = excluded.status, summary = excluded.summary, "
          "development = excluded.development, issues = excluded.issues, issue_count = excluded.issue_count, "
          "coverage = excluded.coverage, metrics_json = excluded.metrics_json, "
          "document_count = excluded.document_count, source_hash = excluded.source_hash, "
          "evaluator_version = excluded.evaluator_version, evaluated_at = excluded.evaluated_at",
          {ref.first, ref.second, last.entity_label, last.mandant, evaluation.stage, evaluation.status,
           evaluation.summary, evaluation.development, text::join(evaluation.issues, "\n"),
           static_cast<long long>(evaluation.issues.size()), evaluation.coverage,
           text::dump_json(evaluation.metrics, style), static_cast<long long>(members.size()), fingerprints[ref],
           EVALUATOR_VERSION, evaluated_at});
      ++result.processed;
    }
    // Reports the first, the last and each 25th position: for 60 entities that is 1, 25, 50 and
    // 60.
    if (progress && (position == 1 || position == result.entities || position % PROGRESS_EVERY == 0)) {
      progress(position, total,
               "Bewertung " + text::group_thousands(position, ",") + " von " +
                   text::group_thousands(result.entities, ","));
    }
    // Only the full pass commits on the way; a targeted refresh is part of its caller's
    // transaction (a scraped session's), which commits it with the rest or not at all.
    if (full && position % COMMIT_EVERY == 0) con.commit();
  }

  // Removes evaluations whose entity no longer has documents. Just the full pass may do this,
  // because only then does `groups` cover every classification; after a targeted read nearly
  // everything would look stale. The refs are collected first so that the table is not changed
  // while it is being read.
  if (full) {
    std::vector<EntityRef> stale;
    con.for_each("SELECT category, entity_key FROM subject_entity_evaluations", {}, [&](const portal::Row& row) {
      EntityRef ref{row.str("category"), row.str("entity_key")};
      if (!groups.count(ref)) stale.push_back(std::move(ref));
      return true;
    });
    for (const auto& ref : stale)
      con.execute("DELETE FROM subject_entity_evaluations WHERE category = ? AND entity_key = ?", {ref.first, ref.second});
  }
  return result;
}

// Counts classifications, not entities: those with no link, with a link to an entity that has no
// evaluation, or with one from another evaluator version. A changed fingerprint is not noticed
// here. The tables are not created on the way, so ensure_subject_evaluation_schema has to have
// run.
std::int64_t pending_subject_evaluation_count(portal::Connection& con) {
  return con
      .scalar_int(
          "SELECT COUNT(*) FROM document_subject_classifications c "
          "LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category "
          "LEFT JOIN subject_document_evaluation_links k ON k.document_id = c.document_id AND k.category = c.category "
          "LEFT JOIN subject_entity_evaluations e ON e.category = k.category AND e.entity_key = k.entity_key "
          "WHERE c.category IN ('planning', 'finance', 'statutes') AND COALESCE(o.excluded, 0) = 0 "
          "AND (k.document_id IS NULL OR e.entity_key IS NULL OR e.evaluator_version <> ?)",
          {EVALUATOR_VERSION})
      .value_or(0);
}

// Gives the entities as of the document's last refresh. A refresh rewrites the links, so a caller
// that wants the entity a document is leaving must ask beforehand and pass the refs on.
std::set<EntityRef> evaluation_refs_for_document(portal::Connection& con, std::int64_t document_id) {
  ensure_subject_evaluation_schema(con);
  std::set<EntityRef> refs;
  for (const auto& row : con.query("SELECT category, entity_key FROM subject_document_evaluation_links WHERE document_id = ?",
                                   {static_cast<long long>(document_id)}))
    refs.insert({row.str("category"), row.str("entity_key")});
  return refs;
}

// An entity without an evaluation gives an empty object, not an error.
nlohmann::ordered_json query_subject_evaluation(portal::Connection& con, std::string_view category,
                                                std::string_view entity_key) {
  auto row = con.query_one("SELECT * FROM subject_entity_evaluations WHERE category = ? AND entity_key = ?",
                           {category, entity_key});
  return row ? portal::record_from_row(*row) : nlohmann::ordered_json::object();
}

// Goes from the document through its link to the entity's evaluation, so documents of one entity
// get the same record. A missing link and a link without an evaluation both give an empty object.
nlohmann::ordered_json query_document_evaluation(portal::Connection& con, std::string_view category,
                                                 std::int64_t document_id) {
  auto row = con.query_one(
      "SELECT e.* FROM subject_document_evaluation_links k "
      "JOIN subject_entity_evaluations e ON e.category = k.category AND e.entity_key = k.entity_key "
      "WHERE k.document_id = ? AND k.category = ?",
      {static_cast<long long>(document_id), category});
  return row ? portal::record_from_row(*row) : nlohmann::ordered_json::object();
}

std::vector<nlohmann::ordered_json> query_subject_evaluation_documents(portal::Connection& con,
                                                                      std::string_view category,
                                                                      std::string_view entity_key) {
  ensure_subject_evaluation_schema(con);
  // Exclusion and overrides are read live, so an excluded document disappears from the list even
  // before a refresh removes its link. Sorting is by effective publication date, else session
  // date, oldest first, with the id breaking ties. The outer NULLIF is needed because the
  // effective date is an empty text, not null, when absent; documents without either date come
  // first.
  std::string sql =
      "SELECT d.id AS document_id, COALESCE(d.local_path, '') AS local_path, "
      "COALESCE(d.status, '') AS status, " +
      std::string(EFFECTIVE_PUBLICATION_DATE) +
      " AS publication_date, COALESCE(l.session_date, '') AS session_date, "
      "COALESCE(NULLIF(o.subject_title, ''), c.subject_title, '') AS subject_title, "
      "COALESCE(NULLIF(o.subtype, ''), c.subtype, '') AS subtype, "
      "COALESCE(NULLIF(o.stage, ''), c.stage, '') AS stage, "
      "COALESCE(p.component, '') AS component, COALESCE(d.title, '') AS document_title, "
      "COALESCE(d.filename, '') AS filename, COALESCE(l.mandant, '') AS mandant, "
      "COALESCE(l.committee, '') AS committee, COALESCE(l.session_label, '') AS session_label "
      "FROM subject_document_evaluation_links k "
      "JOIN documents d ON d.id = k.document_id "
      "JOIN document_subject_classifications c ON c.document_id = k.document_id AND c.category = k.category "
      "LEFT JOIN document_subject_overrides o ON o.document_id = k.document_id AND o.category = k.category "
      "LEFT JOIN planning_document_cases p ON p.document_id = k.document_id " +
      latest_appearance_join("k.document_id") +
      "WHERE k.category = ? AND k.entity_key = ? AND COALESCE(o.excluded, 0) = 0 "
      "ORDER BY COALESCE(NULLIF(" +
      std::string(EFFECTIVE_PUBLICATION_DATE) + ", ''), NULLIF(l.session_date, ''), '') ASC, d.id ASC";
  std::vector<nlohmann::ordered_json> out;
  for (const auto& row : con.query(sql, {category, entity_key})) out.push_back(portal::record_from_row(row));
  return out;
}

}  // namespace quorvia::analysis
