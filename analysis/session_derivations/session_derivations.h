// Session times and excused absences read from the texts of minutes, notices and
// invitations, and the clock helpers through which every session time of the
// system is normalised and every session duration is computed. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::analysis {

// A clock text as the callers hold it: plain text, or a stored value that may be missing.
class ClockText {
 public:
  ClockText(std::string_view value) : value_(value) {}
  ClockText(const std::string& value) : value_(value) {}
  ClockText(const char* value) : value_(value ? std::optional<std::string_view>(value) : std::nullopt) {}
  ClockText(const std::optional<std::string>& value)
      : value_(value ? std::optional<std::string_view>(*value) : std::nullopt) {}
  ClockText(std::nullopt_t) {}
  const std::optional<std::string_view>& value() const { return value_; }

 private:
  std::optional<std::string_view> value_;
};

// "hh:mm" on the 24-hour clock ("9.5" -> "09:05"); nothing for a missing, empty or invalid text.
std::optional<std::string> normalize_clock(ClockText value);
// Minutes since midnight (0..1439) of a clock text; nothing when it is no valid clock text.
std::optional<int> clock_minutes(ClockText value);
// Whole minutes from start to end (0..1439); an end before the start lies on the next day.
std::optional<int> session_duration_minutes(ClockText start, ClockText end);

// Times found in one document: "hh:mm" and a source "<kind>: <basis>", each possibly absent.
struct SessionTimes {
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> start_source;
  std::optional<std::string> end_source;
  bool operator==(const SessionTimes&) const = default;
};

// `document_kind` is the appearance kind ("Niederschrift", "Aushang", "Einladung");
// empty counts as "Dokument".
SessionTimes extract_session_times(std::string_view text, std::string_view document_kind = {});

struct AbsenceRecord {
  std::string person_name;
  std::string group_name;
  std::string function;
  std::string absence_type;  // always "entschuldigt"
  bool operator==(const AbsenceRecord&) const = default;
};

// Excused absentees of one minutes text, in the order of their lines. `known_names`
// (may be empty) lets names containing role words be recognised whole.
std::vector<AbsenceRecord> extract_absences(std::string_view text,
                                            const std::vector<std::string>& known_names = {});

}  // namespace quorvia::analysis
