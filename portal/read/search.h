// Search over the local copy: documents (full text with ranking and snippets, or a
// plain text search when the full-text index rejects what the user typed), crawled
// public pages and the contact entities found on them, plus thin entry points that
// pass read-layer calls on to other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portal/read/query.h"

namespace quorvia::portal {

class Connection;

// Document list records of one page with the total count. Keys: q, scope, fulltext,
// attachment, filename, mandant, period, status, kind, worklist, limit, offset, sort, dir.
PageRows query_documents(Connection& con, const QueryParams& params);
// The same page without counting the total where that takes a statement of its own
// (`total_count` then stays empty), for callers that show no total.
PageRows query_documents_page(Connection& con, const QueryParams& params);
// Public page list records (q, kind, status, paging, sort).
PageRows query_pages(Connection& con, const QueryParams& params);
// Contact entity list records (q, type, status, paging, sort).
PageRows query_entities(Connection& con, const QueryParams& params);

// Blank-normalised text without the portal's navigation line, cut to `limit` characters.
std::string public_text_preview(std::string_view value, std::size_t limit = 600);

// First value of `key` in the query of `url`, or empty.
std::string query_param_value(std::string_view url, std::string_view key);

// --- thin entry points into the analysis modules ---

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
