// What the scan dashboard reads from the scan manager's printed lines, without any widget: the
// two shapes of progress line, the phase with its rate and remaining time, the durations as the
// dashboard writes them, and the result line a document-stock run ends with. Counts are whole
// numbers as printed (up to the largest 64-bit one); every figure derived from them is computed
// in floating point, so no line, however absurd its numbers, can overflow anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::desktop {

// "<m> Min." or "<h> Std. <m> Min." of whole minutes (a half to the even neighbour, never
// below 0); nothing (or no finite number) gives "noch nicht berechenbar".
std::string format_scan_duration(std::optional<double> seconds);

// What a progress line of the scan manager says: the timed "Fortschritt: c/t ... ETA=<rest>;
// Ende=<end>" line (remaining and end texts given), or a phase line such as
// "Nachscan bekannte Sitzungen: c/t" (counts only). Nothing for any other line.
struct ProgressReading {
  std::int64_t current = 0;
  std::int64_t total = 0;
  std::optional<std::string> remaining;
  std::optional<std::string> end;
};
std::optional<ProgressReading> read_progress_line(std::string_view line);

// The figures of one progress line within its phase.
struct PhaseFigures {
  std::int64_t current = 0;
  std::int64_t total = 1;  // at least 1
  double percent = 0.0;    // 0..100
  bool first_line = false;  // the line began its phase
  // Both need two lines of the phase that arrived at different times: the first line of a
  // phase says how far it is, not how fast it goes.
  std::optional<double> rate_per_minute;
  std::optional<double> remaining_seconds;  // also none while the rate is 0
};

// The phase the dashboard follows. A phase begins with a run's first line, and again whenever
// the total changes or the count falls; its rate is the count gained since the phase's first
// line over the time since then.
//
//   (no line) --line--> first line seen (no rate) --line at a later time--> rate known
//        ^                                  |                                   |
//        +------ start() ------------------ + <--- other total or lower count --+
class PhaseProgress {
 public:
  // A new run: the next line begins a phase.
  void start();
  // One line with its count and total, read at `now` (monotonic seconds).
  PhaseFigures update(std::int64_t current, std::int64_t total, double now);
  // The phase's clock starts again at `now` from its last count; what it knew of its pace is
  // dropped. For lines read back from a log, which arrive all at once: their phase and count
  // hold, but a rate between them would be absurd, so the next line at `now` gives none, and
  // the pace counts from the lines that come later.
  void resume(double now);

  std::int64_t current() const { return current_; }
  std::int64_t total() const { return total_; }  // 0 until the first line

 private:
  bool seen_ = false;
  double started_ = 0.0;
  std::int64_t first_ = 0;
  std::int64_t current_ = 0;
  std::int64_t total_ = 0;
};

// The unit of the rate for a run of `label` whose line ended with `end_text` (the phase and its
// message follow the end time in the scan manager's own lines and in the calendar pass's, whose
// months count as "Monate/min"); nothing when the counts of that phase are no unit a rate could
// be given in (the analyses after a document download).
std::optional<std::string> rate_unit(std::string_view label, std::string_view end_text);

// The result of a document-stock run from its closing line ("Dokumentabruf abgeschlossen: 3
// PDF(s) neu lokal gespeichert." gives "3 PDF(s) neu lokal gespeichert"; of the longer lines the
// first two figures); nothing for any other line.
std::optional<std::string> run_result_text(std::string_view line);

}  // namespace quorvia::desktop
