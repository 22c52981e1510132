// Subject evaluations: the rule-based evaluators of one subject entity (a development plan with its
// amendments, a budget year of one scope, a statute), the grouping of effective classifications into
// entities, the stored evaluation per entity with its document links, and the readers of both.
// The evaluators are pure; the refresh and the queries work on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/common/progress.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Bumping it marks every evaluation as stale.
inline constexpr std::string_view EVALUATOR_VERSION = "1";

inline constexpr std::string_view TOKEN_RE = "[A-Za-zÄÖÜäöüß]{4,}";
// The grouped form may not be followed by another digit, so a plain run such as "1234567" is read
// whole by the second alternative instead of stopping after its first three digits.
inline constexpr std::string_view AMOUNT_RE =
    R"([-+]?\(?\d{1,3}(?:[.\s\x{a0}]\d{3})*(?!\d)(?:,\d{1,2})?\)?|[-+]?\d+(?:,\d{1,2})?)";
inline constexpr std::string_view YEAR_RE = R"(\b(20[0-3]\d|19\d{2})\b)";

// One document of an entity as the evaluators see it, plus what the refresh needs. Absent = empty.
struct EvaluationRow {
  std::int64_t document_id = 0;
  std::string category;
  std::string source_hash;
  std::string subtype;
  std::string stage;
  std::string subject_title;
  std::string document_title;
  std::string filename;
  std::string sha256;
  std::string text;
  std::string publication_date;
  std::string session_date;
  std::string mandant;
  std::string committee;
  std::string case_key;
  std::string case_label;
  std::string component;
  std::string entity_key;
  std::string entity_label;
};

struct EvaluationResult {
  std::string stage;
  std::string status;
  std::string summary;
  std::string development;
  std::vector<std::string> issues;
  std::string coverage;
  nlohmann::json metrics = nlohmann::json::object();  // keys sorted by code point
};

struct StageSummary {
  std::string stage;
  std::vector<std::string> issues;
};

// --- evaluators (pure) ---
EvaluationResult evaluate_group(std::string_view category, const std::vector<EvaluationRow>& rows);
EvaluationResult evaluate_planning(const std::vector<EvaluationRow>& rows);
EvaluationResult evaluate_finance(const std::vector<EvaluationRow>& rows);
EvaluationResult evaluate_statute(const std::vector<EvaluationRow>& rows);

StageSummary stage_summary(const std::vector<EvaluationRow>& rows);
// {comparisons, changed, lowest_similarity (null without a comparison)}.
nlohmann::json version_comparison(const std::vector<EvaluationRow>& rows, std::string_view group_field = "component");
std::set<std::string> token_set(std::string_view text);
std::string date_span(const std::vector<EvaluationRow>& rows);
std::pair<std::string, std::int64_t> document_sort_key(const EvaluationRow& row);

// Name -> amount in euros (up to seven names).
nlohmann::json finance_metrics(std::string_view text);
std::optional<double> amount_after(std::string_view text, std::string_view label_pattern);
std::optional<double> parse_amount(std::string_view value);
std::string money(double value);
std::optional<std::string> difference_issue(std::string_view label, double expected, double actual);

// --- entities ---
inline constexpr std::size_t STATUTE_STOPWORD_COUNT = 33;
extern const std::set<std::string, std::less<>> STATUTE_STOPWORDS;

// White space normalised, NFKD without marks, case-folded, runs outside a-z0-9 -> "-", trimmed of "-".
std::string fold(std::string_view value);
std::pair<std::string, std::string> evaluation_entity_identity(const EvaluationRow& row);
std::string extract_year(const EvaluationRow& row);
// (scope key, scope label)
std::pair<std::string, std::string> finance_scope(const EvaluationRow& row);
// (signature, label)
std::pair<std::string, std::string> statute_signature(const EvaluationRow& row);
// Lowercase SHA-256 over the group's identifying fields, rows in order.
std::string evaluation_fingerprint(const std::vector<EvaluationRow>& rows);

// --- database ---
using EntityRef = std::pair<std::string, std::string>;  // (category, entity key)

struct EvaluationRefreshResult {
  std::int64_t entities = 0;
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::int64_t links = 0;
};

// Commits the open transaction, then creates the two tables and their indexes when missing.
void ensure_subject_evaluation_schema(portal::Connection& con);
// Every effective, non-excluded classification of the three registers with its document context.
std::vector<EvaluationRow> evaluation_source_rows(portal::Connection& con);
// Commits after every 100th position and leaves the last commit to the caller. Without
// document ids and entity references (or both empty) the refresh is full. A targeted refresh
// reads only the rows of the given documents and of the documents linked to its targets (the
// given entities and those the given documents belong to now), so its cost follows the size
// of those entities, not of the whole register.
EvaluationRefreshResult refresh_subject_evaluations(portal::Connection& con, const std::string& evaluated_at,
                                                    bool force = false,
                                                    const std::optional<std::vector<std::int64_t>>& document_ids = std::nullopt,
                                                    const std::optional<std::vector<EntityRef>>& entity_refs = std::nullopt,
                                                    const portal::Progress& progress = nullptr);
std::int64_t pending_subject_evaluation_count(portal::Connection& con);
std::set<EntityRef> evaluation_refs_for_document(portal::Connection& con, std::int64_t document_id);
// All columns of the evaluation row, or an empty object.
nlohmann::ordered_json query_subject_evaluation(portal::Connection& con, std::string_view category,
                                                std::string_view entity_key);
nlohmann::ordered_json query_document_evaluation(portal::Connection& con, std::string_view category,
                                                 std::int64_t document_id);
std::vector<nlohmann::ordered_json> query_subject_evaluation_documents(portal::Connection& con,
                                                                      std::string_view category,
                                                                      std::string_view entity_key);

}  // namespace quorvia::analysis
