// Reading the texts of list parameters: the first text of a key, trimmed or with its
// blanks normalised, "all" as the filter that filters nothing, and page bounds that never
// fail on what a user or a URL sends.
#include "portal/store/query_params.h"

#include <algorithm>
#include <limits>

#include "portal/common/text.h"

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
  if (pos >= text.size()) return std::nullopt;
  std::int64_t result = 0;
  bool saturated = false;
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
    if (saturated) continue;
    int digit = c - '0';
    if (result > (INT64_MAX_VALUE - digit) / 10) {
      saturated = true;
      result = INT64_MAX_VALUE;
      continue;
    }
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > INT64_MAX_VALUE - b) return INT64_MAX_VALUE;
  return a + b;
}

}  // namespace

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

std::string param_text(const QueryParams& params, std::string_view key, std::string_view fallback) {
  auto value = param_first(params, key);
  if (!value) return std::string(fallback);
  return text::strip(*value);
}

std::string filter_param(const QueryParams& params, std::string_view key) {
  auto value = param_first(params, key);
  if (!value) return {};
  std::string normalized = text::normalize_space(*value);
  return normalized == "all" ? std::string() : normalized;
}

PageBounds query_page_bounds(const QueryParams& params, std::int64_t default_limit, std::int64_t cap) {
  if (cap < 1) cap = 1;
  std::int64_t limit = default_limit;
  if (auto text = param_first(params, "limit"))
    if (auto parsed = parse_whole(*text)) limit = *parsed;
  std::int64_t offset = 0;
  if (auto text = param_first(params, "offset"))
    if (auto parsed = parse_whole(*text)) offset = *parsed;
  limit = std::clamp<std::int64_t>(limit, 1, cap);
  offset = std::max<std::int64_t>(offset, 0);
  return {limit, offset, saturating_add(limit, 1)};
}

}  // namespace quorvia::portal
