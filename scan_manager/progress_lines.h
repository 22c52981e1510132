// The scan manager's printed progress: the timed "Fortschritt:" line of one phase, the
// "Logikprüfung:" line of the logical checks, and the status snapshot that a ticker
// thread prints every few seconds while a long flow runs (each snapshot also appends a
// row to the scan-status history).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvia::scan {

// Readings of a monotonic clock in seconds; tests pass their own.
using MonotonicClock = std::function<double()>;
double steady_seconds();

// A Progress callback bound to one phase; the estimate starts at construction.
class TimedProgress {
 public:
  explicit TimedProgress(std::string phase, MonotonicClock clock = steady_seconds);
  // Prints (and returns) one progress line.
  std::string operator()(std::int64_t current, std::int64_t total, const std::string& message) const;
  // The line without printing it.
  std::string line(std::int64_t current, std::int64_t total, const std::string& message) const;

 private:
  std::string phase_;
  MonotonicClock clock_;
  double started_;
};

// "1:02:05", "1:05", "0:05" of a remaining time in seconds.
std::string format_duration(double seconds);
// The shortest general form of a number: 10.0 -> "10", 2.5 -> "2.5".
std::string general_number(double value);

// The logic checks' progress: "Logikprüfung: <current>/<total> <message>".
void print_logical_progress(std::int64_t current, std::int64_t total, const std::string& message);

// One status line "<time> | <prefix>: Sitzungen=…" after appending a history row with
// `prefix` as its source. Never throws: a locked database and other failures give
// their own lines and no row.
std::string status_snapshot_line(const std::string& prefix);

// The status thread of a long flow. States:
//
//   made --start()--> ticking (prints "<label> Start", then one line per interval)
//        --stop()---> stopped (prints "<label> Ende"; nothing after that)
//
// With an interval of 0 neither does anything. A thread still reading after stop()
// has waited 2 s is left behind; it owns what it uses and never prints after stop().
class StatusTicker {
 public:
  using Snapshot = std::function<std::string(const std::string& prefix)>;
  StatusTicker(double interval, std::string label, Snapshot snapshot = status_snapshot_line);
  ~StatusTicker();  // stop()
  StatusTicker(const StatusTicker&) = delete;
  StatusTicker& operator=(const StatusTicker&) = delete;

  void start();
  void stop();

  struct Shared;

 private:
  double interval_;
  std::string label_;
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
  bool stopped_ = false;
};

// Whether a status thread was left behind (the program then ends without static destructors).
bool status_thread_left_behind();

}  // namespace quorvia::scan
