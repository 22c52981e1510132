// The credit model behind the credit pages: a year-by-year repayment forecast from the
// credit figures and loan profiles that the credit analysis stored for one document, and
// one alternative scenario compared with it, plus the German number formats of those pages.
// Pure computation: no database, no clock, no files; the pages (credit_forecast_report.h)
// read the stored row and format what these records hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::pages {

// The forecast stops after this many years, repaid or not.
inline constexpr int MAX_FORECAST_YEARS = 100;

// One loan profile as the model reads it; every amount passed through `_number`.
struct CreditLoanProfile {
  std::string loan_id;
  std::string lender;
  std::optional<double> interest_rate;  // per cent
  std::optional<double> interest_expense;
  std::optional<double> opening_balance;
  std::optional<double> closing_balance;
  std::optional<double> original_amount;
  std::optional<double> principal_repayment;
  std::optional<double> next_principal;
  std::optional<int> maturity_year;
  std::optional<int> fiscal_year;
  std::string basis;
};

struct CreditLoanYearRow {
  int year = 0;
  std::string loan_id;  // the profile's, else "Gesamtbestand"
  std::string lender;
  double opening_balance = 0;
  double principal_repayment = 0;
  double closing_balance = 0;
  std::optional<double> interest_expense;  // missing without a known rate
  std::optional<double> debt_service;
  std::optional<double> interest_rate;  // effective rate in per cent, unrounded
  std::string basis;                    // the profile's, else "Fortschreibung"
};

struct CreditYearRow {
  int year = 0;
  double opening_balance = 0;
  double principal_repayment = 0;
  double closing_balance = 0;
  std::optional<double> interest_expense;
  std::optional<double> debt_service;
  std::optional<double> debt_service_ratio;
  std::string basis;  // "Darlehenstabelle" or "Fortschreibung"
};

struct CreditForecast {
  std::vector<CreditYearRow> rows;
  std::vector<CreditLoanYearRow> loan_rows;
  std::vector<CreditLoanProfile> profiles;
  std::vector<std::string> issues;
  std::vector<std::string> assumptions;
  std::optional<int> repaid_year;
  double total_principal = 0;
  std::optional<double> total_interest;
};

struct CreditScenarioRow {
  int year = 0;
  double opening_balance = 0;
  double new_borrowing = 0;
  double principal_repayment = 0;
  std::optional<double> interest_expense;
  std::optional<double> debt_service;
  double closing_balance = 0;
  std::optional<double> debt_service_ratio;
};

struct CreditComparisonRow {
  int year = 0;
  std::optional<double> baseline_principal;
  std::optional<double> scenario_principal;
  std::optional<double> baseline_interest;
  std::optional<double> scenario_interest;
  std::optional<double> baseline_debt_service;
  std::optional<double> scenario_debt_service;
  std::optional<double> baseline_closing;
  std::optional<double> scenario_closing;
  std::optional<double> closing_difference;
  std::optional<double> new_borrowing;
};

struct CreditScenario {
  std::vector<CreditYearRow> baseline_rows;
  std::vector<CreditScenarioRow> scenario_rows;
  std::vector<CreditComparisonRow> comparison_rows;
  std::optional<int> baseline_repaid_year;
  std::optional<int> scenario_repaid_year;
  std::optional<double> baseline_total_interest;
  std::optional<double> scenario_total_interest;
  std::optional<double> base_rate;      // per cent, six decimals
  std::optional<double> scenario_rate;  // per cent, six decimals
  std::vector<std::string> assumptions;
};

struct CreditLoanForecast {
  std::vector<CreditLoanYearRow> rows;
  std::vector<std::string> issues;
};

// --- the model ---

// `metrics` is the stored figures object (metric key -> amount), `loan_profiles` the stored
// list of profiles; anything else in their place counts as empty, items that are no
// records are skipped. Never fails: what cannot be computed is named in `issues`.
CreditForecast build_credit_forecast(const nlohmann::json& metrics, const nlohmann::json& loan_profiles,
                                     int fiscal_year);
// Throws UserError with the German reason for rejected input (negative amounts, a
// borrowing year not after the base year, nothing to compare, no stock, no repayment).
CreditScenario build_credit_scenario(const CreditForecast& forecast, const nlohmann::json& metrics, int fiscal_year,
                                     double interest_delta_points, double annual_special_repayment,
                                     double planned_new_borrowing, int new_borrowing_year);

// A stored profile read as the model sees it; nothing for an item that is no record.
std::optional<CreditLoanProfile> credit_loan_profile(const nlohmann::json& item);
CreditLoanForecast _forecast_one_loan(const CreditLoanProfile& profile, int fiscal_year,
                                      std::optional<double> fallback_interest);
// Yearly rate as a fraction, or nothing when no plausible rate is known.
std::optional<double> _effective_rate(const CreditLoanProfile& profile, std::optional<double> fallback_interest);

// --- number formats of the credit pages ---

// A JSON number, or a text reading as a decimal number; finite values only.
std::optional<double> _number(const nlohmann::json& value);
// "1.234.567,89 €"; "" for nothing.
std::string _money(std::optional<double> value);
// "12,3 %" (one decimal unless told); "" for nothing.
std::string _percent(std::optional<double> value, int digits = 1);
// Chart scale: "1,5 Mio. €", "250 Tsd. €", below a thousand as `_money`.
std::string _short_money(std::optional<double> value);

}  // namespace quorvia::pages
