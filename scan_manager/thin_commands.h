// The scan manager's thin commands: status, maintenance, report export, historical
// memberships and the local web server. Each configures the project root and hands the
// work to the portal core; maintenance and report export run under a run log.
#pragma once

#include "scan_manager/manager_args.h"

namespace quorvia::scan {

int managed_status(const ManagerArgs& args);
int managed_maintenance(const ManagerArgs& args);
int managed_export_reports(const ManagerArgs& args);
int managed_historical_memberships(const ManagerArgs& args);
int managed_serve(const ManagerArgs& args);

}  // namespace quorvia::scan
