// The `crawl-public` subcommand: walks every publicly linked page of the portal.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"

namespace quorvia::portal::cli {

namespace {

// Prepares the crawl of the public pages with two shared objects: ScanOptions for the
// single-valued options and a RepeatedOption that gathers the --seed values. The body joins them
// before it calls run_crawl_public.
Command add_crawl_public_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  auto seeds = std::make_shared<RepeatedOption>();
  options->progress_every = 50;
  CLI::App* sub = parent.add_subcommand(
      "crawl-public", "Alle öffentlich verlinkten SessionNet-HTML-Seiten, Namen und Adressen crawlen");
  add_repeated(sub, "--seed", *seeds, "Zusätzliche oder alternative Start-URL; mehrfach möglich");
  sub->add_option("--max-pages", options->max_pages, "Nur für Tests: maximale Seitenzahl, 0 = ohne Limit");
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, HELP_QUIET);
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Seiten ausgeben");
  return {sub, [options, seeds] {
            // The seeds have to be fetched here, in the body, because the command line is not yet
            // parsed while the factory runs. Both objects are captured so that they last until
            // then.
            options->seed = seeds->given();
            run_crawl_public(*options);
            return 0;
          }};
}

const bool registered = register_command(70, "crawl-public", add_crawl_public_command);

}  // namespace

}  // namespace quorvia::portal::cli
