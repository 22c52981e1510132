// Derived roles of attendance and absence entries: type of body, role, voting
// status and a data-quality verdict with its German reason. Pure substring rules
// over the raw columns of one entry; nothing is cached.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::analysis {

struct AttendanceRole {
  std::string organ_type;
  std::string role;
  std::string voting_status;
  std::string quality_status;  // "clean", "unassigned" or "contradiction"
  std::string quality_reason;
  bool operator==(const AttendanceRole&) const = default;

  // The five fields by name, in declaration order (also column keys of the attendance tables).
  std::vector<std::pair<std::string, std::string>> as_dict() const;
};

// Quality status -> label shown to users.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> QUALITY_LABELS{{
    {"clean", "Stimmige Zuordnung"},
    {"unassigned", "Ohne Zuordnung"},
    {"contradiction", "Widerspruch"},
}};
// Label of a quality status; empty for an unknown status.
std::string_view quality_label(std::string_view quality_status);

std::string infer_organ_type(std::string_view committee, std::string_view group_name);

// Callers pass the first category (text before the first comma) of collaboration type,
// membership and function. The mandant does not influence the result.
AttendanceRole classify_attendance_role(std::string_view group_name, std::string_view collaboration_type,
                                        std::string_view committee, std::string_view mandant = {},
                                        std::string_view membership = {}, std::string_view function = {});

// Never "unassigned": an absence without a derivable role is an expected member.
AttendanceRole classify_absence_role(std::string_view group_name, std::string_view committee,
                                     std::string_view mandant = {}, std::string_view function = {});

}  // namespace quorvia::analysis
