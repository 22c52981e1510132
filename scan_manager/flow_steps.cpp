// The real steps of the flows: the portal command line in this process, the crawl
// counts, and the analyses of the completeness report, the votes and the logical checks.
#include "scan_manager/flow_steps.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "analysis/quorvia_completeness/quorvia_completeness_report.h"
#include "analysis/quorvia_logic/quorvia_logic.h"
#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"

namespace quorvia::scan {

FlowSteps default_flow_steps() {
  FlowSteps steps;
  steps.run_portal = [](const std::vector<std::string>& args) { run_portal(args); };
  steps.crawl_counts = [] { return crawl_counts(); };
  steps.unchecked_links = [] { return unchecked_links(); };
  steps.logical_checks = [](portal::Connection& con, const std::string& at, const portal::Progress& progress) {
    return analysis::refresh_logical_contradictions(con, at, progress);
  };
  steps.vote_rebuild = [](portal::Connection& con, const std::string& at) {
    return analysis::refresh_vote_results(con, at);
  };
  steps.completeness_report = [](portal::Connection& con, const std::string& folder, std::int64_t run_id,
                                 const std::vector<std::int64_t>& ids, const std::string& at) {
    // The report's folders by the rule of the project folder, so that the writer below finds
    // them there and never makes a project folder that went away anew.
    portal::make_folder_in_project(portal::ROOT(), std::filesystem::path(folder) / "snapshots");
    const nlohmann::ordered_json report = analysis::generate_report(con, folder, run_id, ids, at);
    CompletenessSummary summary;
    const auto& counts = report.at("summary");
    summary.sessions = counts.value("sessions", std::int64_t{0});
    summary.confirmed = counts.value("confirmed", std::int64_t{0});
    summary.incomplete = counts.value("incomplete", std::int64_t{0});
    summary.unchecked = counts.value("unchecked", std::int64_t{0});
    return summary;
  };
  return steps;
}

}  // namespace quorvia::scan
