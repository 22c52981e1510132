// The parameters of a list query as they arrive: a mapping from a key to texts, of which
// the first counts. The desktop builds them from its filters, the local web server from a
// request's query string; each list reads them once, where its query starts, into a typed
// filter of its own, its page bounds (limit and offset) with query_page_bounds and its
// ordering (sort and dir) with read_sort_request. The readers shared by several lists, and
// the defaults they share, live here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::portal {

// Parameter key -> texts; only the first text of a key counts.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// One text per key, as the desktop builds its parameters.
QueryParams make_params(std::initializer_list<std::pair<std::string, std::string>> values);
QueryParams make_params(const std::vector<std::pair<std::string, std::string>>& values);
// First text of `key`; nothing when the key is missing or has no text.
std::optional<std::string> param_first(const QueryParams& params, std::string_view key);
// First text of `key`, trimmed; `fallback` when the key is missing.
std::string param_text(const QueryParams& params, std::string_view key, std::string_view fallback = "");

// The choice a list filter offers for "no filter": a parameter holding it filters nothing.
inline constexpr std::string_view ALL_VALUES = "all";
// True when a choice parameter filters nothing: not sent, empty or "all".
bool is_all_values(std::string_view value);
// True for "all" or the German "alle" in any case: the lists whose filters take typed or
// shown labels (document subjects, credits, review decisions) read both as "no filter".
bool names_all(std::string_view value);

// First text of `key`, trimmed; empty when missing or "all" (a choice that filters nothing).
std::string choice_param(const QueryParams& params, std::string_view key);
// First text of `key` with its blanks normalised; empty when missing or "all" (a filter that filters nothing).
std::string filter_param(const QueryParams& params, std::string_view key);

// The ordering a list is asked for. The key is checked by each list against the keys it
// knows (an unknown key means the list's own order); the direction is "asc" or anything else.
struct SortRequest {
  std::string key;        // `sort`, trimmed; empty when not sent
  std::string direction;  // `dir`, trimmed, as sent
  // "asc" (in any case) sorts ascending; without a direction the list's default counts.
  bool ascending(std::string_view default_direction = "") const;
  bool operator==(const SortRequest&) const = default;
};

SortRequest read_sort_request(const QueryParams& params);

// The filters most lists share, read alike: the search text, the mandant, the committee and
// the election period as its first and last day.
struct ScopeFilter {
  std::string query;        // `q`, trimmed
  std::string mandant;      // `mandant`, trimmed; empty for all mandants
  std::string committee;    // `committee`, trimmed; empty for all committees
  std::string period_from;  // both empty when no known period is chosen
  std::string period_to;
  bool operator==(const ScopeFilter&) const = default;
};

ScopeFilter read_scope_filter(const QueryParams& params);

inline constexpr std::int64_t DEFAULT_PAGE_LIMIT = 200;
inline constexpr std::int64_t MAX_UI_LIMIT = 5000;

struct PageBounds {
  std::int64_t limit = DEFAULT_PAGE_LIMIT;
  std::int64_t offset = 0;
  std::int64_t fetch_limit = DEFAULT_PAGE_LIMIT + 1;  // limit + 1: the look-ahead row
  bool operator==(const PageBounds&) const = default;
};

// The positions [first, last) of a whole list of `total` entries that a page shows: from its
// offset, at most its fetch limit (the look-ahead entry included).
struct PageRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
PageRange page_range(std::size_t total, const PageBounds& page);
// The part of a whole list's ids, in the list's order, that a page shows (page_range).
std::span<const std::int64_t> ids_on_page(std::span<const std::int64_t> ids, const PageBounds& page);

// Never throws: unreadable or missing numbers give the defaults, any size is held to 1..cap.
PageBounds query_page_bounds(const QueryParams& params, std::int64_t default_limit = DEFAULT_PAGE_LIMIT,
                             std::int64_t cap = MAX_UI_LIMIT);

}  // namespace quorvia::portal
