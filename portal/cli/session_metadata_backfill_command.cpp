// The `session-metadata-backfill` subcommand: session times and excused absences
// derived again from the stored minutes, without network access.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"

namespace quorvia::portal::cli {

namespace {

// Ties the `session-metadata-backfill` options to one shared ScanOptions object, which parsing
// fills and the returned body then hands to the run. The body's copy of the pointer keeps that
// object alive between the two steps. The command yields 0 when the run comes back; an exception
// passes on to the caller.
Command add_session_metadata_backfill_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  options->progress_every = 100;
  CLI::App* sub = parent.add_subcommand(
      "session-metadata-backfill", "Sitzungszeiten und Entschuldigungen aus vorhandenen Niederschriften ableiten");
  sub->add_option("--session-id", options->session_id, "Nur eine bestimmte Sitzung auswerten");
  sub->add_option("--limit", options->limit, "Nur für Tests: maximale Zahl von Sitzungen");
  sub->add_flag("--quiet", options->quiet, "Nur das Endergebnis ausgeben");
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Sitzungen ausgeben");
  return {sub, [options] {
            run_session_metadata_backfill(*options);
            return 0;
          }};
}

// Order 60 sorts it behind `rescan`, which has 40.
const bool registered = register_command(60, "session-metadata-backfill", add_session_metadata_backfill_command);

}  // namespace

}  // namespace quorvia::portal::cli
