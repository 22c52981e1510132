// The `seed-scan` subcommand: first load from a list of public session addresses, or from the
// portal's session calendar when no list is there.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"

namespace quorvia::portal::cli {

namespace {

Command add_seed_scan_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  auto mandants = std::make_shared<RepeatedOption>();
  options->progress_every = 25;
  CLI::App* sub = parent.add_subcommand(
      "seed-scan", "Erstdaten aus einer mitgelieferten Liste öffentlicher Sitzungs-URLs abrufen");
  auto calendar_years = std::make_shared<std::string>();
  CLI::Option* seed_file =
      sub->add_option("--seed-file", options->seed_file, "CSV/TXT mit öffentlichen si0057.php-Sitzungs-URLs");
  // Without a list of session addresses the first load takes them from the calendar, and its
  // run stays a first load.
  CLI::Option* years = sub->add_option("--calendar-years", *calendar_years,
                                       "Sitzungen statt aus einer Liste aus dem Sitzungskalender dieser Jahre "
                                       "abrufen, z. B. auto, 2026 oder 2003:2027");
  years->excludes(seed_file);
  sub->add_option("--calendar-months", options->calendar_months,
                  "Monate des Sitzungskalenders zu --calendar-years, z. B. all oder 1,2,3")
      ->needs(years);
  sub->add_option("--limit-sessions", options->limit_sessions, HELP_LIMIT_SESSIONS);
  sub->add_flag("--refresh-existing", options->refresh_existing, "Bereits vorhandene Sitzungen erneut abrufen");
  sub->add_flag("--no-download-docs", options->no_download_docs, HELP_NO_DOWNLOAD);
  add_repeated(sub, "--download-mandant", *mandants, HELP_DOWNLOAD_MANDANT);
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, HELP_QUIET);
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Sitzungen ausgeben");
  // The first loads of the command line: a project begins with them.
  return {.app = sub,
          .run =
              [options, mandants, calendar_years, years] {
                options->download_mandant = mandants->given();
                if (years->count() > 0) options->calendar_years = *calendar_years;
                run_seed_scan(*options);
                return 0;
              },
          .begins_project = true};
}

const bool registered = register_command(30, "seed-scan", add_seed_scan_command);

}  // namespace

}  // namespace quorvia::portal::cli
