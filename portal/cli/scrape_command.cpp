// The `scrape` subcommand: calendar scan of the chosen years and months.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"
#include "portal/store/settings.h"

namespace quorvia::portal::cli {

namespace {

Command add_scrape_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  auto mandants = std::make_shared<RepeatedOption>();
  // The default follows the current year at every build of the parser.
  options->years = default_scrape_years();
  options->months = "all";
  options->progress_every = 100;
  CLI::App* sub = parent.add_subcommand("scrape", "Kalender, Sitzungen, Tagesordnungen und Dokumente scrapen");
  sub->add_option("--years", options->years, "Jahre, z. B. auto, 2026 oder 2003:2027");
  sub->add_option("--months", options->months, "Monate, z. B. all oder 1,2,3");
  sub->add_option("--limit-sessions", options->limit_sessions, HELP_LIMIT_SESSIONS);
  sub->add_flag("--skip-existing-sessions", options->skip_existing_sessions,
                "Bereits in der lokalen Datenbank vorhandene Sitzungen beim Erstindex-Fortsetzen überspringen");
  sub->add_flag("--no-download-docs", options->no_download_docs, HELP_NO_DOWNLOAD);
  add_repeated(sub, "--download-mandant", *mandants, HELP_DOWNLOAD_MANDANT);
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, HELP_QUIET);
  sub->add_option("--progress-every", options->progress_every,
                  "Fortschritt alle N Kalenderseiten oder Sitzungen ausgeben");
  // The first loads of the command line: a project begins with them.
  return {.app = sub,
          .run =
              [options, mandants] {
                options->download_mandant = mandants->given();
                run_scrape(*options);
                return 0;
              },
          .begins_project = true};
}

const bool registered = register_command(20, "scrape", add_scrape_command);

}  // namespace

}  // namespace quorvia::portal::cli
