// The tab "Kredite": the credit figures the credit analysis found in annual accounts and
// business plans, one row per mandant, fiscal year, data kind and unit, coloured by how sure
// the evidence is. From a row the user opens the repayment forecast, a scenario comparison or
// the main source document. The tab keeps the figures fresh itself: a load that finds
// documents waiting for the analysis starts the credit refresh on a worker.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "portal/store/record.h"

namespace quorvia::desktop {

class TabFamily;

void build_credit_tab(TabFamily& family);

// The cell tooltip of the credit table for the row and the column under the pointer.
QString credit_tooltip_text(const portal::Record& row, const std::string& column_key);

// The seconds a credit refresh is expected to take with `waiting` documents to analyse.
double credit_refresh_expected_seconds(std::int64_t waiting);
// Starts the refresh unless one runs; `waiting` when the caller has just counted it.
void start_credit_refresh(TabFamily& family, bool force, std::optional<std::int64_t> waiting = std::nullopt);

// What the scenario dialog's four fields say, or nothing when one of them cannot be read:
// the interest change takes "," or "." as decimal point; the two amounts take "." as
// thousands separator and "," as decimal point; empty numbers are 0; the year is a whole
// number. Only finite numbers count.
struct CreditScenarioInput {
  double interest_delta_points = 0;
  double annual_special_repayment = 0;
  double planned_new_borrowing = 0;
  int new_borrowing_year = 0;
  bool operator==(const CreditScenarioInput&) const = default;
};
std::optional<CreditScenarioInput> read_credit_scenario(const std::string& interest, const std::string& repayment,
                                                        const std::string& borrowing, const std::string& year);

void open_selected_credit_forecast(TabFamily& family);
void configure_credit_scenario(TabFamily& family);
void open_selected_credit_source(TabFamily& family);

}  // namespace quorvia::desktop
