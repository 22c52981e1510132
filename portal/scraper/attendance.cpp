// The attendance tab of a session and the session data read from its stored
// minutes, notices and invitations (real start and end time, excused absences).
// A person's fields are read under their header cells, since the portal's layout
// repeats cells in its rows; the row's key stays the one read by position.
// Attendance rows and absences follow the portal: what a new read no longer shows
// is marked deleted, what shows up again becomes active with its first sighting kept.
#include <algorithm>
#include <iostream>
#include <set>
#include <unordered_map>

#include "analysis/session_derivations/session_derivations.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

constexpr int MAX_SESSION_MINUTES = 480;
constexpr const char* PAGE_SOURCE = "Sitzungsseite";
constexpr const char* DROPPED_END_SOURCE = "Unplausible Angabe verworfen";

// The table a row or cell belongs to: its nearest table ancestor.
html::Node owning_table(const html::Node& node) {
  for (html::Node up = node.parent(); up; up = up.parent()) {
    if (up.tag() == "table") return up;
  }
  return {};
}

// Only the table's own elements count: a table nested inside one of its cells is
// content of that cell, not rows or headings of the attendance list.
std::vector<html::Node> own_elements(const html::Node& table, std::string_view css) {
  std::vector<html::Node> out;
  for (const html::Node& node : table.select(css)) {
    if (owning_table(node) == table) out.push_back(node);
  }
  return out;
}

bool is_attendance_table(const html::Node& table) {
  bool has_name = false;
  bool has_collaboration = false;
  for (const html::Node& th : own_elements(table, "th")) {
    const std::string heading = text::casefold(th.text());
    if (heading == "name") has_name = true;
    if (heading == "art der mitarbeit") has_collaboration = true;
  }
  return has_name && has_collaboration;
}

html::Node attendance_table(const html::Document& tree) {
  for (const html::Node& table : tree.select("table")) {
    if (is_attendance_table(table)) return table;
  }
  return {};
}

// SessionNet 5.5 repeats cells for its narrow-screen layout: besides the cells under the
// headers a person row carries copies (of the membership, the function) marked with these
// classes. Read by position, a copy lands in the wrong field.
bool is_narrow_layout_copy(const html::Node& cell) {
  return cell.has_class("smc-table-cell-block-991") || cell.has_class("smc-t-cl991");
}

// Where the person fields stand, found by the table's header cells; nothing for a field
// whose header is missing (that field is read at its usual place).
struct FieldColumns {
  std::optional<std::size_t> membership;
  std::optional<std::size_t> collaboration_type;
  std::optional<std::size_t> function;
};

FieldColumns field_columns(const std::vector<html::Node>& headers) {
  FieldColumns columns;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string heading = text::casefold(headers[i].text());
    if (heading == "art der mitarbeit") columns.collaboration_type = i;
    if (heading == "funktion") columns.function = i;
    if (heading == "mitgliedschaft" || heading == "partei" || heading == "fraktion" || heading == "partei/fraktion") {
      columns.membership = i;
    }
  }
  return columns;
}

std::vector<html::Node> own_cells(const html::Node& row) {
  std::vector<html::Node> cells;
  for (const html::Node& child : row.children()) {
    const std::string tag = child.tag();
    if (tag == "td" || tag == "th") cells.push_back(child);
  }
  return cells;
}

std::string attendance_base(std::int64_t session_id, std::string_view group_name,
                            std::optional<std::int64_t> person_id, std::string_view person_name,
                            std::string_view membership, std::string_view collaboration_type,
                            std::string_view function) {
  return std::to_string(session_id) + "|" + text::casefold(group_name) + "|" +
         (person_id ? std::to_string(*person_id) : std::string()) + "|" + text::casefold(person_name) + "|" +
         text::casefold(membership) + "|" + text::casefold(collaboration_type) + "|" + text::casefold(function);
}

std::string absence_key(std::int64_t session_id, std::int64_t document_id, std::string_view person_name,
                        std::string_view absence_type) {
  return sha256_bytes(std::to_string(session_id) + "|" + std::to_string(document_id) + "|" +
                      text::casefold(person_name) + "|" + std::string(absence_type));
}

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

std::optional<std::string> none_if_empty(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// A stored source, or the page's label when the stored value exists without one.
std::string stored_source(const std::optional<std::string>& value, const std::optional<std::string>& source) {
  if (has_text(source)) return *source;
  return has_text(value) ? PAGE_SOURCE : "";
}

struct SessionDocument {
  std::int64_t id;
  std::string url;
  std::string text;
  std::string kind;
};

}  // namespace

int SessionNetScraper::scrape_attendance(std::int64_t session_id) {
  html::Document tree;
  try {
    tree = read_attendance_tab(session_id);
  } catch (const std::exception& error) {
    // A failing database or a portal without answer ends the whole sequence; a tab that fails
    // while the portal answers leaves the stored attendance as it is.
    raise_unless_page_failure(error);
    report_unread_attendance(session_id, error.what());
    return 0;
  }
  return store_attendance(session_id, tree);
}

void SessionNetScraper::report_unread_attendance(std::int64_t session_id, std::string_view reason) const {
  if (!quiet)
    std::cout << "Anwesenheit Sitzung " << session_id << " konnte nicht gelesen werden: " << reason << std::endl;
}

std::string SessionNetScraper::attendance_url(std::int64_t session_id) const {
  return text::url_join(BASE_URL(), "to0045.php?__ksinr=" + std::to_string(session_id));
}

html::Document SessionNetScraper::read_attendance_tab(std::int64_t session_id) {
  const std::string url = attendance_url(session_id);
  // A tab without the attendance table lists nobody any more, and its stored rows are marked
  // deleted: a maintenance or error page in its place must not pass for such a tab.
  FetchedPage page = fetch_portal_page(url);
  upsert_page(con, url, page, run_id);
  return std::move(page.tree);
}

int SessionNetScraper::store_attendance(std::int64_t session_id, const html::Document& tree) {
  const std::string url = attendance_url(session_id);
  std::set<std::string> seen;
  if (const html::Node table = attendance_table(tree)) {
    // The header cells of the first row that has them.
    std::vector<html::Node> headers;
    for (const html::Node& row : own_elements(table, "tr")) {
      for (const html::Node& cell : own_cells(row)) {
        if (cell.tag() == "th") headers.push_back(cell);
      }
      if (!headers.empty()) break;
    }
    const FieldColumns columns = field_columns(headers);
    std::unordered_map<std::string, int> occurrences;
    std::string group_name;
    int sort_order = 0;
    for (const html::Node& row : own_elements(table, "tr")) {
      const std::vector<html::Node> cells = own_cells(row);
      if (cells.empty()) continue;
      if (std::all_of(cells.begin(), cells.end(), [](const html::Node& cell) { return cell.tag() == "th"; })) {
        continue;
      }
      std::vector<std::string> values;
      values.reserve(cells.size());
      for (const html::Node& cell : cells) values.push_back(cell.text());
      if (cells.size() == 1) {
        group_name = values[0];
        continue;
      }
      const std::string& person_name = values[0];
      if (person_name.empty()) continue;
      ++sort_order;
      std::string person_url;
      std::optional<std::int64_t> person_id;
      if (const html::Node link = cells[0].select_one("a[href]")) {
        person_url = normalize_link_url(url, link.attr_or("href"));
        if (!person_url.empty()) person_id = extract_id(person_url, "__kpenr");
      }
      auto value_at = [&](std::size_t index) { return index < values.size() ? values[index] : std::string(); };
      // The key keeps the reading by position, so rows stored before keep their keys.
      const std::string base = attendance_base(session_id, group_name, person_id, person_name, value_at(1),
                                               value_at(2), value_at(3));
      // The fields come from the cells the page shows once, the narrow-layout copies left
      // out: under their headers, else at their usual place among those cells. A field
      // beyond them is empty; counted with the copies, a list without a "Funktion" column
      // would take the copy of "Art der Mitarbeit" as the function.
      std::vector<std::string> shown_once;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!is_narrow_layout_copy(cells[i])) shown_once.push_back(values[i]);
      }
      auto field = [&](const std::optional<std::size_t>& column, std::size_t position) {
        const std::size_t index = column.value_or(position);
        return index < shown_once.size() ? shown_once[index] : std::string();
      };
      const std::string membership = field(columns.membership, 1);
      const std::string collaboration_type = field(columns.collaboration_type, 2);
      const std::string function = field(columns.function, 3);
      const int occurrence = ++occurrences[base];
      const std::string key = sha256_bytes(base + "|" + std::to_string(occurrence));
      upsert_attendance(key, session_id, sort_order, group_name, person_id, person_name, person_url, membership,
                        collaboration_type, function, url);
      seen.insert(key);
    }
  }

  // A tab without the table (or without person rows) lists nobody any more.
  const std::string now = now_iso();
  for (const Row& row : con.query("SELECT attendance_key FROM session_attendance WHERE session_id = ? AND status = 'active'",
                                   {static_cast<long long>(session_id)})) {
    const std::string key = row.str("attendance_key");
    if (seen.count(key)) continue;
    con.execute("UPDATE session_attendance SET status = 'deleted', deleted_at = ? WHERE attendance_key = ?",
                {now, key});
  }
  return static_cast<int>(seen.size());
}

void SessionNetScraper::upsert_attendance(std::string_view attendance_key, std::int64_t session_id, int sort_order,
                                          std::string_view group_name, std::optional<std::int64_t> person_id,
                                          std::string_view person_name, std::string_view person_url,
                                          std::string_view membership, std::string_view collaboration_type,
                                          std::string_view function, std::string_view source_url) {
  const std::string now = now_iso();
  con.execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_id, person_name, "
      "person_url, membership, collaboration_type, function, source_url, status, first_seen_at, last_seen_at, "
      "deleted_at, last_seen_run_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?) "
      "ON CONFLICT(attendance_key) DO UPDATE SET session_id = excluded.session_id, sort_order = excluded.sort_order, "
      "group_name = excluded.group_name, person_id = excluded.person_id, person_name = excluded.person_name, "
      "person_url = excluded.person_url, membership = excluded.membership, "
      "collaboration_type = excluded.collaboration_type, function = excluded.function, "
      "source_url = excluded.source_url, status = 'active', deleted_at = NULL, last_seen_at = excluded.last_seen_at, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{attendance_key, static_cast<long long>(session_id), sort_order, group_name, person_id, person_name,
             person_url, membership, collaboration_type, function, source_url, now, now,
             static_cast<long long>(run_id)});
}

std::vector<std::string> known_person_names(Connection& con) {
  // The attendance lists grow with every session while their names stay few: the names are
  // stepped through on the name index, one seek each, instead of reading every entry of the
  // lists at each session's minutes.
  static constexpr const char* ATTENDANCE_NAMES =
      "WITH RECURSIVE names(person_name) AS ("
      "SELECT (SELECT MIN(person_name) FROM session_attendance) "
      "UNION ALL SELECT (SELECT MIN(person_name) FROM session_attendance WHERE person_name > names.person_name) "
      "FROM names WHERE names.person_name IS NOT NULL) "
      "SELECT person_name FROM names WHERE person_name IS NOT NULL AND EXISTS "
      "(SELECT 1 FROM session_attendance a WHERE a.person_name = names.person_name AND a.status = 'active')";
  std::set<std::string> names;
  for (const char* sql :
       {ATTENDANCE_NAMES, "SELECT DISTINCT person_name FROM person_memberships WHERE status = 'active'"}) {
    for (const Row& row : con.query(sql)) {
      std::string name = text::normalize_space(row.str("person_name"));
      if (!name.empty()) names.insert(std::move(name));
    }
  }
  return {names.begin(), names.end()};
}

SessionDocumentData derive_session_document_data(Connection& con, std::int64_t session_id,
                                                 std::optional<std::int64_t> run_id,
                                                 const std::optional<std::vector<std::string>>& names) {
  SessionDocumentData result;
  const std::optional<Row> session = con.query_one(
      "SELECT start_time, end_time, start_time_source, end_time_source FROM sessions WHERE id = ?",
      {static_cast<long long>(session_id)});
  if (!session) return result;

  std::vector<SessionDocument> documents;
  for (const Row& row : con.query(
           "SELECT DISTINCT d.id AS id, d.url AS url, d.text AS text, a.kind AS kind "
           "FROM document_appearances a JOIN documents d ON d.id = a.document_id "
           "WHERE a.session_id = ? AND a.status = 'active' AND d.status = 'active' "
           "AND COALESCE(d.text, '') <> '' AND a.kind IN ('Niederschrift', 'Aushang', 'Einladung') "
           "ORDER BY CASE a.kind WHEN 'Niederschrift' THEN 0 WHEN 'Aushang' THEN 1 ELSE 2 END, d.id",
           {static_cast<long long>(session_id)})) {
    documents.push_back({row.int_or("id"), row.str("url"), row.str("text"), row.str("kind")});
  }
  if (documents.empty()) return result;

  const std::optional<std::string> stored_start = session->text("start_time");
  const std::optional<std::string> stored_end = session->text("end_time");
  const std::string stored_start_source = stored_source(stored_start, session->text("start_time_source"));
  const std::string stored_end_source = stored_source(stored_end, session->text("end_time_source"));

  std::optional<std::string> minutes_start, minutes_end, notice_start;
  std::string minutes_start_source, minutes_end_source, notice_start_source;
  std::vector<const SessionDocument*> minutes;
  for (const SessionDocument& document : documents) {
    const std::string kind = text::normalize_space(document.kind);
    const analysis::SessionTimes times = analysis::extract_session_times(document.text, kind);
    if (kind == "Niederschrift") {
      minutes.push_back(&document);
      if (!minutes_start && times.start_time) {
        minutes_start = times.start_time;
        minutes_start_source = times.start_source.value_or(kind);
      }
      if (!minutes_end && times.end_time) {
        minutes_end = times.end_time;
        minutes_end_source = times.end_source.value_or(kind);
      }
    } else if (!notice_start && times.start_time) {
      notice_start = times.start_time;
      notice_start_source = times.start_source.value_or(kind);
    }
  }

  std::optional<std::string> start = stored_start, end = stored_end;
  std::string start_source = stored_start_source, end_source = stored_end_source;
  bool start_from_minutes = false, end_from_minutes = false;
  if (minutes_start) {
    start = minutes_start;
    start_source = minutes_start_source;
    start_from_minutes = true;
  } else if (!has_text(stored_start) && notice_start) {
    start = notice_start;
    start_source = notice_start_source;
  }
  if (minutes_end) {
    end = minutes_end;
    end_source = minutes_end_source;
    end_from_minutes = true;
  }

  auto too_long = [&] {
    const std::optional<int> duration = analysis::session_duration_minutes(start, end);
    return duration && *duration > MAX_SESSION_MINUTES;
  };
  if (too_long()) {
    if (!start_from_minutes) {
      start = stored_start;
      start_source = stored_start_source;
    }
    if (!end_from_minutes) {
      end = stored_end;
      end_source = stored_end_source;
    }
    if (too_long()) {
      end = std::nullopt;
      end_source = DROPPED_END_SOURCE;
    }
  }

  con.execute(
      "UPDATE sessions SET start_time = ?, end_time = ?, start_time_source = ?, end_time_source = ? WHERE id = ?",
      {start, end, none_if_empty(start_source), none_if_empty(end_source), static_cast<long long>(session_id)});
  result.documents_read = true;
  result.start_time = start;
  result.end_time = end;
  result.time_changed = start != stored_start || end != stored_end;

  // The known names are read only when there are minutes to match them against: for
  // most sessions (only an invitation or a notice) the read would be wasted.
  std::vector<std::string> person_names;
  if (!minutes.empty()) person_names = names ? *names : known_person_names(con);
  std::set<std::string> found;
  const std::string now = now_iso();
  for (const SessionDocument* document : minutes) {
    for (const analysis::AbsenceRecord& absence : analysis::extract_absences(document->text, person_names)) {
      const std::string key = absence_key(session_id, document->id, absence.person_name, absence.absence_type);
      con.execute(
          "INSERT INTO session_absences (absence_key, session_id, document_id, group_name, person_name, function, "
          "absence_type, source_url, status, first_seen_at, last_seen_at, deleted_at, last_seen_run_id) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?) "
          "ON CONFLICT(absence_key) DO UPDATE SET group_name = excluded.group_name, function = excluded.function, "
          "source_url = excluded.source_url, status = 'active', deleted_at = NULL, "
          "last_seen_at = excluded.last_seen_at, last_seen_run_id = excluded.last_seen_run_id",
          Params{key, static_cast<long long>(session_id), static_cast<long long>(document->id), absence.group_name,
                 absence.person_name, absence.function, absence.absence_type, document->url, now, now, run_id});
      found.insert(key);
      ++result.absences;
    }
  }

  // Without minutes nothing can say who was excused, so the stored absences stay.
  if (!minutes.empty()) {
    for (const Row& row : con.query(
             "SELECT absence_key FROM session_absences WHERE session_id = ? AND status = 'active'",
             {static_cast<long long>(session_id)})) {
      const std::string key = row.str("absence_key");
      if (found.count(key)) continue;
      con.execute("UPDATE session_absences SET status = 'deleted', deleted_at = ? WHERE absence_key = ?",
                  {now, key});
    }
  }
  return result;
}

}  // namespace quorvia::portal
