// Stored workflow state: the document work list (bookmarks and seen marks that a later change
// undoes), the tracking of how resolutions are carried out with suggestions read from their text,
// the deadline classes of the deadline view, and saved report profiles. The writers leave commit
// and rollback to their caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/store/record.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

inline constexpr std::array<std::string_view, 2> REPORT_TYPES = {"Jahresbericht Finanzen", "Jahresbericht Teilnahme"};
// The empty text is the automatic status.
inline constexpr std::array<std::string_view, 5> IMPLEMENTATION_STATUSES = {"", "Offen", "In Arbeit", "Erledigt",
                                                                           "Zurückgestellt"};
// Case-folded month names.
extern const std::map<std::string, int, std::less<>> GERMAN_MONTHS;

// Commits the open transaction, then creates the three tables and their indexes when missing.
void ensure_workflow_schema(portal::Connection& con);

void set_document_bookmarked(portal::Connection& con, std::int64_t document_id, bool bookmarked,
                             const std::string& updated_at);
void mark_document_seen(portal::Connection& con, std::int64_t document_id, const std::string& seen_at);
// "Neu/geändert · gemerkt", "Neu/geändert", "Gemerkt" or "Gesehen" from source_changed_at,
// marked_seen_at and bookmarked.
std::string document_worklist_label(const portal::Record& row);

// ISO date or empty.
std::string extract_resolution_due_date(std::string_view text);
std::string extract_resolution_responsible(std::string_view text);
// Years below 100 are 2000 + year; empty for an impossible date.
std::string iso_date(int day, int month, int year);

struct TrackingValues {
  std::string implementation_status;
  std::string implementation_due_date;
  std::string implementation_responsible;
  std::string implementation_note;
  std::string implementation_due_source;
  bool operator==(const TrackingValues&) const = default;
};

struct DeadlineValues {
  std::string deadline_state;
  int deadline_priority = 0;
  std::optional<std::int64_t> deadline_days;
  std::string deadline_remaining;
  bool deadline_completed = false;
  bool deadline_invalid = false;
  bool operator==(const DeadlineValues&) const = default;
};

// `row`: decision_text, context, topic_full; `tracking`: manual_status, due_date, responsible, note
// (null for none). `today` as ISO date, empty for the current local date.
TrackingValues resolution_tracking_values(const portal::Record& row, const portal::Record& tracking,
                                          std::string_view today = {});
// Only implementation_status and implementation_due_date of `resolution_tracking_values`
// (the rest stays empty): what a deadline derives from, without reading the responsible body.
TrackingValues resolution_tracking_deadline(const portal::Record& row, const portal::Record& tracking,
                                            std::string_view today = {});
// `row`: implementation_status, implementation_due_date.
DeadlineValues resolution_deadline_values(const portal::Record& row, std::string_view today = {});
// Vote key -> all columns of its tracking row; no keys, no query.
std::map<std::string, portal::Record> resolution_tracking_map(portal::Connection& con,
                                                              const std::vector<std::string>& vote_keys);
void save_resolution_tracking(portal::Connection& con, const std::string& vote_key, const std::string& manual_status,
                              const std::string& due_date, const std::string& responsible, const std::string& note,
                              const std::string& updated_at);

// Ordered by name (ASCII case ignored); options decoded, "Alle" for an empty mandant or year.
std::vector<portal::Record> list_report_profiles(portal::Connection& con);
// Inserts without an id, else replaces that profile; returns the id.
std::int64_t save_report_profile(portal::Connection& con, std::optional<std::int64_t> profile_id,
                                 const std::string& name, const std::string& report_type, const std::string& mandant,
                                 std::optional<std::int64_t> report_year, const portal::Record& options,
                                 const std::string& updated_at);
void delete_report_profile(portal::Connection& con, std::int64_t profile_id);
void mark_report_generated(portal::Connection& con, std::int64_t profile_id, const std::string& generated_at);

}  // namespace quorvia::analysis
