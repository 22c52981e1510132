// Entry points of the read layer that hand a call on to an analysis module (credit figures,
// subject registers, planning cases): the desktop keeps one door (`QueryParams` in,
// `PageRows` out) while each analysis keeps its own rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// The credit overview for the desktop's credit tab; `period` (election period id or label)
// narrows it to that period's dates.
PageRows query_credit_overview(Connection& con, const QueryParams& params);
std::vector<std::int64_t> query_credit_year_options(Connection& con);
// The document list of one subject register; the register comes from the `category` parameter.
PageRows query_subject_documents(Connection& con, const QueryParams& params);
std::vector<std::string> query_subject_document_subtypes(Connection& con, std::string_view category);
// Manual subject assignment stamped with the current time; the caller commits.
void save_subject_document_override(Connection& con, std::int64_t document_id, const std::string& category,
                                    const std::string& subtype, const std::string& stage,
                                    const std::string& subject_title, const std::string& note, bool excluded);
void clear_subject_document_override(Connection& con, std::int64_t document_id, const std::string& category);
std::vector<Record> planning_case_documents(Connection& con, std::string_view case_key);
std::vector<Record> planning_deadlines(Connection& con, std::string_view case_key = {});
std::vector<Record> planning_case_summary(Connection& con);

}  // namespace quorvia::portal
