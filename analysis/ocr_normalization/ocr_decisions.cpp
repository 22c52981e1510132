// Reviewer decisions on line-end hyphens: a lasting "join" or "keep" per OCR
// profile and fragment pair, a history from which the newest change of a word can
// be taken back exactly, and the durable queue of documents to normalise again.
// The normalisation itself is the store's (ocr_store.cpp); the report server that
// calls these owns commits, rollbacks and its write lock.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <tuple>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/store/db.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;
using portal::Connection;
using portal::Row;

namespace {

// Means that no decision is stored: write_states deletes the row of a pair in this state, and
// current_states reports it when it finds no row.
constexpr std::string_view AUTO = "auto";
// A summary for history rows whose pairs differ, made by state_label; it is not the decision of a
// single pair.
constexpr std::string_view MIXED = "mixed";
constexpr std::size_t LAST_ERROR_CHARS = 1000;

// (profile key, case-folded left fragment, case-folded right fragment); ordered by code point.
using Pair = std::tuple<std::string, std::string, std::string>;

// A pair's decision at one moment; "auto" when no decision row exists.
struct PairState {
  // Together with the two fragments this identifies the decision row.
  std::string profile_key;
  std::string left_fragment;
  std::string right_fragment;
  std::string decision;
  // An empty optional stands for a database NULL and is written to the history as JSON null, apart
  // from an empty text.
  std::optional<std::string> note;
  std::optional<std::string> updated_at;
};

// Gives one state for each pair, also for pairs without a row, so that a later revert knows which
// rows to delete. It has to run before write_states, or it would record the new decision as the
// old one.
std::vector<PairState> current_states(Connection& con, const std::set<Pair>& pairs) {
  std::vector<PairState> states;
  for (const auto& [profile, left, right] : pairs) {
    auto row = con.query_one(
        "SELECT decision, note, updated_at FROM ocr_profile_decisions "
        "WHERE profile_key = ? AND left_fragment = ? AND right_fragment = ?",
        {profile, left, right});
    if (row) {
      states.push_back({profile, left, right, row->str("decision"), row->text("note"), row->text("updated_at")});
    } else {
      // A missing row gets empty texts for note and time where a stored NULL gives none; the
      // decision "auto" is what marks it.
      states.push_back({profile, left, right, std::string(AUTO), std::string(), std::string()});
    }
  }
  return states;
}

// Reduces the pairs of a word to one label. "join" and "join" give "join", while "join" and "auto"
// give "mixed", because a pair without a decision counts as a value of its own. No states at all
// give "auto".
std::string state_label(const std::vector<PairState>& states) {
  std::set<std::string> decisions;
  for (const PairState& state : states) decisions.insert(state.decision);
  if (decisions.empty() || (decisions.size() == 1 && *decisions.begin() == AUTO)) return std::string(AUTO);
  if (decisions.size() == 1) return *decisions.begin();
  return std::string(MIXED);
}

const text::JsonStyle& one_line() {
  static const text::JsonStyle style{.indent = -1};
  return style;
}

// Serialises the undo information of a history row. parse_states reads the same six keys back, so
// a renamed key must change in both, and rows stored earlier keep the old name.
std::string states_json(const std::vector<PairState>& states) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const PairState& state : states) {
    nlohmann::ordered_json item;
    item["profile_key"] = state.profile_key;
    item["left_fragment"] = state.left_fragment;
    item["right_fragment"] = state.right_fragment;
    item["decision"] = state.decision;
    item["note"] = state.note ? nlohmann::ordered_json(*state.note) : nlohmann::ordered_json(nullptr);
    item["updated_at"] = state.updated_at ? nlohmann::ordered_json(*state.updated_at) : nlohmann::ordered_json(nullptr);
    array.push_back(std::move(item));
  }
  return text::dump_json(array, one_line());
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
  return text::dump_json(nlohmann::ordered_json(ids), one_line());
}

// An absent key, a null and a value of another type give the same empty result, so parse_states
// needs no type checks of its own.
std::optional<std::string> json_field(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The pair states stored in a history row; items that are no objects are dropped.
std::vector<PairState> parse_states(const std::optional<std::string>& json) {
  std::vector<PairState> states;
  if (!json || json->empty()) return states;
  // With exceptions switched off, malformed text yields a discarded value, which is not an array;
  // the list then stays empty. revert_hyphenation_decision turns that into its message about an
  // incomplete state.
  const nlohmann::json data = nlohmann::json::parse(*json, nullptr, false);
  if (!data.is_array()) return states;
  for (const auto& item : data) {
    if (!item.is_object()) continue;
    PairState state;
    state.profile_key = json_field(item, "profile_key").value_or("");
    state.left_fragment = json_field(item, "left_fragment").value_or("");
    state.right_fragment = json_field(item, "right_fragment").value_or("");
    state.decision = json_field(item, "decision").value_or("");
    // A state without a decision counts as "auto", so restoring it deletes the row of the pair.
    if (state.decision.empty()) state.decision = std::string(AUTO);
    state.note = json_field(item, "note");
    state.updated_at = json_field(item, "updated_at");
    states.push_back(std::move(state));
  }
  return states;
}

// As tolerant as parse_states: broken JSON gives no ids, and entries that are not integers are
// skipped.
std::vector<std::int64_t> parse_ids(const std::optional<std::string>& json) {
  std::vector<std::int64_t> ids;
  if (!json || json->empty()) return ids;
  const nlohmann::json data = nlohmann::json::parse(*json, nullptr, false);
  if (!data.is_array()) return ids;
  for (const auto& item : data)
    if (item.is_number_integer()) ids.push_back(item.get<std::int64_t>());
  return ids;
}

// Brings the decision table to the given states. Note and time come from the arguments, not from
// the states, so a restored row says when and by which revert it was written. It does not commit.
void write_states(Connection& con, const std::vector<PairState>& states, const std::string& note,
                  const std::string& stamp) {
  for (const PairState& state : states) {
    // The absence of a row is how "auto" is stored, so this state has to delete and not insert.
    if (state.decision == AUTO) {
      con.execute(
          "DELETE FROM ocr_profile_decisions WHERE profile_key = ? AND left_fragment = ? AND right_fragment = ?",
          {state.profile_key, state.left_fragment, state.right_fragment});
    } else {
      // The upsert keeps one row per pair and needs a unique key over the three conflict columns.
      con.execute(
          "INSERT INTO ocr_profile_decisions (profile_key, left_fragment, right_fragment, decision, note, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (profile_key, left_fragment, right_fragment) DO UPDATE SET "
          "decision = excluded.decision, note = excluded.note, updated_at = excluded.updated_at",
          {state.profile_key, state.left_fragment, state.right_fragment, state.decision, note, stamp});
    }
  }
}

// Puts each document (once, ascending) into the queue as a fresh pending request.
std::vector<std::int64_t> queue_documents(Connection& con, const std::set<std::int64_t>& ids,
                                          const std::string& stamp) {
  // The set has already removed duplicates and sorted the ids.
  std::vector<std::int64_t> queued(ids.begin(), ids.end());
  for (const std::int64_t id : queued) {
    // A document already in the queue is reset completely, including its attempts and last error.
    // One finished earlier therefore becomes pending again and is normalised with the new
    // decision.
    con.execute(
        "INSERT INTO ocr_decision_reprocess_queue (document_id, requested_at, status, attempts, last_error, "
        "completed_at) VALUES (?, ?, 'pending', 0, NULL, NULL) ON CONFLICT (document_id) DO UPDATE SET "
        "requested_at = excluded.requested_at, status = 'pending', attempts = 0, last_error = NULL, "
        "completed_at = NULL",
        {id, stamp});
  }
  return queued;
}

// states must be those from before the change, as a later revert writes them back. reverts is
// empty for an ordinary decision and holds the id of the undone row for a revert.
std::int64_t insert_history(Connection& con, const std::string& word, const std::string& previous,
                            const std::string& next, const std::vector<PairState>& states, std::int64_t pairs,
                            const std::vector<std::int64_t>& documents, std::string_view kind,
                            std::optional<std::int64_t> reverts, const std::string& stamp) {
  con.execute(
      "INSERT INTO ocr_decision_history (joined_word, previous_decision, new_decision, previous_state_json, "
      "affected_exceptions, affected_documents, document_ids_json, change_kind, reverts_history_id, changed_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {word, previous, next, states_json(states), pairs, static_cast<std::int64_t>(documents.size()),
       ids_json(documents), kind, reverts, stamp});
  // Must follow the insert directly; another insert on the connection would change the value.
  return con.last_insert_rowid();
}

// Removes white space inside the word too, so "Haus bau" becomes "Hausbau". It works on code
// points because white space outside ASCII takes several bytes in UTF-8.
std::string without_white_space(std::string_view word) {
  std::u32string kept;
  for (char32_t c : text::to_u32(word))
    if (!text::is_space(c)) kept.push_back(c);
  return text::to_u8(kept);
}

// The ids travel with the counts so that apply_hyphenation_decision can process exactly the
// documents this decision queued.
struct SavedDecision {
  HyphenationDecisionCounts counts;
  std::vector<std::int64_t> queued;
};

// Stores one decision for every pair that forms the word: it finds the pairs, notes their present
// states, writes the decision, queues the documents and records the history. The order matters,
// since the history needs the old states and the queued ids. The writes are left uncommitted, so
// the caller can roll them back together.
SavedDecision save_decision(Connection& con, std::string_view joined_word, std::string_view decision,
                            const std::string& stamp) {
  // Has to come before the writes: it commits an open transaction, which would otherwise split the
  // change in two.
  ensure_ocr_schema(con);
  const std::string word = without_white_space(joined_word);
  if (word.empty()) throw UserError("Die Trennstelle enthält kein Wort.");
  // "auto" is refused as well; a pair gets back to that state through a revert.
  if (decision != DECISION_JOIN && decision != DECISION_KEEP) throw UserError("Unbekannte OCR-Entscheidung.");

  // SQLite's NOCASE folds A to Z only, as the review pages compare words.
  const std::vector<Row> combinations = con.query(
      "SELECT DISTINCT profile_key, left_fragment, right_fragment, document_id FROM ocr_hyphenation_occurrences "
      "WHERE joined_word = ? COLLATE NOCASE",
      {word});
  // A decision is stored for pairs that occur in the texts, so a word without occurrences would
  // leave nothing to write.
  if (combinations.empty()) throw UserError("Die Trennstelle ist im aktuellen Bestand nicht mehr vorhanden.");

  std::set<Pair> pairs;
  std::set<std::int64_t> documents;
  for (const Row& row : combinations) {
    // Folding merges spellings that differ in case, so "Haus" + "bau" and "haus" + "bau" under one
    // profile are a single pair. Different profiles stay separate.
    pairs.emplace(row.str_at(0), text::casefold(row.str_at(1)), text::casefold(row.str_at(2)));
    documents.insert(row.int_at(3));
  }
  const std::vector<PairState> before = current_states(con, pairs);
  std::vector<PairState> after;
  // Note and time stay empty here because write_states takes its own arguments for them.
  for (const auto& [profile, left, right] : pairs) after.push_back({profile, left, right, std::string(decision), {}, {}});
  write_states(con, after, "Manuelle Entscheidung für " + word + " in der internen Prüftabelle", stamp);
  std::vector<std::int64_t> queued = queue_documents(con, documents, stamp);
  insert_history(con, word, state_label(before), std::string(decision), before,
                 static_cast<std::int64_t>(pairs.size()), queued, "Änderung", std::nullopt, stamp);

  SavedDecision saved;
  saved.counts.exceptions = static_cast<std::int64_t>(pairs.size());
  saved.counts.queued_documents = static_cast<std::int64_t>(queued.size());
  // Counts distinct combinations of profile, fragments and document, not single places in the
  // text. One pair found in three documents gives 1 exception, 3 queued documents and 3
  // occurrences, even if it stands ten times in one of them.
  saved.counts.occurrences = static_cast<std::int64_t>(combinations.size());
  saved.queued = std::move(queued);
  return saved;
}

// Repairs the encoding before cutting, as an exception text may hold bytes that are not UTF-8.
std::string error_text(const std::exception& error) {
  return text::char_prefix(text::sanitize_utf8(error.what()), LAST_ERROR_CHARS);
}

}  // namespace

// Saves and queues but does not normalise; the documents wait for
// process_hyphenation_reprocess_queue.
HyphenationDecisionCounts save_hyphenation_decision(Connection& con, std::string_view joined_word,
                                                    std::string_view decision, const std::string& processed_at) {
  return save_decision(con, joined_word, decision, processed_at).counts;
}

// Takes back the newest open change of a word by writing its stored states. The revert gets a
// history row of its own and is then the newest one: if #6 took back #5, reverting #6 brings back
// the decisions of #5. A failed check throws before decision, queue or history rows are changed.
HyphenationRevertCounts revert_hyphenation_decision(Connection& con, std::int64_t history_id,
                                                    const std::string& processed_at) {
  ensure_ocr_schema(con);
  const std::optional<Row> row = con.query_one(
      "SELECT id, joined_word, previous_state_json, document_ids_json, reverted_at FROM ocr_decision_history "
      "WHERE id = ?",
      {history_id});
  if (!row) throw UserError("Die ausgewählte OCR-Änderung ist nicht mehr vorhanden.");
  if (!row->str("reverted_at").empty()) throw UserError("Diese OCR-Änderung wurde bereits zurückgenommen.");
  const std::string word = row->str("joined_word");
  // A later change of the same word may cover the same pairs, and restoring an older state over it
  // would lose that change. Rows already taken back do not count.
  const std::optional<std::int64_t> newest = con.scalar_int(
      "SELECT id FROM ocr_decision_history WHERE joined_word = ? COLLATE NOCASE "
      "AND COALESCE(reverted_at, '') = '' ORDER BY id DESC LIMIT 1",
      {word});
  if (newest != history_id) {
    throw UserError("Nur der jeweils aktuelle Stand dieses Wortes kann zurückgenommen werden.");
  }

  // Only complete states name a pair; writing back an incomplete one would break
  // the NOT NULL columns and leave the change unrevertable.
  std::vector<PairState> restored;
  // The distinct pairs restored; they serve for reading the present states and for the count.
  std::set<Pair> pairs;
  for (PairState& state : parse_states(row->text("previous_state_json"))) {
    if (state.profile_key.empty() || state.left_fragment.empty() || state.right_fragment.empty()) continue;
    // Brings the fragments to the folded form in which save_decision stores its keys, so that the
    // delete or upsert hits the same row.
    state.left_fragment = text::casefold(state.left_fragment);
    state.right_fragment = text::casefold(state.right_fragment);
    pairs.emplace(state.profile_key, state.left_fragment, state.right_fragment);
    restored.push_back(std::move(state));
  }
  if (pairs.empty()) throw UserError("Der frühere OCR-Zustand ist unvollständig gespeichert.");

  // Read before the restore, so that the history row of the revert carries what is needed to undo
  // it.
  const std::vector<PairState> before = current_states(con, pairs);
  write_states(con, restored, "Rücknahme der OCR-Änderung #" + std::to_string(history_id), processed_at);

  // Documents deleted since the change have no queue row to receive.
  std::set<std::int64_t> documents;
  for (const std::int64_t id : parse_ids(row->text("document_ids_json"))) {
    if (con.scalar_int("SELECT id FROM documents WHERE id = ?", {id})) documents.insert(id);
  }
  // Adds the documents in which the word stands now, so that ones which gained it after the change
  // are normalised again too.
  for (const Row& occurrence : con.query(
           "SELECT DISTINCT document_id FROM ocr_hyphenation_occurrences WHERE joined_word = ? COLLATE NOCASE",
           {word})) {
    documents.insert(occurrence.int_at(0));
  }
  const std::vector<std::int64_t> queued = queue_documents(con, documents, processed_at);

  HyphenationRevertCounts counts;
  // Links the new row to the undone one, which is marked as reverted right after. Both belong in
  // one transaction: without the mark, the old row would still count as open.
  counts.history_id = insert_history(con, word, state_label(before), state_label(restored), before,
                                     static_cast<std::int64_t>(pairs.size()), queued, "Rücknahme", history_id,
                                     processed_at);
  con.execute("UPDATE ocr_decision_history SET reverted_at = ? WHERE id = ?", {processed_at, history_id});
  counts.exceptions = static_cast<std::int64_t>(pairs.size());
  counts.queued_documents = static_cast<std::int64_t>(queued.size());
  return counts;
}

// Queue rows: pending -> processing (committed before the work) -> completed, or
// back to pending with the error and one more attempt. A row left in processing by
// a stopped process is pending again at the next call.
ReprocessQueueCounts process_hyphenation_reprocess_queue(Connection& con, const fs::path& project_root,
                                                         const std::string& processed_at, std::int64_t limit,
                                                         const std::optional<std::vector<std::int64_t>>& document_ids,
                                                         const portal::Progress& progress) {
  ensure_ocr_schema(con);
  // Rows being worked on by another call would be reset as well, so two calls must not overlap on
  // one database.
  con.execute("UPDATE ocr_decision_reprocess_queue SET status = 'pending' WHERE status = 'processing'");
  // Commits the reset, and with it whatever the caller had left open on this connection.
  con.commit();
  ReprocessQueueCounts counts;
  // An empty list asks for no documents, while an absent list stands for the whole queue. The
  // reset above has taken effect either way.
  if (document_ids && document_ids->empty()) return counts;

  // The ids are gathered before the work starts, because the loop below updates the table this
  // query reads. It also means that a document that fails is not tried again within the same call.
  std::vector<std::int64_t> selected;
  const std::set<std::int64_t> filter =
      document_ids ? std::set<std::int64_t>(document_ids->begin(), document_ids->end()) : std::set<std::int64_t>();
  for (const Row& row : con.query("SELECT document_id FROM ocr_decision_reprocess_queue WHERE status = 'pending' "
                                  "ORDER BY requested_at, document_id")) {
    const std::int64_t id = row.int_at(0);
    // Tested before the limit, so documents outside the filter do not use it up.
    if (document_ids && !filter.count(id)) continue;
    selected.push_back(id);
    // A limit of zero or less means no limit.
    if (limit > 0 && static_cast<std::int64_t>(selected.size()) >= limit) break;
  }
  counts.queued = static_cast<std::int64_t>(selected.size());
  const std::int64_t total = std::max<std::int64_t>(counts.queued, 1);

  std::int64_t position = 0;
  for (const std::int64_t id : selected) {
    ++position;
    // The attempt is counted at the start, so a run that stops halfway is counted too.
    con.execute(
        "UPDATE ocr_decision_reprocess_queue SET status = 'processing', attempts = attempts + 1 "
        "WHERE document_id = ?",
        {id});
    // Committed before the work so that a stopped process leaves the row visibly in processing,
    // and so that the rollback below does not take back the counted attempt.
    con.commit();
    try {
      normalize_document_by_id(con, id, project_root, processed_at, true);
      // Reached when normalisation returned without an exception. The error of an earlier attempt
      // is cleared here.
      con.execute(
          "UPDATE ocr_decision_reprocess_queue SET status = 'completed', last_error = NULL, completed_at = ? "
          "WHERE document_id = ?",
          {processed_at, id});
      con.commit();
      ++counts.processed;
    } catch (const std::exception& error) {
      // Must come before the update: it drops what the failed normalisation left uncommitted,
      // which the following commit would otherwise store. The row then waits as pending with its
      // error, and the loop goes on with the next document.
      con.rollback();
      con.execute("UPDATE ocr_decision_reprocess_queue SET status = 'pending', last_error = ? WHERE document_id = ?",
                  {error_text(error), id});
      con.commit();
      ++counts.failed;
    }
    // Reported after failures as well, so the position reaches the total even if documents fail.
    if (progress) {
      progress(position, total,
               "OCR-Ausnahmen: " + std::to_string(position) + " von " + std::to_string(counts.queued) +
                   " PDF(s) aktualisiert.");
    }
  }
  return counts;
}

// Saves a decision and normalises its documents at once. The queue run commits at its start, so
// the decision is stored before the first document is touched and remains if one of them fails.
HyphenationDecisionCounts apply_hyphenation_decision(Connection& con, const fs::path& project_root,
                                                     std::string_view joined_word, std::string_view decision,
                                                     const std::string& processed_at) {
  SavedDecision saved = save_decision(con, joined_word, decision, processed_at);
  // Limited to the documents queued by this decision, with no limit on their number; older pending
  // requests stay in the queue.
  const ReprocessQueueCounts processed =
      process_hyphenation_reprocess_queue(con, project_root, processed_at, 0, saved.queued);
  // Successes alone: with three documents queued and one failed, documents is 2 and
  // queued_documents stays 3.
  saved.counts.documents = processed.processed;
  return saved.counts;
}

}  // namespace quorvia::analysis
