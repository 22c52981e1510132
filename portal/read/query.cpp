// The shared machinery of the read layer: paging numbers that never fail on what a
// user or a URL sends, page records, orderings that let only fixed expressions into
// SQL, the full-text expression builder, election periods and the membership-period
// rules, attendance-quality ranking, display formats and document list records.
#include "portal/read/query.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "analysis/attendance_roles.h"
#include "analysis/person_identity.h"
#include "analysis/workflow_features.h"
#include "portal/store/db.h"
#include "portal/common/regex.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// A whole decimal number with optional sign and surrounding blanks; numbers too large
// for 64 bits saturate, so "limit=99999999999999999999" still means "as many as allowed".
std::optional<std::int64_t> parse_whole(std::string_view value) {
  // Nothing is returned for blank or malformed text, which lets query_page_bounds keep its default
  // instead of failing.
  std::string text = text::strip(value);
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  // A sign alone is not a number.
  if (pos >= text.size()) return std::nullopt;
  std::int64_t result = 0;
  bool saturated = false;
  // Starts as false so that an underscore before the first digit is refused.
  bool last_was_digit = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    // Underscores between digits are accepted like in the number literals people paste.
    if (c == '_' && last_was_digit && pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9') {
      last_was_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    last_was_digit = true;
    // After saturation the loop goes on just to check the remaining characters, so a long number
    // with a stray letter is still refused.
    if (saturated) continue;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With result 922337203685477580
    // the digit 7 still fits and gives exactly the maximum; for 8 the bound drops to
    // 922337203685477579 and the value saturates.
    if (result > (INT64_MAX_VALUE - digit) / 10) {
      saturated = true;
      result = INT64_MAX_VALUE;
      continue;
    }
    result = result * 10 + digit;
  }
  // The magnitude is at most the 64-bit maximum, so negating it cannot overflow.
  return negative ? -result : result;
}

// Compares by subtraction so the check itself cannot overflow. It guards the upper end alone;
// callers here pass a non-negative b.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > INT64_MAX_VALUE - b) return INT64_MAX_VALUE;
  return a + b;
}

// Missing, null and "" count as empty. Zero, false and a string of blanks are values.
bool is_empty_value(const Record* value) {
  if (!value || value->is_null()) return true;
  return value->is_string() && value->get_ref<const std::string&>().empty();
}

// The pointer refers into the row and is valid only while the row exists and is not changed. A row
// that is not an object has no fields.
const Record* field(const Record& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(std::string(key));
  return it == row.end() ? nullptr : &*it;
}

// The text used for searching, sorting and display. Null becomes empty, arrays and objects their
// JSON form.
std::string value_text(const Record& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // The JSON library reports unsigned numbers as integers too; they are excluded here so that
  // large ones are not read as signed.
  if (value.is_number_integer() && !value.is_number_unsigned()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return text::python_float(value.get<double>());
  return value.dump();
}

// Numbers stored as text are parsed, so "12" sorts with 12. Text that parses to NaN or infinity is
// refused, since a NaN would break the ordering the sort relies on.
std::optional<double> value_number(const Record& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    auto parsed = text::parse_double(value.get_ref<const std::string&>());
    if (parsed && std::isfinite(*parsed)) return parsed;
  }
  return std::nullopt;
}

// Sort keys compared by the person-name sort key instead of the folded text.
const std::set<std::string, std::less<>>& name_keys() {
  static const std::set<std::string, std::less<>> keys = {"name", "name_a", "name_b", "person_name"};
  return keys;
}

// Sort keys compared as numbers, so 9 comes before 10. A new numeric column belongs here, or it is
// ordered as text.
const std::set<std::string, std::less<>>& number_keys() {
  static const std::set<std::string, std::less<>> keys = {"segment_count", "priority_score", "committee_years",
                                                          "membership_years", "similarity"};
  return keys;
}

// Goes through a day count, so month ends and leap years come out right: 2024-03-01 less 1 day is
// 2024-02-29. Text that does not scan as three numbers is returned unchanged.
std::string iso_days_before(const std::string& iso_date, int days) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(iso_date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return iso_date;
  using namespace std::chrono;
  sys_days day = sys_days(year_month_day{year{y}, month{m}, std::chrono::day{d}}) - std::chrono::days{days};
  year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}


}  // namespace

QueryParams make_params(std::initializer_list<std::pair<std::string, std::string>> values) {
  QueryParams params;
  // Each key gets a single value; a key given twice keeps the last one.
  for (const auto& [key, value] : values) params[key] = {value};
  return params;
}

QueryParams make_params(const std::vector<std::pair<std::string, std::string>>& values) {
  QueryParams params;
  for (const auto& [key, value] : values) params[key] = {value};
  return params;
}

// Of a repeated parameter the first value counts. A parameter that is present but empty yields an
// empty string, not nothing.
std::optional<std::string> param_first(const QueryParams& params, std::string_view key) {
  auto it = params.find(std::string(key));
  if (it == params.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// The fallback applies to a missing parameter only; one sent blank gives an empty text.
std::string param_text(const QueryParams& params, std::string_view key, std::string_view fallback) {
  auto value = param_first(params, key);
  if (!value) return std::string(fallback);
  return text::strip(*value);
}

std::string filter_param(const QueryParams& params, std::string_view key) {
  auto value = param_first(params, key);
  if (!value) return {};
  std::string normalized = text::normalize_space(*value);
  // "all" means no filter and becomes empty. The comparison is exact, so "All" stays a filter
  // value.
  return normalized == "all" ? std::string() : normalized;
}

// Takes the rows by value and moves the page out of them. An offset at or past the end gives an
// empty page that still carries the total. The offset must not be negative, which
// query_page_bounds ensures.
PageRows page_slice(std::vector<Record> rows, const PageBounds& bounds) {
  const auto total = static_cast<std::int64_t>(rows.size());
  std::vector<Record> page;
  if (bounds.offset < total) {
    // Compares with the remaining rows instead of adding first, so a huge fetch limit cannot
    // overflow. Of 120 rows, offset 100 and fetch limit 51 leave 20, so the end is 120; from
    // offset 0 the end is 51.
    const std::int64_t end = bounds.fetch_limit > total - bounds.offset ? total : bounds.offset + bounds.fetch_limit;
    page.reserve(static_cast<std::size_t>(end - bounds.offset));
    for (std::int64_t i = bounds.offset; i < end; ++i) page.push_back(std::move(rows[static_cast<std::size_t>(i)]));
  }
  return PageRows(std::move(page), total);
}

PageBounds query_page_bounds(const QueryParams& params, std::int64_t default_limit, std::int64_t cap) {
  // std::clamp needs a lower bound no greater than the upper one, so the cap is raised to 1 before
  // it is used below.
  if (cap < 1) cap = 1;
  std::int64_t limit = default_limit;
  if (auto text = param_first(params, "limit"))
    if (auto parsed = parse_whole(*text)) limit = *parsed;
  std::int64_t offset = 0;
  if (auto text = param_first(params, "offset"))
    if (auto parsed = parse_whole(*text)) offset = *parsed;
  // Values out of range are pulled in rather than refused: limit=0 becomes 1, a limit above the
  // cap becomes the cap, and offset=-3 becomes 0.
  limit = std::clamp<std::int64_t>(limit, 1, cap);
  offset = std::max<std::int64_t>(offset, 0);
  // The third number is the fetch limit, one row more than shown; build_payload reads that extra
  // row as a sign of a further page.
  return {limit, offset, saturating_add(limit, 1)};
}

Record PagePayload::to_json() const {
  Record out = Record::object();
  // Set to an array first, so a page without rows is written as [] and not as null.
  out["rows"] = Record::array();
  for (const auto& row : rows) out["rows"].push_back(row);
  out["limit"] = limit;
  out["offset"] = offset;
  out["count"] = count;
  out["total_count"] = total_count ? Record(*total_count) : Record(nullptr);
  out["total_known"] = total_known;
  out["has_more"] = has_more;
  out["has_previous"] = has_previous;
  out["next_offset"] = next_offset;
  out["previous_offset"] = previous_offset;
  return out;
}

namespace {

// Works out the bounds again from the parameters, so default_limit and cap must equal those the
// query used; otherwise the look-ahead row is misjudged. With limit 50, offset 100 and 51 rows it
// keeps 50, sets has_more, and gives 150 as next and 50 as previous offset.
PagePayload build_payload(const std::vector<Record>& rows, std::optional<std::int64_t> total,
                          const QueryParams& params, std::int64_t default_limit, std::int64_t cap) {
  PageBounds bounds = query_page_bounds(params, default_limit, cap);
  PagePayload payload;
  payload.limit = bounds.limit;
  payload.offset = bounds.offset;
  payload.has_more = static_cast<std::int64_t>(rows.size()) > bounds.limit;
  std::size_t keep = payload.has_more ? static_cast<std::size_t>(bounds.limit) : rows.size();
  // Drops the look-ahead row, which must not be shown or counted.
  payload.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
  payload.count = static_cast<std::int64_t>(keep);
  if (total) {
    payload.total_count = total;
  } else if (!payload.has_more) {
    // Without a counted total, a page with no look-ahead row is taken as the last one: offset 100
    // with 18 rows gives 118. If more rows follow, the total stays unknown.
    payload.total_count = saturating_add(payload.offset, payload.count);
  }
  payload.total_known = payload.total_count.has_value();
  payload.has_previous = payload.offset > 0;
  // On the last page the next offset stays at the current one, so has_more must be checked before
  // moving on.
  payload.next_offset = payload.has_more ? saturating_add(payload.offset, payload.limit) : payload.offset;
  // Stops at zero when the offset is smaller than a page: offset 30 with limit 50 gives 0.
  payload.previous_offset = std::max<std::int64_t>(payload.offset - payload.limit, 0);
  return payload;
}

}  // namespace

PagePayload page_payload(const PageRows& rows, const QueryParams& params, std::int64_t default_limit,
                         std::int64_t cap) {
  return build_payload(rows.rows, rows.total_count, params, default_limit, cap);
}

PagePayload page_payload(const std::vector<Record>& rows, const QueryParams& params, std::int64_t default_limit,
                         std::int64_t cap) {
  // Plain rows carry no count, so the total is known only when no further page follows.
  return build_payload(rows, std::nullopt, params, default_limit, cap);
}

std::string query_sort(const QueryParams& params, const SortWhitelist& allowed, std::string_view default_order) {
  std::string key = param_text(params, "sort");
  std::string direction = text::lower(param_text(params, "dir"));
  auto it = allowed.find(key);
  if (key.empty() || it == allowed.end()) return std::string(default_order);
  // The direction is one of two fixed words: "asc" in any case gives ASC, and anything else, a
  // missing direction included, gives DESC.
  return " ORDER BY " + it->second + (direction == "asc" ? " ASC" : " DESC");
}

namespace {

// A blank direction takes the default. Any word other than "asc" sorts descending, so a misspelt
// one does not fall back to the default.
bool sort_ascending(const QueryParams& params, std::string_view default_dir) {
  std::string direction = text::lower(param_text(params, "dir"));
  if (direction.empty()) direction = text::lower(text::strip(default_dir));
  return direction == "asc";
}

// Positions of `count` rows in sort order, `value_at(i)` giving row i's sort field (or
// nothing): empty values form one group that sorts last ascending and first descending.
template <class ValueAt>
std::vector<std::size_t> sorted_positions(std::string_view key, bool ascending, std::size_t count, ValueAt value_at) {
  // "priority" is the public sort key, while the row field is called priority_score.
  const std::string field_name = key == "priority" ? "priority_score" : std::string(key);
  enum class Kind { Name, Number, Text };
  Kind kind = name_keys().contains(key)                                       ? Kind::Name
              : (number_keys().contains(field_name) || key == "priority") ? Kind::Number
                                                                              : Kind::Text;

  // Each distinct name or text is folded once and the sort moves positions only: lists
  // repeat the same names and texts many times and have tens of thousands of rows.
  std::vector<std::size_t> indices;  // of the rows with a value, in row order
  // Just one of numbers, names and texts is filled, according to kind. Its entry k belongs to the
  // row indices[k].
  std::vector<double> numbers;
  std::vector<const std::pair<std::string, std::string>*> names;
  std::vector<const std::string*> texts;
  std::vector<std::size_t> empties;
  // The lists above point into these two maps. Elements of an unordered_map keep their address
  // when it grows, so the pointers hold; a container that moves its elements would break them.
  std::unordered_map<std::string, std::pair<std::string, std::string>> name_keys_seen;
  std::unordered_map<std::string, std::string> folded_seen;
  for (std::size_t i = 0; i < count; ++i) {
    const Record* value = value_at(i);
    if (is_empty_value(value)) {
      empties.push_back(i);
      continue;
    }
    if (kind == Kind::Number) {
      auto number = value_number(*value);
      // A value that cannot be read as a number joins the empty group instead of being ordered as
      // zero.
      if (!number) {
        empties.push_back(i);
        continue;
      }
      numbers.push_back(*number);
    } else if (kind == Kind::Name) {
      std::string raw = value_text(*value);
      auto seen = name_keys_seen.find(raw);
      if (seen == name_keys_seen.end())
        seen = name_keys_seen.emplace(raw, analysis::person_name_sort_key(raw)).first;
      names.push_back(&seen->second);
    } else {
      std::string raw = value_text(*value);
      auto seen = folded_seen.find(raw);
      if (seen == folded_seen.end()) seen = folded_seen.emplace(raw, text::casefold(raw)).first;
      texts.push_back(&seen->second);
    }
    // Reached only after a value was stored, which keeps indices in step with the value list; the
    // empty rows left the loop earlier.
    indices.push_back(i);
  }
  // Takes slots in the compact lists, not row positions; the slots are turned back into rows at
  // the end.
  auto less = [&](std::size_t a, std::size_t b) {
    switch (kind) {
      case Kind::Name: return *names[a] < *names[b];
      case Kind::Number: return numbers[a] < numbers[b];
      case Kind::Text: return *texts[a] < *texts[b];
    }
    return false;
  };
  std::vector<std::size_t> slots(indices.size());
  for (std::size_t slot = 0; slot < slots.size(); ++slot) slots[slot] = slot;
  if (ascending) {
    std::stable_sort(slots.begin(), slots.end(), less);
  } else {
    // Swapping the arguments keeps equal rows in their original order. Reversing an ascending
    // result would turn those ties around.
    std::stable_sort(slots.begin(), slots.end(), [&less](std::size_t a, std::size_t b) { return less(b, a); });
  }

  std::vector<std::size_t> order;
  order.reserve(count);
  // For the values "b", "", "a" the ascending order is 2, 0, 1 and the descending order 1, 0, 2.
  if (!ascending) order.insert(order.end(), empties.begin(), empties.end());
  for (std::size_t slot : slots) order.push_back(indices[slot]);
  if (ascending) order.insert(order.end(), empties.begin(), empties.end());
  return order;
}

}  // namespace

std::vector<Record> query_sort_rows(const QueryParams& params, std::vector<Record> rows,
                                    const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                    std::string_view default_dir) {
  std::string key = param_text(params, "sort");
  // The whitelist applies to the requested key alone; default_key is used as the caller gives it.
  if (key.empty() || !allowed.contains(key)) key = std::string(default_key);
  const std::string field_name = key == "priority" ? "priority_score" : key;
  const std::vector<std::size_t> order =
      sorted_positions(key, sort_ascending(params, default_dir), rows.size(),
                       [&](std::size_t i) { return field(rows[i], field_name); });
  std::vector<Record> sorted;
  sorted.reserve(rows.size());
  // Moving is possible because the positions are complete before this loop and hold each row once.
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

// For callers that hold only the sort values: position i of the result refers to values[i], and a
// null value counts as empty.
std::vector<std::size_t> query_sort_positions(const QueryParams& params, std::string_view key,
                                              const std::vector<Record>& values, std::string_view default_dir) {
  return sorted_positions(key, sort_ascending(params, default_dir), values.size(),
                          [&](std::size_t i) { return &values[i]; });
}

// Turns typed text into a full-text expression. Blank input gives an empty string, so callers must
// handle that case.
std::string fts_query(std::string_view value) {
  static const text::Regex operators("\\b(and|or|not)\\b", text::Regex::IGNORECASE);
  static const text::Regex fts_syntax("[\\w\\s\"().:+\\-*/]*");
  static const text::Regex word("\\w+");
  std::string stripped = text::strip(value);
  if (stripped.empty()) return {};
  // Raises the whole words and, or and not to capitals, so "bau and plan" becomes "bau AND plan".
  // Words that merely contain them, such as "band", are left alone.
  std::u32string typed = operators.sub(text::to_u32(stripped), [](const text::Match& match) {
    return text::to_u32(text::upper(match.group()));
  });
  // Text made up solely of word characters, blanks and the listed signs is kept as an expression.
  // Any other character leads to the words being taken out and joined: "bau, plan" becomes "bau
  // AND plan".
  if (fts_syntax.fullmatch(typed)) return text::to_u8(typed);
  std::vector<std::string> words;
  for (const auto& match : word.find_all(typed)) words.push_back(match.group());
  return text::join(words, " AND ");
}

// Accepts the id or the label, with blanks normalised but case respected.
std::optional<ElectionPeriod> election_period_info(std::string_view value) {
  std::string wanted = text::normalize_space(value);
  for (const auto& period : ELECTION_PERIODS)
    if (period.id == wanted || period.label == wanted) return period;
  return std::nullopt;
}

std::pair<std::string, std::string> election_period_bounds(std::string_view value) {
  auto period = election_period_info(value);
  // An unknown period gives two empty strings, so callers can test either one.
  if (!period) return {};
  return {std::string(period->date_from), std::string(period->date_to)};
}

// A recognised period on the row settles the matter and the dates are not consulted. Otherwise the
// result is each period the dates touch, which may be several or none.
std::vector<ElectionPeriod> membership_periods_for_row(const Record& row) {
  std::string period_id = record_text(row, "election_period_id");
  // The label is looked up only when the id is empty.
  std::string lookup = !period_id.empty() ? period_id : record_text(row, "election_period_label");
  if (!lookup.empty())
    if (auto period = election_period_info(lookup)) return {*period};

  std::string date_from = text::normalize_space(record_text(row, "date_from"));
  std::string date_to = text::normalize_space(record_text(row, "date_to"));
  std::string source_kind = text::casefold(text::normalize_space(record_text(row, "source_kind")));
  // A current membership without dates belongs to the first listed period. Without this step the
  // open ends below would make it overlap every period.
  if (source_kind == "current" && date_from.empty() && date_to.empty()) return {ELECTION_PERIODS.front()};

  // Open ends become the earliest and latest date, which works because ISO dates compare correctly
  // as text.
  std::string start = date_from.empty() ? "0001-01-01" : date_from;
  std::string end = date_to.empty() ? "9999-12-31" : date_to;
  std::vector<ElectionPeriod> periods;
  for (const auto& period : ELECTION_PERIODS)
    if (start <= period.date_to && end >= period.date_from) periods.push_back(period);
  return periods;
}

// Fills or trims the dates of a membership to its election period.
EffectiveBounds membership_effective_bounds(const Record& row) {
  EffectiveBounds bounds;
  bounds.date_from = text::normalize_space(record_text(row, "date_from"));
  bounds.date_to = text::normalize_space(record_text(row, "date_to"));
  auto periods = membership_periods_for_row(row);
  // With no period or several there is no single frame to apply, so the recorded dates are
  // returned as they are.
  if (periods.size() != 1) return bounds;
  const auto& period = periods.front();
  if (bounds.date_from.empty()) {
    bounds.date_from = period.date_from;
    // Marks a date that was filled in. Trimming does not set it: for a period starting 2020-11-01,
    // a blank start becomes that date and is inferred, while 2019-05-01 becomes the same date
    // without the mark.
    bounds.inferred = true;
  } else if (bounds.date_from < period.date_from) {
    bounds.date_from = period.date_from;
  }
  if (bounds.date_to.empty()) {
    bounds.date_to = period.date_to;
    bounds.inferred = true;
  } else if (bounds.date_to > period.date_to) {
    bounds.date_to = period.date_to;
  }
  return bounds;
}

bool attendance_quality_matches(std::string_view status, std::string_view selection) {
  std::string wanted = text::casefold(text::normalize_space(selection));
  if (wanted.empty() || wanted == "all" || wanted == "alle") return true;
  std::string actual = text::casefold(text::normalize_space(status));
  // The collective words select everything that is not "clean", including an empty status.
  if (wanted == "auffällig" || wanted == "auffälligkeiten" || wanted == "issues") return actual != "clean";
  return actual == wanted;
}

// A higher number is more urgent: 3 for a contradiction, 2 for a recent unclear record, 1 for an
// older one and 0 for a clean one.
QualityPriority attendance_quality_priority(const Record& row, const analysis::AttendanceRole& role) {
  std::string status = text::casefold(text::normalize_space(role.quality_status));
  if (status == "contradiction")
    return {3, "Hoch", "Widersprüchliche Rollen- oder Stimmberechtigungsangabe."};
  if (status != "clean") {
    std::string session_date = text::normalize_space(record_text(row, "session_date"));
    // Compared as ISO text. If today is 2025-06-30, the limit is 2023-07-01 and that day still
    // counts as recent. A record without a date falls to the lower rank.
    if (!session_date.empty() && session_date >= iso_days_before(today(), 730))
      return {2, "Mittel", "Aktueller ungeklärter Datensatz innerhalb der letzten zwei Jahre."};
    return {1, "Niedrig", "Historischer oder statistisch weniger folgenreicher Prüffall."};
  }
  return {0, "Ohne Befund", "Die derzeitigen Rollenregeln ergeben eine eindeutige Zuordnung."};
}

std::string format_display_timestamp(const Record& value) {
  static const text::Regex stamp("(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)");
  std::string normalized = text::normalize_space(value_text(value));
  if (normalized.empty()) return {};
  std::u32string wide = text::to_u32(normalized);
  // Rebuilds date and time with a blank and drops what follows, without converting time zones:
  // "2024-05-01T18:30:00.123Z" becomes "2024-05-01 18:30:00". Text without such a stamp is shown
  // as it is.
  if (auto match = stamp.match(wide)) return match->group(1) + " " + match->group(2);
  return normalized;
}

std::string format_clock_time(const Record& value) {
  static const text::Regex clock("\\s*([0-9]{1,2}):([0-9]{2})\\s*");
  std::string raw = value_text(value);
  std::u32string wide = text::to_u32(raw);
  // The number conversion removes a leading zero, so "09:05" becomes "9:05". The pattern admits at
  // most two ASCII digits, so the conversion cannot fail.
  if (auto match = clock.fullmatch(wide)) return std::to_string(std::stoi(match->group(1))) + ":" + match->group(2);
  return text::normalize_space(raw);
}

// Shows minutes as hours and minutes: 135 gives "2:15" and 65 gives "1:05". Empty or unreadable
// values give an empty text, negative ones "0:00".
std::string format_duration_minutes(const Record& value) {
  if (is_empty_value(&value)) return {};
  std::int64_t minutes = 0;
  // Signed integers are taken directly; going through double would lose precision for very large
  // ones.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    minutes = value.get<std::int64_t>();
  } else {
    auto number = value_number(value);
    if (!number) return {};
    // Fractions are cut, not rounded, so 59.9 minutes show as "0:59".
    double whole = std::trunc(*number);
    // Beyond 64 bits there is no sensible duration to show.
    if (whole >= 9.2e18) return {};
    minutes = whole <= 0 ? 0 : static_cast<std::int64_t>(whole);
  }
  minutes = std::max<std::int64_t>(minutes, 0);
  return std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60);
}

Record record_value(const Value& value) {
  if (std::holds_alternative<std::int64_t>(value)) return std::get<std::int64_t>(value);
  if (std::holds_alternative<double>(value)) return std::get<double>(value);
  if (std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
  if (std::holds_alternative<Blob>(value)) return std::get<Blob>(value).bytes;
  // Whatever is none of the four types above becomes JSON null.
  return nullptr;
}

Record record_from_row(const Row& row) {
  Record record = Record::object();
  const auto& columns = row.columns();
  // Stops at the shorter of values and column names. Two columns of the same name leave one field
  // holding the later value, so joined queries need aliases.
  for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
    const Value& value = row.at(i);
    if (std::holds_alternative<std::int64_t>(value)) {
      record[columns[i]] = std::get<std::int64_t>(value);
    } else if (std::holds_alternative<double>(value)) {
      record[columns[i]] = std::get<double>(value);
    } else if (std::holds_alternative<std::string>(value)) {
      record[columns[i]] = std::get<std::string>(value);
    } else if (std::holds_alternative<Blob>(value)) {
      record[columns[i]] = std::get<Blob>(value).bytes;
    } else {
      record[columns[i]] = nullptr;
    }
  }
  return record;
}

// A missing field and a null one both read as empty text, so the result cannot tell them apart.
std::string record_text(const Record& row, std::string_view key) {
  const Record* value = field(row, key);
  return value ? value_text(*value) : std::string();
}

Record document_to_dict(const Record& row, bool with_text_preview) {
  // Works on a copy. A row that is not an object becomes an empty one, because the value() call
  // below throws on other JSON types.
  Record item = row.is_object() ? row : Record::object();
  // The link is offered only when the row names a local file.
  if (!is_empty_value(field(item, "local_path")))
    item["download_url"] = "/api/document?id=" + record_text(item, "id");
  if (with_text_preview) {
    std::string snippet = record_text(item, "snippet");
    // A search snippet is preferred over the start of the full text; either is cut to 500
    // characters.
    item["text_preview"] = text::char_prefix(snippet.empty() ? record_text(item, "text") : snippet, 500);
  } else {
    item["text_preview"] = "";
  }
  // Called while the item still holds its text, so the label can depend on any field of the row.
  item["worklist_status"] = analysis::document_worklist_label(item);
  item["last_seen_at"] = format_display_timestamp(item.value("last_seen_at", Record(nullptr)));
  // Has to come last: the preview reads this field above. Removing it keeps full document texts
  // out of list records.
  item.erase("text");
  return item;
}

}  // namespace quorvia::portal
