// Report files of the portal core: the time stamp that names one run's reports and
// the CSV writer every report goes through (";", byte-order mark, CR LF, fields
// taken by name). Files are replaced atomically, so a failed export leaves the
// previous report whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "portal/store/record.h"

namespace quorvia::portal {

// Local time of now as "YYYY-MM-DD-HH-MM-SS".
std::string report_stamp();

// Writes header and rows (values taken by field name; missing or null values empty,
// other fields ignored), creating the folder; returns `path`.
std::filesystem::path write_csv_file(const std::filesystem::path& path, const std::vector<std::string>& fieldnames,
                                     const std::vector<Record>& rows);

// REPORT_DIR/<prefix>_<stamp>.csv through write_csv_file.
std::filesystem::path write_csv_report(std::string_view prefix, std::string_view stamp,
                                       const std::vector<std::string>& fieldnames, const std::vector<Record>& rows);

}  // namespace quorvia::portal
