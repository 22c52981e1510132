// What the scan manager's flows call outside themselves, gathered in one record so that
// tests can replace a step: portal commands, crawl counts, and the analyses that run
// after scraping. The defaults are the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portal/common/progress.h"
#include "scan_manager/run_environment.h"

namespace quorvia::scan {

// Summary of the completeness report the full rescan writes.
struct CompletenessSummary {
  std::int64_t sessions = 0;
  std::int64_t confirmed = 0;
  std::int64_t incomplete = 0;
  std::int64_t unchecked = 0;
};

struct FlowSteps {
  std::function<void(const std::vector<std::string>& args)> run_portal;
  std::function<Counts()> crawl_counts;
  std::function<std::int64_t()> unchecked_links;
  // The logical checks on `con` with a time stamp and a progress callback (may be empty);
  // returns the number of new findings. Commits once at its end.
  std::function<std::int64_t(portal::Connection& con, const std::string& at, const portal::Progress& progress)>
      logical_checks;
  // Rebuilds the votes; returns the number of results.
  std::function<std::int64_t(portal::Connection& con, const std::string& at)> vote_rebuild;
  // Writes the completeness report of `session_ids` under the run `run_id` into `folder`.
  std::function<CompletenessSummary(portal::Connection& con, const std::string& folder, std::int64_t run_id,
                                    const std::vector<std::int64_t>& session_ids, const std::string& at)>
      completeness_report;
};

// The real steps.
FlowSteps default_flow_steps();

}  // namespace quorvia::scan
