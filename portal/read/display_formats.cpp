// Display formats of the read layer's lists: time stamps to the minute or second, clock
// times without a leading zero and durations as hours and minutes.
#include "portal/read/display_formats.h"

#include <cmath>
#include <cstdint>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::portal {

std::string format_display_timestamp(const Record& value) {
  static const text::Regex stamp("(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)");
  std::string normalized = text::normalize_space(record_value_text(value));
  if (normalized.empty()) return {};
  std::u32string wide = text::to_u32(normalized);
  if (auto match = stamp.match(wide)) return match->group(1) + " " + match->group(2);
  return normalized;
}

std::string format_clock_time(const Record& value) {
  static const text::Regex clock("\\s*([0-9]{1,2}):([0-9]{2})\\s*");
  std::string raw = record_value_text(value);
  std::u32string wide = text::to_u32(raw);
  if (auto match = clock.fullmatch(wide)) return std::to_string(std::stoi(match->group(1))) + ":" + match->group(2);
  return text::normalize_space(raw);
}

std::string format_duration_minutes(const Record& value) {
  if (record_value_empty(&value)) return {};
  std::int64_t minutes = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    minutes = value.get<std::int64_t>();
  } else {
    auto number = record_value_number(value);
    if (!number) return {};
    double whole = std::trunc(*number);
    // Beyond 64 bits there is no sensible duration to show.
    if (whole >= 9.2e18) return {};
    minutes = whole <= 0 ? 0 : static_cast<std::int64_t>(whole);
  }
  minutes = std::max<std::int64_t>(minutes, 0);
  return std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60);
}

}  // namespace quorvia::portal
