// Entry points of the read layer that hand a call on to an analysis module: the caller keeps one
// door (`QueryParams` in, `PageRows` out) while the analysis keeps its own rules. Nothing here
// filters, sorts or commits.
#include "analysis/credit_analysis.h"
#include "portal/read/search.h"
#include "portal/store/db.h"

namespace quorvia::portal {

PageRows query_credit_overview(Connection& con, const QueryParams& params) {
  auto [from, to] = election_period_bounds(param_text(params, "period"));
  auto [rows, total] = analysis::query_credit_rows(con, params, from, to);
  return PageRows(std::move(rows), total);
}

std::vector<std::int64_t> query_credit_year_options(Connection& con) { return analysis::query_credit_years(con); }

}  // namespace quorvia::portal
