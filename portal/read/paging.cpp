// Page records, and the orderings that let
// only fixed expressions into SQL or sort collected rows in memory (names in person-name
// order, numbers by value, texts folded; empty values as one group).
#include "portal/read/paging.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "analysis/person_identity/person_identity.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

// Offsets near the largest number stay there instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  // The check subtracts from the maximum before anything is added, because signed overflow is
  // undefined. Testing b > 0 first matters too: for a negative b, most - b would itself overflow.
  return b > 0 && a > most - b ? most : a + b;
}

// Fields compared by person_name_sort_key instead of by folded text. The transparent std::less<>
// lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& name_keys() {
  static const std::set<std::string, std::less<>> keys = {"name", "name_a", "name_b", "person_name"};
  return keys;
}

// Fields compared as numbers. Under these keys a value that yields no number is sorted with the
// empty ones.
const std::set<std::string, std::less<>>& number_keys() {
  static const std::set<std::string, std::less<>> keys = {"segment_count", "priority_score", "committee_years",
                                                          "membership_years", "similarity"};
  return keys;
}

}  // namespace

PageRows page_slice(std::vector<Record> rows, const PageBounds& bounds) {
  const PageRange range = page_range(rows.size(), bounds);
  std::vector<Record> page;
  page.reserve(range.last - range.first);
  for (std::size_t i = range.first; i < range.last; ++i) page.push_back(std::move(rows[i]));
  // The total still counts the rows before the cut: moving records out leaves the vector's size as
  // it was.
  return PageRows(std::move(page), static_cast<std::int64_t>(rows.size()));
}

Record PagePayload::to_json() const {
  Record out = Record::object();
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

// The rows must already begin at the requested offset, since the offset only feeds the reported
// numbers and skips nothing here.
PagePayload build_payload(const std::vector<Record>& rows, std::optional<std::int64_t> total,
                          const QueryParams& params, std::int64_t default_limit, std::int64_t cap) {
  PageBounds bounds = query_page_bounds(params, default_limit, cap);
  PagePayload payload;
  payload.limit = bounds.limit;
  payload.offset = bounds.offset;
  // A surplus row is the only sign of a further page; the total is not consulted. With limit 50,
  // 51 rows give has_more and a count of 50, while exactly 50 rows give no further page.
  payload.has_more = static_cast<std::int64_t>(rows.size()) > bounds.limit;
  std::size_t keep = payload.has_more ? static_cast<std::size_t>(bounds.limit) : rows.size();
  payload.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
  payload.count = static_cast<std::int64_t>(keep);
  if (total) {
    payload.total_count = total;
  } else if (!payload.has_more) {
    // With no total supplied, a page without a surplus row ends the list and so reveals it: offset
    // 100 with 7 rows gives 107.
    payload.total_count = saturating_add(payload.offset, payload.count);
  }
  payload.total_known = payload.total_count.has_value();
  payload.has_previous = payload.offset > 0;
  // Without a further page the next offset stays at the current one. The previous offset stops at
  // 0, so offset 30 with limit 50 does not turn negative.
  payload.next_offset = payload.has_more ? saturating_add(payload.offset, payload.limit) : payload.offset;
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
  return build_payload(rows, std::nullopt, params, default_limit, cap);
}

std::string query_sort(const SortRequest& sort, const SortWhitelist& allowed, std::string_view default_order) {
  auto it = allowed.find(sort.key);
  // The requested key serves only as a lookup; the SQL text comes from the whitelist's expression.
  // The default order is returned unchanged, so it has to bring its own ORDER BY.
  if (sort.key.empty() || it == allowed.end()) return std::string(default_order);
  return " ORDER BY " + it->second + (sort.ascending() ? " ASC" : " DESC");
}

namespace {

// Positions of `count` rows in sort order, `value_at(i)` giving row i's sort field (or
// nothing): empty values form one group that sorts last ascending and first descending.
template <class ValueAt>
std::vector<std::size_t> sorted_positions(std::string_view key, bool ascending, std::size_t count, ValueAt value_at) {
  const std::string field_name = key == "priority" ? "priority_score" : std::string(key);
  enum class Kind { Name, Number, Text };
  // The key alone decides the comparison, not the values. Under a key in neither set, "10"
  // therefore sorts before "9".
  Kind kind = name_keys().contains(key)                                       ? Kind::Name
              : (number_keys().contains(field_name) || key == "priority") ? Kind::Number
                                                                              : Kind::Text;

  // Each distinct name or text is folded once and the sort moves positions only: lists
  // repeat the same names and texts many times and have tens of thousands of rows.
  std::vector<std::size_t> indices;  // of the rows with a value, in row order
  // Only the vector for the chosen kind is filled, in step with `indices`: entry s belongs to row
  // indices[s].
  std::vector<double> numbers;
  std::vector<const std::pair<std::string, std::string>*> names;
  std::vector<const std::string*> texts;
  std::vector<std::size_t> empties;
  // The sort vectors point into these two maps. Growing an unordered_map does not move its
  // elements, so the pointers hold while more rows are read, but the maps must live until the sort
  // is done.
  std::unordered_map<std::string, std::pair<std::string, std::string>> name_keys_seen;
  std::unordered_map<std::string, std::string> folded_seen;
  for (std::size_t i = 0; i < count; ++i) {
    const Record* value = value_at(i);
    if (record_value_empty(value)) {
      empties.push_back(i);
      continue;
    }
    if (kind == Kind::Number) {
      auto number = record_value_number(*value);
      if (!number) {
        empties.push_back(i);
        // Skipping the rest of the loop keeps the row out of `indices`, which would otherwise fall
        // out of step with `numbers`.
        continue;
      }
      numbers.push_back(*number);
    } else if (kind == Kind::Name) {
      std::string raw = record_value_text(*value);
      auto seen = name_keys_seen.find(raw);
      if (seen == name_keys_seen.end())
        seen = name_keys_seen.emplace(raw, analysis::person_name_sort_key(raw)).first;
      names.push_back(&seen->second);
    } else {
      std::string raw = record_value_text(*value);
      auto seen = folded_seen.find(raw);
      if (seen == folded_seen.end()) seen = folded_seen.emplace(raw, text::casefold(raw)).first;
      texts.push_back(&seen->second);
    }
    indices.push_back(i);
  }
  // Compares slots of the filled vectors, not row numbers; slots become rows only when the order
  // is built.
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
    // Swapping the arguments keeps equal rows in their original order, which reversing an
    // ascending result would not. Values 2, 1, 2 give positions 0, 2, 1, not 2, 0, 1.
    std::stable_sort(slots.begin(), slots.end(), [&less](std::size_t a, std::size_t b) { return less(b, a); });
  }

  std::vector<std::size_t> order;
  order.reserve(count);
  // Empty rows keep their row order at either end. Values 3, empty, 1 give positions 2, 0, 1
  // ascending and 1, 0, 2 descending.
  if (!ascending) order.insert(order.end(), empties.begin(), empties.end());
  for (std::size_t slot : slots) order.push_back(indices[slot]);
  if (ascending) order.insert(order.end(), empties.begin(), empties.end());
  return order;
}

}  // namespace

std::vector<Record> sort_rows(const SortRequest& sort, std::vector<Record> rows,
                              const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                              std::string_view default_dir) {
  std::string key = sort.key;
  // An unknown key falls back to the default, which is not itself checked against `allowed`.
  if (key.empty() || !allowed.contains(key)) key = std::string(default_key);
  const std::string field_name = key == "priority" ? "priority_score" : key;
  // The whole order is worked out before a row is moved, because the lambda reads fields from
  // `rows`.
  const std::vector<std::size_t> order =
      sorted_positions(key, sort.ascending(default_dir), rows.size(),
                       [&](std::size_t i) { return record_field(rows[i], field_name); });
  std::vector<Record> sorted;
  sorted.reserve(rows.size());
  // Each position occurs once in the order, so no row is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::vector<Record> query_sort_rows(const QueryParams& params, std::vector<Record> rows,
                                    const std::set<std::string, std::less<>>& allowed, std::string_view default_key,
                                    std::string_view default_dir) {
  return sort_rows(read_sort_request(params), std::move(rows), allowed, default_key, default_dir);
}

std::vector<std::size_t> query_sort_positions(const SortRequest& sort, std::string_view key,
                                              const std::vector<Record>& values, std::string_view default_dir) {
  // `values` holds one sort value per row, so the caller can order its own rows by the returned
  // positions. The key only selects the comparison here and is checked against no whitelist.
  return sorted_positions(key, sort.ascending(default_dir), values.size(), [&](std::size_t i) { return &values[i]; });
}

}  // namespace quorvia::portal
