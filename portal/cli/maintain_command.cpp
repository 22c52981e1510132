// The `maintain` subcommand: moves stored files to their current place and writes the
// extra lists; refused while a data run is open.
#include <CLI/CLI.hpp>

#include <memory>

#include "portal/cli/commands.h"
#include "portal/scan/maintenance.h"

namespace quorvia::portal::cli {

namespace {

Command add_maintain_command(CLI::App& parent) {
  auto limit_documents = std::make_shared<std::int64_t>(0);
  CLI::App* sub = parent.add_subcommand(
      "maintain", "Dokumentablage migrieren und Extra-Listen fuer Dateiversionen und externe Links schreiben");
  sub->add_option("--limit-documents", *limit_documents,
                  "Nur fuer Tests: maximale Zahl zu verschiebender Dokumentdateien, 0 = alle");
  return {sub, [limit_documents] { return run_maintenance(*limit_documents); }};
}

const bool registered = register_command(130, "maintain", add_maintain_command);

}  // namespace

}  // namespace quorvia::portal::cli
