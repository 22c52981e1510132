// Maintenance after the scans: moving stored files to their current storage path,
// taking over old-format external links, and the report files of one maintenance
// run (moves, versions, link sets, crawl quality); plus the report export that
// rewrites the link sets and appends to the scan-status history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "portal/store/record.h"

namespace quorvia::portal {

class Connection;

struct DocumentMove {
  std::int64_t document_id = 0;
  std::string filename;         // the name the target path was built from
  std::string old_path;         // relative to the project root, "/" separated
  std::string new_path;
  std::string archived_target;  // where a file found at the target was archived, else empty
  std::string action;           // "moved" or "target_archived_then_moved"
};

inline const std::vector<std::string> DOCUMENT_MOVE_FIELDS = {"document_id", "filename", "old_path",
                                                              "new_path", "archived_target", "action"};
Record document_move_record(const DocumentMove& move);

// Moves stored files to their storage path (`limit` > 0: only the first `limit`
// documents with a stored path are examined). Commits every 250 moves and at the end;
// a failure commits the moves finished before it, then propagates, so no moved file
// stays recorded under its old path.
std::vector<DocumentMove> migrate_document_storage(Connection& con, std::int64_t limit = 0);

std::filesystem::path export_document_versions(Connection& con, std::string_view stamp);

// crawl_quality_<stamp>.json: the status summary plus the run's counts; also appended
// to the scan-status history as "maintenance".
std::filesystem::path export_quality_report(Connection& con, std::string_view stamp, std::int64_t moves,
                                            std::int64_t new_external_links);

// The `maintain` and `export-reports` commands; both print their JSON result and return 0.
// `maintain` refuses (ExitRequest, code 1) while a data run is open.
int run_maintenance(std::int64_t limit_documents);
int run_export_reports(std::string_view source);

}  // namespace quorvia::portal
