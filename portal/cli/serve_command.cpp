// The `serve` subcommand: the local web interface (also what runs without a subcommand).
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/common/cli_german.h"
#include "portal/cli/commands.h"
#include "portal/web/web_server.h"

namespace quorvia::portal::cli {

namespace {

Command add_serve_command(CLI::App& parent) {
  auto options = std::make_shared<ServerOptions>();
  CLI::App* sub = parent.add_subcommand("serve", "Lokale Weboberfläche starten");
  sub->add_option("--host", options->host, "");
  sub->add_option("--port", options->port, "")->check(whole_number_range_check(0, 65535));
  return {sub, [options] { return run_server(*options); }};
}

const bool registered = register_command(10, "serve", add_serve_command);

}  // namespace

}  // namespace quorvia::portal::cli
