// The `rescan` subcommand: the due weekly follow-up scans of recent sessions.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"
#include "portal/scan/scan_commands.h"
#include "portal/scan/session_pass.h"

namespace quorvia::portal::cli {

namespace {

// Builds the `rescan` parser and pairs it with the body that run_portal_cli calls once parsing has
// succeeded. CLI11 keeps references into both option objects and writes to them during parsing, so
// the body's shared pointers must keep them alive after this function returns. The factory enters
// the registry during static initialisation.
Command add_rescan_command(CLI::App& parent) {
  auto options = std::make_shared<ScanOptions>();
  auto mandants = std::make_shared<RepeatedOption>();
  // Set before parsing, so 200 holds unless `--limit` is given.
  options->limit = 200;
  options->progress_every = 100;
  CLI::App* sub =
      parent.add_subcommand("rescan", "Fällige Sitzungen bis 8 Wochen nach Sitzung wöchentlich nachscannen");
  sub->add_option("--limit", options->limit, "");
  sub->add_flag("--no-download-docs", options->no_download_docs, "");
  add_repeated(sub, "--download-mandant", *mandants, HELP_DOWNLOAD_MANDANT);
  sub->add_option("--polite-delay", options->polite_delay, "");
  sub->add_flag("--quiet", options->quiet, "");
  sub->add_option("--progress-every", options->progress_every, "");
  sub->add_flag("--automatic", options->automatic, automatic_option_help());
  return {sub, [options, mandants] {
            // Has to wait until parsing is over, when the option's count is known.
            options->download_mandant = mandants->given();
            run_rescan(*options);
            return 0;
          }};
}

const bool registered = register_command(40, "rescan", add_rescan_command);

}  // namespace

}  // namespace quorvia::portal::cli
