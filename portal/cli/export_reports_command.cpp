// The `export-reports` subcommand: link reports, the scan-status CSV and its chart.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/commands.h"
#include "portal/scan/maintenance.h"

namespace quorvia::portal::cli {

namespace {

// Offers the report export with one setting, a source label held in a shared string that CLI11 may
// overwrite before the body passes it to run_export_reports.
Command add_export_reports_command(CLI::App& parent) {
  auto source = std::make_shared<std::string>("export-reports");
  CLI::App* sub = parent.add_subcommand("export-reports",
                                        "Stabile externe Link-Reports, Scanstand-CSV und SVG-Grafik schreiben");
  sub->add_option("--source", *source, "Quelle fuer die Scanstand-CSV");
  // The result of run_export_reports becomes the exit code directly.
  return {sub, [source] { return run_export_reports(*source); }};
}

const bool registered = register_command(140, "export-reports", add_export_reports_command);

}  // namespace

}  // namespace quorvia::portal::cli
