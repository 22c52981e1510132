// Pages and orderings of the read layer's lists: the page of rows with its look-ahead row
// and total (page bounds: store/query_params.h), the page record
// the desktop and the web API show, the whitelisted SQL ordering and the in-memory ordering
// of rows collected by a query. Row records carry nlohmann/json (store/record.h); keep this
// header out of widely included headers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/store/query_params.h"
#include "portal/store/record.h"

namespace quorvia::portal {

// A page of row records with the number of all matching rows (nothing when not counted).
// A paged query returns at most limit + 1 rows; the extra one tells that more follow.
struct PageRows {
  std::vector<Record> rows;
  std::optional<std::int64_t> total_count;

  PageRows() = default;
  explicit PageRows(std::vector<Record> items, std::optional<std::int64_t> total = std::nullopt)
      : rows(std::move(items)), total_count(total) {}
  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  const Record& operator[](std::size_t index) const { return rows[index]; }
  Record& operator[](std::size_t index) { return rows[index]; }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
  auto begin() { return rows.begin(); }
  auto end() { return rows.end(); }
};

struct PagePayload {
  std::vector<Record> rows;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  std::int64_t count = 0;
  std::optional<std::int64_t> total_count;
  bool total_known = false;
  bool has_more = false;
  bool has_previous = false;
  std::int64_t next_offset = 0;
  std::int64_t previous_offset = 0;

  // The ten fields in order; an unknown total is null.
  Record to_json() const;
};

// The page of rows collected in memory: at most fetch_limit rows from the offset,
// with the number of all rows as total count.
PageRows page_slice(std::vector<Record> rows, const PageBounds& bounds);

PagePayload page_payload(const PageRows& rows, const QueryParams& params,
                         std::int64_t default_limit = DEFAULT_PAGE_LIMIT, std::int64_t cap = MAX_UI_LIMIT);
PagePayload page_payload(const std::vector<Record>& rows, const QueryParams& params,
                         std::int64_t default_limit = DEFAULT_PAGE_LIMIT, std::int64_t cap = MAX_UI_LIMIT);

// Sort key -> fixed SQL ordering expression.
using SortWhitelist = std::map<std::string, std::string, std::less<>>;

// " ORDER BY <expression> ASC|DESC" for a whitelisted sort key, else `default_order` unchanged.
// Nothing from the parameters but the two direction words reaches the statement.
std::string query_sort(const SortRequest& sort, const SortWhitelist& allowed, std::string_view default_order);

// Stable in-memory ordering of rows collected by a query; empty values form one group
// that sorts last ascending and first descending. (Named apart from the form that reads
// the parameters, so that a call with `{}` for both stays unambiguous.)
std::vector<Record> sort_rows(const SortRequest& sort, std::vector<Record> rows,
                              const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                              std::string_view default_dir = "asc");
std::vector<Record> query_sort_rows(const QueryParams& params, std::vector<Record> rows,
                                    const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                    std::string_view default_dir = "asc");

// The order query_sort_rows gives rows whose field `key` holds `values[i]` (null where
// the field is missing), as positions, in the requested direction.
std::vector<std::size_t> query_sort_positions(const SortRequest& sort, std::string_view key,
                                              const std::vector<Record>& values, std::string_view default_dir);

// The in-memory ordering for items that are not records yet: only the sort field of
// each item is turned into a value (`field_of(item, field name)`), so a query can sort
// all its matches and build full records for the returned page alone.
template <class Item, class FieldOf>
std::vector<Item> query_sort_items(const SortRequest& sort, std::vector<Item> items,
                                   const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                   std::string_view default_dir, FieldOf field_of) {
  std::string key = sort.key;
  if (key.empty() || !allowed.contains(key)) key = std::string(default_key);
  const std::string field = key == "priority" ? "priority_score" : key;
  std::vector<Record> values;
  values.reserve(items.size());
  for (const auto& item : items) values.push_back(field_of(item, field));
  const std::vector<std::size_t> order = query_sort_positions(sort, key, values, default_dir);
  std::vector<Item> result;
  result.reserve(items.size());
  for (std::size_t index : order) result.push_back(std::move(items[index]));
  return result;
}

}  // namespace quorvia::portal
