// Run protocol and change events. Change events are not stored: they are read from the
// lifecycle columns (first seen, deleted) of sessions and document appearances and from
// the archived document versions: five kinds that the database reads per page.
#include "portal/read/changes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/read/display_formats.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

struct Instant {
  std::int64_t micros = 0;  // since the epoch, in UTC when `aware`
  bool aware = false;
};

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// An ISO 8601 date with optional time ("T" or a blank, HH:MM, :SS, fraction) and offset.
std::optional<Instant> parse_instant(std::string_view raw) {
  const std::string value = text::strip(raw);
  std::string_view text = value;
  const auto date = dates::read_iso_date(text, {.leading = true, .year_zero = true});
  if (!date) return std::nullopt;
  std::int64_t micros = dates::day_number(*date) * 86400LL * 1000000LL;
  std::size_t pos = 10;
  Instant instant;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    int hour = 0, minute = 0, second = 0;
    if (!digits(text, pos + 1, 2, hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, minute) || hour > 23 || minute > 59)
      return std::nullopt;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(text, pos + 1, 2, second) || second > 59) return std::nullopt;
      pos += 3;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        std::size_t end = pos + 1;
        std::int64_t fraction = 0;
        int places = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
          if (places < 6) {
            fraction = fraction * 10 + (text[end] - '0');
            ++places;
          }
          ++end;
        }
        if (end == pos + 1) return std::nullopt;
        while (places++ < 6) fraction *= 10;
        micros += fraction;
        pos = end;
      }
    }
    micros += ((hour * 60LL + minute) * 60LL + second) * 1000000LL;
  }
  if (pos < text.size()) {
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
      instant.aware = true;
    } else if (text[pos] == '+' || text[pos] == '-') {
      const int sign = text[pos] == '-' ? -1 : 1;
      int hours = 0, minutes = 0;
      if (!digits(text, pos + 1, 2, hours)) return std::nullopt;
      std::size_t next = pos + 3;
      if (next < text.size() && text[next] == ':') ++next;
      if (next < text.size() && !digits(text, next, 2, minutes)) return std::nullopt;
      if (next < text.size() && next + 2 != text.size()) return std::nullopt;
      micros -= sign * (hours * 60LL + minutes) * 60LL * 1000000LL;
      instant.aware = true;
    } else {
      return std::nullopt;
    }
  }
  instant.micros = micros;
  return instant;
}

std::string like(const std::string& value) {
  return "%" + value + "%";
}

void report(const Progress& progress, std::int64_t current, const std::string& message) {
  if (progress) progress(current, 100, message);
}

std::string text_of(const Record& record, const char* key) {
  return record_text(record, key);
}

std::optional<std::int64_t> id_of(const Record& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// A parameter's text with its blanks normalised; the change lists compare whole values.
std::string normalized_param(const QueryParams& params, std::string_view key) {
  return text::normalize_space(param_text(params, key));
}

// The run protocol's parameters: a search text, the run's mode and status (empty: all).
struct RunProtocolFilters {
  std::string query;
  std::string mode;
  std::string status;
  SortRequest sort;
  PageBounds page;
};

RunProtocolFilters read_run_protocol_filters(const QueryParams& params) {
  return {normalized_param(params, "q"), normalized_param(params, "mode"), normalized_param(params, "status"),
          read_sort_request(params), query_page_bounds(params)};
}

// The change list's parameters: a search text, the change type, mandant and committee
// (empty: all) and the election period as its first and last day.
struct ChangeEventFilters {
  std::string query;
  std::string change_type;
  std::string mandant;
  std::string committee;
  std::string period_from;
  std::string period_to;
  SortRequest sort;
  PageBounds page;
};

ChangeEventFilters read_change_event_filters(const QueryParams& params) {
  ChangeEventFilters filters;
  filters.query = normalized_param(params, "q");
  filters.change_type = normalized_param(params, "change_type");
  filters.mandant = normalized_param(params, "mandant");
  filters.committee = normalized_param(params, "committee");
  std::tie(filters.period_from, filters.period_to) = election_period_bounds(param_text(params, "period"));
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

Record ChangeEvent::to_record() const {
  Record record = Record::object();
  record["changed_at"] = changed_at;
  record["change_type"] = change_type;
  record["object_type"] = object_type;
  record["title"] = title;
  record["mandant"] = mandant;
  record["committee"] = committee;
  record["session_date"] = session_date;
  record["session_label"] = session_label;
  record["session_id"] = session_id ? Record(*session_id) : Record(nullptr);
  record["document_id"] = document_id ? Record(*document_id) : Record(nullptr);
  record["detail"] = detail;
  record["source_url"] = source_url;
  return record;
}

ChangeEvent ChangeEvent::from_record(const Record& record) {
  ChangeEvent event;
  event.changed_at = text_of(record, "changed_at");
  event.change_type = text_of(record, "change_type");
  event.object_type = text_of(record, "object_type");
  event.title = text_of(record, "title");
  event.mandant = text_of(record, "mandant");
  event.committee = text_of(record, "committee");
  event.session_date = text_of(record, "session_date");
  event.session_label = text_of(record, "session_label");
  event.session_id = id_of(record, "session_id");
  event.document_id = id_of(record, "document_id");
  event.detail = text_of(record, "detail");
  event.source_url = text_of(record, "source_url");
  return event;
}

std::string _elapsed_display(std::string_view started_at, std::string_view finished_at) {
  const auto start = parse_instant(started_at);
  const auto end = parse_instant(finished_at);
  if (!start || !end || start->aware != end->aware) return {};
  const std::int64_t difference = end->micros - start->micros;
  const std::int64_t seconds = difference <= 0 ? 0 : difference / 1000000;
  char buffer[48];
  if (seconds >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return buffer;
}

namespace {

// The labels of the run modes: the protocol's "Art" column shows them, and its mode filter takes
// a mode or a label. The first load and the deep scan record their runs under the portal
// commands they run ("seed-scan", whether its session list comes from a file or the calendar;
// "scrape" and the crawls), so those modes carry the labels of the flows too.
constexpr std::pair<std::string_view, std::string_view> RUN_MODE_LABELS[] = {
    {"bootstrap", "Erstabruf"},
    {"seed-scan", "Erstabruf"},
    {"prescan", "Vorscan"},
    {"rescan", "Nachscan"},
    {"managed-rescan", "Nachscan"},
    {"deep-scan", "Tiefenscan"},
    {"scrape", "Tiefenscan"},
    {"crawl-public", "Seitenabruf"},
    {"crawl-people-memberships", "Mandatsträger"},
    {"crawl-historical-memberships", "Mandatshistorie"},
    {"check-links", "Linkprüfung"},
};

}  // namespace

std::string run_mode_label(std::string_view mode) {
  for (const auto& [key, label] : RUN_MODE_LABELS)
    if (key == mode) return std::string(label);
  return std::string(mode);
}

std::vector<std::string> run_mode_labels() {
  std::vector<std::string> labels;
  for (const auto& [key, label] : RUN_MODE_LABELS)
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
  return labels;
}

PageRows query_run_protocols(Connection& con, const QueryParams& params) {
  const RunProtocolFilters filters = read_run_protocol_filters(params);
  std::string where;
  Params values;
  auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
  if (!filters.query.empty()) {
    add("(note LIKE ? OR mode LIKE ? OR status LIKE ? OR CAST(id AS TEXT) LIKE ?)");
    for (int i = 0; i < 4; ++i) values.emplace_back(like(filters.query));
  }
  if (!filters.mode.empty()) {
    // The mode itself or a label the column shows: every mode shown under that label.
    std::string marks = "?";
    values.emplace_back(filters.mode);
    for (const auto& [key, label] : RUN_MODE_LABELS) {
      if (label != filters.mode) continue;
      marks += ", ?";
      values.emplace_back(std::string(key));
    }
    add("mode IN (" + marks + ")");
  }
  if (!filters.status.empty()) {
    add("status = ?");
    values.emplace_back(filters.status);
  }
  static const SortWhitelist sorts = {
      {"id", "id"},
      {"started_at", "started_at"},
      {"finished_at", "finished_at"},
      {"mode_label", "mode COLLATE NOCASE"},
      {"status", "status COLLATE NOCASE"},
      {"note", "note COLLATE NOCASE"},
  };
  const std::string order = query_sort(filters.sort, sorts, " ORDER BY started_at DESC, id DESC") + ", id DESC";
  Params page_values = values;
  page_values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  page_values.emplace_back(static_cast<long long>(filters.page.offset));
  std::vector<Record> rows;
  for (const auto& row : con.query("SELECT id, started_at, finished_at, mode, status, note FROM scrape_runs" + where +
                                       order + " LIMIT ? OFFSET ?",
                                   page_values)) {
    Record record = record_from_row(row);
    const std::string started = row.str("started_at");
    const std::string finished = row.str("finished_at");
    record["started_at"] = format_display_timestamp(record["started_at"]);
    record["finished_at"] = format_display_timestamp(record["finished_at"]);
    record["started_at_raw"] = started;
    record["finished_at_raw"] = finished;
    record["duration"] = finished.empty() ? std::string() : _elapsed_display(started, finished);
    record["mode_label"] = run_mode_label(row.str("mode"));
    rows.push_back(std::move(record));
  }
  const std::int64_t total = con.scalar_int("SELECT COUNT(*) FROM scrape_runs" + where, values).value_or(0);
  return PageRows(std::move(rows), total);
}

namespace {

// One change kind: its SELECT with the ChangeEvent columns under their names, and the SELECT of
// its time column alone over the same rows, which the index of that column reads without the
// joined rows. For the kinds that join a document and a session, the time column has one row
// per event only while every appearance and version has its document and session
// (`needs_links`). `count` counts the times more cheaply where most rows have one.
struct ChangeKind {
  std::string sql;
  std::string times;
  bool needs_links = false;
  std::string count{};
};

const std::vector<ChangeKind>& change_kinds() {
  const std::string session_columns =
      "s.mandant AS mandant, s.committee AS committee, s.session_date AS session_date, "
      "s.session_label AS session_label, s.id AS session_id";
  const std::string appearance_title =
      "COALESCE(NULLIF(a.title, ''), NULLIF(d.title, ''), NULLIF(d.filename, ''), 'Dokument') AS title";
  // The appearance leads: its time column's index orders the kind, and each appearance needs
  // one look at its document and session.
  const std::string appearance_joins =
      "document_appearances a CROSS JOIN documents d ON d.id = a.document_id "
      "CROSS JOIN sessions s ON s.id = a.session_id";
  const std::string appearance_url = "COALESCE(NULLIF(d.url, ''), NULLIF(a.url, ''), s.url) AS source_url";
  static const std::vector<ChangeKind> kinds = {
      // Sessions taken into the copy.
      {"SELECT s.first_seen_at AS changed_at, 'Sitzung hinzugefügt' AS change_type, 'Sitzung' AS object_type, "
       "COALESCE(s.title, s.session_label, 'Sitzung') AS title, " +
           session_columns +
           ", NULL AS document_id, 'Neue Sitzung in die lokale Datenbank aufgenommen.' AS detail, "
           "s.url AS source_url FROM sessions s",
       "SELECT first_seen_at AS changed_at FROM sessions"},
      // Sessions the portal no longer shows.
      {"SELECT s.deleted_at AS changed_at, 'Sitzung entfernt' AS change_type, 'Sitzung' AS object_type, "
       "COALESCE(s.title, s.session_label, 'Sitzung') AS title, " +
           session_columns +
           ", NULL AS document_id, 'Sitzung wurde an der Quelle nicht mehr gefunden.' AS detail, "
           "s.url AS source_url FROM sessions s WHERE s.deleted_at IS NOT NULL AND s.deleted_at <> ''",
       "SELECT deleted_at AS changed_at FROM sessions"},
      // Documents seen at a session.
      {"SELECT a.first_seen_at AS changed_at, 'Dokument hinzugefügt' AS change_type, 'Dokument' AS object_type, " +
           appearance_title + ", " + session_columns +
           ", d.id AS document_id, "
           "COALESCE(NULLIF(a.kind, ''), 'Dokument') || ' zur Sitzung aufgenommen.' AS detail, " +
           appearance_url + " FROM " + appearance_joins,
       "SELECT first_seen_at AS changed_at FROM document_appearances", true,
       // Nearly every appearance has the time: all rows, counted from the narrowest index, less
       // those without it.
       "SELECT (SELECT COUNT(*) FROM document_appearances) - "
       "(SELECT COUNT(*) FROM document_appearances WHERE first_seen_at IS NULL) - "
       "(SELECT COUNT(*) FROM document_appearances WHERE first_seen_at = '')"},
      // Documents no longer shown at a session.
      {"SELECT a.deleted_at AS changed_at, 'Dokument entfernt' AS change_type, 'Dokument' AS object_type, " +
           appearance_title + ", " + session_columns +
           ", d.id AS document_id, 'Dokument wurde an dieser Sitzung nicht mehr gefunden.' AS detail, " +
           appearance_url + " FROM " + appearance_joins + " WHERE a.deleted_at IS NOT NULL AND a.deleted_at <> ''",
       "SELECT deleted_at AS changed_at FROM document_appearances", true},
      // Archived versions: the session of the document's first active appearance, else its first one.
      {"SELECT v.archived_at AS changed_at, 'Dokumentinhalt geändert' AS change_type, 'Dokument' AS object_type, "
       "COALESCE(NULLIF(d.title, ''), NULLIF(d.filename, ''), NULLIF(v.filename, ''), 'Dokument') AS title, " +
           session_columns +
           ", d.id AS document_id, "
           "COALESCE(NULLIF(v.reason, ''), 'Eine frühere Dokumentversion wurde archiviert.') AS detail, "
           "COALESCE(NULLIF(d.url, ''), s.url) AS source_url "
           "FROM document_versions v JOIN documents d ON d.id = v.document_id "
           "LEFT JOIN document_appearances a ON a.id = (SELECT x.id FROM document_appearances x "
           "WHERE x.document_id = d.id ORDER BY x.status <> 'active', x.id LIMIT 1) "
           "LEFT JOIN sessions s ON s.id = a.session_id",
       // Each version has at most one chosen appearance and session.
       "SELECT archived_at AS changed_at FROM document_versions", true},
  };
  return kinds;
}

// Whether every document appearance has its document and its session row and every archived
// version its document. Each side is read in id order, from indexes that hold just the ids, and
// the database merges them: no look-up per appearance, and it stops at the first missing id.
bool links_hold(Connection& con) {
  return !con.query_one("SELECT session_id FROM document_appearances EXCEPT SELECT id FROM sessions ORDER BY 1 LIMIT 1") &&
         !con.query_one("SELECT document_id FROM document_appearances UNION SELECT document_id FROM document_versions "
                        "EXCEPT SELECT id FROM documents ORDER BY 1 LIMIT 1");
}

}  // namespace

std::string _change_source_sql() {
  std::string sql;
  for (const auto& kind : change_kinds()) sql += (sql.empty() ? "" : " UNION ALL ") + kind.sql;
  return sql;
}

PageRows query_change_events(Connection& con, const QueryParams& params, const Progress& progress) {
  const ChangeEventFilters filters = read_change_event_filters(params);

  std::string where = " WHERE changed_at IS NOT NULL AND changed_at <> ''";
  Params values;
  if (!filters.query.empty()) {
    where += " AND (title LIKE ? OR detail LIKE ? OR session_label LIKE ? OR mandant LIKE ? OR committee LIKE ?)";
    for (int i = 0; i < 5; ++i) values.emplace_back(like(filters.query));
  }
  for (const auto& [column, value] : {std::pair<const char*, const std::string&>{"change_type", filters.change_type},
                                      {"mandant", filters.mandant},
                                      {"committee", filters.committee}}) {
    if (value.empty()) continue;
    where += std::string(" AND ") + column + " = ?";
    values.emplace_back(value);
  }
  if (!filters.period_from.empty()) {
    where += " AND session_date >= ? AND session_date <= ?";
    values.emplace_back(filters.period_from);
    values.emplace_back(filters.period_to);
  }
  static const SortWhitelist sorts = {
      {"changed_at", "changed_at"},
      {"session_date", "session_date"},
      {"change_type", "change_type COLLATE NOCASE"},
      {"object_type", "object_type COLLATE NOCASE"},
      {"title", "title COLLATE NOCASE"},
      {"mandant", "mandant COLLATE NOCASE"},
      {"committee", "committee COLLATE NOCASE"},
      {"session_label", "session_label COLLATE NOCASE"},
      {"detail", "detail COLLATE NOCASE"},
  };
  const std::string order = query_sort(filters.sort, sorts, " ORDER BY changed_at DESC, session_date DESC") +
                            ", session_id DESC, document_id DESC";

  // Each kind contributes at most the rows up to the end of the page, chosen in the page's
  // order by the kind's own query (for the default order a walk down the index of its time
  // column that stops there), and the page is taken from their merge; the count adds up
  // the kinds' counts. Neither builds nor sorts the whole history.
  // Without filters, the links decide whether the time columns alone stand for the events;
  // the page and the count both ask, and one merge of the ids answers, kept for the next
  // pages while the database is unchanged.
  const bool unfiltered = values.empty();
  std::optional<bool> links;
  auto linked = [&] {
    if (!links)
      links = unfiltered && *cached_result<bool>(con, "change_event_links", QueryParams{}, false,
                                                 [&] { return links_hold(con); });
    return *links;
  };
  report(progress, 10, "Änderungsereignisse werden zusammengestellt.");
  auto rows = cached_result<std::vector<Record>>(con, "change_event_page", params, true, [&] {
    // Up to the end of the page; past the largest number, no limit (-1).
    const std::int64_t page_end =
        filters.page.offset > std::numeric_limits<std::int64_t>::max() - filters.page.fetch_limit
            ? -1
            : filters.page.offset + filters.page.fetch_limit;
    const std::string kind_limit = std::to_string(page_end);
    // In time order, the page ends at the time of its last event, which the time columns tell
    // when they stand for the events: no kind then builds events beyond it (each would
    // otherwise build a whole page of its own, most of them left out of the merge).
    std::string kind_where = where;
    Params kind_values = values;
    const bool by_time =
        filters.sort.key.empty() || !sorts.contains(filters.sort.key) || filters.sort.key == "changed_at";
    const bool oldest_first = filters.sort.key == "changed_at" && filters.sort.ascending();
    if (by_time && page_end > 0 && linked()) {
      const std::string time_order = oldest_first ? " ORDER BY changed_at ASC" : " ORDER BY changed_at DESC";
      std::string times;
      for (const auto& kind : change_kinds())
        times += (times.empty() ? "" : " UNION ALL ") + std::string("SELECT * FROM (SELECT * FROM (") + kind.times +
                 ")" + where + time_order + " LIMIT " + kind_limit + ")";
      if (auto last = con.query_one("SELECT changed_at FROM (" + times + ")" + time_order + " LIMIT 1 OFFSET ?",
                                    {static_cast<long long>(page_end - 1)})) {
        kind_where += oldest_first ? " AND changed_at <= ?" : " AND changed_at >= ?";
        kind_values.emplace_back(last->at(0));
      }
    }
    std::string merged;
    Params page_values;
    for (const auto& kind : change_kinds()) {
      merged += (merged.empty() ? "" : " UNION ALL ") + std::string("SELECT * FROM (SELECT * FROM (") + kind.sql + ")" +
                kind_where + order + " LIMIT " + kind_limit + ")";
      page_values.insert(page_values.end(), kind_values.begin(), kind_values.end());
    }
    page_values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
    page_values.emplace_back(static_cast<long long>(filters.page.offset));
    std::vector<Record> page;
    for (const auto& row : con.query("SELECT * FROM (" + merged + ")" + order + " LIMIT ? OFFSET ?", page_values)) {
      Record stored = record_from_row(row);
      Record record = ChangeEvent::from_record(stored).to_record();
      record["changed_at"] = format_display_timestamp(stored["changed_at"]);
      record["changed_at_raw"] = text_of(stored, "changed_at");
      page.push_back(std::move(record));
    }
    return page;
  });
  report(progress, 65, "Gesamtzahl der Änderungen wird ermittelt.");
  auto total = cached_result<std::int64_t>(con, "change_event_count", params, false, [&] {
    // Without filters each kind is counted over its time column: the joining kinds only while
    // the links hold, instead of two looks for each of hundreds of thousands of rows.
    std::string sum;
    Params count_values;
    for (const auto& kind : change_kinds()) {
      sum += sum.empty() ? "" : " + ";
      if (unfiltered && (!kind.needs_links || linked())) {
        sum += "(" + (kind.count.empty() ? "SELECT COUNT(*) FROM (" + kind.times + ")" + where : kind.count) + ")";
        continue;
      }
      sum += "(SELECT COUNT(*) FROM (" + kind.sql + ")" + where + ")";
      count_values.insert(count_values.end(), values.begin(), values.end());
    }
    return con.scalar_int("SELECT " + sum, count_values).value_or(0);
  });
  report(progress, 100, "Änderungsliste ist geladen.");
  return PageRows(*rows, *total);
}

}  // namespace quorvia::portal
