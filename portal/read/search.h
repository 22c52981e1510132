// Search over the local copy: documents (full text with ranking and snippets, or a
// plain text search when the full-text index rejects what the user typed), crawled
// public pages and the contact entities found on them, with the full-text expression
// built from what a user typed and the list record of a document row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portal/read/paging.h"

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

// FTS5 MATCH expression for what a user typed (possibly empty, possibly rejected by FTS5).
std::string fts_query(std::string_view text);

// List record of a document row: download address when stored locally, a text preview
// (snippet, else text, 500 characters), the work-list label, last_seen_at for display,
// and no `text` field.
Record document_to_dict(const Record& row, bool with_text_preview = true);

}  // namespace quorvia::portal
