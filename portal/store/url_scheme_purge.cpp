// Removal of the portal vendor's own links from the link registers: they appear on
// every page footer and would otherwise swamp the lists of outside links.
#include <algorithm>

#include "portal/store/db.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

std::vector<std::pair<std::string, std::int64_t>> purge_ignored_external_links(Connection& con) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TARGETS = {{
      {"external_links", "target_url"},
      {"public_links", "target_url"},
      {"url_checks", "url"},
  }};
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const auto& [table, column] : TARGETS) {
    std::string sql = "DELETE FROM " + std::string(table) + " WHERE ";
    Params params;
    for (std::size_t i = 0; i < IGNORED_EXTERNAL_TERMS.size(); ++i) {
      if (i > 0) sql += " OR ";
      sql += "instr(lower(" + std::string(column) + "), ?) > 0";
      params.emplace_back(IGNORED_EXTERNAL_TERMS[i]);
    }
    std::int64_t deleted = con.execute(sql, params);
    counts.emplace_back(std::string(table), std::max<std::int64_t>(deleted, 0));
  }
  return counts;
}

}  // namespace quorvia::portal
