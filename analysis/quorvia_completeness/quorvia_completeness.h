// Whether the local copy holds every file a session page links: the ids the page
// links and the inventory mark kept in the session row. The completeness reports built
// from these marks after a full rescan are written by quorvia_completeness_report.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "portal/common/html.h"

namespace quorvia::portal {
class Connection;
}

namespace quorvia::analysis {

struct InventoryResult {
  std::int64_t session_id = 0;
  bool confirmed = false;
  std::int64_t source_document_count = 0;
  std::int64_t stored_document_count = 0;
  std::vector<std::int64_t> missing_source_ids;  // ascending
  bool operator==(const InventoryResult&) const = default;
};

// File ids linked from the page: every whole-number "id" value of links to getfile.php.
std::set<std::int64_t> source_document_ids(const portal::html::Document& page, std::string_view page_url);
// Records in the session row whether every linked file is stored. No commit.
InventoryResult mark_session_inventory(portal::Connection& con, std::int64_t session_id, std::string_view checked_at,
                                       const std::set<std::int64_t>& source_ids);

}  // namespace quorvia::analysis
