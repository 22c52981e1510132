// The real steps of the flows. An analysis that this build does not contain yet fails
// with a German sentence, so the flow ends as a failure instead of reporting a result
// that was never computed.
#include "scan_manager/flow_steps.h"

#include "analysis/quorvia_votes.h"
#include "portal/common/errors.h"
#include "portal/store/db.h"
#include "scan_manager/command_line.h"

namespace quorvia::scan {

namespace {

[[noreturn]] void missing(const std::string& what) {
  throw UserError(what + " ist in dieser Version noch nicht verfügbar.");
}

}  // namespace

FlowSteps default_flow_steps() {
  FlowSteps steps;
  steps.run_portal = [](const std::vector<std::string>& args) { run_portal(args); };
  steps.crawl_counts = [] { return crawl_counts(); };
  steps.unchecked_links = [] { return unchecked_links(); };
  steps.logical_checks = [](portal::Connection&, const std::string&, const portal::Progress&) -> std::int64_t {
    missing("Die Logikprüfung");
  };
  steps.vote_rebuild = [](portal::Connection& con, const std::string& at) {
    return analysis::refresh_vote_results(con, at);
  };
  steps.completeness_report = [](portal::Connection&, const std::string&, std::int64_t,
                                 const std::vector<std::int64_t>&, const std::string&) -> CompletenessSummary {
    missing("Der Vollständigkeitsbericht");
  };
  return steps;
}

}  // namespace quorvia::scan
