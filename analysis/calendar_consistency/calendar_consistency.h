// Calendar checks on German text: finds written dates (numeric and with month
// names) and reports only inconsistencies that wording next to a date supports:
// impossible dates, wrong weekdays, relative wording against the session day,
// requests or invitations dated after the session, and ranges that run backwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/calendar_consistency/calendar_dates.h"

namespace quorvia::analysis {

// One written date. `start`/`end` are character positions in the searched text
// (end exclusive); `value` is empty when the written date does not exist.
struct DateMention {
  std::string raw;
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<CalendarDate> value;
};

struct CalendarProblem {
  std::string category;  // always "Kalenderdatum"
  std::string severity;  // "Fehler" or "Warnung"
  std::string summary;
  std::string full_problem;
  std::string match_text;
  // The five fields keyed by their names, in declaration order.
  std::vector<std::pair<std::string, std::string>> as_dict() const;
};

// The date mentions of a text, ordered by start.
std::vector<DateMention> date_mentions(std::string_view text);
std::vector<DateMention> date_mentions(std::u32string_view text);

// The calendar problems of a text. `session_date` is an ISO date; empty,
// unreadable or absent means the session day is unknown and only impossible
// dates, weekdays and ranges are checked.
std::vector<CalendarProblem> find_calendar_problems(std::string_view text,
                                                    const std::optional<std::string>& session_date);
std::vector<CalendarProblem> find_calendar_problems(std::u32string_view text,
                                                    const std::optional<std::string>& session_date);

}  // namespace quorvia::analysis
