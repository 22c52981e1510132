// Membership cells, dates, spans and durations of the portal's person pages, and
// the key and raw text of a stored membership row. The office-holder views use the
// same span and duration rules, so they live here, free of any database access.
#include "portal/store/memberships.h"

#include <vector>

#include "portal/common/iso_dates.h"
#include "portal/common/regex.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

constexpr std::size_t RAW_TEXT_LIMIT = 5000;

const text::Regex& leading_word() {
  // The white space after the word is part of the match, so a value such as "Vonhof" keeps its
  // beginning. The static pattern is built once, on the first call.
  static const text::Regex pattern(R"(^(?:von|bis)\s+)", text::Regex::IGNORECASE);
  return pattern;
}

// Days since the epoch of a valid "YYYY-MM-DD" text.
std::optional<std::int64_t> iso_day_number(std::string_view value) {
  const auto date = dates::read_iso_date(value);
  if (!date) return std::nullopt;
  return dates::day_number(*date);
}

}  // namespace

// Labels are compared whole and case-sensitively. The blank in "TOP " matters: "TOP 5" is
// excluded, while a name like "TOPAS" passes.
bool is_excluded_person_title(std::string_view name) {
  for (std::string_view label : PERSON_TITLE_EXCLUSIONS)
    if (name == label) return true;
  return text::starts_with(name, "TOP ");
}

std::string clean_membership_value(std::string_view value) {
  // White space goes first because the pattern is anchored at the start: "von  01.02.2020" becomes
  // "von 01.02.2020", then "01.02.2020".
  std::u32string collapsed = text::normalize_space(text::to_u32(value));
  std::u32string stripped = leading_word().sub(collapsed, U"", 1);
  return text::to_u8(text::normalize_space(stripped));
}

std::optional<std::string> membership_date(std::string_view value) {
  return parse_date(clean_membership_value(value));
}

std::string membership_period(const std::optional<std::string>& date_from, const std::optional<std::string>& date_to) {
  // An empty text counts as a missing date, just like an absent optional.
  const bool has_from = date_from && !date_from->empty();
  const bool has_to = date_to && !date_to->empty();
  if (has_from && has_to) return *date_from + " bis " + *date_to;
  if (has_from) return "seit " + *date_from;
  if (has_to) return "bis " + *date_to;
  return "";
}

std::optional<std::int64_t> membership_years(const std::optional<std::string>& date_from,
                                             const std::optional<std::string>& date_to) {
  if (!date_from || date_from->empty()) return std::nullopt;
  std::optional<std::int64_t> start = iso_day_number(*date_from);
  // Only a missing or empty end falls back to today; an end that is present but unreadable makes
  // the whole result empty.
  std::optional<std::int64_t> end = iso_day_number(date_to && !date_to->empty() ? *date_to : today());
  if (!start || !end || *end < *start) return std::nullopt;
  // Rounded to the nearest year, not counted in completed ones: 2020-01-01 to 2020-07-01 is 182
  // days, 0.498 years, and gives 0; one day more gives 0.501 and so 1.
  return static_cast<std::int64_t>(text::round_half_even(static_cast<double>(*end - *start) / 365.25));
}

std::string membership_cell_value(const html::Node& row, std::initializer_list<std::string_view> classes) {
  std::vector<std::string> values;
  for (const html::Node& cell : row.select("td")) {
    bool wanted = false;
    for (std::string_view cls : classes) wanted = wanted || cell.has_class(cls);
    if (!wanted) continue;
    std::string value = clean_membership_value(cell.text());
    if (value.empty()) continue;
    bool repeated = false;
    // A repeated value keeps its first place, so cells reading A, B, A leave the list A, B and the
    // result is B, not the text of the last cell.
    for (const std::string& seen : values) repeated = repeated || seen == value;
    if (!repeated) values.push_back(std::move(value));
  }
  return values.empty() ? std::string() : values.back();
}

std::string membership_unique_key(const MembershipFields& fields) {
  // Order, separator and the empty places of missing values all enter the hash; changing any of
  // them gives rows already stored a different key. Person name, person URL, period label and
  // source kind are left out, so a change in those keeps the key.
  const std::vector<std::string> parts = {fields.person_key,
                                          fields.source_url,
                                          fields.mandant,
                                          fields.committee,
                                          fields.membership,
                                          fields.collaboration_type,
                                          fields.date_from.value_or(""),
                                          fields.date_to.value_or(""),
                                          fields.function,
                                          fields.election_period_id};
  return text::sha256_hex(text::join(parts, "|"));
}

std::string membership_raw_text(const MembershipFields& fields) {
  std::vector<std::string> parts;
  for (const std::string& value :
       {fields.person_name, fields.mandant, fields.committee, fields.membership, fields.collaboration_type,
        fields.date_from.value_or(""), fields.date_to.value_or(""), fields.function}) {
    // Unlike in the key, empty values leave no gap here, so a value's position doesn't tell which
    // field it came from.
    if (!value.empty()) parts.push_back(value);
  }
  // The cut comes after joining and can end the text in the middle of a value.
  return text::char_prefix(text::join(parts, " | "), RAW_TEXT_LIMIT);
}

}  // namespace quorvia::portal
