// The `attendance-backfill` subcommand: reads the attendance tabs of stored sessions again.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"

namespace quorvia::portal::cli {

namespace {

// Binds the command-line options of the attendance backfill to a shared ScanOptions, which CLI11
// fills during parsing and the returned body then passes to run_attendance_backfill. The body
// returns 0 once that call comes back.
Command add_attendance_backfill_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  options->progress_every = 100;
  CLI::App* sub = parent.add_subcommand("attendance-backfill", "Anwesenheitsreiter vorhandener Sitzungen nachtragen");
  sub->add_option("--session-id", options->session_id, "Nur eine bestimmte Sitzung abrufen");
  sub->add_option("--limit", options->limit, "Nur für Tests: maximale Zahl von Sitzungen");
  sub->add_option("--polite-delay", options->polite_delay, HELP_POLITE_DELAY);
  sub->add_flag("--quiet", options->quiet, HELP_QUIET);
  sub->add_option("--progress-every", options->progress_every, "Fortschritt alle N Sitzungen ausgeben");
  // Capturing the shared_ptr by value keeps the options alive after the factory returns; CLI11
  // holds references into them and writes there only when it parses.
  return {sub, [options] {
            run_attendance_backfill(*options);
            return 0;
          }};
}

const bool registered = register_command(50, "attendance-backfill", add_attendance_backfill_command);

}  // namespace

}  // namespace quorvia::portal::cli
