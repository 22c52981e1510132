// The stop flag that signal handlers set and long work checks, and the pause that wakes
// for it. The flag is a lock-free atomic, the only thing a signal handler may touch.
#include "portal/common/stop_request.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorvia::portal {

namespace {

std::mutex& sleep_mutex() {
  static std::mutex m;
  return m;
}

SleepFunction& sleep_slot() {
  static SleepFunction fn;
  return fn;
}

}  // namespace

void set_sleep_function(SleepFunction fn) {
  std::lock_guard<std::mutex> lock(sleep_mutex());
  sleep_slot() = std::move(fn);
}

void sleep_seconds(double seconds) {
  SleepFunction fn;
  {
    std::lock_guard<std::mutex> lock(sleep_mutex());
    fn = sleep_slot();
  }
  if (fn) {
    fn(seconds);
    return;
  }
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

std::atomic<bool> g_stop{false};
// The signal that asked for the stop (0: none, or a stop requested by code).
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");

// SIGTERM (the Stop of the scan manager's window and the desktop, `kill`, a shutting-down
// system) ends a run the way Ctrl+C does: rolled back, closed "stopped", lock released.
extern "C" void on_stop_signal(int sig) {
  g_stop_signal.store(sig);
  g_stop.store(true);
  // A second signal of the same kind ends the process at once, as the user then expects.
  signal(sig, SIG_DFL);
}

// Pauses wake up every 50 ms to look at the stop request.
void interruptible_sleep(double seconds) {
  check_stop();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    check_stop();
  }
}

}  // namespace

bool stop_requested() { return g_stop.load(); }
void request_stop() { g_stop.store(true); }
void clear_stop_request() {
  g_stop.store(false);
  g_stop_signal.store(0);
}

void check_stop() {
  if (stop_requested()) throw Interrupted{};
}

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: an HTTP transfer in progress goes on; the stop is noticed at the next pause.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Test hook: the tests of the programs against a portal that fails run the retry pauses (10 s,
  // 15 s, 60 s after a 503) shortened by the factor in QUORVIA_TEST_PAUSE_FACTOR (0.01: a 10 s
  // pause lasts 0.1 s); their order and number stay as they are.
  double factor = 1.0;
  if (const char* value = std::getenv("QUORVIA_TEST_PAUSE_FACTOR"); value && *value) {
    double parsed = 1.0;
    const char* end = value + std::strlen(value);
    if (const auto [at, error] = std::from_chars(value, end, parsed); error == std::errc() && at == end && parsed >= 0)
      factor = parsed;
  }
  if (factor == 1.0)
    set_sleep_function(interruptible_sleep);
  else
    set_sleep_function([factor](double seconds) { interruptible_sleep(seconds * factor); });
}

std::string interrupted_text() {
  return g_stop_signal.load() == SIGTERM ? "Abgebrochen (Beenden angefordert)." : "Abgebrochen (Strg+C).";
}

}  // namespace quorvia::portal
