// The classification chain: writes the classification of a stored document and keeps what hangs on
// it fresh, always in the order classification, planning case, subject evaluations, credit figures.
// Three entries: one document (after the portal core stored it), the full pass, and the user's
// manual override. Only the full pass commits (in batches); the rest is the caller's to commit.
#include <algorithm>
#include <map>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/file_journal.h"

namespace quorvia::analysis {
namespace {

// Serves as both commit interval and text batch size, so each block of texts is loaded, classified
// and committed as one unit. It also caps the placeholders in the IN list of batch_texts.
constexpr std::int64_t COMMIT_EVERY = 500;
constexpr std::int64_t PROGRESS_EVERY = 100;
// Used only by the static_assert below; the query carries the number as a literal, so both have to
// change together.
constexpr std::size_t CASE_TEXT_CHARS = 12000;
// The full pass cuts texts to this length in SQL, while classify_document_by_id hands over the
// whole text. Both routes agree only as long as the classifier reads no further than this, so a
// larger reading window there needs a larger value here.
constexpr std::size_t CLASSIFY_TEXT_CHARS = 40000;

// Planning-classified documents with what their planning case needs; the mandant is that of the
// document's latest session; `condition` narrows the rows further.
std::string planning_input_sql(std::string_view condition = {}) {
  // A non-empty override wins over the classified value: NULLIF turns an empty override into NULL
  // and COALESCE then falls back to the classification. The overrides and the session are
  // left-joined, so a document without either still yields a row, with excluded 0 or an empty
  // mandant. The condition is appended directly behind the WHERE clause and therefore has to start
  // with " AND".
  return "SELECT c.document_id, c.evidence, "
         "COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype, "
         "COALESCE(NULLIF(o.subject_title, ''), c.subject_title) AS subject_title, "
         "d.title, d.filename, substr(d.text, 1, 12000) AS text, "
         "COALESCE(o.excluded, 0) AS excluded, COALESCE(l.mandant, '') AS mandant "
         "FROM document_subject_classifications c "
         "JOIN documents d ON d.id = c.document_id "
         "LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category " +
         planning_latest_session_join("c.document_id") + "WHERE c.category = 'planning'" + std::string(condition);
}

static_assert(CASE_TEXT_CHARS == 12000, "planning_input_sql cuts the text to the planning case window");

void write_planning_case(portal::Connection& con, const portal::Row& row, const std::string& updated_at) {
  const std::int64_t id = row.int_or("document_id");
  // An excluded document keeps its classification but loses its planning case, so a case row
  // written before the exclusion has to go.
  if (row.int_or("excluded") != 0) {
    con.execute("DELETE FROM planning_document_cases WHERE document_id = ?", {static_cast<long long>(id)});
    return;
  }
  PlanningCase identity = planning_case_identity(row.str("mandant"), row.str("subtype"), row.str("subject_title"),
                                                 row.str("title"), row.str("filename"), row.str("text"));
  std::string component =
      planning_document_component(row.str("subject_title"), row.str("title"), row.str("filename"), row.str("evidence"));
  // The document id is the primary key of the table, so the replace leaves one case per document,
  // even when its case key has changed.
  con.execute("INSERT OR REPLACE INTO planning_document_cases (document_id, case_key, case_label, component, updated_at) "
              "VALUES (?, ?, ?, ?, ?)",
              {static_cast<long long>(id), identity.case_key, identity.case_label, component, updated_at});
}

// Stores the classification rows and the cache row together. Both carry the same hash and
// classifier version, and the cache row is what later runs compare against to skip the document.
void write_classification(portal::Connection& con, std::int64_t id, const ClassificationResult& result,
                          const std::string& classified_at) {
  // The old rows go first because the new result may hold fewer categories: if a document had two
  // and now has one, an upsert alone would leave the second behind.
  con.execute("DELETE FROM document_subject_classifications WHERE document_id = ?", {static_cast<long long>(id)});
  for (const auto& record : result.classifications) {
    // A plain insert on the key (document_id, category): two records of the same category in one
    // result would fail here.
    con.execute(
        "INSERT INTO document_subject_classifications (document_id, category, subtype, stage, subject_title, evidence, "
        "source_hash, classifier_version, classified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {static_cast<long long>(id), record.category, record.subtype, record.stage, record.subject_title,
         record.evidence, result.source_hash, CLASSIFIER_VERSION, classified_at});
  }
  // Written even when the result holds no classification at all. Without this row a document that
  // fits no category would count as pending and be written again on every pass.
  con.execute("INSERT OR REPLACE INTO document_subject_cache (document_id, source_hash, classifier_version, classified_at) "
              "VALUES (?, ?, ?, ?)",
              {static_cast<long long>(id), result.source_hash, CLASSIFIER_VERSION, classified_at});
}

// Brings everything derived from one document up to date. The caller has to read `previous` before
// it changes any row, since afterwards the entities the document has just left can no longer be
// found and their evaluations would keep counting it.
void refresh_dependents(portal::Connection& con, std::int64_t id, const std::set<EntityRef>& previous,
                        const std::string& stamp, bool planning, bool credit, HeldEvaluations* held = nullptr) {
  if (planning) refresh_planning_case_for_document(con, id, stamp);
  // With `held` the evaluations are only noted, and the caller has to run refresh_held_evaluations
  // later. The planning case and the credit figures are still refreshed right here.
  if (held) {
    held->documents.insert(id);
    held->previous.insert(previous.begin(), previous.end());
  } else {
    refresh_subject_evaluations(con, stamp, false, std::vector<std::int64_t>{id},
                                std::vector<EntityRef>(previous.begin(), previous.end()));
  }
  portal::kill_point("classify-evaluated");
  if (credit) refresh_credit_metrics(con, stamp, false, std::vector<std::int64_t>{id});
}

// Maps a step count onto a slice of the overall percentage: with base 10 and span 65, document 200
// of 1,000 gives 10 + 13 = 23. A total of 0 is treated as 1, which avoids a division by zero.
std::int64_t scaled(std::int64_t base, std::int64_t span, std::int64_t current, std::int64_t total) {
  return base + static_cast<std::int64_t>(text::round_half_even(static_cast<double>(current) * static_cast<double>(span) /
                                                                static_cast<double>(std::max<std::int64_t>(1, total))));
}

// The classifier reads no more than the first 40,000 characters of a text.
std::map<std::int64_t, std::string> batch_texts(portal::Connection& con, const std::vector<portal::Row>& documents,
                                                std::size_t begin) {
  std::map<std::int64_t, std::string> texts;
  const std::size_t end = std::min(documents.size(), begin + static_cast<std::size_t>(COMMIT_EVERY));
  // Nothing left from this offset on, so no query is built with an empty IN list.
  if (begin >= end) return texts;
  std::string sql = "SELECT id, substr(text, 1, " + std::to_string(CLASSIFY_TEXT_CHARS) +
                    ") AS text FROM documents WHERE id IN (";
  portal::Params params;
  for (std::size_t i = begin; i < end; ++i) {
    sql += i == begin ? "?" : ",?";
    params.emplace_back(static_cast<long long>(documents[i].int_or("id")));
  }
  sql += ")";
  con.for_each(sql, params, [&](const portal::Row& row) {
    // Keyed by id because the IN query promises no row order.
    texts[row.int_or("id")] = row.str("text");
    return true;
  });
  return texts;
}

bool known_category(std::string_view category) {
  return std::find(CATEGORIES.begin(), CATEGORIES.end(), category) != CATEGORIES.end();
}

}  // namespace

// Recomputes the planning case from the stored classification and override, so both have to be
// written before this is called.
void refresh_planning_case_for_document(portal::Connection& con, std::int64_t document_id, const std::string& updated_at) {
  auto row = con.query_one(planning_input_sql(" AND c.document_id = ?"), {static_cast<long long>(document_id)});
  // No row means the document is gone or no longer classified as planning; a case left from
  // earlier is removed.
  if (!row) {
    con.execute("DELETE FROM planning_document_cases WHERE document_id = ?", {static_cast<long long>(document_id)});
    return;
  }
  write_planning_case(con, *row, updated_at);
}

// Rebuilds the case of each planning document, whether or not its classification changed in this
// pass. The returned count includes excluded documents, for which write_planning_case deletes the
// row instead of writing one.
std::int64_t refresh_planning_case_cache(portal::Connection& con, const std::string& updated_at) {
  ensure_document_subject_schema(con);
  std::vector<portal::Row> rows = con.query(planning_input_sql());
  for (const auto& row : rows) write_planning_case(con, row, updated_at);
  // The loop above visits only documents that are still planning-classified, so cases of documents
  // that lost that category are cleared here.
  con.execute(
      "DELETE FROM planning_document_cases WHERE document_id NOT IN "
      "(SELECT document_id FROM document_subject_classifications WHERE category = 'planning')");
  return static_cast<std::int64_t>(rows.size());
}

// Classifies one document and refreshes its dependents only if something was written. `processed`
// becomes 1 when rows were written, while `classifications` reports the number found even when the
// cache matched.
DocumentClassifyResult classify_document_by_id(portal::Connection& con, std::int64_t document_id,
                                               const std::string& classified_at, bool force, HeldEvaluations* held) {
  ensure_document_subject_schema(con);
  // Has to stay ahead of every write below: it captures the entities that the document belongs to
  // under its old classification.
  const std::set<EntityRef> previous = evaluation_refs_for_document(con, document_id);
  const auto id_param = static_cast<long long>(document_id);
  auto row = con.query_one(eligible_document_sql("id = ?"), {id_param});
  if (!row) {
    // Gone, without a stored file or no PDF: nothing of it may stay in the registers.
    con.execute("DELETE FROM document_subject_classifications WHERE document_id = ?", {id_param});
    con.execute("DELETE FROM document_subject_cache WHERE document_id = ?", {id_param});
    con.execute("DELETE FROM planning_document_cases WHERE document_id = ?", {id_param});
    // The planning flag is off because the case row was deleted just above. Evaluations and credit
    // figures still have to drop the document.
    refresh_dependents(con, document_id, previous, classified_at, false, true, held);
    return {};
  }
  auto contexts = document_context(con, std::vector<std::int64_t>{document_id});
  auto context = contexts.find(document_id);
  // A document without appearances has no entry in the map; the null pointer then leaves the
  // context fields of the input unset.
  ClassificationInput input = classification_input(*row, context == contexts.end() ? nullptr : &context->second);
  // Runs before the cache check because the source hash to compare comes out of the result. The
  // cache thus saves the writes and the refresh of dependents, not the classification itself.
  ClassificationResult result = classify_document(input);
  DocumentClassifyResult out;
  out.classifications = static_cast<std::int64_t>(result.classifications.size());
  if (!force) {
    auto cached = con.query_one("SELECT source_hash, classifier_version FROM document_subject_cache WHERE document_id = ?",
                                {id_param});
    // Both the hash and the version have to match, so a new classifier version rewrites a document
    // whose source is unchanged.
    if (cached && cached->str("source_hash") == result.source_hash && cached->str("classifier_version") == CLASSIFIER_VERSION)
      return out;
  }
  write_classification(con, document_id, result, classified_at);
  refresh_dependents(con, document_id, previous, classified_at, true, true, held);
  out.processed = 1;
  return out;
}

// Evaluates in one run what several classify_document_by_id calls have held back. The sets merge
// duplicates: if documents 7 and 9 both belonged to the same entity, it is passed on once.
void refresh_held_evaluations(portal::Connection& con, HeldEvaluations& held, const std::string& evaluated_at) {
  if (held.documents.empty() && held.previous.empty()) return;
  refresh_subject_evaluations(con, evaluated_at, false,
                              std::vector<std::int64_t>(held.documents.begin(), held.documents.end()),
                              std::vector<EntityRef>(held.previous.begin(), held.previous.end()));
  // Emptied only after the refresh has returned; if it throws, the held ids are still there for
  // another attempt.
  held = {};
}

// Progress is split into fixed slices: 0 to 10 for the context, 10 to 75 for classifying, 75 to 90
// for the evaluations and 90 to 100 for the credit figures. The dependents are refreshed once
// after the loop, not per document.
SubjectRefreshResult refresh_document_subjects(portal::Connection& con, const std::string& classified_at, bool force,
                                               const portal::Progress& progress) {
  ensure_document_subject_schema(con);
  // The eligible documents without their texts; the texts follow in batches below, so a pass over
  // many long documents holds one batch of texts at a time.
  const std::string sql =
      "SELECT e.id, e.title, e.filename, e.local_path, e.content_type, e.sha256, '' AS text, e.text_status, "
      "e.text_extracted_at FROM (" + eligible_document_sql() + ") e ORDER BY e.id";
  std::vector<portal::Row> documents = con.query(sql);
  if (progress) progress(0, 100, "Dokument- und Tagesordnungskontext wird vorbereitet");
  const auto contexts = document_context(con);
  if (progress) progress(10, 100, "Dokument- und Tagesordnungskontext ist vorbereitet");

  // A snapshot of the cache taken before the loop. The loop's own writes do not make it stale, as
  // each document is looked up once, before its own row is replaced.
  std::map<std::int64_t, std::pair<std::string, std::string>> cache;
  con.for_each("SELECT document_id, source_hash, classifier_version FROM document_subject_cache", {},
               [&](const portal::Row& row) {
                 cache[row.int_or("document_id")] = {row.str("source_hash"), row.str("classifier_version")};
                 return true;
               });

  SubjectRefreshResult out;
  out.documents = static_cast<std::int64_t>(documents.size());
  const std::string total_text = text::group_thousands(out.documents, ",");
  std::int64_t index = 0;
  std::map<std::int64_t, std::string> texts;
  for (const auto& row : documents) {
    ++index;
    const std::int64_t id = row.int_or("id");
    // The index counts from 1, so new texts are loaded at documents 1, 501, 1001 and so on.
    // Assigning the map releases the previous batch.
    if ((index - 1) % COMMIT_EVERY == 0) texts = batch_texts(con, documents, static_cast<std::size_t>(index - 1));
    auto context = contexts.find(id);
    ClassificationInput input = classification_input(row, context == contexts.end() ? nullptr : &context->second);
    // The text is moved out because no later step reads it from the map. If the batch returned no
    // row for this id, the input keeps the empty text of the main query.
    if (auto text = texts.find(id); text != texts.end()) input.text = std::move(text->second);
    ClassificationResult result = classify_document(input);
    auto cached = cache.find(id);
    if (force || cached == cache.end() || cached->second != std::pair(result.source_hash, std::string(CLASSIFIER_VERSION))) {
      write_classification(con, id, result, classified_at);
      ++out.processed;
    }
    // Counts the classifications of unchanged documents too, whereas `processed` counts only those
    // written.
    out.classifications += static_cast<std::int64_t>(result.classifications.size());
    if (progress && (index == 1 || index == out.documents || index % PROGRESS_EVERY == 0))
      progress(scaled(10, 65, index, out.documents), 100,
               "Dokument " + text::group_thousands(index, ",") + " von " + total_text + " klassifiziert");
    // Commits after documents 500, 1000 and so on. An interrupted pass can skip the committed
    // documents next time, as their cache rows were saved in the same transaction. A last, shorter
    // block and all the steps after the loop are left to the caller's commit.
    if (index % COMMIT_EVERY == 0) con.commit();
  }
  con.execute("DELETE FROM document_subject_cache WHERE document_id NOT IN (SELECT id FROM documents)");
  // Has to precede the planning refresh, which drops a case only once its planning classification
  // is gone.
  con.execute("DELETE FROM document_subject_classifications WHERE document_id NOT IN (SELECT id FROM documents)");

  refresh_planning_case_cache(con, classified_at);
  // Follows the planning refresh, as in refresh_dependents. The inner progress counts are rescaled
  // to the slice from 75 to 90.
  auto evaluations = refresh_subject_evaluations(
      con, classified_at, force, std::nullopt, std::nullopt,
      progress ? portal::Progress([&](std::int64_t current, std::int64_t total, const std::string& message) {
        progress(scaled(75, 15, current, total), 100, message);
      })
               : portal::Progress());
  out.evaluations = evaluations.processed;
  out.evaluation_entities = evaluations.entities;
  auto credit = refresh_credit_metrics(
      con, classified_at, force, std::nullopt,
      progress ? CreditProgress([&](std::int64_t current, std::int64_t total, const std::string& message) {
        progress(scaled(90, 10, current, total), 100, message);
      })
               : CreditProgress());
  out.credit_documents = credit.documents;
  out.credit_processed = credit.processed;
  return out;
}

// Counts eligible documents that have no cache row or one from another classifier version. A
// changed source under the same version is not counted, because its hash is known only after
// classifying.
std::int64_t pending_document_subject_count(portal::Connection& con) {
  return con
      .scalar_int("SELECT COUNT(*) FROM (" + eligible_document_sql() +
                      ") e LEFT JOIN document_subject_cache c ON c.document_id = e.id "
                      "WHERE c.document_id IS NULL OR c.classifier_version <> ?",
                  {CLASSIFIER_VERSION})
      .value_or(0);
}

// Stores the user's values for one category of a document. They live in their own table, which
// write_classification does not touch, so they outlast a new classification. A second save
// replaces the whole row, including fields now left empty.
void save_document_subject_override(portal::Connection& con, std::int64_t document_id, const std::string& category,
                                    const std::string& subtype, const std::string& stage,
                                    const std::string& subject_title, const std::string& note, bool excluded,
                                    const std::string& updated_at) {
  const std::set<EntityRef> previous = evaluation_refs_for_document(con, document_id);
  if (!known_category(category)) throw UserError("Unbekannte Dokumentgruppe.");
  // An override is accepted only for a category the document currently has. Both checks throw
  // before anything is written.
  if (!con.scalar_int("SELECT 1 FROM document_subject_classifications WHERE document_id = ? AND category = ?",
                      {static_cast<long long>(document_id), category}))
    throw UserError("Das Dokument gehört nicht zu dieser Dokumentgruppe.");
  con.execute("INSERT OR REPLACE INTO document_subject_overrides (document_id, category, subtype, stage, subject_title, "
              "note, excluded, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {static_cast<long long>(document_id), category, normalize(subtype), normalize(stage),
               normalize(subject_title), normalize(note), excluded ? 1 : 0, updated_at});
  // The planning case and the credit figures are refreshed only for their own category, the
  // subject evaluations for every category. Without a `held` argument they run at once.
  refresh_dependents(con, document_id, previous, updated_at, category == CATEGORY_PLANNING,
                     category == CATEGORY_FINANCE);
}

// Returns the document to its classified values. If there is no such override the delete does
// nothing, but the dependents are refreshed all the same.
void clear_document_subject_override(portal::Connection& con, std::int64_t document_id, const std::string& category,
                                     const std::string& updated_at) {
  const std::set<EntityRef> previous = evaluation_refs_for_document(con, document_id);
  con.execute("DELETE FROM document_subject_overrides WHERE document_id = ? AND category = ?",
              {static_cast<long long>(document_id), category});
  refresh_dependents(con, document_id, previous, updated_at, category == CATEGORY_PLANNING,
                     category == CATEGORY_FINANCE);
}

}  // namespace quorvia::analysis
