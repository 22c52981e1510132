// Resolution and deadline lists over the vote list. The deadline class depends on
// today's date and is never stored, so the deadline list reads every matching
// resolution and filters and sorts them here; one reference day serves a
// whole call so that a list read across midnight stays consistent.
#include "portal/read/resolutions.h"

#include <algorithm>
#include <memory>
#include <set>
#include <variant>

#include "analysis/workflow_features/workflow_features.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/read/votes.h"
#include "portal/store/db.h"
#include "portal/store/page_cache.h"
#include "portal/store/settings.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

bool is_empty_value(const Record& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end() || found->is_null()) return true;
  return found->is_string() && found->get<std::string>().empty();
}

bool is_zero(const Record& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end()) return false;
  if (found->is_number()) return found->get<double>() == 0;
  if (found->is_boolean()) return !found->get<bool>();
  return false;
}

// The tracking columns of a vote row as the tracking row they were read from.
Record tracking_of(const Record& row) {
  Record tracking = Record::object();
  tracking["manual_status"] = row.value("tracking_status", Record());
  tracking["due_date"] = row.value("tracking_due_date", Record());
  tracking["responsible"] = row.value("tracking_responsible", Record());
  tracking["note"] = row.value("tracking_note", Record());
  return tracking;
}

// The implementation values of a vote row from its texts and its tracking columns.
analysis::TrackingValues tracking_values(const Record& row, const std::string& today) {
  return analysis::resolution_tracking_values(row, tracking_of(row), today);
}

void add_resolution_values(Record& row, const std::string& today) {
  const analysis::TrackingValues values = tracking_values(row, today);
  row["implementation_status"] = values.implementation_status;
  row["implementation_due_date"] = values.implementation_due_date;
  row["implementation_responsible"] = values.implementation_responsible;
  row["implementation_note"] = values.implementation_note;
  row["implementation_due_source"] = values.implementation_due_source;

  const std::string label = record_text(row, "review_status");
  const std::string issue = text::strip(record_text(row, "plausibility_issue"));
  std::string status;
  std::string reason;
  if (label == "Bestätigt") {
    status = "Manuell geklärt";
    reason = "Die Abstimmung wurde manuell bestätigt.";
  } else if (label == "Korrigiert") {
    status = "Manuell geklärt";
    reason = "Die automatisch erkannten Stimmenzahlen wurden manuell korrigiert.";
  } else if (is_zero(row, "numbers_consistent") || !issue.empty()) {
    status = "Auffällig";
    reason = !issue.empty() ? issue : "Die Stimmenzahlen sind rechnerisch unplausibel.";
  } else if (text::normalize_space(record_text(row, "decision_text")).empty()) {
    status = "Unvollständig";
    reason = "Zu dieser Abstimmung wurde kein eigenständiger Beschlusstext erkannt.";
  } else if (is_empty_value(row, "yes_votes") && is_empty_value(row, "no_votes") &&
             is_empty_value(row, "abstain_votes")) {
    status = "Ohne Stimmenzahlen";
    reason =
        "Ein Beschlusstext ist vorhanden; getrennte Stimmenzahlen stehen nicht im erkannten Abstimmungsblock.";
  } else if (record_text(row, "confidence") == "Niedrig") {
    status = "Unsicher";
    reason = "Der Abstimmungsblock konnte nur mit niedriger Sicherheit ausgelesen werden.";
  } else {
    status = "Plausibel";
    reason = "Die automatisch erkannten Angaben enthalten keinen derzeit bekannten rechnerischen Widerspruch.";
  }
  row["automatic_status"] = status;
  row["automatic_reason"] = reason;
  row["manual_status"] = label == "Offen" ? "" : label;
}

void add_deadline_values(Record& row, const std::string& today) {
  const analysis::DeadlineValues values = analysis::resolution_deadline_values(row, today);
  row["deadline_state"] = values.deadline_state;
  row["deadline_priority"] = values.deadline_priority;
  row["deadline_days"] = values.deadline_days ? Record(*values.deadline_days) : Record();
  row["deadline_remaining"] = values.deadline_remaining;
  row["deadline_completed"] = values.deadline_completed;
  row["deadline_invalid"] = values.deadline_invalid;
}

PageRows resolutions_on(Connection& con, const QueryParams& params, const std::string& today) {
  PageRows page = query_votes(con, params);
  for (auto& row : page.rows) add_resolution_values(row, today);
  return page;
}

// Sort value of a deadline row: numbers order before texts (no deadline column mixes them).
using SortValue = std::variant<double, std::string>;
struct DeadlineKey {
  SortValue first;
  std::string second;
  std::string third;
  auto operator<=>(const DeadlineKey&) const = default;
};

SortValue plain_value(const Record& row, const std::string& key) {
  const auto found = row.find(key);
  if (found == row.end() || found->is_null()) return std::string();
  if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) return text::casefold(found->get<std::string>());
  return text::casefold(found->dump());
}

std::string or_default(const Record& row, const char* key, const char* fallback) {
  std::string value = record_text(row, key);
  return value.empty() ? fallback : value;
}

DeadlineKey deadline_sort_key(const Record& row, const std::string& key) {
  if (key == "deadline_priority") {
    const auto priority = row.find("deadline_priority");
    const double number = priority != row.end() && priority->is_number() ? priority->get<double>() : 0;
    return {number, or_default(row, "implementation_due_date", "9999-12-31"), record_text(row, "session_date")};
  }
  if (key == "deadline_days") {
    const auto days = row.find("deadline_days");
    return {days != row.end() && days->is_number() ? days->get<double>() : 1e9, {}, {}};
  }
  if (key == "implementation_due_date") return {or_default(row, "implementation_due_date", "9999-12-31"), {}, {}};
  return {plain_value(row, key), {}, {}};
}

// The narrow record of a resolution's deadline: its texts and tracking columns as read,
// with implementation_status, implementation_due_date and the six deadline values.
Record deadline_record(const Row& row, const std::string& reference_day) {
  Record deadline = record_from_row(row);
  const analysis::TrackingValues tracking =
      analysis::resolution_tracking_deadline(deadline, tracking_of(deadline), reference_day);
  deadline["implementation_status"] = tracking.implementation_status;
  deadline["implementation_due_date"] = tracking.implementation_due_date;
  add_deadline_values(deadline, reference_day);
  return deadline;
}

// Sort keys whose values the narrow record holds as the full record would.
bool narrow_sort_key(const std::string& key) {
  static const std::set<std::string, std::less<>> keys = {
      "deadline_priority", "deadline_days",     "implementation_due_date", "implementation_status", "deadline_state",
      "deadline_remaining", "deadline_completed", "deadline_invalid",        "session_date"};
  return keys.contains(key);
}

// Every matching resolution in the list's order (session date descending), read in one
// pass rather than in pages of 5000 that would each read and skip all rows before them,
// kept when its deadline is in the scope, then sorted stably: the vote ids in the
// deadline list's order. Whether the scope keeps a row, and most sort values, depend only
// on its texts and tracking columns; the full record is built only for the other sort keys.
std::vector<std::int64_t> deadline_order(Connection& con, const QueryParams& filter, const std::string& scope,
                                         const std::string& sort_key, bool descending,
                                         const std::string& reference_day) {
  std::vector<std::pair<DeadlineKey, std::int64_t>> keys;
  // The votes are visited in session order, each vote page many times over.
  const LargerPageCache cache(con);
  if (narrow_sort_key(sort_key)) {
    for_each_vote_tracking_row(con, filter, [&](const Row& row) {
      const Record deadline = deadline_record(row, reference_day);
      if (!resolution_deadline_scope_matches(deadline, scope)) return;
      keys.emplace_back(deadline_sort_key(deadline, sort_key), row.int_or("id"));
    });
  } else {
    static const auto deadline_columns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"decision_text", "context", "topic_full", "tracking_status", "tracking_due_date",
                                 "tracking_responsible", "tracking_note"});
    for_each_vote_row(con, filter, [&](const Row& row) {
      std::vector<Value> values;
      values.reserve(deadline_columns->size());
      for (const auto& column : *deadline_columns) values.push_back(row[column]);
      if (!resolution_deadline_scope_matches(deadline_record(Row(deadline_columns, std::move(values)), reference_day),
                                             scope))
        return;
      Record record = vote_record(row);
      add_resolution_values(record, reference_day);
      add_deadline_values(record, reference_day);
      keys.emplace_back(deadline_sort_key(record, sort_key), row.int_or("id"));
    });
  }
  std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
    return descending ? b.first < a.first : a.first < b.first;
  });
  std::vector<std::int64_t> ids;
  ids.reserve(keys.size());
  for (const auto& entry : keys) ids.push_back(entry.second);
  return ids;
}

// The deadline list's own parameters; the vote filters are passed on to the vote list.
struct DeadlineFilters {
  std::string scope;  // as sent; resolution_deadline_scope_matches reads it
  std::string sort_key = "implementation_due_date";
  bool descending = false;
  PageBounds page;
};

DeadlineFilters read_deadline_filters(const QueryParams& params) {
  DeadlineFilters filters;
  filters.scope = param_first(params, "deadline_scope").value_or("");
  const SortRequest sort = read_sort_request(params);
  if (!sort.key.empty()) filters.sort_key = sort.key;
  filters.descending = text::casefold(sort.direction) == "desc";
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

PageRows query_resolutions(Connection& con, const QueryParams& params) {
  return resolutions_on(con, params, today());
}

PageRows query_resolution_deadlines(Connection& con, const QueryParams& params) {
  const DeadlineFilters chosen = read_deadline_filters(params);

  QueryParams filter = params;
  for (const char* key : {"dir", "sort", "limit", "offset", "deadline_scope"}) filter.erase(key);
  filter["confidence"] = {"all"};
  filter["review"] = {"all"};

  const std::string reference_day = today();
  // The order of every kept resolution is kept while the file is unchanged (and the day
  // is the same): turning pages and repeating a request build only the page's records.
  const auto order = cached_result<std::vector<std::int64_t>>(con, "resolution_deadlines", params, false, [&] {
    return deadline_order(con, filter, chosen.scope, chosen.sort_key, chosen.descending, reference_day);
  });
  std::vector<Record> rows = vote_records_by_id(con, ids_on_page(*order, chosen.page));
  for (auto& row : rows) {
    add_resolution_values(row, reference_day);
    add_deadline_values(row, reference_day);
  }
  return PageRows(std::move(rows), static_cast<std::int64_t>(order->size()));
}

}  // namespace quorvia::portal
