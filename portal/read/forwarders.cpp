// Entry points of the read layer that hand a call on to an analysis module: the caller keeps one
// door (`QueryParams` in, `PageRows` out) while the analysis keeps its own rules. Nothing here
// filters, sorts or commits; a list's order may be kept while the file is unchanged.
#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_subjects/document_subjects.h"
#include "portal/read/forwarders.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/election_periods.h"

namespace quorvia::portal {

PageRows query_credit_overview(Connection& con, const QueryParams& params) {
  auto [from, to] = election_period_bounds(param_text(params, "period"));
  auto [rows, total] = analysis::query_credit_rows(con, params, from, to);
  return PageRows(std::move(rows), total);
}

std::vector<std::int64_t> query_credit_year_options(Connection& con) { return analysis::query_credit_years(con); }

// A register's order (every row is sorted, the latest appearance looked up for each) is kept
// while the file is unchanged: switching back to a register or turning its pages reads only
// the rows shown.
PageRows query_subject_documents(Connection& con, const QueryParams& params) {
  const std::string category = param_text(params, "category");
  const auto ids = cached_result<std::vector<std::int64_t>>(
      con, "subject_document_ids", params, false, [&] { return analysis::query_subject_ids(con, params, category); });
  return PageRows(analysis::query_subject_page(con, params, category, *ids), static_cast<std::int64_t>(ids->size()));
}

std::vector<std::string> query_subject_document_subtypes(Connection& con, std::string_view category) {
  return analysis::query_subject_subtypes(con, category);
}

void save_subject_document_override(Connection& con, std::int64_t document_id, const std::string& category,
                                    const std::string& subtype, const std::string& stage,
                                    const std::string& subject_title, const std::string& note, bool excluded) {
  analysis::save_document_subject_override(con, document_id, category, subtype, stage, subject_title, note, excluded,
                                           now_iso());
}

void clear_subject_document_override(Connection& con, std::int64_t document_id, const std::string& category) {
  analysis::clear_document_subject_override(con, document_id, category, now_iso());
}

std::vector<Record> planning_case_documents(Connection& con, std::string_view case_key) {
  return analysis::query_planning_case_documents(con, case_key);
}

std::vector<Record> planning_deadlines(Connection& con, std::string_view case_key) {
  return analysis::query_planning_deadlines(con, case_key);
}

std::vector<Record> planning_case_summary(Connection& con) { return analysis::query_planning_case_summary(con); }

}  // namespace quorvia::portal
