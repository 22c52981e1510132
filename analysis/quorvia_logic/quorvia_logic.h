// Logical contradictions in the local copy: the incremental engine that re-checks
// only sessions and session/document pairs whose inputs changed (logical_scan_cache),
// stores findings under stable keys and keeps the deadline rows, and the rule
// catalogue it runs in four groups (session, vote, document text, content of
// candidate documents). Calendar and deadline wording are read by
// calendar_consistency and deadline_consistency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/common/progress.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

struct DeadlineCheck;

inline constexpr std::string_view DETECTOR_VERSION = "8";

// Re-checks new and changed sources, commits once and returns the number of
// findings written in this call.
std::int64_t refresh_logical_contradictions(portal::Connection& con, const std::string& generated_at,
                                            const portal::Progress& progress = {});

// One finding as a rule hands it to the store.
struct Finding {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> document_id;
  std::optional<std::string> vote_key;
  std::string category;
  std::string severity;
  std::string summary;
  std::string full_problem;
  std::string match_text;
  std::string source_url;
  std::string visibility = "main";
};

std::string contradiction_key(const Finding& finding);

// --- helpers shared by engine and rules ---
std::string compact(std::string_view value);  // white space runs one blank, ends trimmed
// Text around the first case-folded find of `needle` in the compacted text; without
// a find the first 2 x radius characters.
std::string context_around(std::string_view text, std::string_view needle, std::size_t radius = 360);
std::string person_key(std::string_view name);
std::pair<std::string, std::string> comparison_evidence(std::string_view category, std::string_view full_problem,
                                                        std::string_view match_text);
// Minutes from start to end, both "h:mm" with whole numbers (split at the first
// colon), end after midnight on the next day; nothing for any other form.
std::optional<int> duration_minutes(std::string_view start, std::string_view end);
// The window around the first left/right pair whose starts lie within `radius`.
std::optional<std::string> nearby_pair(std::string_view text, std::string_view left_pattern,
                                       std::string_view right_pattern, std::size_t radius);
std::optional<std::string> german_date_to_iso(std::string_view written);
struct Opposition {
  std::string subject_key;
  std::string window;
};
std::optional<Opposition> same_subject_opposition(std::string_view text, std::string_view adjective);

// --- the rule groups ---
struct SessionInput {
  std::int64_t id = 0;
  std::string url;
  std::string session_date;
  std::string publication_date;
  std::string start_time;
  std::string end_time;
  std::string raw_text;
};
struct PersonEntry {
  std::string name;
  std::string source_url;
};
using PersonList = std::map<std::string, PersonEntry>;  // person key -> row

struct VoteInput {
  std::int64_t session_id = 0;
  std::int64_t document_id = 0;
  std::string vote_key;
  std::optional<std::int64_t> yes;
  std::optional<std::int64_t> no;
  std::optional<std::int64_t> abstain;
  std::optional<std::int64_t> attendance_count;
  std::optional<std::int64_t> eligible_attendance_count;
  std::string evidence_text;
  std::string context;
  std::string source_url;  // the vote's address, else its document's
};

// Group A.
std::vector<Finding> session_rules(const SessionInput& session, const PersonList& present, const PersonList& absent);
// Group B, one vote; the duplicate-text rule runs over all votes of a pass.
std::vector<Finding> vote_rules(const VoteInput& vote);
std::vector<Finding> duplicate_text_rule(const std::vector<VoteInput>& votes);
// Group C: calendar problems of a document text, and the finding of a stored deadline record.
std::vector<Finding> document_calendar_rule(std::int64_t session_id, std::int64_t document_id, std::u32string_view text,
                                            const std::string& source_url, const std::optional<std::string>& session_date);
std::optional<Finding> deadline_rule(std::int64_t session_id, std::int64_t document_id, const DeadlineCheck& check,
                                      const std::string& source_url);
bool passes_candidate_test(std::string_view kinds, std::string_view titles, std::string_view text);
// Group D; `session` is nothing when the session is not active.
std::vector<Finding> content_rules(std::int64_t session_id, std::int64_t document_id, std::string_view text,
                                   const std::string& source_url, std::string_view kinds,
                                   const std::optional<SessionInput>& session);

}  // namespace quorvia::analysis
