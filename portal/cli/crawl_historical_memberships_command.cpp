// The `crawl-historical-memberships` subcommand: office holders' pages per election
// period. Parsed here; the crawl is run_crawl_historical_memberships.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/membership_commands.h"

namespace quorvia::portal::cli {

namespace {

// Holds the settings of the historical membership crawl between parsing and running. The factory
// shares one instance between CLI11, which writes the given options into its fields, and the
// returned body, which repacks them as HistoricalMembershipArgs for the crawl. Fields whose option
// is absent keep the initialisers below.
struct HistoricalOptions {
  std::string period;
  std::int64_t limit = 0;
  double polite_delay = 0.1;
  bool quiet = false;
  std::int64_t progress_every = 50;
  bool refresh_existing = false;
};

Command add_crawl_historical_memberships_command(CLI::App& parent) {
  auto options = std::make_shared<HistoricalOptions>();
  CLI::App* sub = parent.add_subcommand("crawl-historical-memberships",
                                        "Mandatsträgerseiten getrennt nach SessionNet-Wahlperiode nachtragen");
  // Kept as text because two notations are accepted, a span of years or a number; it is passed on
  // uninterpreted, and stays empty when the option is missing.
  sub->add_option("--period", options->period, "Nur eine Wahlperiode, z. B. 2023-2028 oder 5");
  sub->add_option("--limit", options->limit, "Nur für Tests: maximale Personenzahl, 0 = alle");
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, "Nur das Endergebnis ausgeben");
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Seiten ausgeben");
  sub->add_flag("--refresh-existing", options->refresh_existing,
                "Bereits erfolgreich gespeicherte historische Personenseiten erneut abrufen");
  return {sub, [options] {
            // The values are matched by position, so their order must follow
            // HistoricalMembershipArgs. Swapping the two bools, quiet and refresh_existing, would
            // still compile and silently exchange their effects.
            run_crawl_historical_memberships(HistoricalMembershipArgs{options->period, options->limit,
                                                                      options->polite_delay, options->quiet,
                                                                      options->progress_every,
                                                                      options->refresh_existing});
            return 0;
          }};
}

const bool registered = register_command(90, "crawl-historical-memberships", add_crawl_historical_memberships_command);

}  // namespace

}  // namespace quorvia::portal::cli
