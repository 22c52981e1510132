// Attendance entries whose derived role is doubtful, ranked for review, with the quality
// filter and priority rules the attendance lists share; the session-by-session attendance
// of one person in one committee; and the option lists of the attendance filters
// (committees, rooms, groups, organ types and roles).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/read/paging.h"

namespace quorvia::analysis { struct AttendanceRole; }

namespace quorvia::portal {

class Connection;

// Whether a quality status passes a quality filter ("all"/"alle" or empty: every status;
// "issues"/"auffällig"/"auffälligkeiten": every status but "clean"; else that status).
bool attendance_quality_matches(std::string_view status, std::string_view selection);

struct QualityPriority {
  int score = 0;
  std::string label;
  std::string reason;
  bool operator==(const QualityPriority&) const = default;
};
// Reads today's date: unresolved entries of the last 730 days rank above older ones.
QualityPriority attendance_quality_priority(const Record& row, const analysis::AttendanceRole& role);

// Keys: q, mandant, committee, quality (default "issues"), priority, period, limit, offset,
// sort (default priority_score), dir (default desc).
PageRows query_attendance_quality(Connection& con, const QueryParams& params);

// One row per session the person attended, was excused from or was expected at by membership.
Record person_attendance_detail(Connection& con, const std::string& name, const std::string& mandant,
                                const std::string& committee, const std::string& group_name = {},
                                const std::string& period = {});

std::vector<std::string> query_committee_options(Connection& con, const std::string& mandant = {});
std::vector<std::string> query_room_options(Connection& con, const std::string& mandant = {},
                                            const std::string& committee = {}, const std::string& period = {});
// "Gemeindevertreter" first, always.
std::vector<std::string> query_attendance_group_options(Connection& con);
// (organ types, roles) of cleanly classified attendance rows.
std::pair<std::vector<std::string>, std::vector<std::string>> query_attendance_role_options(Connection& con);

}  // namespace quorvia::portal
