// The library entry of the `quorvia` command line, for the program itself and for
// callers that run a portal command in their own process (the scan manager).
#pragma once

#include <string>
#include <vector>

namespace quorvia::portal::cli {

// Standard output and error unbuffered per line: the scan manager reads progress through a pipe.
void configure_stdio();

// Parses `args` (without the program name) and runs the chosen subcommand; no subcommand
// means `serve` with its defaults. Returns 0 when the command has run or help was shown,
// 2 after an argument error (usage and error printed on standard error) or the command's
// own code. Every other failure propagates: quorvia::ExitRequest for an orderly stop with
// a code (the maintenance refusal), portal::Interrupted after Ctrl+C, any other exception.
int run_portal_cli(std::vector<std::string> args);

// run_portal_cli with every failure mapped to an exit code: the German text on standard
// error and 1 (or the ExitRequest's code). Never throws.
int portal_cli_main(std::vector<std::string> args);

}  // namespace quorvia::portal::cli
