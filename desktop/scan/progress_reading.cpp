// The readings of the scan dashboard: line shapes, phase figures, durations, units and results.
#include "desktop/scan/progress_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::desktop {

namespace {

const text::Regex& timed_progress_pattern() {
  static const text::Regex pattern(
      R"(Fortschritt:\s*([0-9]+)\s*/\s*([0-9]+).*?ETA=([^;]+);\s*Ende=([^\r\n]*))");
  return pattern;
}

const text::Regex& phase_progress_pattern() {
  static const text::Regex pattern(
      R"((?:Nachscan bekannte Sitzungen|Vorscan Sitzung|Seed-Sitzung|Sitzungen|Logikprüfung):\s*([0-9]+)\s*/\s*([0-9]+))");
  return pattern;
}

// A count as printed; more than a 64-bit number holds reads as no progress line at all.
std::optional<std::int64_t> count_of(const std::string& digits) { return text::parse_int(digits); }

// A whole number of any size as decimal digits.
std::string whole(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// The result lines of the document-stock runs of the scan manager.
constexpr const char* RESULT_PREFIXES[] = {"Dokumentabruf abgeschlossen: ", "OCR-Bestandsprüfung abgeschlossen: ",
                                           "Dokumentgruppen abgeschlossen: "};

}  // namespace

std::string format_scan_duration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds)) return "noch nicht berechenbar";
  // In floating point throughout: an absurd estimate prints as a large number, never as an
  // overflowed one.
  const double minutes = std::max(0.0, text::round_half_even(*seconds / 60.0));
  const double hours = std::floor(minutes / 60.0);
  if (hours >= 1.0) return whole(hours) + " Std. " + whole(minutes - hours * 60.0) + " Min.";
  return whole(minutes) + " Min.";
}

std::optional<ProgressReading> read_progress_line(std::string_view line) {
  const std::u32string text32 = text::to_u32(line);
  if (auto match = timed_progress_pattern().search(text32)) {
    auto current = count_of(match->group(1));
    auto total = count_of(match->group(2));
    if (current && total)
      return ProgressReading{*current, *total, text::strip(match->group(3)), text::strip(match->group(4))};
  }
  if (auto match = phase_progress_pattern().search(text32)) {
    auto current = count_of(match->group(1));
    auto total = count_of(match->group(2));
    if (current && total) return ProgressReading{*current, *total, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

void PhaseProgress::start() {
  seen_ = false;
  current_ = 0;
  total_ = 0;
}

void PhaseProgress::resume(double now) {
  if (!seen_) return;
  started_ = now;
  first_ = current_;
}

PhaseFigures PhaseProgress::update(std::int64_t current, std::int64_t total, double now) {
  total = std::max<std::int64_t>(1, total);
  PhaseFigures figures;
  if (!seen_ || total != total_ || current < current_) {
    seen_ = true;
    started_ = now;
    first_ = current;
    figures.first_line = true;
  }
  current_ = current;
  total_ = total;

  figures.current = current;
  figures.total = total;
  figures.percent = std::clamp(static_cast<double>(current) * 100.0 / static_cast<double>(total), 0.0, 100.0);
  const double elapsed = now - started_;
  if (elapsed > 0.0) {
    // The difference in floating point: counts near the 64-bit limit must not overflow it.
    // At least 0.1 s: lines read in one drain (a quick first page) lie microseconds apart,
    // and a rate from that gap would read as hundreds of thousands per minute.
    const double gained = static_cast<double>(current) - static_cast<double>(first_);
    figures.rate_per_minute = gained * 60.0 / std::max(elapsed, 0.1);
    if (*figures.rate_per_minute > 0.0)
      figures.remaining_seconds =
          std::max(0.0, static_cast<double>(total) - static_cast<double>(current)) * 60.0 / *figures.rate_per_minute;
  }
  return figures;
}

std::optional<std::string> rate_unit(std::string_view label, std::string_view end_text) {
  // The calendar pass of a first load or deep scan counts the calendar's months.
  if (end_text.find("| Kalender: ") != std::string_view::npos) return "Monate/min";
  if (label.find("OCR") != std::string_view::npos) return "PDFs/min";
  if (text::starts_with(label, "Dokumentbestand")) {
    // The download counts files; the analyses after it count what each of them counts.
    if (end_text.find("| Dokumentenbestand: ") != std::string_view::npos) return "Dateien/min";
    return std::nullopt;
  }
  return "Sitzungen/min";
}

std::optional<std::string> run_result_text(std::string_view line) {
  const std::string trimmed = text::strip(line);
  for (const char* prefix : RESULT_PREFIXES) {
    if (!text::starts_with(trimmed, prefix)) continue;
    std::string result = trimmed.substr(std::string_view(prefix).size());
    if (text::ends_with(result, ".")) result.pop_back();
    // Two figures say what the run did; the rest (paths of report pages) belongs to the log.
    std::size_t cut = result.find(", ");
    if (cut != std::string::npos) cut = result.find(", ", cut + 2);
    if (cut != std::string::npos) result.resize(cut);
    return result;
  }
  return std::nullopt;
}

}  // namespace quorvia::desktop
