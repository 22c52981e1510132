// The `check-links` subcommand: checks linked addresses and marks repeatedly missing ones.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"

namespace quorvia::portal::cli {

namespace {

// Sets up the link check: two defaults are placed in a shared ScanOptions, CLI11 overwrites them
// with whatever the command line gives, and the returned body hands the result to run_check_links.
Command add_check_links_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  // Stays in force when --limit is absent: a plain `check-links` passes 500 on, `check-links
  // --limit 20` passes 20.
  options->limit = 500;
  options->progress_every = 100;
  CLI::App* sub = parent.add_subcommand("check-links", "Verlinkte URLs prüfen und wiederholt fehlende Links markieren");
  sub->add_option("--limit", options->limit, "");
  // Nothing here excludes this flag from --unchecked-only; given together, both reach
  // run_check_links as true.
  sub->add_flag("--only-problematic", options->only_problematic,
                "Nur unbestätigte oder problematische Links erneut prüfen");
  sub->add_flag("--unchecked-only", options->unchecked_only, "Nur URLs ohne bisherige Prüfung bearbeiten");
  sub->add_option("--polite-delay", options->polite_delay, "");
  sub->add_flag("--quiet", options->quiet, "");
  sub->add_option("--progress-every", options->progress_every, "");
  return {sub, [options] {
            run_check_links(*options);
            return 0;
          }};
}

const bool registered = register_command(100, "check-links", add_check_links_command);

}  // namespace

}  // namespace quorvia::portal::cli
