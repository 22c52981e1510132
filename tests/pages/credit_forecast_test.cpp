/*
 * Checks the calculation behind the credit pages: yearly forecasts from loan profiles, scenarios
 * built on top of a forecast, and the number formats. Most expectations derive from one example
 * loan with a base year of 2024, which the helpers build and single tests vary.
 * build_credit_forecast turns figures and profiles into year rows, and its result is then handed
 * to build_credit_scenario together with the same figures. Inputs that cannot be calculated are
 * reported as issues by the forecast but raise UserError in the scenario.
 */
#include "pages/credit_forecast.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "portal/common/errors.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::json;

// The example loan: 100,000 € at 2 %, 10,000 € principal and 2,100 € interest in the base year.
Json example_loan(Json extra = Json::object()) {
  // The keys in extra are merged over these defaults: an existing key is replaced and a new one,
  // such as maturity_year, is added.
  Json loan = {{"loan_id", "D-1"},
               {"lender", "Sparkasse"},
               {"closing_balance", 100000.0},
               {"interest_rate", 2.0},
               {"principal_repayment", 10000.0},
               {"interest_expense", 2100.0},
               {"basis", "Darlehenstabelle"}};
  loan.update(extra);
  return loan;
}

// The same amounts as in the example loan, so the figures and the loan table agree.
Json example_metrics() {
  return {{"credit_stock_end", 100000.0}, {"principal_repayment", 10000.0}, {"interest_expense", 2100.0}};
}

constexpr int BASE = 2024;

CreditForecast example_forecast(Json extra = Json::object()) {
  return build_credit_forecast(example_metrics(), Json::array({example_loan(std::move(extra))}), BASE);
}

// Returns a reference into the forecast's rows, so the forecast must be a named object that
// outlives it. A missing year throws, which ends the test as failed instead of reading a wrong
// row.
const CreditYearRow& year_row(const CreditForecast& forecast, int year) {
  for (const auto& row : forecast.rows)
    if (row.year == year) return row;
  throw std::runtime_error("kein Jahr " + std::to_string(year));
}

// The yearly payment stays at 10,000 + 2,100 = 12,100. In the second year 2 % of 89,900 is 1,798
// interest, so principal rises to 10,302 and 79,598 remains.
TEST(CreditForecastModel, ExampleLoanPaysItsYearlyRate) {
  const auto forecast = example_forecast();
  ASSERT_EQ(forecast.rows.size(), 10u);
  struct Expected {
    int year;
    const char* interest;
    const char* principal;
    const char* closing;
  };
  for (const auto& e : {Expected{BASE + 1, "2.000,00 €", "10.100,00 €", "89.900,00 €"},
                        Expected{BASE + 2, "1.798,00 €", "10.302,00 €", "79.598,00 €"}}) {
    SCOPED_TRACE(e.year);
    const auto& row = year_row(forecast, e.year);
    EXPECT_EQ(_money(row.interest_expense), e.interest);
    EXPECT_EQ(_money(row.principal_repayment), e.principal);
    EXPECT_EQ(_money(row.closing_balance), e.closing);
    EXPECT_EQ(_money(row.debt_service), "12.100,00 €");
    EXPECT_EQ(row.basis, "Darlehenstabelle");
  }
  EXPECT_EQ(forecast.repaid_year, BASE + 10);
  // The last year pays just what is left: nine years of growing principal add up to 98,521.75, and
  // 1,478.25 completes the 100,000.
  EXPECT_EQ(_money(forecast.rows.back().principal_repayment), "1.478,25 €");
  // Compared exactly, because the final row has to end at zero and not at a rounding remainder.
  EXPECT_EQ(forecast.rows.back().closing_balance, 0.0);
  EXPECT_EQ(_money(forecast.total_principal), "100.000,00 €");
  EXPECT_TRUE(forecast.total_interest.has_value());
  EXPECT_TRUE(forecast.issues.empty());
  ASSERT_EQ(forecast.loan_rows.size(), 10u);
  EXPECT_EQ(forecast.loan_rows[0].loan_id, "D-1");
  EXPECT_EQ(forecast.loan_rows[0].lender, "Sparkasse");
  EXPECT_DOUBLE_EQ(*forecast.loan_rows[0].interest_rate, 2.0);
  // Two assumptions are stated in the plain case; a recognised end year or known revenue adds a
  // further one, as tests below show.
  EXPECT_EQ(forecast.assumptions.size(), 2u);
}

// Runs differing loan profiles through the forecast and compares the year of repayment, the number
// of rows and the exact issue texts.
TEST(CreditForecastModel, LoanVariantsAndTheirIssues) {
  struct Case {
    const char* name;
    Json metrics;
    Json profiles;
    std::optional<int> repaid_year;
    std::size_t rows;
    std::vector<std::string> issues;
  };
  // Empty figures, so a case depends on its loan profiles alone.
  const Json no_interest = Json::object();
  // Some results by hand: 100,000 at 5 % costs 5,000 a year, more than the payment of 1,000 +
  // 2,000, so no row is produced. A debt of 1e9 repaid at 1,000 a year stops at the limit of 100
  // rows. The texts "1000.50" and "250" need a fifth year for the last 0.50. Without profiles, a
  // stock of 100,000 or a new borrowing of 3,000 serves as a single loan. Two loans with the same
  // id and the same problem give one issue.
  const std::vector<Case> cases = {
      {"next principal sets the payment", example_metrics(), Json::array({example_loan({{"next_principal", 9000.0}})}),
       BASE + 11, 11, {}},
      {"maturity pays the rest", example_metrics(), Json::array({example_loan({{"maturity_year", BASE + 3}})}),
       BASE + 3, 3, {}},
      {"rate 25 ignored, inferred from interest", no_interest,
       Json::array({example_loan({{"interest_rate", 25.0}, {"interest_expense", 2000.0}})}), BASE + 10, 10, {}},
      {"payment below the first interest", no_interest,
       Json::array({{{"loan_id", "K"}, {"closing_balance", 100000.0}, {"interest_rate", 5.0},
                     {"principal_repayment", 1000.0}, {"interest_expense", 2000.0}}}),
       std::nullopt, 0, {"K: Die erkannte Rate reicht nicht für eine fortschreitende Tilgung aus."}},
      {"still in debt after 100 years", no_interest,
       Json::array({{{"loan_id", "L"}, {"closing_balance", 1e9}, {"principal_repayment", 1000.0}}}), std::nullopt, 100,
       {"L: Nach 100 Jahren verbleibt rechnerisch eine Restschuld; die Vorschau wurde begrenzt."}},
      {"no starting balance", no_interest,
       Json::array({{{"closing_balance", -5.0}, {"principal_repayment", 10.0}}, example_loan()}), BASE + 10, 10,
       {"Darlehen: Kein positiver Restbestand als Ausgangspunkt erkannt."}},
      {"original amount as start", no_interest,
       Json::array({{{"loan_id", "O"}, {"original_amount", 500.0}, {"principal_repayment", 100.0}}}), BASE + 5, 5, {}},
      {"no principal, issue once", no_interest,
       Json::array({{{"loan_id", "P"}, {"closing_balance", 500.0}, {"principal_repayment", "viel"}},
                    {{"loan_id", "P"}, {"closing_balance", 800.0}}}),
       std::nullopt, 0, {"P: Keine belastbare Tilgung erkannt; ein Tilgungsende kann nicht berechnet werden."}},
      {"texts read as numbers, non-records skipped", no_interest,
       Json::array({"Darlehen", 7, nullptr,
                    {{"closing_balance", "1000.50"}, {"principal_repayment", "250"}, {"interest_rate", "nan"}}}),
       BASE + 5, 5, {}},
      {"no profiles: synthesised from the stock", example_metrics(), Json::array(), BASE + 10, 10, {}},
      {"no profiles: new borrowing as start", {{"new_borrowing", 3000.0}, {"principal_repayment", 1000.0}},
       Json::array(), BASE + 3, 3, {}},
      {"huge amounts stay finite", no_interest,
       Json::array({{{"loan_id", "H"}, {"closing_balance", 1e300}, {"principal_repayment", 1e290},
                     {"interest_rate", 20.0}}}),
       std::nullopt, 100, {"H: Nach 100 Jahren verbleibt rechnerisch eine Restschuld; die Vorschau wurde begrenzt."}},
      {"nothing to forecast", {{"credit_stock_end", 0.0}}, Json::array(), std::nullopt, 0, {}},
      {"profiles not a list, figures not an object", Json("kaputt"), Json::object(), std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto forecast = build_credit_forecast(c.metrics, c.profiles, BASE);
    EXPECT_EQ(forecast.repaid_year, c.repaid_year);
    EXPECT_EQ(forecast.rows.size(), c.rows);
    EXPECT_EQ(forecast.issues, c.issues);
    if (c.rows == 0) {
      EXPECT_EQ(forecast.total_principal, 0.0);
      // Without rows the interest total is unknown, not zero, while the principal total is a plain
      // 0.
      EXPECT_FALSE(forecast.total_interest);
    }
  }
}

// The end year forces the rest into the last payment: 5,000, 5,000 and then 20,000. With neither a
// rate nor an interest amount, interest stays empty, and so does the debt service, since a sum
// with an unknown part would look too low.
TEST(CreditForecastModel, MaturityWithoutRateLeavesInterestOpen) {
  const Json loan = {{"closing_balance", 30000.0}, {"principal_repayment", 5000.0}, {"maturity_year", BASE + 3}};
  const auto forecast = build_credit_forecast(Json::object(), Json::array({loan}), BASE);
  ASSERT_EQ(forecast.rows.size(), 3u);
  EXPECT_EQ(forecast.rows[0].principal_repayment, 5000.0);
  EXPECT_EQ(forecast.rows[2].principal_repayment, 20000.0);
  EXPECT_FALSE(forecast.rows[0].interest_expense);
  EXPECT_FALSE(forecast.rows[0].debt_service);
  EXPECT_FALSE(forecast.total_interest);
  EXPECT_EQ(forecast.rows[0].basis, "Fortschreibung");
  // A loan without an id is listed under this name in the loan rows.
  EXPECT_EQ(forecast.loan_rows[0].loan_id, "Gesamtbestand");
  EXPECT_EQ(forecast.assumptions.back(), "Erkannte Endjahre der Darlehen begrenzen die jeweilige Resttilgung.");
}

// Shows the order in which a rate is found: the stated rate if it is usable, then the loan's own
// interest, then the fallback interest passed in. The result is a fraction, whereas interest_rate
// is in percent.
TEST(CreditForecastModel, EffectiveRateAndFallbackInterest) {
  CreditLoanProfile profile;
  profile.opening_balance = 110000;
  profile.closing_balance = 90000;
  profile.interest_rate = 25;
  EXPECT_FALSE(_effective_rate(profile, std::nullopt));
  // The rate of 25 is rejected, so 3,000 is divided by the average of 110,000 and 90,000, giving
  // 0.03.
  EXPECT_DOUBLE_EQ(*_effective_rate(profile, 3000.0), 0.03);
  profile.interest_expense = 2000;
  // The loan's own 2,000 takes precedence over the fallback of 3,000.
  EXPECT_DOUBLE_EQ(*_effective_rate(profile, 3000.0), 0.02);
  profile.interest_expense = 20001;  // above 20 % of the average balance
  EXPECT_FALSE(_effective_rate(profile, std::nullopt));
  profile.interest_rate = 0;
  // A stated rate of 0 is a real rate and must not be treated as missing.
  EXPECT_EQ(_effective_rate(profile, std::nullopt), 0.0);

  // Two loans share the figures' interest: 1,500 € each against 50,000 € gives 3 %.
  const Json loan = {{"closing_balance", 50000.0}, {"principal_repayment", 5000.0}};
  const auto forecast = build_credit_forecast({{"interest_expense", 3000.0}}, Json::array({loan, loan}), BASE);
  ASSERT_FALSE(forecast.loan_rows.empty());
  EXPECT_DOUBLE_EQ(*forecast.loan_rows.front().interest_rate, 3.0);
  // 3 % of 50,000 is 1,500 for one loan, and the year row adds up both.
  EXPECT_EQ(_money(forecast.rows.front().interest_expense), "3.000,00 €");
}

// The first year adds 2,000 and 200 interest, and payments of 12,100 and 10,200. The debt service
// of 22,300 against revenue of 1,000,000 gives a ratio of 2.23, in percent. The figures' interest
// of 0 has no effect, as both loans state a rate.
TEST(CreditForecastModel, YearRowsSumLoansAndRatio) {
  const Json metrics = {{"operating_revenue", 1000000.0}, {"interest_expense", 0.0}};
  const Json loans = Json::array({example_loan(), {{"loan_id", "B"}, {"closing_balance", 20000.0},
                                                   {"principal_repayment", 10000.0}, {"interest_rate", 1.0}}});
  const auto forecast = build_credit_forecast(metrics, loans, BASE);
  const auto& first = year_row(forecast, BASE + 1);
  EXPECT_EQ(first.opening_balance, 120000.0);
  EXPECT_EQ(first.principal_repayment, 10100.0 + 10000.0);
  EXPECT_EQ(first.interest_expense, 2200.0);
  EXPECT_EQ(first.debt_service, 22300.0);
  EXPECT_EQ(first.debt_service_ratio, 2.23);
  EXPECT_EQ(first.basis, "Fortschreibung");  // the second loan has no table basis
  // The second loan is repaid after two years, so from the third year the table loan alone decides
  // the basis.
  EXPECT_EQ(year_row(forecast, BASE + 3).basis, "Darlehenstabelle");
  EXPECT_EQ(forecast.assumptions[2], "Für die Schuldendienstquote bleiben die erkannten ordentlichen Erträge nominal "
                                     "unverändert.");
}

// A scenario keeps the baseline's principal and changes what is added to it. One point more
// interest costs 3,000 instead of 2,000 and leaves the end year alone. A special repayment of
// 5,000 raises the first principal to 15,100 and ends the debt three years earlier.
TEST(CreditScenarioModel, ExampleLoanScenarios) {
  const auto forecast = example_forecast();
  struct Case {
    const char* name;
    double delta, special, borrowing;
    int year;
    std::optional<int> repaid;
    const char* first_interest;
    const char* first_principal;
    const char* first_closing;
  };
  for (const auto& c : {
           Case{"interest +1", 1.0, 0, 0, 0, BASE + 10, "3.000,00 €", "10.100,00 €", "89.900,00 €"},
           Case{"special 5000", 0, 5000, 0, 0, BASE + 7, "2.000,00 €", "15.100,00 €", "84.900,00 €"},
           Case{"borrowing 50000", 0, 0, 50000, BASE + 3, BASE + 15, "2.000,00 €", "10.100,00 €", "89.900,00 €"},
       }) {
    SCOPED_TRACE(c.name);
    const auto s = build_credit_scenario(forecast, example_metrics(), BASE, c.delta, c.special, c.borrowing, c.year);
    EXPECT_EQ(s.scenario_repaid_year, c.repaid);
    EXPECT_EQ(s.baseline_repaid_year, BASE + 10);
    ASSERT_FALSE(s.scenario_rows.empty());
    EXPECT_EQ(_money(s.scenario_rows[0].interest_expense), c.first_interest);
    EXPECT_EQ(_money(s.scenario_rows[0].principal_repayment), c.first_principal);
    EXPECT_EQ(_money(s.scenario_rows[0].closing_balance), c.first_closing);
    EXPECT_EQ(s.base_rate, 2.0);
  }

  const auto raised = build_credit_scenario(forecast, example_metrics(), BASE, 1.0, 0, 0, 0);
  EXPECT_EQ(raised.scenario_rate, 3.0);
  // The higher rate moves interest but not principal, so the balances match in every year.
  for (const auto& row : raised.comparison_rows) EXPECT_EQ(row.closing_difference, 0.0);
  EXPECT_EQ(raised.assumptions,
            (std::vector<std::string>{"Zinsänderung gegenüber der erkannten Ausgangslage: +1.00 Prozentpunkte.",
                                      "Zusätzliche jährliche Sondertilgung: 0,00 €.",
                                      "Keine zusätzliche Kreditaufnahme im Vergleichsszenario.",
                                      "Die reguläre Tilgung folgt soweit vorhanden der Grundvorschau; danach wird der "
                                      "erste belastbare Tilgungsbetrag fortgeschrieben."}));

  // The new loan counts in the opening balance of its year: 79,598 left from the example loan plus
  // 50,000 gives 129,598. Index 2 is the row for 2027.
  const auto borrowed = build_credit_scenario(forecast, example_metrics(), BASE, -0.5, 0, 50000, BASE + 3);
  EXPECT_EQ(_money(borrowed.scenario_rows[2].opening_balance), "129.598,00 €");
  EXPECT_EQ(_money(borrowed.scenario_rows[2].new_borrowing), "50.000,00 €");
  EXPECT_EQ(borrowed.scenario_rows[1].new_borrowing, 0.0);
  EXPECT_EQ(borrowed.assumptions[0], "Zinsänderung gegenüber der erkannten Ausgangslage: -0.50 Prozentpunkte.");
  EXPECT_EQ(borrowed.assumptions[2], "Geplante Neuaufnahme 50.000,00 € im Jahr 2027.");
  // Years beyond the baseline: the scenario column alone.
  const auto& last = borrowed.comparison_rows.back();
  // The baseline has 10 rows and the scenario 15. The comparison follows the longer one, and where
  // the baseline has ended its values are empty, so no difference is formed.
  EXPECT_EQ(last.year, BASE + 15);
  EXPECT_FALSE(last.baseline_closing);
  EXPECT_FALSE(last.closing_difference);
  EXPECT_EQ(last.scenario_closing, 0.0);
  EXPECT_EQ(borrowed.comparison_rows.size(), 15u);
}

// A borrowing can start a scenario although the forecast has no rows. The principal of 10,000 then
// comes from the figures, and 25,000 is repaid as 10,000, 10,000 and 5,000 from BASE + 2 to BASE +
// 4.
TEST(CreditScenarioModel, EmptyForecastWithBorrowingAndBorrowingAfterRepayment) {
  const CreditForecast empty;
  const auto s = build_credit_scenario(empty, {{"principal_repayment", 10000.0}}, BASE, 0, 0, 25000, BASE + 2);
  ASSERT_EQ(s.scenario_rows.size(), 4u);
  EXPECT_EQ(s.scenario_rows[0].opening_balance, 0.0);  // zero rows until the borrowing arrives
  EXPECT_EQ(s.scenario_rows[1].opening_balance, 25000.0);
  EXPECT_EQ(s.scenario_repaid_year, BASE + 4);
  // No rate is known, so neither rate nor total interest may appear as a number.
  EXPECT_FALSE(s.base_rate);
  EXPECT_FALSE(s.scenario_rate);
  EXPECT_FALSE(s.scenario_total_interest);
  for (const auto& row : s.comparison_rows) EXPECT_FALSE(row.baseline_closing);

  // Repaid in year 10, borrowing in year 13: rows of 0 in between, then the new debt.
  const auto late = build_credit_scenario(example_forecast(), example_metrics(), BASE, 0, 0, 20000, BASE + 13);
  EXPECT_EQ(late.scenario_rows[11].closing_balance, 0.0);
  EXPECT_EQ(late.scenario_rows[12].opening_balance, 20000.0);
  // The first baseline principal of 10,100 is carried forward; twice that covers 20,000, so years
  // 13 and 14 suffice.
  EXPECT_EQ(late.scenario_repaid_year, BASE + 14);
}

// Gives one input per refusal and compares the full message, so the order of the checks matters
// wherever an input could fail more than one.
TEST(CreditScenarioModel, RejectedInput) {
  const auto forecast = example_forecast();
  const CreditForecast empty;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // Points to one of the two forecasts above, which have to outlive the table.
    const CreditForecast* forecast;
    Json metrics;
    double special, borrowing;
    int year;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"negative special", &forecast, example_metrics(), -1, 0, 0,
       "Sondertilgung und Neuaufnahme dürfen nicht negativ sein."},
      {"negative borrowing", &forecast, example_metrics(), 0, -1, BASE + 1,
       "Sondertilgung und Neuaufnahme dürfen nicht negativ sein."},
      {"borrowing in the base year", &forecast, example_metrics(), 0, 1000, BASE,
       "Das Jahr der Neuaufnahme muss nach dem Ausgangsjahr liegen."},
      {"nothing to compare", &empty, example_metrics(), 100, 0, 0,
       "Ohne belastbare Ausgangsvorschau kann kein Vergleich berechnet werden."},
      {"no stock", &forecast, {{"credit_stock_end", -3.0}}, 0, 0, 0,
       "Kein positiver Kreditbestand als Ausgangspunkt erkannt."},
      {"no repayment", &empty, Json::object(), 0, 1000, BASE + 1,
       "Ohne Tilgung oder Sondertilgung kann kein Tilgungsende berechnet werden."},
      {"not a number", &forecast, example_metrics(), nan, 0, 0,
       "Zinsänderung, Sondertilgung und Neuaufnahme müssen als endliche Zahlen angegeben werden."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The interest change is fixed at 0, so the case that is not a number passes through the
      // special repayment. A NaN is not less than 0, so a check for negative amounts alone would
      // let it through.
      build_credit_scenario(*c.forecast, c.metrics, BASE, 0, c.special, c.borrowing, c.year);
      ADD_FAILURE() << "keine Ablehnung";
    } catch (const UserError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Covers reading numbers from JSON and writing them in German format, with a comma for decimals
// and a dot between thousands.
TEST(CreditFormats, NumbersAndTexts) {
  EXPECT_EQ(_number(Json(12.5)), 12.5);
  EXPECT_EQ(_number(Json("  -3.25 ")), -3.25);
  EXPECT_EQ(_number(Json("1e3")), 1000.0);
  // The German form "1.234,5" is refused rather than read as 1.234, and true does not count as 1.
  for (const Json& bad : {Json("1.234,5"), Json("abc"), Json(""), Json("inf"), Json("nan"), Json(true), Json(nullptr),
                          Json::array({1})})
    EXPECT_FALSE(_number(bad)) << bad.dump();

  EXPECT_EQ(_money(1234567.891), "1.234.567,89 €");
  EXPECT_EQ(_money(-1234.5), "-1.234,50 €");
  EXPECT_EQ(_money(0.125), "0,12 €");  // exact tie to the even cent
  // An amount that rounds to zero loses its minus sign.
  EXPECT_EQ(_money(-0.001), "0,00 €");
  EXPECT_EQ(_money(999.0), "999,00 €");
  EXPECT_EQ(_money(1e18), "1.000.000.000.000.000.000,00 €");
  EXPECT_EQ(_money(std::nullopt), "");
  EXPECT_EQ(_percent(12.345), "12,3 %");
  EXPECT_EQ(_percent(12.345, 3), "12,345 %");
  // Percentages get no dot between thousands, unlike amounts of money.
  EXPECT_EQ(_percent(1234.5, 1), "1234,5 %");
  EXPECT_EQ(_percent(std::nullopt), "");
  EXPECT_EQ(_short_money(1500000.0), "1,5 Mio. €");
  EXPECT_EQ(_short_money(250000.0), "250 Tsd. €");
  // The unit is chosen before rounding: 999,500 is below a million, so it stays in thousands and
  // reads 1000 Tsd. € rather than 1,0 Mio. €.
  EXPECT_EQ(_short_money(999500.0), "1000 Tsd. €");
  EXPECT_EQ(_short_money(1000.0), "1 Tsd. €");
  // Below 1,000 the short form falls back to the full format with cents.
  EXPECT_EQ(_short_money(999.99), "999,99 €");
  EXPECT_EQ(_short_money(0.0), "0,00 €");
}

}  // namespace
}  // namespace quorvia::pages
