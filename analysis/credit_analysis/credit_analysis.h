// Credit figures of annual accounts and business plans, and their cache.
// The parser half is pure: it turns one document's title and extracted text into
// loan figures with the passage and confidence behind each figure, plus the loan
// profiles read from loan tables or debt-level overviews. The cache half keeps one
// result per eligible finance document and builds the credit overview from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/store/record.h"
#include "portal/store/query_params.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

using CreditProgress = std::function<void(std::int64_t current, std::int64_t total, const std::string& message)>;

// --- vocabulary of the credit parser ---

// Stored with every cached result; any change of the parsing rules must change it.
inline constexpr std::string_view PARSER_VERSION = "6";

inline constexpr std::array<std::string_view, 2> SUPPORTED_SUBTYPES{"Jahresabschluss", "Wirtschaftsplan"};

struct ConfidenceLevel {
  std::string_view label;
  int rank;
};
inline constexpr std::array<ConfidenceLevel, 3> CONFIDENCE_RANK{{{"Niedrig", 1}, {"Mittel", 2}, {"Hoch", 3}}};
// Rank of a confidence label; 0 for a text that is no confidence label.
int confidence_rank(std::string_view label);

struct MetricLabel {
  std::string_view key;
  std::string_view label;
};
// The order is binding: money fields, missing-metric lists and metric counts follow it.
inline constexpr std::array<MetricLabel, 9> METRIC_LABELS{{
    {"credit_stock_start", "Kreditbestand Beginn"},
    {"new_borrowing", "Neuaufnahme"},
    {"principal_repayment", "Tilgung"},
    {"interest_expense", "Kreditzinsen"},
    {"debt_service", "Schuldendienst"},
    {"operating_revenue", "Ordentliche Erträge"},
    {"net_borrowing", "Nettoneuverschuldung"},
    {"credit_stock_end", "Kreditbestand Ende"},
    {"cash_credit_limit", "Kassenkreditrahmen"},
}};

// The passage that carries a figure (white space collapsed, at most 420 characters)
// and how sure the rule that found it is ("Hoch", "Mittel", "Niedrig").
struct CreditEvidence {
  std::string text;
  std::string confidence;
  bool operator==(const CreditEvidence&) const = default;
};

// Metric key -> value, and metric key -> evidence; both maps always have the same keys.
using CreditMetrics = std::map<std::string, double>;
using CreditEvidenceMap = std::map<std::string, CreditEvidence>;

// One loan of a loan table (basis "Darlehenstabelle") or the total of a debt-level
// overview (basis "Schuldenstandsübersicht"). Fields the overview form does not
// carry are empty there. All numbers are absolute values rounded half to even
// (interest rate to five decimals, amounts to two).
struct LoanProfile {
  std::string loan_id;
  std::string lender;
  std::optional<int> start_year;
  std::optional<int> maturity_year;
  std::optional<int> fiscal_year;
  std::optional<double> original_amount;
  std::optional<double> interest_rate;
  double opening_balance = 0.0;
  double additions = 0.0;
  double principal_repayment = 0.0;
  double closing_balance = 0.0;
  std::optional<double> next_principal;
  std::optional<double> due_one_to_five_years;
  std::optional<double> due_after_five_years;
  std::optional<double> interest_expense;
  std::string basis;
  std::string evidence;
  bool operator==(const LoanProfile&) const = default;
};

// The credit figures of one document.
struct CreditDocumentResult {
  std::optional<int> fiscal_year;
  std::string year_confidence;  // "Hoch", "Mittel", "Niedrig"
  std::string data_kind;        // "Ist" or "Plan"
  std::string unit_label;
  CreditMetrics metrics;
  CreditEvidenceMap evidence;
  std::vector<LoanProfile> loan_profiles;
  std::string quality;  // "Hoch", "Mittel", "Ohne Werte", "Ohne Jahr"
};

// Reads one finance document. `subtype` is its effective finance subtype,
// `session_date` the ISO date of its session or empty.
CreditDocumentResult parse_credit_document(std::string_view title, std::string_view text, std::string_view subtype,
                                           std::string_view session_date = {});

// The building blocks of parse_credit_document, open for tests and for callers
// that need a single rule. All are pure; pattern arguments are regular
// expressions searched case-insensitively.
namespace credit {

struct AmountPassage {
  std::string passage;          // compacted; empty when nothing was found
  std::vector<double> amounts;  // in order of appearance
};

struct FoundAmount {
  std::optional<double> value;
  std::string passage;  // empty when there is no value
};

struct FiscalYear {
  std::optional<int> year;
  std::string confidence;
};

struct CreditFigures {
  CreditMetrics metrics;
  CreditEvidenceMap evidence;
};

// Repairs OCR splits inside German amounts and collapses blanks and tabs.
std::string normalize_text(std::string_view value);
// White space collapsed; longer than `limit` characters: cut and ended with "…".
std::string compact(std::string_view value, std::size_t limit = 420);
// A German amount: a dot is always a thousands mark, a comma the decimal mark.
std::optional<double> parse_amount(std::string_view text);
// The amounts of a text; bare whole numbers count only before "€" or "EUR".
std::vector<double> amounts(std::string_view line);
AmountPassage line_block(std::string_view text, std::string_view pattern, std::size_t max_lines = 3);
AmountPassage same_line_values(std::string_view text, std::string_view pattern);
FoundAmount explicit_amount(std::string_view text, std::string_view label_pattern);
FiscalYear fiscal_year(std::string_view title, std::string_view text, std::string_view subtype,
                       std::string_view session_date);
std::string unit_label(std::string_view title, std::string_view text, std::string_view subtype);
// Stores |value| rounded to cents with its compacted passage; no value changes nothing.
void put_metric(CreditMetrics& metrics, CreditEvidenceMap& evidence, std::string_view key,
                std::optional<double> value, std::string_view text, std::string_view confidence);
CreditFigures parse_annual_account(std::string_view text);
CreditFigures parse_business_plan(std::string_view text);

std::vector<LoanProfile> detailed_loan_schedule(std::string_view text, std::optional<int> fiscal_year);
std::vector<LoanProfile> balanced_schedule_triples(std::string_view text, std::optional<int> fiscal_year);
void apply_loan_schedule_metrics(CreditMetrics& metrics, CreditEvidenceMap& evidence,
                                 const std::vector<LoanProfile>& profiles);
FoundAmount operating_revenue(std::string_view text);

}  // namespace credit
// --- the cache: credit_document_metrics ---

// Commits the open transaction, creates the table and its indexes when missing, then adds
// loan_schedule_json as the last column when the table lacks it.
void ensure_credit_schema(portal::Connection& con);
bool credit_schema_exists(portal::Connection& con);

// One eligible finance document with what its cached result depends on.
struct CreditSourceRow {
  std::int64_t document_id = 0;
  std::string sha256;
  std::string text_extracted_at;
  std::string title;
  std::string filename;
  std::string local_path;
  std::string url;
  std::string classification_hash;
  std::string subtype;       // effective
  std::string source_title;  // effective subject title
  bool excluded = false;
  std::string override_updated_at;
  std::optional<std::int64_t> session_id;  // of the newest appearance
  std::string mandant;
  std::string committee;
  std::string session_date;
  std::string publication_date;
};

// Eligible documents in ascending id, all or the given ones (an empty list means all).
std::vector<CreditSourceRow> credit_source_metadata(portal::Connection& con,
                                                    const std::optional<std::vector<std::int64_t>>& document_ids = std::nullopt);
std::string credit_source_hash(const CreditSourceRow& row);

struct CreditRefreshResult {
  std::int64_t documents = 0;
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::int64_t with_metrics = 0;
  std::int64_t removed = 0;
};

// Commits after every 100th document and leaves the last commit to the caller. An empty
// `analyzed_at` stands for now.
CreditRefreshResult refresh_credit_metrics(portal::Connection& con, const std::string& analyzed_at = {},
                                           bool force = false,
                                           const std::optional<std::vector<std::int64_t>>& document_ids = std::nullopt,
                                           const CreditProgress& progress = nullptr);
// Eligible documents without a row or with a row of another parser version; 0 without the table.
std::int64_t pending_credit_metric_count(portal::Connection& con);

// JSON columns as stored (one line, sorted keys, ", " and ": ").
std::string credit_metrics_json(const CreditMetrics& metrics);
std::string credit_evidence_json(const CreditEvidenceMap& evidence);
std::string loan_schedule_json(const std::vector<LoanProfile>& profiles);

// --- the credit overview ---

// Overview rows of the requested page plus at most one more, and the number of all rows.
// Keys of `params`: q, mandant, year, data_kind, quality, sort, dir, limit, offset.
std::pair<std::vector<portal::Record>, std::int64_t> query_credit_rows(portal::Connection& con,
                                                                       const portal::QueryParams& params,
                                                                       std::string_view period_from = {},
                                                                       std::string_view period_to = {});
// One overview row from table rows of one group (records with the table's columns plus
// local_path and url). Throws on metrics or evidence that are not JSON.
portal::Record aggregate_credit_group(const std::vector<portal::Record>& rows);
// Rank of the stored confidence of `metric` in an evidence object; 1 when missing or unknown.
int candidate_confidence(const portal::Record& evidence, std::string_view metric);
// Distinct fiscal years of all rows, newest first; empty without the table.
std::vector<std::int64_t> query_credit_years(portal::Connection& con);
// «1.234.567,89 €» and «12,3 %»; empty for no value.
std::string format_money(std::optional<double> value);
std::string format_percent(std::optional<double> value);

}  // namespace quorvia::analysis
