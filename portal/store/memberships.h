// Committee memberships as the portal's person pages show them: the cleaning of
// membership cells, their dates, spans and durations, the row key and the text
// kept with a row, and the record of a person whose memberships are to be read.
// Pure functions, shared by the scraper that reads memberships and the read layer that
// shows them; storing and reconciling rows are scraper methods (scraper.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "portal/common/html.h"

namespace quorvia::portal {

// One membership row as read from a page (the columns of person_memberships
// that a read decides). Empty texts stand for missing values.
struct MembershipFields {
  std::string person_key;
  std::string person_name;
  std::string person_url;
  std::string source_url;
  std::string mandant;
  std::string committee;
  std::string membership;
  std::string collaboration_type;
  std::optional<std::string> date_from;  // ISO date
  std::optional<std::string> date_to;
  std::string function;
  std::string election_period_id;
  std::string election_period_label;
  std::string source_kind = "current";
};

// A person whose membership pages are to be read; `url` is the all-mandants page.
struct MembershipTarget {
  std::string person_key;
  std::string name;
  std::string url;
  bool operator==(const MembershipTarget&) const = default;
};

// Tab and navigation labels that public pages of a person carry as titles; they name nobody.
inline constexpr std::string_view PERSON_TITLE_EXCLUSIONS[] = {"Aktuell", "Mitarbeit", "Historisch", "Informationen",
                                                              "Rechercheauswahl"};
// A page title that is no person's name: one of the labels above or an agenda topic ("TOP ...").
bool is_excluded_person_title(std::string_view name);

// White space collapsed, a leading "von" or "bis" (any case) dropped.
std::string clean_membership_value(std::string_view value);
// First day.month.year of the cleaned cell as ISO date; nothing when there is none.
std::optional<std::string> membership_date(std::string_view value);
// "<from> bis <to>", "seit <from>", "bis <to>" or empty.
std::string membership_period(const std::optional<std::string>& date_from, const std::optional<std::string>& date_to);
// Whole years from start to end (today without an end); nothing without a valid start,
// with an invalid date or with the end before the start.
std::optional<std::int64_t> membership_years(const std::optional<std::string>& date_from,
                                             const std::optional<std::string>& date_to);

// The last distinct non-empty cleaned text of the row's td cells carrying one of `classes`.
std::string membership_cell_value(const html::Node& row, std::initializer_list<std::string_view> classes);

// Lower-case hex SHA-256 over the identifying fields joined with "|".
std::string membership_unique_key(const MembershipFields& fields);
// The non-empty values of name, mandant, committee, membership, collaboration type,
// dates and function joined with " | ", at most 5,000 characters.
std::string membership_raw_text(const MembershipFields& fields);

}  // namespace quorvia::portal
