// The toolkit every read-layer query shares: the parameter mapping, page bounds
// and page records, the whitelisted SQL ordering and the in-memory ordering, the
// full-text expression built from what a user typed, the election periods with
// the membership-period rules, the attendance-quality selection and priority,
// the display formats, and the list record of a document row.
// Row records are ordered JSON objects (column order kept, null for absent
// values), so this header carries nlohmann/json; keep it out of widely
// included headers.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/store/db.h"

namespace quorvia::analysis { struct AttendanceRole; }

namespace quorvia::portal {

// One row record: field name -> text, number, flag, list, nested record or null.
using Record = nlohmann::ordered_json;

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

// " ORDER BY <expression> ASC|DESC" for a whitelisted `sort` key, else `default_order` unchanged.
// Nothing from the parameters but the two direction words reaches the statement.
std::string query_sort(const QueryParams& params, const SortWhitelist& allowed, std::string_view default_order);

// Stable in-memory ordering of rows collected by a query; empty values form one group
// that sorts last ascending and first descending.
std::vector<Record> query_sort_rows(const QueryParams& params, std::vector<Record> rows,
                                    const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                    std::string_view default_dir = "asc");

// The order query_sort_rows gives rows whose field `key` holds `values[i]` (null where
// the field is missing), as positions; `dir` is read from the parameters.
std::vector<std::size_t> query_sort_positions(const QueryParams& params, std::string_view key,
                                              const std::vector<Record>& values, std::string_view default_dir);

// The in-memory ordering for items that are not records yet: only the sort field of
// each item is turned into a value (`field_of(item, field name)`), so a query can sort
// all its matches and build full records for the returned page alone.
template <class Item, class FieldOf>
std::vector<Item> query_sort_items(const QueryParams& params, std::vector<Item> items,
                                   const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                   std::string_view default_dir, FieldOf field_of) {
  std::string key = param_text(params, "sort");
  if (key.empty() || !allowed.contains(key)) key = std::string(default_key);
  const std::string field = key == "priority" ? "priority_score" : key;
  std::vector<Record> values;
  values.reserve(items.size());
  for (const auto& item : items) values.push_back(field_of(item, field));
  const std::vector<std::size_t> order = query_sort_positions(params, key, values, default_dir);
  std::vector<Item> result;
  result.reserve(items.size());
  for (std::size_t index : order) result.push_back(std::move(items[index]));
  return result;
}

// FTS5 MATCH expression for what a user typed (possibly empty, possibly rejected by FTS5).
std::string fts_query(std::string_view text);

// --- election periods ---
struct ElectionPeriod {
  std::string_view id;
  std::string_view label;
  std::string_view date_from;
  std::string_view date_to;
  bool operator==(const ElectionPeriod&) const = default;
};

// Newest first; each runs from 1 June to 31 May (inclusive).
inline constexpr std::array<ElectionPeriod, 5> ELECTION_PERIODS{{
    {"5", "2023-2028", "2023-06-01", "2028-05-31"},
    {"4", "2018-2023", "2018-06-01", "2023-05-31"},
    {"3", "2013-2018", "2013-06-01", "2018-05-31"},
    {"2", "2008-2013", "2008-06-01", "2013-05-31"},
    {"1", "2003-2008", "2003-06-01", "2008-05-31"},
}};

// The period whose id or label equals the blank-normalised value.
std::optional<ElectionPeriod> election_period_info(std::string_view value);
// (date_from, date_to) of that period, or two empty texts.
std::pair<std::string, std::string> election_period_bounds(std::string_view value);

// Periods of a membership row (election_period_id, election_period_label, source_kind,
// date_from, date_to), newest first.
std::vector<ElectionPeriod> membership_periods_for_row(const Record& row);

struct EffectiveBounds {
  std::string date_from;
  std::string date_to;
  bool inferred = false;
  bool operator==(const EffectiveBounds&) const = default;
};
EffectiveBounds membership_effective_bounds(const Record& row);

// --- attendance quality ---
bool attendance_quality_matches(std::string_view status, std::string_view selection);

struct QualityPriority {
  int score = 0;
  std::string label;
  std::string reason;
  bool operator==(const QualityPriority&) const = default;
};
// Reads today's date: unresolved entries of the last 730 days rank above older ones.
QualityPriority attendance_quality_priority(const Record& row, const analysis::AttendanceRole& role);

// --- display formats (values may be text, numbers or null) ---
std::string format_display_timestamp(const Record& value);
std::string format_clock_time(const Record& value);
std::string format_duration_minutes(const Record& value);

// --- rows and records ---
// The row's columns in order; NULL becomes null, blobs their bytes as text.
Record record_from_row(const Row& row);
// A database value as record value (NULL null, blobs their bytes as text).
Record record_value(const Value& value);
// Text of a field: empty for a missing or null field; numbers in decimal.
std::string record_text(const Record& row, std::string_view key);

// List record of a document row: download address when stored locally, a text preview
// (snippet, else text, 500 characters), the work-list label, last_seen_at for display,
// and no `text` field.
Record document_to_dict(const Record& row, bool with_text_preview = true);

}  // namespace quorvia::portal
