// The credit forecast and scenario model and the number formats of the credit pages.
// Everything here is a pure function of the stored figures: amounts are rounded to cents
// half to even from the exact double, as the printed cents of the pages show them, so the
// sums of a year and its displayed parts agree. Reading the stored row and writing pages
// is left to credit_forecast_report.cpp.
#include "pages/credit_forecast.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "portal/common/errors.h"
#include "portal/common/text.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::json;

// Balances are kept in cents, so a remainder of one cent or less counts as repaid. The loan loop,
// the scenario loop and repaid_year_of share this limit, so the end of a series and its repaid
// year go together.
constexpr double REPAID_LIMIT = 0.01;

// Ties go to the even cent: 0.125 becomes 0.12 and 0.375 becomes 0.38.
double cents(double value) { return text::round_half_even(value, 2); }

// Rounded fixed-point text of a finite value; a result that reads as zero loses its sign.
std::string fixed(double value, int digits) {
  std::string out = fmt::format("{:.{}f}", value, digits);
  // After the minus, nothing but zeros and the point may follow for the sign to go: -0.004 with
  // two digits prints as "-0.00" and becomes "0.00", while "-0.01" keeps its sign.
  if (!out.empty() && out[0] == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
  return out;
}

// Expects bare digits without a sign or decimals. A separator goes in wherever the digits still to
// come are a multiple of three: in "1234567" that is before the 2 (six left) and before the 5
// (three left), giving 1.234.567.
std::string group_digits(std::string_view digits, char separator) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// A missing key and a value that _number cannot use look the same to the caller: both are none.
std::optional<double> field(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? std::nullopt : _number(*it);
}

std::optional<int> whole_field(const Json& record, const char* key) {
  auto value = field(record, key);
  // The range check comes before the cast because converting a double that does not fit into int
  // is undefined behaviour. Within the range the fraction is cut off, so 2031.9 becomes 2031.
  if (!value || *value < -1e9 || *value > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(*value));
}

// Loan ids may be stored as numbers, so an integer 17 reads as "17". Null, booleans, arrays and
// objects give the same empty text as a missing key, which later selects the default label.
std::string text_field(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  if (it->is_number_float()) return text::python_float(it->get<double>());
  return {};
}

// The two tests treat a missing value as false. nonzero also puts a stored 0 on a level with a
// missing figure, which is how the callers move on to their substitute figure.
bool positive(const std::optional<double>& value) { return value && *value > 0; }
bool nonzero(const std::optional<double>& value) { return value && *value != 0; }

std::optional<double> figure(const Json& metrics, const char* key) {
  return metrics.is_object() ? field(metrics, key) : std::nullopt;
}

// Debt service as a percentage of revenue: 50,000 on 2,000,000 gives 2.5. Missing, zero or
// negative revenue gives none, which also rules out a division by zero.
std::optional<double> ratio(const std::optional<double>& debt_service, const std::optional<double>& revenue) {
  if (!debt_service || !positive(revenue)) return std::nullopt;
  return cents(*debt_service * 100.0 / *revenue);
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// A series that stops at the year limit with debt left has no repaid year; otherwise its last row
// is the year of repayment.
std::optional<int> repaid_year_of(int last_year, double last_closing, bool has_rows) {
  if (has_rows && last_closing <= REPAID_LIMIT) return last_year;
  return std::nullopt;
}

}  // namespace

// --- number formats ---

std::optional<double> _number(const Json& value) {
  // JSON booleans and null are neither number nor string here, so they stay none instead of
  // counting as 1 or 0.
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  else if (value.is_string()) number = text::parse_double(value.get<std::string>());
  // Not-a-number and infinities would run through every sum and comparison unnoticed.
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::string _money(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {};
  std::string digits = fixed(*value, 2);
  // The sign comes off before grouping, because group_digits would count it as a digit and turn
  // "-123" into "-.123". Example: -1234567.891 is printed as "-1234567.89", grouped as "1.234.567"
  // and put together as "-1.234.567,89 €".
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  const std::size_t point = digits.find('.');
  return (negative ? "-" : "") + group_digits(std::string_view(digits).substr(0, point), '.') + "," +
         digits.substr(point + 1) + " €";
}

std::string _percent(std::optional<double> value, int digits) {
  if (!value || !std::isfinite(*value)) return {};
  // A negative digit count is raised to 0, since a format precision must not be negative.
  return text::replace_all(fixed(*value, std::max(0, digits)), ".", ",") + " %";
}

std::string _short_money(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {};
  // The step is chosen by magnitude, so negative amounts shorten like positive ones: 2,340,000
  // reads "2,3 Mio. €", 45,600 reads "46 Tsd. €", and 999 goes to _money as "999,00 €".
  const double size = std::fabs(*value);
  if (size >= 1000000.0) return text::replace_all(fixed(*value / 1000000.0, 1), ".", ",") + " Mio. €";
  if (size >= 1000.0) return fixed(*value / 1000.0, 0) + " Tsd. €";
  return _money(value);
}

// --- one loan ---

std::optional<CreditLoanProfile> credit_loan_profile(const Json& item) {
  // An object without a single usable figure still becomes a profile. It then yields an issue in
  // _forecast_one_loan instead of vanishing, and it keeps build_credit_forecast from falling back
  // to the document totals.
  if (!item.is_object()) return std::nullopt;
  CreditLoanProfile profile;
  profile.loan_id = text_field(item, "loan_id");
  profile.lender = text_field(item, "lender");
  profile.interest_rate = field(item, "interest_rate");
  profile.interest_expense = field(item, "interest_expense");
  profile.opening_balance = field(item, "opening_balance");
  profile.closing_balance = field(item, "closing_balance");
  profile.original_amount = field(item, "original_amount");
  profile.principal_repayment = field(item, "principal_repayment");
  profile.next_principal = field(item, "next_principal");
  profile.maturity_year = whole_field(item, "maturity_year");
  profile.fiscal_year = whole_field(item, "fiscal_year");
  profile.basis = text_field(item, "basis");
  return profile;
}

std::optional<double> _effective_rate(const CreditLoanProfile& profile, std::optional<double> fallback_interest) {
  // The stored rate is in percent and the result is a fraction: 3.5 becomes 0.035. A rate outside
  // 0 to 20 is passed over, and the rate is derived from interest and balance instead.
  if (profile.interest_rate && *profile.interest_rate >= 0 && *profile.interest_rate <= 20)
    return *profile.interest_rate / 100.0;
  // The loan's own interest comes first, even when it is 0; the share of the document's interest
  // is used when the loan has none.
  const std::optional<double> interest = profile.interest_expense ? profile.interest_expense : fallback_interest;
  double sum = 0;
  int count = 0;
  // The base is the average of the positive balances, or the one that exists. With 100,000 at the
  // start, 90,000 at the end and 1,900 interest, the base is 95,000 and the rate 0.02.
  for (const auto& balance : {profile.opening_balance, profile.closing_balance}) {
    if (positive(balance)) {
      sum += *balance;
      ++count;
    }
  }
  const double base = count ? sum / count : 0.0;
  if (!interest || base <= 0) return std::nullopt;
  const double rate = *interest / base;
  // A derived rate must pass the same 0 to 20 percent bounds as a stored one. Without a rate the
  // loan is still forecast, but with constant principal and no interest.
  if (rate < 0 || rate > 0.2) return std::nullopt;
  return rate;
}

CreditLoanForecast _forecast_one_loan(const CreditLoanProfile& profile, int fiscal_year,
                                      std::optional<double> fallback_interest) {
  CreditLoanForecast out;
  std::optional<double> start = profile.closing_balance;
  if (!positive(start) && nonzero(profile.original_amount)) start = profile.original_amount;
  // Returning without rows keeps this loan out of the yearly sums; the issue is what remains of
  // it, and the caller puts the loan's label in front.
  if (!positive(start)) {
    out.issues.emplace_back("Kein positiver Restbestand als Ausgangspunkt erkannt.");
    return out;
  }
  // The principal announced for the next year is preferred over the one already paid; a 0 there
  // counts as not given.
  const std::optional<double> principal_base =
      nonzero(profile.next_principal) ? profile.next_principal : profile.principal_repayment;
  if (!positive(principal_base)) {
    out.issues.emplace_back("Keine belastbare Tilgung erkannt; ein Tilgungsende kann nicht berechnet werden.");
    return out;
  }
  const std::optional<double> rate = _effective_rate(profile, fallback_interest);

  // The payment the document shows (principal plus interest) is kept year by year, so the
  // principal share grows as the interest falls.
  std::optional<double> payment;
  if (rate) {
    const double current_principal =
        nonzero(profile.principal_repayment) ? *profile.principal_repayment : *principal_base;
    // Example for the first branch: next principal 5,000, balance 100,000 and rate 0.02 give a
    // payment of 7,000. Year one then pays 2,000 interest and 5,000 principal; year two pays 1,900
    // on 95,000 and 5,100 principal. The second branch adds the documented interest instead of
    // calculating it.
    if (profile.next_principal) payment = *principal_base + *start * *rate;
    else if (profile.interest_expense && current_principal > 0) payment = current_principal + *profile.interest_expense;
    else payment = *principal_base + *start * *rate;
  }
  // 0 stands for "no maturity known", as in the stored profiles.
  const int maturity = profile.maturity_year.value_or(0);

  const std::string loan_id = profile.loan_id.empty() ? "Gesamtbestand" : profile.loan_id;
  const std::string basis = profile.basis.empty() ? "Fortschreibung" : profile.basis;
  double balance = *start;
  for (int offset = 1; offset <= MAX_FORECAST_YEARS; ++offset) {
    const int year = fiscal_year + offset;
    const double opening = balance;
    std::optional<double> interest;
    if (rate) interest = cents(opening * *rate);
    double principal;
    // From the maturity year on, the whole remaining balance falls due. The comparison is "at or
    // after", so a maturity that already lies in the past clears the loan in the first forecast
    // year.
    if (maturity != 0 && year >= maturity) principal = opening;
    else if (payment && interest) principal = std::max(*payment - *interest, 0.0);
    else principal = *principal_base;
    // The cap at the opening balance makes the last instalment just what is left, so the closing
    // balance cannot fall below zero.
    principal = cents(std::min(opening, principal));
    // When the payment does not exceed the interest, the balance would stand still until the year
    // limit, so the series ends here with an issue.
    if (principal <= 0) {
      out.issues.emplace_back("Die erkannte Rate reicht nicht für eine fortschreitende Tilgung aus.");
      break;
    }
    const double closing = cents(std::max(opening - principal, 0.0));
    CreditLoanYearRow row;
    row.year = year;
    row.loan_id = loan_id;
    row.lender = profile.lender;
    row.opening_balance = cents(opening);
    row.principal_repayment = principal;
    row.closing_balance = closing;
    row.interest_expense = interest;
    if (interest) row.debt_service = cents(principal + *interest);
    if (rate) row.interest_rate = *rate * 100.0;
    row.basis = basis;
    out.rows.push_back(std::move(row));
    balance = closing;
    if (closing <= REPAID_LIMIT) break;
  }
  // A loan that failed in its first year has no rows and already carries its own issue, hence the
  // check for empty before back().
  if (!out.rows.empty() && out.rows.back().closing_balance > REPAID_LIMIT)
    out.issues.push_back(fmt::format(
        "Nach {} Jahren verbleibt rechnerisch eine Restschuld; die Vorschau wurde begrenzt.", MAX_FORECAST_YEARS));
  return out;
}

// --- the document's forecast ---

CreditForecast build_credit_forecast(const Json& metrics, const Json& loan_profiles, int fiscal_year) {
  CreditForecast forecast;
  if (loan_profiles.is_array()) {
    for (const auto& item : loan_profiles)
      if (auto profile = credit_loan_profile(item)) forecast.profiles.push_back(std::move(*profile));
  }
  // Without any loan profile, the document totals stand in as one single loan, so the rest of the
  // function needs no second path. If no positive stock is known either, there are no profiles and
  // the forecast stays without rows.
  if (forecast.profiles.empty()) {
    std::optional<double> closing = figure(metrics, "credit_stock_end");
    const auto new_borrowing = figure(metrics, "new_borrowing");
    if (!positive(closing) && nonzero(new_borrowing)) closing = new_borrowing;
    if (positive(closing)) {
      CreditLoanProfile total;
      total.loan_id = "Gesamtbestand";
      total.lender = "Im Dokument nicht getrennt";
      total.fiscal_year = fiscal_year;
      total.opening_balance = figure(metrics, "credit_stock_start");
      total.closing_balance = closing;
      total.principal_repayment = figure(metrics, "principal_repayment");
      total.interest_expense = figure(metrics, "interest_expense");
      total.basis = "Fortschreibung der Dokumentwerte";
      forecast.profiles.push_back(std::move(total));
    }
  }

  std::optional<double> fallback_interest = figure(metrics, "interest_expense");
  // The document states one interest sum for all loans, so each gets an equal share: 9,000 over
  // three loans is 3,000 each. Passing the full sum to each would count it several times.
  if (fallback_interest && forecast.profiles.size() > 1)
    *fallback_interest /= static_cast<double>(forecast.profiles.size());

  for (const auto& profile : forecast.profiles) {
    auto loan = _forecast_one_loan(profile, fiscal_year, fallback_interest);
    const std::string label = profile.loan_id.empty() ? "Darlehen" : profile.loan_id;
    for (auto& issue : loan.issues) add_unique(forecast.issues, label + ": " + issue);
    for (auto& row : loan.rows) forecast.loan_rows.push_back(std::move(row));
  }

  const auto revenue = figure(metrics, "operating_revenue");
  // The map holds pointers into loan_rows, so that vector must be complete before this point and
  // must not grow while they are in use. The map's order also makes the yearly rows ascend, which
  // the later use of back() as the last year relies on.
  std::map<int, std::vector<const CreditLoanYearRow*>> by_year;
  for (const auto& row : forecast.loan_rows) by_year[row.year].push_back(&row);
  for (const auto& [year, loans] : by_year) {
    CreditYearRow row;
    row.year = year;
    double opening = 0, principal = 0, closing = 0, interest = 0;
    // One loan without known interest leaves the year's interest, debt service and ratio empty,
    // because a partial sum would look like a complete but lower figure.
    bool interest_known = true;
    bool from_table = true;
    for (const auto* loan : loans) {
      opening += loan->opening_balance;
      principal += loan->principal_repayment;
      closing += loan->closing_balance;
      if (loan->interest_expense) interest += *loan->interest_expense;
      else interest_known = false;
      if (loan->basis != "Darlehenstabelle") from_table = false;
    }
    row.opening_balance = cents(opening);
    row.principal_repayment = cents(principal);
    row.closing_balance = cents(closing);
    if (interest_known) {
      row.interest_expense = cents(interest);
      row.debt_service = cents(row.principal_repayment + *row.interest_expense);
    }
    row.debt_service_ratio = ratio(row.debt_service, revenue);
    row.basis = from_table ? "Darlehenstabelle" : "Fortschreibung";
    forecast.rows.push_back(std::move(row));
  }

  forecast.assumptions.emplace_back("Nach dem ausgewerteten Dokument werden keine weiteren Kredite aufgenommen.");
  forecast.assumptions.emplace_back(
      "Bei erkanntem Zinssatz wird die aus Tilgung und Zins abgeleitete Jahresrate fortgeschrieben; andernfalls "
      "bleibt der zuletzt belegte Tilgungsbetrag konstant.");
  if (revenue)
    forecast.assumptions.emplace_back(
        "Für die Schuldendienstquote bleiben die erkannten ordentlichen Erträge nominal unverändert.");
  if (std::any_of(forecast.profiles.begin(), forecast.profiles.end(),
                  [](const CreditLoanProfile& p) { return p.maturity_year && *p.maturity_year != 0; }))
    forecast.assumptions.emplace_back("Erkannte Endjahre der Darlehen begrenzen die jeweilige Resttilgung.");

  if (!forecast.rows.empty()) {
    forecast.repaid_year = repaid_year_of(forecast.rows.back().year, forecast.rows.back().closing_balance, true);
    // The totals add up the rounded yearly rows, so they match the printed figures. As within a
    // year, one year without interest leaves the total interest empty.
    double principal = 0, interest = 0;
    bool interest_known = true;
    for (const auto& row : forecast.rows) {
      principal += row.principal_repayment;
      if (row.interest_expense) interest += *row.interest_expense;
      else interest_known = false;
    }
    forecast.total_principal = cents(principal);
    if (interest_known) forecast.total_interest = cents(interest);
  }
  return forecast;
}

// --- the scenario ---

CreditScenario build_credit_scenario(const CreditForecast& forecast, const Json& metrics, int fiscal_year,
                                     double interest_delta_points, double annual_special_repayment,
                                     double planned_new_borrowing, int new_borrowing_year) {
  const double delta = interest_delta_points;
  const double special = annual_special_repayment;
  const double borrowing = planned_new_borrowing;
  // This check has to come first: comparisons with not-a-number are false, so such a value would
  // slip through the limits below.
  if (!std::isfinite(delta) || !std::isfinite(special) || !std::isfinite(borrowing))
    throw UserError("Zinsänderung, Sondertilgung und Neuaufnahme müssen als endliche Zahlen angegeben werden.");
  if (special < 0 || borrowing < 0) throw UserError("Sondertilgung und Neuaufnahme dürfen nicht negativ sein.");
  // The loop below starts in the year after fiscal_year, so a borrowing dated earlier would never
  // be met. Without a borrowing the year is ignored.
  if (borrowing != 0 && new_borrowing_year <= fiscal_year)
    throw UserError("Das Jahr der Neuaufnahme muss nach dem Ausgangsjahr liegen.");
  const auto& baseline = forecast.rows;
  if (baseline.empty() && borrowing <= 0)
    throw UserError("Ohne belastbare Ausgangsvorschau kann kein Vergleich berechnet werden.");

  // The stock stated in the document takes precedence over the forecast's first opening balance,
  // and a negative stock counts as 0.
  std::optional<double> stock = figure(metrics, "credit_stock_end");
  if (!stock && !baseline.empty()) stock = baseline.front().opening_balance;
  const double opening_stock = std::max(stock.value_or(0.0), 0.0);

  std::optional<double> principal_figure;
  if (!baseline.empty() && baseline.front().principal_repayment != 0)
    principal_figure = baseline.front().principal_repayment;
  else principal_figure = figure(metrics, "principal_repayment");
  const double base_principal = std::max(principal_figure.value_or(0.0), 0.0);

  std::optional<double> base_rate;
  const auto interest_figure = figure(metrics, "interest_expense");
  // The first forecast year gives an average rate across the loans: 2,000 interest on 100,000 is
  // 0.02. The document's interest over the stock is the substitute.
  if (!baseline.empty() && baseline.front().interest_expense && baseline.front().opening_balance != 0)
    base_rate = *baseline.front().interest_expense / baseline.front().opening_balance;
  else if (interest_figure && opening_stock > 0) base_rate = *interest_figure / opening_stock;
  std::optional<double> scenario_rate;
  // The change is in percentage points: 0.02 with +0.5 becomes 0.025, while -3 stops at 0 instead
  // of going negative. Without a base rate the change has no effect and the scenario shows no
  // interest.
  if (base_rate) scenario_rate = std::max(*base_rate + delta / 100.0, 0.0);

  if (opening_stock <= 0 && borrowing <= 0) throw UserError("Kein positiver Kreditbestand als Ausgangspunkt erkannt.");
  // With neither kind of repayment the balance would stay the same through every year of the loop.
  if (base_principal + special <= 0)
    throw UserError("Ohne Tilgung oder Sondertilgung kann kein Tilgungsende berechnet werden.");

  std::map<int, const CreditYearRow*> baseline_by_year;
  for (const auto& row : baseline) baseline_by_year[row.year] = &row;
  const int last_baseline_year = baseline.empty() ? fiscal_year : baseline.back().year;
  // Up to the last baseline year the repayment follows the baseline's own amounts, with 0 for a
  // year it lacks; later years use base_principal. With an empty baseline the last year is
  // fiscal_year, so base_principal applies from the first scenario year.
  auto regular_principal = [&](int year) {
    if (year > last_baseline_year) return base_principal;
    auto it = baseline_by_year.find(year);
    return it == baseline_by_year.end() ? 0.0 : it->second->principal_repayment;
  };

  CreditScenario scenario;
  scenario.baseline_rows = baseline;
  const auto revenue = figure(metrics, "operating_revenue");
  const bool planned = borrowing != 0;
  bool applied = false;
  double balance = opening_stock;
  for (int offset = 1; offset <= MAX_FORECAST_YEARS; ++offset) {
    const int year = fiscal_year + offset;
    CreditScenarioRow row;
    row.year = year;
    // The borrowing joins the balance before the opening figure is taken, so it bears interest for
    // the full year and can be repaid from that year on.
    if (planned && year == new_borrowing_year) {
      balance += borrowing;
      applied = true;
      row.new_borrowing = cents(borrowing);
    }
    row.opening_balance = cents(balance);
    if (scenario_rate) row.interest_expense = cents(row.opening_balance * *scenario_rate);
    // Example: opening 100,000, regular 5,000 and special 2,000 repay 7,000 and leave 93,000. With
    // 3,000 left, the cap repays those 3,000 and no more.
    row.principal_repayment =
        cents(std::min(row.opening_balance, std::max(regular_principal(year), 0.0) + special));
    row.closing_balance = cents(std::max(row.opening_balance - row.principal_repayment, 0.0));
    if (row.interest_expense) row.debt_service = cents(row.principal_repayment + *row.interest_expense);
    row.debt_service_ratio = ratio(row.debt_service, revenue);
    balance = row.closing_balance;
    scenario.scenario_rows.push_back(row);
    // A debt repaid before the planned borrowing runs on at zero until the borrowing arrives.
    if (balance <= REPAID_LIMIT && (applied || !planned || year >= new_borrowing_year)) break;
  }

  // Both series are merged by year, and the map creates a row at the first mention of a year.
  // Where one series is already over, its fields stay empty rather than 0.
  std::map<int, CreditComparisonRow> comparison;
  for (const auto& row : baseline) {
    auto& out = comparison[row.year];
    out.year = row.year;
    out.baseline_principal = row.principal_repayment;
    out.baseline_interest = row.interest_expense;
    out.baseline_debt_service = row.debt_service;
    out.baseline_closing = row.closing_balance;
  }
  for (const auto& row : scenario.scenario_rows) {
    auto& out = comparison[row.year];
    out.year = row.year;
    out.scenario_principal = row.principal_repayment;
    out.scenario_interest = row.interest_expense;
    out.scenario_debt_service = row.debt_service;
    out.scenario_closing = row.closing_balance;
    out.new_borrowing = row.new_borrowing;
  }
  for (auto& [year, row] : comparison) {
    // A difference needs both closing balances. It is scenario minus baseline, so 93,000 against
    // 95,000 gives -2,000: less debt than in the baseline.
    if (row.baseline_closing && row.scenario_closing)
      row.closing_difference = cents(*row.scenario_closing - *row.baseline_closing);
    scenario.comparison_rows.push_back(row);
  }

  scenario.baseline_repaid_year = forecast.repaid_year;
  scenario.baseline_total_interest = forecast.total_interest;
  if (!scenario.scenario_rows.empty()) {
    const auto& last = scenario.scenario_rows.back();
    scenario.scenario_repaid_year = repaid_year_of(last.year, last.closing_balance, true);
    double interest = 0;
    bool known = true;
    for (const auto& row : scenario.scenario_rows) {
      if (row.interest_expense) interest += *row.interest_expense;
      else known = false;
    }
    if (known) scenario.scenario_total_interest = cents(interest);
  }
  // The rates leave as percentages, unlike the fractions used above: 0.025 becomes 2.5. Six
  // decimals drop the noise of the binary division.
  if (base_rate) scenario.base_rate = text::round_half_even(*base_rate * 100.0, 6);
  if (scenario_rate) scenario.scenario_rate = text::round_half_even(*scenario_rate * 100.0, 6);

  std::string signed_delta = fixed(delta, 2);
  // fixed has already removed the sign of a rounded zero, so a change of 0 or -0.004 reads
  // "+0.00", and 0.5 reads "+0.50".
  if (signed_delta[0] != '-') signed_delta.insert(0, "+");
  scenario.assumptions.push_back("Zinsänderung gegenüber der erkannten Ausgangslage: " + signed_delta +
                                 " Prozentpunkte.");
  scenario.assumptions.push_back("Zusätzliche jährliche Sondertilgung: " + _money(special) + ".");
  if (planned)
    scenario.assumptions.push_back("Geplante Neuaufnahme " + _money(borrowing) + " im Jahr " +
                                   std::to_string(new_borrowing_year) + ".");
  else scenario.assumptions.emplace_back("Keine zusätzliche Kreditaufnahme im Vergleichsszenario.");
  scenario.assumptions.emplace_back(
      "Die reguläre Tilgung folgt soweit vorhanden der Grundvorschau; danach wird der erste belastbare "
      "Tilgungsbetrag fortgeschrieben.");
  return scenario;
}

}  // namespace quorvia::pages
