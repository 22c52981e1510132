// The `crawl-people-memberships` subcommand: memberships of office holders from the
// all-mandants pages. Parsed here; the crawl is run_crawl_people_memberships.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/membership_commands.h"

namespace quorvia::portal::cli {

namespace {

// Collects limit, delay, quietness and progress interval for the people crawl in a shared
// ScanOptions, then has the returned body copy those four into a PeopleMembershipArgs for
// run_crawl_people_memberships.
Command add_crawl_people_memberships_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  options->progress_every = 50;
  CLI::App* sub = parent.add_subcommand("crawl-people-memberships",
                                        "Mandatsträger-Mitgliedschaften über die Alle-Mandanten-Seiten nachtragen");
  sub->add_option("--limit", options->limit, "Nur für Tests: maximale Personenzahl, 0 = alle");
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, HELP_QUIET);
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Personen ausgeben");
  return {sub, [options] {
            // Only these four fields travel on, matched by position; a further ScanOptions option
            // added above would have no effect on the crawl until it is passed here too.
            run_crawl_people_memberships(
                PeopleMembershipArgs{options->limit, options->polite_delay, options->quiet, options->progress_every});
            return 0;
          }};
}

const bool registered = register_command(80, "crawl-people-memberships", add_crawl_people_memberships_command);

}  // namespace

}  // namespace quorvia::portal::cli
