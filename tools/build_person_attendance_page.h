// The person-attendance page: for one person in one committee the sessions at which the
// person was expected, split into attendances and non-attendances, with counts, the
// attendance rate, the local session pages of its rows and sitzungen.csv/.json beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pages/report_kit.h"

namespace quorvia::tools::person_attendance {

struct PersonAttendanceOptions {
  std::string group_name;  // passed on unchanged to the attendance reading
  std::string period;      // election period, passed on unchanged
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> db_path;
  std::optional<std::filesystem::path> cache_root;  // default cache/person_pages
  bool open_after = false;
};

// Builds the page in the folder named by the identity (name, mandant, committee, group,
// period); returns the path of its index.html.
std::filesystem::path build_page(const std::string& person_name, const std::string& mandant,
                                 const std::string& committee, const PersonAttendanceOptions& options = {});

// One body row of either table.
std::string row_html(const pages::RowRecord& row);
// One table of the page, or the paragraph `empty_text` without rows.
std::string table_html(std::string_view table_id, const pages::Rows& rows, std::string_view empty_text);

}  // namespace quorvia::tools::person_attendance
