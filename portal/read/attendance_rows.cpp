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
  // Few distinct mandants and committees stand behind tens of thousands of sessions.
  std::unordered_map<std::string, std::string> normalised;
  auto normalise = [&normalised](std::string_view value) -> const std::string& {
    auto found = normalised.find(std::string(value));
    if (found == normalised.end()) found = normalised.emplace(value, text::normalize_space(value)).first;
    return found->second;
  };
  std::int64_t largest_id = 0;
  RowScan scan(con,
               "SELECT id, mandant, committee, session_date, session_label FROM sessions WHERE +status = 'active'");
  while (scan.next()) {
    SessionInfo info;
    info.id = scan.integer(0);
    info.stored_mandant = scan.str(1);
    info.stored_committee = scan.str(2);
    info.mandant = normalise(info.stored_mandant);
    info.committee = normalise(info.stored_committee);
    info.date = text::normalize_space(scan.text(3));
    info.has_day = iso_day(info.date, info.day);
    info.label = scan.str(4);
    largest_id = std::max(largest_id, info.id);
    positions_.emplace(info.id, static_cast<int>(sessions_.size()));
    sessions_.push_back(std::move(info));
  }
  if (largest_id < static_cast<std::int64_t>(sessions_.size()) * 4 + 4096) {
    dense_positions_.assign(static_cast<std::size_t>(largest_id) + 1, -1);
    for (const auto& [id, position] : positions_)
      if (id >= 0) dense_positions_[static_cast<std::size_t>(id)] = position;
    // Ids below zero stay in the hash table only.
    std::erase_if(positions_, [](const auto& item) { return item.first >= 0; });
  }
}

int SessionIndex::find(std::int64_t id) const {
  if (id >= 0 && static_cast<std::size_t>(id) < dense_positions_.size())
    return dense_positions_[static_cast<std::size_t>(id)];
  if (positions_.empty()) return -1;
  auto found = positions_.find(id);
  return found == positions_.end() ? -1 : found->second;
}

int TextIds::id(std::string_view text) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  if (slots_.empty()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const int id = slots_[slot];
    if (id < 0) break;
    if (hashes_[static_cast<std::size_t>(id)] == hash && texts_[static_cast<std::size_t>(id)] == text) return id;
  }
  const int id = static_cast<int>(texts_.size());
  texts_.emplace_back(text);
  hashes_.push_back(hash);
  if (texts_.size() * 2 > slots_.size()) {
    grow();
  } else {
    std::size_t slot = hash & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = id;
  }
  return id;
}

void TextIds::grow() {
  slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), -1);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t id = 0; id < hashes_.size(); ++id) {
    std::size_t slot = hashes_[id] & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<int>(id);
  }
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

// Columns of the two walks, after id and session_id.
enum AttendanceColumn { A_PERSON_NAME = 2, A_GROUP_NAME, A_COLLABORATION_TYPE, A_MEMBERSHIP, A_FUNCTION, A_PERSON_URL,
                        A_SOURCE_URL };
enum AbsenceColumn { B_PERSON_NAME = 2, B_GROUP_NAME, B_FUNCTION, B_SOURCE_URL };

// Walks the active rows of `sql` (id and session_id first) at sessions of the index,
// handing one reused view per row to `visit`.
template <class View>
void scan_active_rows(Connection& con, const SessionIndex& sessions, const char* sql,
                      const std::function<void(const View&)>& visit) {
  RowScan scan(con, sql);
  View view(scan);
  while (scan.next()) {
    view.session = sessions.find(scan.integer(1));
    if (view.session < 0) continue;
    view.id = scan.integer(0);
    visit(view);
  }
}

}  // namespace

std::string_view AttendanceView::person_name() const { return scan_.text(A_PERSON_NAME); }
std::string_view AttendanceView::group_name() const { return scan_.text(A_GROUP_NAME); }
std::string_view AttendanceView::collaboration_type() const { return scan_.text(A_COLLABORATION_TYPE); }
std::string_view AttendanceView::membership() const { return scan_.text(A_MEMBERSHIP); }
std::string_view AttendanceView::function() const { return scan_.text(A_FUNCTION); }
std::string_view AttendanceView::person_url() const { return scan_.text(A_PERSON_URL); }
std::string_view AttendanceView::source_url() const { return scan_.text(A_SOURCE_URL); }

std::string_view AbsenceView::person_name() const { return scan_.text(B_PERSON_NAME); }
std::string_view AbsenceView::group_name() const { return scan_.text(B_GROUP_NAME); }
std::string_view AbsenceView::function() const { return scan_.text(B_FUNCTION); }
std::string_view AbsenceView::source_url() const { return scan_.text(B_SOURCE_URL); }

void for_each_attendance(Connection& con, const SessionIndex& sessions,
                         const std::function<void(const AttendanceView&)>& visit) {
  scan_active_rows<AttendanceView>(
      con, sessions,
      "SELECT id, session_id, person_name, group_name, collaboration_type, membership, function, person_url, "
      "source_url FROM session_attendance WHERE +status = 'active' ORDER BY id",
      visit);
}

void for_each_absence(Connection& con, const SessionIndex& sessions,
                      const std::function<void(const AbsenceView&)>& visit) {
  scan_active_rows<AbsenceView>(con, sessions,
                                "SELECT id, session_id, person_name, group_name, function, source_url "
                                "FROM session_absences WHERE +status = 'active' ORDER BY id",
                                visit);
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
