// The `export-reports` subcommand: link reports, the scan-status CSV and its chart.
// Parsed here; the export itself is not part of this build yet.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/scan_cli.h"

namespace quorvia::portal::cli {

namespace {

Command add_export_reports_command(CLI::App& parent) {
  auto source = std::make_shared<std::string>("export-reports");
  CLI::App* sub = parent.add_subcommand("export-reports",
                                        "Stabile externe Link-Reports, Scanstand-CSV und SVG-Grafik schreiben");
  sub->add_option("--source", *source, "Quelle fuer die Scanstand-CSV");
  return {sub, [source] { return not_available("export-reports"); }};
}

const bool registered = register_command(140, add_export_reports_command);

}  // namespace

}  // namespace quorvia::portal::cli
