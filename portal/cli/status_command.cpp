// The `status` subcommand: sets up the project database and prints its format
// and the number of rows of every core table.
#include <CLI/CLI.hpp>

#include <iostream>

#include "portal/cli/commands.h"
#include "portal/store/db.h"
#include "portal/store/schema.h"

namespace quorvia::portal::cli {

namespace {

int run_status() {
  Connection con = connect();
  init_db(con);
  std::cout << "Datenbankformat: " << database_schema_version(con) << std::endl;
  for (const auto& table : core_tables()) {
    auto count = con.scalar_int(std::string("SELECT COUNT(*) FROM ") + table.name).value_or(0);
    std::cout << table.label << ": " << count << std::endl;
  }
  con.close();
  return 0;
}

Command add_status_command(CLI::App& parent) {
  CLI::App* sub = parent.add_subcommand("status", "Datenbankstatus als JSON ausgeben");
  return {sub, [] { return run_status(); }};
}

const bool registered = register_command(110, add_status_command);

}  // namespace

}  // namespace quorvia::portal::cli
