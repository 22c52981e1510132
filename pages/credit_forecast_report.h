// The two credit pages of one credit document: the forecast page ("Kreditvorschau") with
// summary boxes, limitations, recognised loans and two charts of recorded and forecast
// values, and the scenario page ("Kreditszenario") comparing the baseline with one
// user-defined alternative. Both are the shared sortable table page with a header block;
// the model and the number formats live in credit_forecast.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/credit_forecast.h"
#include "pages/report_kit.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// Writes <project root>/cache/credit_forecasts/<document id>/index.html and returns its
// absolute path. Only reads through `con`. Without a credit row of an active document,
// or without a fiscal year, it fails with the German reason before anything is written.
std::filesystem::path build_credit_forecast_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                   std::int64_t document_id,
                                                   const std::optional<std::string>& generated_at = std::nullopt);
// Writes <project root>/cache/credit_scenarios/<document id>/index.html; the scenario's
// rejections (build_credit_scenario) fail before anything is written.
std::filesystem::path build_credit_scenario_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                   std::int64_t document_id, double interest_delta_points,
                                                   double annual_special_repayment, double planned_new_borrowing,
                                                   int new_borrowing_year,
                                                   const std::optional<std::string>& generated_at = std::nullopt);

// The credit row of an active document with its document's title (`document_title`),
// `filename`, `local_path` and `url`; nothing when there is none.
std::optional<RowRecord> _document_row(portal::Connection& con, std::int64_t document_id);
// Credit overview rows of the source's mandant (all when empty) and the same unit label,
// by fiscal year ascending.
std::vector<RowRecord> _history(portal::Connection& con, const RowRecord& source);
// One chart panel: the recorded "Ist" and "Plan" values of `metric` beside the forecast.
std::string _chart_svg(std::string_view chart_id, std::string_view title, const std::vector<RowRecord>& history,
                       const std::vector<CreditYearRow>& forecast_rows, std::string_view metric);

}  // namespace quorvia::pages
