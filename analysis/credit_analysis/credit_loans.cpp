// Loan schedules of finance documents and the one credit result per document:
// loan-by-loan tables, the total of a debt-level overview found as the row that
// other rows add up to, the ordinary revenue, the derived debt service and net
// borrowing, and the quality grade of the result.
#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/credit_analysis/credit_text.h"
#include "portal/common/text.h"

namespace quorvia::analysis::credit {
namespace detail {

using text::Regex;

namespace {

constexpr std::string_view TABLE_BASIS = "Darlehenstabelle";
constexpr std::string_view OVERVIEW_BASIS = "Schuldenstandsübersicht";

double round2(double value) { return text::round_half_even(std::abs(value), 2); }

// One row of a debt-level overview: opening, principal, closing.
struct Triple {
  double opening = 0.0;
  double principal = 0.0;
  double closing = 0.0;
  std::string line;
  bool total_label = false;
  // Equality includes the printed line, so two rows with equal figures but different wording both
  // stay candidates.
  bool operator==(const Triple&) const = default;
};

// The tolerance is 5 or 0.2 % of the expected value, whichever is larger; the share takes over
// above 2,500. For 1,000,000 it is 2,000.
bool within(double sum, double value) { return std::abs(sum - value) <= std::max(5.0, 0.002 * value); }

// The row that two to eight of the smaller rows add up to, column by column.
std::optional<Triple> section_total(const std::vector<Triple>& candidates) {
  // A lone row has no parts to prove it, so it counts as a total only when its line carries the
  // word «Summe».
  if (candidates.size() == 1 && candidates.front().total_label) return candidates.front();
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Larger openings are tried first, so the first proven row is the largest total and not a
  // subtotal below it. The stable sort keeps document order for equal openings.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].opening > candidates[b].opening;
  });
  for (const std::size_t index : order) {
    const Triple& total = candidates[index];
    std::vector<const Triple*> parts;
    for (const std::size_t other : order) {
      if (other == index || candidates[other].opening > total.opening) continue;
      parts.push_back(&candidates[other]);
      // Taking at most eight parts, the largest ones, holds the search to 255 combinations per
      // total.
      if (parts.size() == 8) break;
    }
    const unsigned count = static_cast<unsigned>(parts.size());
    // Each set bit of `mask` takes one part. Parts 300,000/30,000/270,000 and
    // 200,000/20,000/180,000 with mask 3 add up to 500,000/50,000/450,000. Masks with one bit are
    // skipped, since a row equal to one other row proves no total.
    for (unsigned mask = 1; mask < (1u << count); ++mask) {
      if (std::popcount(mask) < 2) continue;
      double opening = 0.0;
      double principal = 0.0;
      double closing = 0.0;
      for (unsigned bit = 0; bit < count; ++bit) {
        if (!(mask & (1u << bit))) continue;
        opening += parts[bit]->opening;
        principal += parts[bit]->principal;
        closing += parts[bit]->closing;
      }
      if (within(opening, total.opening) && within(principal, total.principal) && within(closing, total.closing)) {
        return total;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Finds a head line with all three column titles and reads the rows below it, up to 79 lines or
// the closing total. The first head with an accepted row ends the search. An empty result makes
// parse_credit_document turn to balanced_schedule_triples.
std::vector<LoanProfile> detailed_loan_schedule(const CreditText& doc, std::optional<int> fiscal_year) {
  static const Regex lender_head = ci("Darlehensgeber");
  static const Regex rate_head = ci("Zinssatz");
  static const Regex amount_head = ci("Ursprungsbetrag");
  static const Regex table_end = ci(R"(Darlehensverbindlichkeiten\s+insgesamt)");
  // A row is a number of one to three digits, the lender, a span such as «2005 - 2035» and the
  // rest with the amounts. The lender part is lazy and ends before the first span that fits.
  static const Regex row =
      ci(R"(^\s*(\d{1,3})\s+(.+?)\s+((?:19|20)\d{2})\s*[-–]\s*((?:19|20)\d{2})\s+(.+)$)");
  for (std::size_t head = doc.next_matching_line(lender_head, 0); head != NO_LINE;
       head = doc.next_matching_line(lender_head, head + 1)) {
    const std::u32string_view head_line = doc.line(head);
    if (!rate_head.search(head_line) || !amount_head.search(head_line)) continue;
    std::vector<LoanProfile> profiles;
    const std::size_t last = std::min(doc.line_count(), head + 80);
    for (std::size_t i = head + 1; i < last; ++i) {
      const std::u32string_view raw = doc.line(i);
      if (table_end.search(raw)) break;
      const std::u32string line = normalize_text32(raw);
      const auto hit = row.search(line);
      if (!hit) continue;
      const auto values = amounts32(hit->group32(5));
      // Bare whole numbers are not read as amounts, so a column printed as «0» is missing from the
      // count. A row left with fewer than ten is skipped rather than filled with shifted columns.
      if (values.size() < 10) continue;
      double v[10];
      for (int k = 0; k < 10; ++k) v[k] = std::abs(values[k]);
      // These four columns have to balance: 100,000 + 20,000 - 5,000 = 115,000. The check below
      // rejects rows whose columns were read out of place. Signs are gone by then, so a repayment
      // printed with a minus balances too.
      const double opening = v[2], additions = v[3], principal = v[4], closing = v[5];
      if (std::abs(opening + additions - principal - closing) > std::max(5.0, 0.002 * closing)) continue;
      LoanProfile p;
      p.loan_id = hit->group(1);
      p.lender = compact32(hit->group32(2), 140);
      p.start_year = whole_number(hit->group32(3));
      p.maturity_year = whole_number(hit->group32(4));
      p.fiscal_year = fiscal_year;
      p.original_amount = round2(v[0]);
      p.interest_rate = text::round_half_even(v[1], 5);
      p.opening_balance = round2(opening);
      p.additions = round2(additions);
      p.principal_repayment = round2(principal);
      p.closing_balance = round2(closing);
      p.next_principal = round2(v[6]);
      p.due_one_to_five_years = round2(v[7]);
      p.due_after_five_years = round2(v[8]);
      p.interest_expense = round2(v[9]);
      p.basis = TABLE_BASIS;
      p.evidence = compact32(raw, 650);
      profiles.push_back(std::move(p));
    }
    if (!profiles.empty()) return profiles;
  }
  return {};
}

// Searches around each mention of the keyword, 2,500 characters before and 3,500 after, for rows
// of opening, principal and closing. section_total picks the row that others add up to, and across
// sections the largest opening wins. The result is one profile for the whole stock, or none.
std::vector<LoanProfile> balanced_schedule_triples(const CreditText& doc, std::optional<int> fiscal_year) {
  static const Regex keyword = ci(R"(\bSchuldenstand\b)");
  static const Regex column_heads = Regex(R"(Stand.{0,100}?Tilgung.{0,100}?Stand)", Regex::IGNORECASE | Regex::DOTALL);
  static const Regex total_word = ci(R"(\bSumme\b)");
  const std::u32string_view text(doc.text());
  std::vector<std::size_t> occurrences;
  for (std::size_t pos = 0;;) {
    const auto hit = keyword.search(doc.text(), pos);
    if (!hit) break;
    occurrences.push_back(hit->start());
    pos = std::max(hit->end(), hit->start() + 1);
  }
  std::optional<Triple> best;
  for (const std::size_t at : occurrences) {
    const std::size_t from = at >= 2500 ? at - 2500 : 0;
    const std::size_t to = std::min(text.size(), at + 3500);
    if (!column_heads.search(text.substr(from, to - from))) continue;
    std::vector<Triple> candidates;
    // The section's lines: whole lines of the document, except pieces at its two cuts.
    const std::size_t first = static_cast<std::size_t>(
        std::upper_bound(doc.line_ends().begin(), doc.line_ends().end(), from) - doc.line_ends().begin());
    for (std::size_t i = first; i < doc.line_count() && doc.line_begin(i) < to; ++i) {
      // Lines are clipped to the section. A clipped piece may have lost digits, so it is read
      // afresh, while whole lines use the amounts kept in `doc`.
      const std::size_t begin = std::max(doc.line_begin(i), from);
      const std::size_t end = std::min(doc.line_end(i), to);
      const std::u32string_view line = text.substr(begin, end - begin);
      const bool whole = begin == doc.line_begin(i) && end == doc.line_end(i);
      const std::vector<double> piece_values = whole ? std::vector<double>{} : amounts32(line);
      const std::vector<double>& values = whole ? doc.line_amounts(i) : piece_values;
      if (values.size() != 3) continue;
      const double opening = std::abs(values[0]);
      const double principal = std::abs(values[1]);
      const double closing = std::abs(values[2]);
      if (opening < 1000.0) continue;
      // The row must satisfy opening - principal = closing within 0.2 % of the opening: 500,000 -
      // 40,000 may differ from the closing by 1,000 at most.
      if (std::abs(opening - principal - closing) > std::max(1.0, 0.002 * opening)) continue;
      Triple candidate{round2(opening), round2(principal), round2(closing), compact32(line),
                       total_word.search(line).has_value()};
      // A row printed twice would otherwise enter the sums of section_total twice.
      if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
        candidates.push_back(std::move(candidate));
      }
    }
    const auto total = section_total(candidates);
    if (total && (!best || total->opening > best->opening)) best = total;
  }
  if (!best) return {};
  LoanProfile p;
  p.loan_id = "Gesamtbestand";
  p.lender = "Mehrere Darlehen";
  p.fiscal_year = fiscal_year;
  p.opening_balance = best->opening;
  // The accepted rows balance without additions, so zero is a finding here and not a gap.
  p.additions = 0.0;
  p.principal_repayment = best->principal;
  p.closing_balance = best->closing;
  p.basis = OVERVIEW_BASIS;
  p.evidence = best->line;
  return {std::move(p)};
}

// The figure stands left of its label, so the line is cut where the label starts and the last
// amount before it is taken: «1.200.000,00 1.250.000,00 10 = ordentliche Erträge» gives 1,250,000.
// Lines without a positive amount there are passed over.
FoundAmount operating_revenue(const CreditText& doc) {
  static const Regex label = ci(R"(\b10\s*=\s*ordentliche\s+Erträge\b)");
  for (std::size_t at = doc.next_matching_line(label, 0); at != NO_LINE; at = doc.next_matching_line(label, at + 1)) {
    const std::u32string_view line = doc.line(at);
    const auto hit = label.search(line);
    const auto values = amounts32(line.substr(0, hit->start()));
    if (!values.empty() && values.back() > 0) return FoundAmount{values.back(), compact32(line)};
  }
  return {};
}

}  // namespace detail

void apply_loan_schedule_metrics(CreditMetrics& metrics, CreditEvidenceMap& evidence,
                                 const std::vector<LoanProfile>& profiles) {
  if (profiles.empty()) return;
  std::vector<std::string> pieces;
  for (const LoanProfile& p : profiles) pieces.push_back(p.evidence);
  // All five figures share this passage; put_metric cuts it at 420 characters, so with many loans
  // the later rows drop out of it.
  const std::string passage = text::join(pieces, " | ");
  using Field = std::optional<double> (*)(const LoanProfile&);
  const std::pair<std::string_view, Field> pairs[] = {
      {"credit_stock_start", [](const LoanProfile& p) -> std::optional<double> { return p.opening_balance; }},
      {"new_borrowing", [](const LoanProfile& p) -> std::optional<double> { return p.additions; }},
      {"principal_repayment", [](const LoanProfile& p) -> std::optional<double> { return p.principal_repayment; }},
      {"credit_stock_end", [](const LoanProfile& p) -> std::optional<double> { return p.closing_balance; }},
      {"interest_expense", [](const LoanProfile& p) { return p.interest_expense; }},
  };
  for (const auto& [key, field] : pairs) {
    // The sum stays empty when no profile carries the field. An overview total has no interest, so
    // an interest figure found by the text rules remains.
    std::optional<double> sum;
    for (const LoanProfile& p : profiles) {
      if (const auto value = field(p)) sum = sum.value_or(0.0) + *value;
    }
    put_metric(metrics, evidence, key, sum, passage, "Hoch");
  }
}

// The string_view forms build their own CreditText per call; parse_credit_document shares one, so
// that its line caches serve several readers.
std::vector<LoanProfile> detailed_loan_schedule(std::string_view text, std::optional<int> fiscal_year) {
  return detail::detailed_loan_schedule(detail::CreditText(text), fiscal_year);
}

std::vector<LoanProfile> balanced_schedule_triples(std::string_view text, std::optional<int> fiscal_year) {
  return detail::balanced_schedule_triples(detail::CreditText(text), fiscal_year);
}

FoundAmount operating_revenue(std::string_view text) { return detail::operating_revenue(detail::CreditText(text)); }

}  // namespace quorvia::analysis::credit

namespace quorvia::analysis {

namespace {

// Returns a reference to one of its arguments, which must outlive the use. An unknown label has
// rank 0 and is picked over a known one; a tie gives `a`.
const std::string& lower_confidence(const std::string& a, const std::string& b) {
  return confidence_rank(b) < confidence_rank(a) ? b : a;
}

}  // namespace

CreditDocumentResult parse_credit_document(std::string_view title, std::string_view text, std::string_view subtype,
                                           std::string_view session_date) {
  using namespace credit;
  const detail::CreditText doc(text);
  CreditDocumentResult result;
  const FiscalYear year = detail::fiscal_year(title, doc, subtype, session_date);
  result.fiscal_year = year.year;
  result.year_confidence = year.confidence;
  const bool annual = subtype == "Jahresabschluss";
  result.data_kind = annual ? "Ist" : "Plan";
  CreditFigures figures = annual ? detail::parse_annual_account(doc) : detail::parse_business_plan(doc);
  CreditMetrics& metrics = figures.metrics;
  CreditEvidenceMap& evidence = figures.evidence;

  result.loan_profiles = detail::detailed_loan_schedule(doc, year.year);
  if (result.loan_profiles.empty()) result.loan_profiles = detail::balanced_schedule_triples(doc, year.year);
  // Has to come after the text rules, whose figures it replaces, and before the derived figures
  // below, which then rest on the sums of the schedule.
  apply_loan_schedule_metrics(metrics, evidence, result.loan_profiles);

  const FoundAmount revenue = detail::operating_revenue(doc);
  put_metric(metrics, evidence, "operating_revenue", revenue.value, revenue.passage, "Mittel");

  // Looked up after the last put_metric. Insertions into a std::map keep iterators valid, so both
  // stay usable while the derived figures are added.
  const auto principal = metrics.find("principal_repayment");
  const auto interest = metrics.find("interest_expense");
  if (principal != metrics.end() && interest != metrics.end()) {
    metrics["debt_service"] = ::quorvia::text::round_half_even(principal->second + interest->second, 2);
    evidence["debt_service"] = CreditEvidence{
        "Schuldendienst = Tilgung + Kreditzinsen.",
        lower_confidence(evidence["principal_repayment"].confidence, evidence["interest_expense"].confidence)};
  }
  const auto borrowing = metrics.find("new_borrowing");
  if (borrowing != metrics.end() && principal != metrics.end()) {
    // Written directly because put_metric would drop the sign: 20,000 borrowed and 50,000 repaid
    // gives -30,000.
    metrics["net_borrowing"] = ::quorvia::text::round_half_even(borrowing->second - principal->second, 2);
    evidence["net_borrowing"] = CreditEvidence{
        "Nettoneuverschuldung = Neuaufnahme - Tilgung.",
        lower_confidence(evidence["new_borrowing"].confidence, evidence["principal_repayment"].confidence)};
  }

  if (evidence.empty()) {
    result.quality = "Ohne Werte";
  } else {
    // Derived figures carry the lower confidence of their two sources. The revenue rule stores its
    // figure as «Mittel», so a document where it finds one cannot reach «Hoch».
    const bool all_high =
        std::all_of(evidence.begin(), evidence.end(), [](const auto& e) { return e.second.confidence == "Hoch"; });
    result.quality = all_high ? "Hoch" : "Mittel";
  }
  // Comes last to override the grade above; a document without figures keeps «Ohne Werte».
  if (result.year_confidence == "Niedrig" && !result.fiscal_year && !metrics.empty()) result.quality = "Ohne Jahr";

  result.unit_label = detail::unit_label(title, doc, subtype);
  result.metrics = std::move(metrics);
  result.evidence = std::move(evidence);
  return result;
}

}  // namespace quorvia::analysis
