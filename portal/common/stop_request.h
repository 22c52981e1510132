// The process-wide stop request behind Ctrl+C and SIGTERM (a window's Stop, the system
// shutting down), and the one pause of the portal core, which a stop request wakes. Long
// work notices a stop at its next check or pause and unwinds with Interrupted; scan runs
// then close as "stopped", and the local web server ends between requests.
#pragma once

#include <functional>
#include <string>

namespace quorvia::portal {

// Thrown where a requested stop is noticed. Deliberately not a std::exception, so the
// scraper's "a failed tab does not end the session" handlers cannot swallow it.
struct Interrupted {};

bool stop_requested();
void request_stop();        // what the signal handler does; async-signal-safe
void clear_stop_request();  // for tests and for a new command in the same process
// Throws Interrupted when a stop was requested.
void check_stop();
// Installs the handler of SIGINT and SIGTERM (a second signal of the same kind ends the
// process at once) and makes every pause of the portal core (sleep_seconds) wake up and
// throw Interrupted on a stop request. The environment variable QUORVIA_TEST_PAUSE_FACTOR
// (a test hook) shortens every pause by that factor.
void install_interrupt_handler();
// The report of a command that ended by a stop request, naming what asked for it.
std::string interrupted_text();

// Pauses of the whole portal core. Tests replace the function; nullptr restores real sleeping.
using SleepFunction = std::function<void(double seconds)>;
void set_sleep_function(SleepFunction fn);
void sleep_seconds(double seconds);

}  // namespace quorvia::portal
