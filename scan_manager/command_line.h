// The scan manager's command line (Ratssonde and RatssondeCLI take the same one): its
// subcommands and options, the rule that runs the nine writing commands under the
// project writer lock, the exit codes, and the portal core's command line run inside
// this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan_manager/manager_args.h"

namespace quorvia::scan {

// Exit codes: 0 done, 1 failure, 2 usage error, 3 writer lock held by another process.
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_LOCKED = 3;

// The entry of both programs (arguments without the program name).
int scan_manager_main(const std::vector<std::string>& args);

// Parses the command line. Help ends with ExitRequest(0) after printing it, a usage
// error with ExitRequest(2) after printing usage and error on standard error. Without a
// subcommand the result is `gui` with every default.
ManagerArgs parse_manager_args(const std::vector<std::string>& args);

// Whether the subcommand (any of the deep scan's names) takes the writer lock.
bool is_writer_command(const std::string& command);

// Runs one portal command in this process after printing an empty line and
// ">>> quorvia <args>". Its usage errors end with ExitRequest(2), its other non-zero
// codes and refusals with their code; its failures propagate.
void run_portal(const std::vector<std::string>& args);
// The same without the ">>> " announcement (the thin commands).
void call_portal(const std::vector<std::string>& args);

// Numbers as the core reads them: whole numbers plainly, fractions with a decimal point
// whatever the locale ("1.0", "0.1").
std::string number_arg(double value);
std::string number_arg(std::int64_t value);

}  // namespace quorvia::scan
