// What the attendance views share: the active sessions by id, the walk over active
// attendance and absence rows at active sessions, the derived roles (computed once
// per distinct combination of inputs, since a large project repeats a few hundred
// combinations over hundreds of thousands of rows), and the group-name markers of
// members, who are expected at every session of their committee.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/attendance_roles.h"

namespace quorvia::portal {

class Connection;

// Group-name parts (case-folded) that mark members of a committee.
inline constexpr std::string_view MEMBER_MARKERS[] = {"vertreter", "mitglied", "beirat", "ausschuss"};
bool is_member_group(std::string_view group_name);

struct SessionInfo {
  std::int64_t id = 0;
  std::string mandant;    // blank-normalised
  std::string committee;  // blank-normalised
  std::string date;       // blank-normalised, empty when not set
  std::string label;      // session_label as stored
  std::string stored_mandant, stored_committee;
  std::int64_t day = 0;   // days since the epoch of a valid ISO date
  bool has_day = false;
};

// The active sessions; index by position, look up by id.
class SessionIndex {
 public:
  explicit SessionIndex(Connection& con);
  // Position of the active session `id`, or -1.
  int find(std::int64_t id) const;
  const SessionInfo& operator[](int position) const { return sessions_[static_cast<std::size_t>(position)]; }
  std::size_t size() const { return sessions_.size(); }

 private:
  std::vector<SessionInfo> sessions_;
  std::unordered_map<std::int64_t, int> positions_;
};

// Days since the epoch of a valid ISO date.
bool iso_day(std::string_view value, std::int64_t& day);

// Derived roles and first categories, computed once per distinct input.
class RoleCache {
 public:
  RoleCache();
  ~RoleCache();
  const std::string& first_category(std::string_view value);
  const std::string& folded(std::string_view value);  // case-folded
  const analysis::AttendanceRole& attendance(std::string_view group, std::string_view collaboration_type,
                                             std::string_view committee, std::string_view membership,
                                             std::string_view function);
  const analysis::AttendanceRole& absence(std::string_view group, std::string_view committee,
                                          std::string_view function);

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

// One active attendance row at an active session; views live for one call of the visitor.
struct AttendanceView {
  std::int64_t id = 0;
  int session = -1;  // position in the SessionIndex
  std::string_view person_name, group_name, collaboration_type, membership, function, person_url, source_url;
};
void for_each_attendance(Connection& con, const SessionIndex& sessions,
                         const std::function<void(const AttendanceView&)>& visit);

// One active absence row at an active session.
struct AbsenceView {
  std::int64_t id = 0;
  int session = -1;
  std::string_view person_name, group_name, function, source_url;
};
void for_each_absence(Connection& con, const SessionIndex& sessions,
                      const std::function<void(const AbsenceView&)>& visit);

// A date range of ISO texts; open sides are empty. With neither side set every date,
// also a missing one, lies in the range.
struct DateScope {
  std::string start;
  std::string end;
  bool contains(std::string_view date) const;
  bool bounded() const { return !start.empty() || !end.empty(); }
};

// Per cent with one decimal and a decimal comma ("87,5 %"); "0,0 %" when nothing is expected.
std::string attendance_rate_text(std::int64_t attended, std::int64_t expected);

}  // namespace quorvia::portal
