// Reading the texts of list parameters: the first text of a key, trimmed or with its
// blanks normalised, "all" as the filter that filters nothing, and page bounds that never
// fail on what a user or a URL sends.
#include "portal/store/query_params.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "portal/common/text.h"
#include "portal/store/election_periods.h"

namespace quorvia::portal {

namespace {

constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// A whole decimal number with optional sign and surrounding blanks; numbers too large
// for 64 bits saturate, so "limit=99999999999999999999" still means "as many as allowed".
std::optional<std::int64_t> parse_whole(std::string_view value) {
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
  // Lets an underscore stand only between two digits: "1_000" reads as 1000, while "_1", "1_" and
  // "1__0" are refused.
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
    // The loop goes on after saturation so that a stray character later in the text still makes
    // the whole value unreadable.
    if (saturated) continue;
    int digit = c - '0';
    // Tests before multiplying, as the overflow itself would be undefined. With 922337203685477580
    // read so far, a final 7 still fits and gives the maximum; a final 8 saturates.
    if (result > (INT64_MAX_VALUE - digit) / 10) {
      saturated = true;
      result = INT64_MAX_VALUE;
      continue;
    }
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

// Guards the upper end only, by comparing against the room left below the maximum instead of
// adding first.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > INT64_MAX_VALUE - b) return INT64_MAX_VALUE;
  return a + b;
}

}  // namespace

// A key given twice keeps its last value, because each assignment replaces the whole list of
// texts.
QueryParams make_params(std::initializer_list<std::pair<std::string, std::string>> values) {
  QueryParams params;
  for (const auto& [key, value] : values) params[key] = {value};
  return params;
}

QueryParams make_params(const std::vector<std::pair<std::string, std::string>>& values) {
  QueryParams params;
  for (const auto& [key, value] : values) params[key] = {value};
  return params;
}

std::optional<std::string> param_first(const QueryParams& params, std::string_view key) {
  auto it = params.find(std::string(key));
  if (it == params.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// The fallback stands in only for a missing key or one without texts. A key sent with blank text
// gives the empty string.
std::string param_text(const QueryParams& params, std::string_view key, std::string_view fallback) {
  auto value = param_first(params, key);
  if (!value) return std::string(fallback);
  return text::strip(*value);
}

// The comparison with "all" is exact after trimming, so "All" stays an ordinary filter value.
std::string choice_param(const QueryParams& params, std::string_view key) {
  std::string value = param_text(params, key);
  return value == ALL_VALUES ? std::string() : value;
}

std::string filter_param(const QueryParams& params, std::string_view key) {
  auto value = param_first(params, key);
  if (!value) return {};
  std::string normalized = text::normalize_space(*value);
  return normalized == ALL_VALUES ? std::string() : normalized;
}

bool is_all_values(std::string_view value) { return value.empty() || value == ALL_VALUES; }

// Unlike is_all_values, this ignores case but does not count the empty text as "all".
bool names_all(std::string_view value) {
  const std::string folded = text::casefold(value);
  return folded == ALL_VALUES || folded == "alle";
}

SortRequest read_sort_request(const QueryParams& params) {
  return {param_text(params, "sort"), param_text(params, "dir")};
}

ScopeFilter read_scope_filter(const QueryParams& params) {
  ScopeFilter filter;
  filter.query = param_text(params, "q");
  filter.mandant = choice_param(params, "mandant");
  filter.committee = choice_param(params, "committee");
  std::tie(filter.period_from, filter.period_to) = election_period_bounds(param_text(params, "period"));
  return filter;
}

// The default counts only when no direction was sent. Any other text, such as "up", sorts
// descending even where the default is "asc".
bool SortRequest::ascending(std::string_view default_direction) const {
  const std::string_view chosen = direction.empty() ? default_direction : std::string_view(direction);
  return text::lower(text::strip(chosen)) == "asc";
}

PageRange page_range(std::size_t total, const PageBounds& page) {
  const auto count = static_cast<std::int64_t>(total);
  const std::int64_t first = std::clamp<std::int64_t>(page.offset, 0, count);
  // Taking the minimum with the entries left, before adding, keeps the sum within the list for any
  // fetch limit. With 10 entries, offset 8 and fetch limit 5 give [8, 10); offset 20 gives the
  // empty range [10, 10).
  const std::int64_t last = first + std::min(count - first, std::max<std::int64_t>(page.fetch_limit, 0));
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The result is a view into the caller's ids, not a copy, so their storage must outlive it.
std::span<const std::int64_t> ids_on_page(std::span<const std::int64_t> ids, const PageBounds& page) {
  const PageRange range = page_range(ids.size(), page);
  return ids.subspan(range.first, range.last - range.first);
}

PageBounds query_page_bounds(const QueryParams& params, std::int64_t default_limit, std::int64_t cap) {
  // std::clamp below needs an upper bound no smaller than its lower bound of 1.
  if (cap < 1) cap = 1;
  std::int64_t limit = default_limit;
  if (auto text = param_first(params, "limit"))
    if (auto parsed = parse_whole(*text)) limit = *parsed;
  std::int64_t offset = 0;
  if (auto text = param_first(params, "offset"))
    if (auto parsed = parse_whole(*text)) offset = *parsed;
  limit = std::clamp<std::int64_t>(limit, 1, cap);
  offset = std::max<std::int64_t>(offset, 0);
  // One row more than the page shows is fetched, which reveals whether another page follows: a
  // limit of 200 fetches 201. The saturating sum matters when the cap is the 64-bit maximum.
  return {limit, offset, saturating_add(limit, 1)};
}

}  // namespace quorvia::portal
