// Maintenance of the external-link register and its report files: taking over the
// external links an older crawl stored among the portal links, and the fixed-name
// report files under reports/external_links that every maintenance and report
// export rewrites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "portal/store/record.h"

namespace quorvia::portal {

class Connection;

// Result key -> written file, in the order of the report files.
using ReportPaths = std::vector<std::pair<std::string, std::filesystem::path>>;

// Copies external links of the older format from public_links, marks them as taken
// over, purges the vendor's links; commits (rolls back on failure). Returns the growth
// of external_links, negative when the purge removed more than the copy added.
std::int64_t backfill_external_links(Connection& con);

// The report row of a stored external link (its columns plus category, target_host, email).
Record external_link_report_row(const Record& stored);

// Writes the 13 report files and returns their paths (keys "all" … "text_email_txt").
ReportPaths export_external_link_sets(Connection& con);

// The two address files; keys "text_email_csv" and "text_email_txt".
ReportPaths export_text_email_addresses(Connection& con);

// Paths as a JSON record (absolute file-system texts), for the commands' outputs.
Record report_paths_json(const ReportPaths& paths);

}  // namespace quorvia::portal
