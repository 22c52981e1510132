// Shared pieces of the scan subcommands' parsers: the options several subcommands
// have in common, with their help texts, and the hand-over of a repeatable option
// that is absent (not empty) when not given.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portal/cli/commands.h"
#include "portal/common/errors.h"
#include "portal/scan/scan_options.h"

namespace quorvia::portal::cli {

inline constexpr const char* HELP_LIMIT_SESSIONS = "Nur für Tests: Anzahl Sitzungen begrenzen";
inline constexpr const char* HELP_NO_DOWNLOAD = "PDFs nicht herunterladen und nicht neu indizieren";
inline constexpr const char* HELP_DOWNLOAD_MANDANT = "PDFs nur für diesen Mandanten laden; mehrfach verwendbar";
inline constexpr const char* HELP_POLITE_DELAY = "Pause zwischen HTTP-Abrufen in Sekunden";
inline constexpr const char* HELP_QUIET = "Nur Blockfortschritte ausgeben";

// A repeatable text option; `values` holds what was given, in order.
struct RepeatedOption {
  std::vector<std::string> values;
  CLI::Option* option = nullptr;
  std::optional<std::vector<std::string>> given() const {
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return values;
  }
};

inline void add_repeated(CLI::App* sub, const std::string& name, RepeatedOption& target, const std::string& help) {
  target.option = sub->add_option(name, target.values, help)->expected(1)->allow_extra_args(false)->take_all();
}

}  // namespace quorvia::portal::cli
