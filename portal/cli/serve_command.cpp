// The `serve` subcommand: the local web interface (also what runs without a subcommand).
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"

namespace quorvia::portal::cli {

namespace {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::int64_t port = 8765;
};

Command add_serve_command(CLI::App& parent) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* sub = parent.add_subcommand("serve", "Lokale Weboberfläche starten");
  sub->add_option("--host", options->host, "");
  sub->add_option("--port", options->port, "");
  return {sub, [options] { return not_available("serve"); }};
}

const bool registered = register_command(10, add_serve_command);

}  // namespace

}  // namespace quorvia::portal::cli
