// The first load (bootstrap) and the deep scan: ordered portal steps run inside this
// process, the crawl-until-stable rule and the link-batch loop. They add no scanning
// of their own; each portal step frames its own scan run. The first load reads a list of
// session addresses when one is there and the portal's calendar otherwise.
#pragma once

#include <string>
#include <vector>

#include "scan_manager/flow_steps.h"
#include "scan_manager/manager_args.h"

namespace quorvia::scan {

int managed_bootstrap(const ManagerArgs& args, const FlowSteps& steps = default_flow_steps());
int managed_deep_scan(const ManagerArgs& args, const FlowSteps& steps = default_flow_steps());

// The portal argument lists of the two flows.
std::vector<std::string> bootstrap_args(const ManagerArgs& args);
// The first load without a session list: the seed scan over the calendar of the first load's years.
std::vector<std::string> bootstrap_calendar_args(const ManagerArgs& args);
std::vector<std::string> scrape_args(const ManagerArgs& args);
std::vector<std::string> crawl_args(const ManagerArgs& args);
std::vector<std::string> people_memberships_args(const ManagerArgs& args);
std::vector<std::string> historical_memberships_args(const ManagerArgs& args);
std::vector<std::string> check_links_args(const ManagerArgs& args, std::int64_t limit, bool unchecked_only = false);

}  // namespace quorvia::scan
