// The parameters of a list query as they arrive: a mapping from a key to texts, of which
// the first counts. The desktop builds them from its filters, the local web server from a
// request's query string; each list reads them once into a typed filter of its own, and
// its page bounds (limit and offset) with query_page_bounds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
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
// First text of `key` with its blanks normalised; empty when missing or "all" (a filter that filters nothing).
std::string filter_param(const QueryParams& params, std::string_view key);

inline constexpr std::int64_t DEFAULT_PAGE_LIMIT = 200;
inline constexpr std::int64_t MAX_UI_LIMIT = 5000;

struct PageBounds {
  std::int64_t limit = DEFAULT_PAGE_LIMIT;
  std::int64_t offset = 0;
  std::int64_t fetch_limit = DEFAULT_PAGE_LIMIT + 1;  // limit + 1: the look-ahead row
  bool operator==(const PageBounds&) const = default;
};

// Never throws: unreadable or missing numbers give the defaults, any size is held to 1..cap.
PageBounds query_page_bounds(const QueryParams& params, std::int64_t default_limit = DEFAULT_PAGE_LIMIT,
                             std::int64_t cap = MAX_UI_LIMIT);

}  // namespace quorvia::portal
