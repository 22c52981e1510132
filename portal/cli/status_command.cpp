// The `status` subcommand: sets up the project database, prints the status summary
// as JSON and appends it to the scan-status history as "status".
#include <CLI/CLI.hpp>

#include <iostream>

#include "portal/cli/commands.h"
#include "portal/common/json_writer.h"
#include "portal/read/status_summary.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"

namespace quorvia::portal::cli {

namespace {

int run_status() {
  Connection con = connect();
  init_db(con);
  StatusSummary status = summary(con);
  record_scan_status_data(status, "status");
  std::cout << text::dump_json(status) << std::endl;
  con.close();
  return 0;
}

Command add_status_command(CLI::App& parent) {
  CLI::App* sub = parent.add_subcommand("status", "Datenbankstatus als JSON ausgeben");
  return {sub, [] { return run_status(); }};
}

const bool registered = register_command(110, "status", add_status_command);

}  // namespace

}  // namespace quorvia::portal::cli
