// Display formats of list values (values may be text, numbers or null): the desktop's
// tables and the local pages show stored times and durations through these.
#pragma once

#include <string>

#include "portal/store/record.h"

namespace quorvia::portal {

// "YYYY-MM-DD HH:MM[:SS]" from a stored time stamp; other texts blank-normalised.
std::string format_display_timestamp(const Record& value);
// "h:mm" from a clock time; other texts blank-normalised.
std::string format_clock_time(const Record& value);
// Whole minutes as "h:mm"; empty for a missing or unreadable value.
std::string format_duration_minutes(const Record& value);

}  // namespace quorvia::portal
