// Credit figures of annual accounts and business plans, and their cache.
// The parser half is pure: it turns one document's title and extracted text into
// loan figures with the passage and confidence behind each figure, plus the loan
// profiles read from loan tables or debt-level overviews.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

using CreditProgress = std::function<void(std::int64_t current, std::int64_t total, const std::string& message)>;

void ensure_credit_schema(portal::Connection& con);
// Brings credit_document_metrics up to date for all documents.
void refresh_credit_metrics(portal::Connection& con, const std::string& analyzed_at, bool force,
                            const CreditProgress& progress);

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
}  // namespace quorvia::analysis
