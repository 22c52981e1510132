// Reading attendance for the attendance views. Sessions are loaded once per call and
// joined in memory: walking the attendance table alone and looking each session up in
// a hash table is several times cheaper than letting the database join every row.
// The walks read whole tables in row order; "+status" keeps the planner from taking
// the status index, which would visit the same rows in random order.
#include "portal/read/attendance_rows.h"

#include <chrono>
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "portal/common/text.h"
#include "portal/read/row_scan.h"
#include "portal/scraper/url_scheme.h"
#include "portal/store/db.h"

namespace quorvia::portal {

bool is_member_group(std::string_view group_name) {
  const std::string folded = text::casefold(group_name);
  for (std::string_view marker : MEMBER_MARKERS)
    if (folded.find(marker) != std::string::npos) return true;
  return false;
}

bool iso_day(std::string_view value, std::int64_t& day) {
  if (value.size() != 10 || value[4] != '-' || value[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (value[i] < '0' || value[i] > '9') return false;
  auto number = [&](std::size_t start, std::size_t length) {
    int result = 0;
    for (std::size_t i = start; i < start + length; ++i) result = result * 10 + (value[i] - '0');
    return result;
  };
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  if (!date.ok()) return false;
  day = std::chrono::sys_days(date).time_since_epoch().count();
  return true;
}

SessionIndex::SessionIndex(Connection& con) {
  RowScan scan(con,
               "SELECT id, mandant, committee, session_date, session_label FROM sessions WHERE +status = 'active'");
  while (scan.next()) {
    SessionInfo info;
    info.id = scan.integer(0);
    info.mandant = text::normalize_space(scan.text(1));
    info.committee = text::normalize_space(scan.text(2));
    info.date = text::normalize_space(scan.text(3));
    info.has_day = iso_day(info.date, info.day);
    info.label = scan.str(4);
    info.stored_mandant = scan.str(1);
    info.stored_committee = scan.str(2);
    positions_.emplace(info.id, static_cast<int>(sessions_.size()));
    sessions_.push_back(std::move(info));
  }
}

int SessionIndex::find(std::int64_t id) const {
  auto found = positions_.find(id);
  return found == positions_.end() ? -1 : found->second;
}

int TextIds::id(std::string_view text) {
  auto found = ids_.find(text);
  if (found != ids_.end()) return found->second;
  const int id = static_cast<int>(texts_.size());
  auto inserted = ids_.emplace(std::string(text), id).first;
  texts_.push_back(&inserted->first);
  return id;
}

namespace {

struct RoleKey {
  int parts[5];
  bool operator==(const RoleKey& other) const {
    return std::equal(std::begin(parts), std::end(parts), std::begin(other.parts));
  }
};

struct RoleKeyHash {
  std::size_t operator()(const RoleKey& key) const {
    std::size_t hash = 0;
    for (int part : key.parts) hash = hash * 1000003u ^ static_cast<std::size_t>(part + 1);
    return hash;
  }
};

std::string first_category_text(std::string_view value) { return primary_category(value); }
std::string normalized_text(std::string_view value) { return text::normalize_space(value); }
std::string folded_text(std::string_view value) { return text::casefold(value); }

}  // namespace

struct RoleCache::Tables {
  std::unordered_map<RoleKey, analysis::AttendanceRole, RoleKeyHash> attendance;
  std::unordered_map<RoleKey, analysis::AttendanceRole, RoleKeyHash> absence;
};

RoleCache::RoleCache() : tables_(std::make_unique<Tables>()) {}
RoleCache::~RoleCache() = default;

int RoleCache::derived(std::vector<int>& table, int id, std::string (*derive)(std::string_view)) {
  if (static_cast<std::size_t>(id) < table.size() && table[static_cast<std::size_t>(id)] >= 0)
    return table[static_cast<std::size_t>(id)];
  const std::string value = derive(texts_.text(id));
  const int result = texts_.id(value);
  if (table.size() <= static_cast<std::size_t>(std::max(id, result))) table.resize(texts_.size() * 2 + 16, -1);
  table[static_cast<std::size_t>(id)] = result;
  return result;
}

int RoleCache::first_category(int id) { return derived(first_categories_, id, first_category_text); }
int RoleCache::normalized(int id) { return derived(normalized_, id, normalized_text); }
int RoleCache::folded(int id) { return derived(folded_, id, folded_text); }

const analysis::AttendanceRole& RoleCache::attendance(int group, int collaboration_type, int committee,
                                                      int membership, int function) {
  RoleKey key{{group, collaboration_type, committee, membership, function}};
  auto found = tables_->attendance.find(key);
  if (found != tables_->attendance.end()) return found->second;
  auto role = analysis::classify_attendance_role(text(group), text(collaboration_type), text(committee), {},
                                                 text(membership), text(function));
  return tables_->attendance.emplace(key, std::move(role)).first->second;
}

const analysis::AttendanceRole& RoleCache::absence(int group, int committee, int function) {
  RoleKey key{{group, committee, function, -1, -1}};
  auto found = tables_->absence.find(key);
  if (found != tables_->absence.end()) return found->second;
  auto role = analysis::classify_absence_role(text(group), text(committee), {}, text(function));
  return tables_->absence.emplace(key, std::move(role)).first->second;
}

namespace {

// Walks the active rows of `sql` (id, session_id, then the text columns in the order of
// `texts`) at sessions of the index, filling one reused view per row.
template <class View, std::size_t N>
void scan_active_rows(Connection& con, const SessionIndex& sessions, const char* sql,
                      const std::array<std::string_view View::*, N>& texts,
                      const std::function<void(const View&)>& visit) {
  RowScan scan(con, sql);
  View view;
  while (scan.next()) {
    view.session = sessions.find(scan.integer(1));
    if (view.session < 0) continue;
    view.id = scan.integer(0);
    for (std::size_t i = 0; i < N; ++i) view.*texts[i] = scan.text(static_cast<int>(i) + 2);
    visit(view);
  }
}

}  // namespace

void for_each_attendance(Connection& con, const SessionIndex& sessions,
                         const std::function<void(const AttendanceView&)>& visit) {
  using V = AttendanceView;
  scan_active_rows<V, 7>(con, sessions,
                         "SELECT id, session_id, person_name, group_name, collaboration_type, membership, function, "
                         "person_url, source_url FROM session_attendance WHERE +status = 'active' ORDER BY id",
                         {&V::person_name, &V::group_name, &V::collaboration_type, &V::membership, &V::function,
                          &V::person_url, &V::source_url},
                         visit);
}

void for_each_absence(Connection& con, const SessionIndex& sessions,
                      const std::function<void(const AbsenceView&)>& visit) {
  using V = AbsenceView;
  scan_active_rows<V, 4>(con, sessions,
                         "SELECT id, session_id, person_name, group_name, function, source_url FROM session_absences "
                         "WHERE +status = 'active' ORDER BY id",
                         {&V::person_name, &V::group_name, &V::function, &V::source_url}, visit);
}

bool DateScope::contains(std::string_view date) const {
  if (!bounded()) return true;
  if (date.empty()) return false;
  if (!start.empty() && date < start) return false;
  if (!end.empty() && date > end) return false;
  return true;
}

std::string attendance_rate_text(std::int64_t attended, std::int64_t expected) {
  const double rate =
      expected > 0 ? text::round_half_even(static_cast<double>(attended) * 100.0 / static_cast<double>(expected), 1)
                   : 0.0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", rate);
  return text::replace_all(buffer, ".", ",") + " %";
}

}  // namespace quorvia::portal
