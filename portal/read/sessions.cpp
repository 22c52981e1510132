// Session lists. The session list pages in the database: the page's ids are chosen
// first, computing only what the chosen order needs, and the page's records are then
// read in full, so a page costs the same whether ten or thirty thousand sessions match.
// Durations in SQL come from the connection's session_duration_minutes function, the
// same rule that computes them in memory.
#include "portal/read/sessions.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "analysis/session_derivations/session_derivations.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/read/display_formats.h"
#include "portal/store/query_params.h"
#include "portal/store/session_mandant.h"

namespace quorvia::portal {

namespace {

// Correlated on the alias s, so it only works inside a query over "sessions s". DISTINCT counts a
// document once even when it appears under several agenda items of the session. COALESCE keeps
// appearances without a kind: NULL <> 'TOP-Seite' would be NULL and drop them.
constexpr const char* DOCUMENT_COUNT_SQL =
    "(SELECT COUNT(DISTINCT a.document_id) FROM document_appearances a WHERE a.session_id = s.id "
    "AND a.status = 'active' AND COALESCE(a.kind, '') <> 'TOP-Seite')";
constexpr const char* DURATION_SQL = "session_duration_minutes(s.start_time, s.end_time)";
// Compared with a strict greater-than throughout: 360 minutes is not marked, 361 is.
constexpr std::int64_t SIX_HOURS = 360;

// Empty text would give "%%", which matches every non-null value, so callers test for an empty
// search before they build a condition.
std::string like(const std::string& value) { return "%" + value + "%"; }

// The sessions with an active attendance row whose person name, group, collaboration type or
// function contains the search text. These texts repeat: a few thousand names and a handful of
// groups and functions over hundreds of thousands of rows. So each distinct value is tested
// once, found by stepping through the column's index from one value to the next, and the
// sessions of the matching values are read from the same index, which holds status and session.
std::string attendance_column_match(const std::string& column) {
  // The recursion starts at the smallest value and asks for the smallest one above it until MIN
  // finds none. For rows A, A, B it yields A, B and a final NULL, which LIKE never accepts. The
  // walk covers rows of any status; the outer condition then keeps the active ones. The column
  // name goes into the SQL text as it stands, so it must be a fixed identifier, and each call adds
  // exactly one placeholder.
  return "SELECT session_id FROM session_attendance WHERE status = 'active' AND " + column +
         " IN (WITH RECURSIVE v(x) AS (SELECT MIN(" + column + ") FROM session_attendance UNION ALL SELECT (SELECT MIN(" +
         column + ") FROM session_attendance WHERE " + column + " > v.x) FROM v WHERE v.x IS NOT NULL) "
         "SELECT x FROM v WHERE x LIKE ?)";
}

// Holds four placeholders, one per column. All take the same pattern, so their order among
// themselves does not matter, but a fifth column would also need a further value in
// query_sessions.
const std::string& attendance_match_sql() {
  static const std::string sql = attendance_column_match("person_name") + " UNION ALL " +
                                 attendance_column_match("group_name") + " UNION ALL " +
                                 attendance_column_match("collaboration_type") + " UNION ALL " +
                                 attendance_column_match("function");
  return sql;
}

// Collects a WHERE clause together with its bound values. Placeholders are positional, so the
// values must stand in the same order as the question marks in the joined conditions; whoever
// pushes to the two vectors directly has to keep them in step.
struct Where {
  std::vector<std::string> conditions;
  Params values;

  // The condition may hold none, one or several question marks, and params must supply one value
  // for each. A condition containing OR has to bring its own parentheses, because sql() joins with
  // AND, which binds tighter.
  void add(std::string condition, std::initializer_list<Param> params = {}) {
    conditions.push_back(std::move(condition));
    for (const auto& param : params) values.push_back(param);
  }
  // Without conditions the result is empty, otherwise it begins with a blank, so it can be
  // appended straight after a table alias: conditions a and b give " WHERE a AND b".
  std::string sql() const {
    std::string text;
    for (std::size_t i = 0; i < conditions.size(); ++i) text += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    return text;
  }
};

// Confirmation wins over everything else. A missing, null or non-numeric flag, or a number other
// than 1, falls through to the check time: with a displayed time the inventory counts as
// incomplete, without one as not checked.
std::string inventory_status(const Record& row, const std::string& full_check_display) {
  const auto confirmed = row.find("document_inventory_confirmed");
  if (confirmed != row.end() && confirmed->is_number() && confirmed->get<double>() == 1) return "Bestätigt";
  return full_check_display.empty() ? "Nicht geprüft" : "Unvollständig";
}

// The session list's parameters. The search text is looked for in the session's own fields
// and, unless the search scope is "meta", also in its texts, agenda and attendance.
struct SessionFilters {
  ScopeFilter scope;
  std::string search_scope;  // lower-cased; only "meta" narrows the search
  std::string from;          // session dates from and to, as sent (ISO dates compare as text)
  std::string to;
  std::string status;  // empty for all
  SortRequest sort;
  PageBounds page;
};

SessionFilters read_session_filters(const QueryParams& params) {
  SessionFilters filters;
  filters.scope = read_scope_filter(params);
  filters.search_scope = text::lower(param_text(params, "scope"));
  filters.from = param_text(params, "from");
  filters.to = param_text(params, "to");
  filters.status = choice_param(params, "status");
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

// The session-time and committee lists: the shared filters, the room, ordering and page.
struct SessionTimeFilters {
  ScopeFilter scope;
  std::string room;  // trimmed; empty for all rooms
  SortRequest sort;
  PageBounds page;
};

// The two limits are parameters because the committee list pages with its own default and cap.
// There is no status here: session_time_rows always restricts to active sessions, and the
// committee list does not filter by it.
SessionTimeFilters read_session_time_filters(const QueryParams& params,
                                             std::int64_t default_limit = DEFAULT_PAGE_LIMIT,
                                             std::int64_t cap = MAX_UI_LIMIT) {
  SessionTimeFilters filters;
  filters.scope = read_scope_filter(params);
  filters.room = choice_param(params, "room");
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params, default_limit, cap);
  return filters;
}

}  // namespace

// Both branches below leave the same result: the ids of the page in display order, and the total
// of all matches. The records are then read by id and put back into that order, so a new filter or
// sort belongs in the id queries and not in the record query.
PageRows query_sessions(Connection& con, const QueryParams& params) {
  const SessionFilters filters = read_session_filters(params);

  Where where;
  if (!filters.scope.query.empty()) {
    const std::string pattern = like(filters.scope.query);
    // The parenthesis opened here is closed only when the condition is pushed. It keeps all OR
    // alternatives together, so that the filters added later with AND apply to each of them.
    std::string test =
        "(s.title LIKE ? OR s.session_label LIKE ? OR s.mandant LIKE ? OR s.committee LIKE ? OR s.room LIKE ?";
    Params values = {pattern, pattern, pattern, pattern, pattern};
    if (filters.search_scope != "meta") {
      test +=
          " OR s.raw_text LIKE ?"
          " OR EXISTS (SELECT 1 FROM agenda_items i WHERE i.session_id = s.id AND (i.title LIKE ? OR "
          "i.template_code LIKE ? OR i.detail_text LIKE ? OR i.source_url LIKE ?))"
          " OR s.id IN (" +
          attendance_match_sql() + ")";
      // Nine further values for the wider search: one for raw_text, four for the agenda fields and
      // four for the attendance columns. With the five above that makes 14 placeholders; adding or
      // removing a LIKE means changing this number.
      for (int i = 0; i < 9; ++i) values.push_back(pattern);
    }
    where.conditions.push_back(test + ")");
    where.values.insert(where.values.end(), values.begin(), values.end());
  }
  // The from and to dates and the period below are independent conditions that all apply, so the
  // narrower range wins: from 2024-03-01 with a period starting 2024-01-01 lists sessions from
  // March on.
  if (!filters.from.empty()) where.add("s.session_date >= ?", {filters.from});
  if (!filters.to.empty()) where.add("s.session_date <= ?", {filters.to});
  if (!filters.status.empty()) where.add("s.status = ?", {filters.status});
  if (!filters.scope.mandant.empty()) where.add("s.mandant = ?", {filters.scope.mandant});
  if (!filters.scope.committee.empty()) where.add("s.committee = ?", {filters.scope.committee});
  // Only the start is tested, but both ends are bound, so the period must come as a pair. An empty
  // end would let no dated session through.
  if (!filters.scope.period_from.empty())
    where.add("s.session_date >= ? AND s.session_date <= ?", {filters.scope.period_from, filters.scope.period_to});

  static const SortWhitelist sorts = {
      {"session_date", "s.session_date"},
      {"publication_date", "s.publication_date"},
      {"session_label", "s.session_label COLLATE NOCASE"},
      {"start_time", "s.start_time"},
      {"end_time", "s.end_time"},
      {"duration", DURATION_SQL},
      {"mandant", "s.mandant COLLATE NOCASE"},
      {"committee", "s.committee COLLATE NOCASE"},
      {"room", "s.room COLLATE NOCASE"},
      {"document_count", DOCUMENT_COUNT_SQL},
      {"full_check_at", "s.full_check_at"},
      {"document_inventory_status", "s.document_inventory_confirmed"},
      {"url", "s.url COLLATE NOCASE"},
      {"source_url", "s.url COLLATE NOCASE"},
      {"status", "s.status COLLATE NOCASE"},
  };
  // The id as last key makes the order complete. Without it, sessions with equal sort values could
  // change places between two queries, and a session could show up on two pages or on none.
  const std::string order =
      query_sort(filters.sort, sorts, " ORDER BY s.session_date DESC, s.start_time DESC") + ", s.id DESC";
  // The limit and the offset follow the filter values because " LIMIT ? OFFSET ?" stands last in
  // the statement. The count and the search query have no such placeholders and take where.values.
  Params page_values = where.values;
  page_values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  page_values.emplace_back(static_cast<long long>(filters.page.offset));
  std::vector<std::int64_t> ids;
  std::int64_t total = 0;
  if (!filters.scope.query.empty()) {
    // The search reads each session's texts, agenda and attendance: test every session once,
    // take the page and the count from the same ordered ids, and keep them for the next page
    // while the database is unchanged.
    auto all = cached_result<std::vector<std::int64_t>>(con, "session_search", params, false, [&] {
      std::vector<std::int64_t> found;
      for (const auto& row : con.query("SELECT s.id FROM sessions s" + where.sql() + order, where.values))
        found.push_back(row.int_at(0));
      return found;
    });
    total = static_cast<std::int64_t>(all->size());
    const auto page = ids_on_page(*all, filters.page);
    ids.assign(page.begin(), page.end());
  } else {
    for (const auto& row :
         con.query("SELECT s.id FROM sessions s" + where.sql() + order + " LIMIT ? OFFSET ?", page_values))
      ids.push_back(row.int_at(0));
    total = con.scalar_int("SELECT COUNT(*) FROM sessions s" + where.sql(), where.values).value_or(0);
  }

  std::vector<Record> page;
  // Without ids there is nothing to read, and the page stays empty while the total keeps its
  // value, as on a page past the end.
  if (!ids.empty()) {
    std::string list;
    // The ids are integers read from the database and go into the statement as text: 7, 3 and 9
    // give "7,3,9".
    for (std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    // IN says nothing about the order of the rows it returns, so the records are parked by id
    // until the page order is restored below.
    std::unordered_map<std::int64_t, Record> by_id;
    for (const auto& row : con.query("SELECT s.*, " + std::string(DURATION_SQL) + " AS duration_minutes, " +
                                     DOCUMENT_COUNT_SQL + " AS document_count FROM sessions s WHERE s.id IN (" +
                                     list + ")")) {
      Record source = record_from_row(row);
      Record record = Record::object();
      for (auto& [key, value] : source.items()) {
        // raw_text is left out of list records altogether. The two computed values are skipped
        // here only because they are set after the loop, the duration next to its display text.
        if (key == "raw_text" || key == "duration_minutes" || key == "document_count") continue;
        if (key == "start_time" || key == "end_time") {
          record[key] = format_clock_time(value);
        } else if (key == "last_seen_at" || key == "full_check_at") {
          record[key] = format_display_timestamp(value);
        } else {
          record[key] = value;
        }
      }
      record["duration_minutes"] = source["duration_minutes"];
      record["duration"] = format_duration_minutes(source["duration_minutes"]);
      record["document_count"] = source["document_count"];
      // Must come after the loop: the confirmation flag is read from the raw row, but the check
      // time from the finished record, where it is already display text.
      record["document_inventory_status"] = inventory_status(source, record_text(record, "full_check_at"));
      by_id.emplace(row.int_or("id"), std::move(record));
    }
    // Walking ids again restores the chosen order. An id for which the second query returned no
    // row is passed over, so the page can be shorter than the list of ids.
    for (std::int64_t id : ids)
      if (auto found = by_id.find(id); found != by_id.end()) page.push_back(std::move(found->second));
  }
  return PageRows(std::move(page), total);
}

namespace {

// The active sessions that pass the session-time filters, as read (no order imposed).
std::vector<Row> session_time_rows(Connection& con, const SessionTimeFilters& filters) {
  Where where;
  where.add("s.status = 'active'");
  if (!filters.scope.query.empty()) {
    const std::string pattern = like(filters.scope.query);
    where.add("(s.session_label LIKE ? OR s.mandant LIKE ? OR s.committee LIKE ? OR s.room LIKE ?)",
              {pattern, pattern, pattern, pattern});
  }
  if (!filters.scope.mandant.empty()) where.add("s.mandant = ?", {filters.scope.mandant});
  if (!filters.scope.committee.empty()) where.add("s.committee = ?", {filters.scope.committee});
  // The requested room arrives trimmed, so the stored one is trimmed as well; otherwise "Saal 1 "
  // in the table would not be found under "Saal 1".
  if (!filters.room.empty()) where.add("TRIM(s.room) = ?", {filters.room});
  if (!filters.scope.period_from.empty())
    where.add("s.session_date >= ? AND s.session_date <= ?", {filters.scope.period_from, filters.scope.period_to});

  // Reads just the columns that session_time_record and session_time_text use. A new field in
  // either of them has to be selected here too.
  return con.query("SELECT s.id, s.session_date, s.session_label, s.mandant, s.committee, "
                   "s.start_time, s.end_time, s.start_time_source, s.end_time_source, s.room, s.url "
                   "FROM sessions s" +
                       where.sql(),
                   where.values);
}

// Equal sources collapse into one name without a prefix. Different ones are labelled, as in
// "Beginn: A; Ende: B"; with only the end known the result is "Ende: B", and with neither it is
// empty.
std::string time_source_of(const std::string& start_source, const std::string& end_source) {
  if (!start_source.empty() && start_source == end_source) return start_source;
  std::vector<std::string> parts;
  if (!start_source.empty()) parts.push_back("Beginn: " + start_source);
  if (!end_source.empty()) parts.push_back("Ende: " + end_source);
  return text::join(parts, "; ");
}

// The duration is computed from the stored times, not from the formatted ones. Null times are
// passed on as JSON null, and without a computable duration duration_minutes is null and
// time_quality stays empty.
Record session_time_record(const Row& row) {
  const auto start = row.text("start_time");
  const auto end = row.text("end_time");
  const auto minutes = analysis::session_duration_minutes(start, end);
  const std::string start_source = row.str("start_time_source");
  const std::string end_source = row.str("end_time_source");
  Record record = Record::object();
  record["id"] = row.int_or("id");
  record["session_date"] = row.str("session_date");
  record["session_label"] = row.str("session_label");
  record["mandant"] = row.str("mandant");
  record["committee"] = row.str("committee");
  record["start_time"] = format_clock_time(start ? Record(*start) : Record(nullptr));
  record["end_time"] = format_clock_time(end ? Record(*end) : Record(nullptr));
  // Field order as shown: duration before its minutes.
  const Record minutes_value = minutes ? Record(*minutes) : Record(nullptr);
  record["duration"] = format_duration_minutes(minutes_value);
  record["duration_minutes"] = minutes_value;
  record["time_quality"] = minutes && *minutes > SIX_HOURS ? "Über 6 Stunden" : "";
  record["start_time_source"] = start_source;
  record["end_time_source"] = end_source;
  record["time_source"] = time_source_of(start_source, end_source);
  record["room"] = row.str("room");
  record["source_url"] = row.str("url");
  return record;
}

// The text a sort key compares, as in the session time record, without building the record.
std::string session_time_text(const Row& row, const std::string& key) {
  // Each branch has to give the same text as session_time_record does for that key, or the list
  // would be sorted by something other than what it shows. The two duration keys do not come
  // through here, since query_session_times compares them as numbers.
  if (key == "start_time" || key == "end_time") {
    const auto value = row.text(key);
    return format_clock_time(value ? Record(*value) : Record(nullptr));
  }
  if (key == "time_source") return time_source_of(row.str("start_time_source"), row.str("end_time_source"));
  if (key == "time_quality") {
    const auto minutes = analysis::session_duration_minutes(row.text("start_time"), row.text("end_time"));
    return minutes && *minutes > SIX_HOURS ? "Über 6 Stunden" : "";
  }
  // The remaining sort keys are also names of selected columns. A key without a column of its own,
  // such as a derived field, needs a branch above.
  return row.str(key);
}

}  // namespace

// Returns all sessions in scope, in the order read; the sort and page parameters have no effect
// here.
std::vector<Record> _session_time_records(Connection& con, const QueryParams& params) {
  std::vector<Record> records;
  for (const Row& row : session_time_rows(con, read_session_time_filters(params)))
    records.push_back(session_time_record(row));
  return records;
}

PageRows query_session_times(Connection& con, const QueryParams& params) {
  // The sort reads one value per session; records are built for the page alone.
  const SessionTimeFilters filters = read_session_time_filters(params);
  const std::vector<Row> rows = session_time_rows(con, filters);
  static const std::set<std::string, std::less<>> sorts = {
      "room",       "mandant",      "duration",      "end_time",        "committee",
      "start_time", "time_source",  "session_date",  "time_quality",    "session_label",
      "end_time_source", "duration_minutes", "start_time_source"};
  std::string key = filters.sort.key;
  // An unknown or missing key falls back to the session date, while the requested direction still
  // applies.
  if (!sorts.contains(key)) key = "session_date";
  const bool ascending = filters.sort.ascending();

  // Sorts positions instead of rows, so the rows stay in place and the sort values, which are
  // stored by row position, remain valid during the sort.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (key == "duration" || key == "duration_minutes") {
    // Compared as numbers, because as text 100 would come before 95. A session without a duration
    // counts as -1 and so stands before one of 0 minutes when ascending and after it when
    // descending.
    std::vector<std::int64_t> minutes;
    minutes.reserve(rows.size());
    for (const Row& row : rows)
      minutes.push_back(analysis::session_duration_minutes(row.text("start_time"), row.text("end_time")).value_or(-1));
    // Descending order uses its own strict comparison rather than reversing the result, so equal
    // values keep the order in which they were read in both directions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ascending ? minutes[a] < minutes[b] : minutes[a] > minutes[b];
    });
  } else {
    // The sort text is made once per row up front; in the comparison it would be formatted and
    // case-folded again at every step.
    std::vector<std::string> folded;
    folded.reserve(rows.size());
    for (const Row& row : rows) folded.push_back(text::casefold(session_time_text(row, key)));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ascending ? folded[a] < folded[b] : folded[a] > folded[b];
    });
  }
  const PageRange range = page_range(order.size(), filters.page);
  std::vector<Record> page;
  for (std::size_t i = range.first; i < range.last; ++i) page.push_back(session_time_record(rows[order[i]]));
  // The total counts every session in scope, not the records on this page.
  return PageRows(std::move(page), static_cast<std::int64_t>(rows.size()));
}

// The figures of every session in scope; kept with the database state and the scope, as a
// list is, since they build a record of each session. The list's order does not change them.
Record session_time_summary(Connection& con, const QueryParams& params) {
  // Without sort and dir in the key, requests that differ only in the list's order share one
  // cached summary. The computation may still use the full params, since _session_time_records
  // does not look at the order.
  QueryParams scope = params;
  for (const char* key : {"sort", "dir"}) scope.erase(key);
  return *cached_result<Record>(con, "session_time_summary", scope, false, [&]() -> Record {
    const std::vector<Record> records = _session_time_records(con, params);
    std::vector<std::int64_t> durations;
    std::int64_t missing_start = 0, missing_end = 0, over_six_hours = 0;
    for (const auto& record : records) {
      // Missing times are counted on the display text, after formatting, so the figure agrees with
      // the cells that look empty in the list.
      if (record_text(record, "start_time").empty()) ++missing_start;
      if (record_text(record, "end_time").empty()) ++missing_end;
      const Record& minutes = record["duration_minutes"];
      // A session without a duration still counts in "sessions" but not in the average, the median
      // or the longest duration; "with_duration" tells how many these rest on.
      if (!minutes.is_number()) continue;
      durations.push_back(minutes.get<std::int64_t>());
      if (durations.back() > SIX_HOURS) ++over_six_hours;
    }
    Record summary = Record::object();
    summary["sessions"] = static_cast<std::int64_t>(records.size());
    summary["with_duration"] = static_cast<std::int64_t>(durations.size());
    summary["missing_start"] = missing_start;
    summary["missing_end"] = missing_end;
    summary["over_six_hours"] = over_six_hours;
    // Leaves before the division by the number of durations and before back(), neither of which
    // works on an empty vector.
    if (durations.empty()) {
      summary["average_duration"] = "";
      summary["median_duration"] = "";
      summary["longest_duration"] = "";
      return summary;
    }
    // Both the median and the longest duration depend on this order: the first is taken from the
    // middle, the second from the end.
    std::sort(durations.begin(), durations.end());
    double sum = 0;
    for (std::int64_t value : durations) sum += static_cast<double>(value);
    const std::size_t middle = durations.size() / 2;
    // With 60, 90 and 200 the middle index is 1 and the median 90. With 60, 90, 120 and 200 it is
    // 2, and the median is the mean of 90 and 120, that is 105.
    const double median = durations.size() % 2
                              ? static_cast<double>(durations[middle])
                              : (static_cast<double>(durations[middle - 1]) + static_cast<double>(durations[middle])) / 2;
    // Averages and medians can fall between two minutes; halves go to the even neighbour, so 92.5
    // is shown as 92 minutes and 93.5 as 94.
    auto minutes_text = [](double value) {
      return format_duration_minutes(Record(static_cast<std::int64_t>(text::round_half_even(value))));
    };
    summary["average_duration"] = minutes_text(sum / static_cast<double>(durations.size()));
    summary["median_duration"] = minutes_text(median);
    summary["longest_duration"] = format_duration_minutes(Record(durations.back()));
    return summary;
  });
}

// Groups the sessions by mandant and committee, with blank mandants gathered under one label.
// Empty dates become NULL so that they cannot be the earliest date. The years are the span between
// first and last session: 2019-01-01 to 2023-07-15 is 1656 days, divided by 365.25 about 4.53, so
// 5. A group without dates gets 0.
PageRows query_committees(Connection& con, const QueryParams& params) {
  const SessionTimeFilters filters = read_session_time_filters(params, COMMITTEE_PAGE_LIMIT, COMMITTEE_PAGE_CAP);

  Where where;
  // TRIM(NULL) <> '' is not true either; a plain IS NOT NULL would make SQLite walk the committee
  // index and look every session up (three times slower than reading the table once).
  where.add("TRIM(s.committee) <> ''");
  if (!filters.scope.query.empty()) {
    const std::string pattern = like(filters.scope.query);
    where.add("(s.mandant LIKE ? OR s.committee LIKE ? OR s.room LIKE ?)", {pattern, pattern, pattern});
  }
  if (!filters.scope.mandant.empty()) where.add("s.mandant = ?", {filters.scope.mandant});
  // The period removes sessions before they are grouped, so the counts, the first and last dates
  // and the years describe the chosen period and not the committee's whole history.
  if (!filters.scope.period_from.empty())
    where.add("s.session_date >= ? AND s.session_date <= ?", {filters.scope.period_from, filters.scope.period_to});

  // These are the column names of the grouped query, which becomes a subselect below; the alias s
  // cannot be used outside it.
  static const SortWhitelist sorts = {
      {"mandant", "mandant COLLATE NOCASE"},
      {"committee", "committee COLLATE NOCASE"},
      {"session_count", "session_count"},
      {"first_session_date", "first_session_date"},
      {"last_session_date", "last_session_date"},
      {"committee_years", "committee_years"},
      {"source_url", "source_url COLLATE NOCASE"},
  };
  // Mandant and committee together identify a group, so appending them makes the order complete
  // and the pages free of overlaps.
  const std::string order = query_sort(filters.sort, sorts, " ORDER BY mandant, committee") + ", mandant, committee";
  // SQLite's round() rounds halves away from zero, as committee years are rounded.
  const std::string grouped =
      "SELECT CASE WHEN s.mandant IS NULL OR TRIM(s.mandant) = '' THEN " + no_mandant_sql() +
      " ELSE s.mandant END AS mandant, "
      "s.committee AS committee, COUNT(*) AS session_count, "
      "MIN(NULLIF(s.session_date, '')) AS first_session_date, MAX(NULLIF(s.session_date, '')) AS last_session_date, "
      "COALESCE(CAST(round((julianday(MAX(NULLIF(s.session_date, ''))) - julianday(MIN(NULLIF(s.session_date, '')))) "
      "/ 365.25) AS INTEGER), 0) AS committee_years, MIN(s.url) AS source_url FROM sessions s" +
      where.sql() + " GROUP BY 1, 2";
  Params values = where.values;
  values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  values.emplace_back(static_cast<long long>(filters.page.offset));
  // The page and the number of all groups from one pass over the sessions.
  std::vector<Record> records;
  // Stays empty until a row has been read, which tells an empty page apart from a known total.
  std::optional<std::int64_t> total;
  // The window count is evaluated before LIMIT cuts the result, so every row of the page carries
  // the number of all groups.
  for (const auto& row : con.query("SELECT *, COUNT(*) OVER () AS group_total FROM (" + grouped + ")" + order +
                                       " LIMIT ? OFFSET ?",
                                   values)) {
    Record record = record_from_row(row);
    total = record["group_total"].get<std::int64_t>();
    // The count is only a helper of the query and does not belong in the list record.
    record.erase("group_total");
    for (const char* key : {"first_session_date", "last_session_date"})
      if (record[key].is_null()) record[key] = "";
    records.push_back(std::move(record));
  }
  // A page past the last group has no row to carry the count.
  if (!total) total = con.scalar_int("SELECT COUNT(*) FROM (" + grouped + ")", where.values).value_or(0);
  return PageRows(std::move(records), total);
}

// Counts sessions of every status and leaves out those with a blank mandant, which the committee
// list shows under a label of its own. Names are grouped exactly as stored.
std::vector<Record> query_mandants(Connection& con) {
  std::vector<Record> records;
  for (const auto& row : con.query("SELECT mandant, COUNT(*) AS sessions FROM sessions "
                                   "WHERE mandant IS NOT NULL AND TRIM(mandant) <> '' GROUP BY mandant ORDER BY mandant"))
    records.push_back(record_from_row(row));
  return records;
}

// Gathers one session with its agenda, attendance and documents. The values are handed on as
// stored, without the display formatting of the lists, and raw_text is included.
Record session_detail(Connection& con, std::int64_t session_id) {
  auto session = con.query_one("SELECT * FROM sessions WHERE id = ?", {session_id});
  // An unknown id gives an empty object without a "session" key, by which a caller can recognise
  // it.
  if (!session) return Record::object();
  Record detail = Record::object();
  detail["session"] = record_from_row(*session);
  Record agenda = Record::array();
  for (const auto& row : con.query("SELECT * FROM agenda_items WHERE session_id = ? ORDER BY sort_order, id", {session_id}))
    agenda.push_back(record_from_row(row));
  detail["agenda"] = std::move(agenda);
  Record attendance = Record::array();
  for (const auto& row : con.query("SELECT * FROM session_attendance WHERE session_id = ? AND status = 'active' "
                                   "ORDER BY sort_order, id",
                                   {session_id}))
    attendance.push_back(record_from_row(row));
  detail["attendance"] = std::move(attendance);
  Record documents = Record::array();
  // One record per appearance, of any status, so a document listed under two agenda items comes
  // twice and this list can be longer than the document_count of the session list. The document's
  // own status is renamed because a.* already brings a status. Appearances without an agenda item
  // sort first.
  for (const auto& row : con.query(
           "SELECT a.*, d.filename AS filename, d.local_path AS local_path, d.status AS document_status, "
           "d.text_status AS text_status, d.size_bytes AS size_bytes, d.sha256 AS sha256 "
           "FROM document_appearances a JOIN documents d ON d.id = a.document_id WHERE a.session_id = ? "
           "ORDER BY COALESCE(a.agenda_top, ''), a.kind, a.title, a.id",
           {session_id})) {
    Record record = record_from_row(row);
    // Only a document with a local path gets a download address. It is built from document_id,
    // since the id of the record is that of the appearance.
    if (!record_text(record, "local_path").empty())
      record["download_url"] = "/api/document?id=" + record_text(record, "document_id");
    documents.push_back(std::move(record));
  }
  detail["documents"] = std::move(documents);
  return detail;
}

}  // namespace quorvia::portal
