// German texts for command lines built on CLI11 (the portal's `quorvia` and the scan
// manager's): help labels, usage errors translated from CLI11's English messages, and
// strict number checks, since CLI11 itself lets values such as NaN, 1e308 or a whole
// number beyond 64 bits through. Only command-line units include this header.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quorvia::portal::cli {

// German labels for the help output and a failure message that prints the usage line of
// the (sub)command that failed and the German error, "<program>: Fehler: …".
void use_german_texts(CLI::App& app, const std::string& program);

// The German sentence for a CLI11 usage error.
std::string german_error(const CLI::Error& error);

// A whole number that fits 64 bits (CLI11 would wrap larger ones silently).
CLI::Validator whole_number_check();
// A whole number from `min` to `max` (a port, for example); CLI11's own range check speaks English.
CLI::Validator whole_number_range_check(long long min, long long max);
// A finite decimal number from `min` to `max` (seconds of a pause, for example).
CLI::Validator decimal_range_check(double min, double max, const std::string& unit);

// Adds the whole-number check to every option of `app` and its subcommands that takes a
// whole number, and the finite-number check to every option that takes a decimal one.
void check_numbers(CLI::App& app);

}  // namespace quorvia::portal::cli
