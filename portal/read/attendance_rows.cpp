// Reading attendance for the attendance views. Sessions are loaded once per call and
// joined in memory: walking the attendance table alone and looking each session up in
// a table is several times cheaper than letting the database join every row. The walks
// read whole tables in row order ("+status" keeps the planner from taking the status
// index, which would visit the same rows in random order) and handle each row as it
// is read.
#include "portal/read/attendance_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/read/row_scan.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"

namespace quorvia::portal {

bool is_member_group(std::string_view group_name) {
  const std::string folded = text::casefold(group_name);
  for (std::string_view marker : MEMBER_MARKERS)
    if (folded.find(marker) != std::string::npos) return true;
  return false;
}

bool iso_day(std::string_view value, std::int64_t& day) {
  const auto date = dates::read_iso_date(value, {.year_zero = true});
  if (!date) return false;
  day = dates::day_number(*date);
  return true;
}

SessionIndex::SessionIndex(Connection& con) : SessionIndex() {
  TextIds& texts = *texts_;
  std::vector<int> normalised;  // text number of the blank-normalised form, by text number
  auto kept = [&](std::string_view value) -> std::string_view { return texts.text(texts.id(value)); };
  auto normalise = [&](std::string_view value) -> std::string_view {
    const auto number = static_cast<std::size_t>(texts.id(value));
    if (normalised.size() <= number) normalised.resize(number + 1, -1);
    if (normalised[number] < 0) {
      const int result = texts.id(text::normalize_space(value));
      normalised.resize(std::max(normalised.size(), static_cast<std::size_t>(result) + 1), -1);
      normalised[number] = result;
    }
    return texts.text(normalised[number]);
  };
  RowScan scan(con, "SELECT id, mandant, committee, session_date, session_label FROM sessions WHERE +status = 'active'");
  while (scan.next()) {
    SessionInfo& info = sessions_.emplace_back();
    info.id = scan.integer(0);
    info.stored_mandant = kept(scan.text(1));
    info.stored_committee = kept(scan.text(2));
    info.mandant = normalise(info.stored_mandant);
    info.committee = normalise(info.stored_committee);
    info.date = text::normalize_space(scan.text(3));
    info.has_day = iso_day(info.date, info.day);
    info.label = kept(scan.text(4));
  }
  std::int64_t largest_id = 0;
  for (const SessionInfo& session : sessions_) largest_id = std::max(largest_id, session.id);
  const bool dense = largest_id < static_cast<std::int64_t>(sessions_.size()) * 4 + 4096;
  if (dense) dense_positions_.assign(static_cast<std::size_t>(largest_id) + 1, -1);
  for (std::size_t position = 0; position < sessions_.size(); ++position) {
    const std::int64_t id = sessions_[position].id;
    // Ids below zero stay in the hash table only.
    if (dense && id >= 0)
      dense_positions_[static_cast<std::size_t>(id)] = static_cast<int>(position);
    else
      positions_.emplace(id, static_cast<int>(position));
  }
}

SessionIndex::SessionIndex() : texts_(std::make_unique<TextIds>()) {}
SessionIndex::~SessionIndex() = default;
SessionIndex::SessionIndex(SessionIndex&&) noexcept = default;
SessionIndex& SessionIndex::operator=(SessionIndex&&) noexcept = default;

int SessionIndex::find(std::int64_t id) const {
  if (id >= 0 && static_cast<std::size_t>(id) < dense_positions_.size())
    return dense_positions_[static_cast<std::size_t>(id)];
  if (positions_.empty()) return -1;
  auto found = positions_.find(id);
  return found == positions_.end() ? -1 : found->second;
}

namespace {

// A hash of eight bytes at a time: the walks hash several texts per row, most of them
// short names or addresses, and the library's byte-wise hash showed in the profile.
std::size_t text_hash(std::string_view text) {
  constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = text.size() * MULTIPLIER;
  const char* data = text.data();
  std::size_t left = text.size();
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * MULTIPLIER;
    hash ^= hash >> 32;
  };
  for (; left >= 8; data += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    mix(word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, left);
    mix(word);
  }
  hash ^= hash >> 29;
  return static_cast<std::size_t>(hash * 0xBF58476D1CE4E5B9ull ^ (hash >> 31));
}

}  // namespace

int HashSlots::add(std::uint64_t hash) {
  const int number = static_cast<int>(hashes_.size());
  hashes_.push_back(hash);
  if (hashes_.size() * 2 > slots_.size()) {
    // At most half full: every number is placed again in a table twice as long.
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), -1);
    for (std::size_t placed = 0; placed < hashes_.size(); ++placed) place(static_cast<int>(placed));
  } else {
    place(number);
  }
  return number;
}

void HashSlots::place(int number) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashes_[static_cast<std::size_t>(number)] & mask;
  while (slots_[slot] >= 0) slot = (slot + 1) & mask;
  slots_[slot] = number;
}

int TextIds::id(std::string_view text) {
  const std::uint64_t hash = text_hash(text);
  const int known =
      slots_.find(hash, [&](int id) { return std::string_view(texts_[static_cast<std::size_t>(id)]) == text; });
  if (known >= 0) return known;
  texts_.emplace_back(text);
  return slots_.add(hash);
}

namespace {

using RoleKey = NumberKey<5>;

std::string first_category_text(std::string_view value) { return primary_category(value); }
std::string normalized_text(std::string_view value) { return text::normalize_space(value); }
std::string folded_text(std::string_view value) { return text::casefold(value); }

}  // namespace

struct RoleCache::Tables {
  std::unordered_map<RoleKey, analysis::AttendanceRole, NumberKeyHash> attendance;
  std::unordered_map<RoleKey, analysis::AttendanceRole, NumberKeyHash> absence;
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

// Group, collaboration, membership and function as numbered texts.
using Combination = NumberKey<4>;

// A hash of a row's five texts from their lengths and their first and last eight bytes:
// cheap enough for every row, and kinds that agree in all of these are still told apart
// by their texts.
std::uint64_t kind_hash(const std::string_view (&values)[5]) {
  std::uint64_t hash = 0;
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 32;
  };
  for (std::string_view value : values) {
    const std::size_t size = value.size();
    std::uint64_t head = 0, tail = 0;
    if (size > 0) std::memcpy(&head, value.data(), std::min<std::size_t>(size, 8));
    if (size > 8) std::memcpy(&tail, value.data() + size - 8, 8);
    mix(size);
    mix(head);
    mix(tail);
  }
  return hash ^ (hash >> 29);
}

// What a row's five texts are numbered: the kind, the texts in the RoleCache, the combination.
struct KindNumbers {
  int kind, person_name, group_name, collaboration_type, membership, function, combination;
};

// The distinct name, group, collaboration, membership and function of the rows, numbered
// in the order first seen: one lookup per row finds all five. A person appears at hundreds
// of sessions with the same texts, so a few thousand kinds stand behind hundreds of
// thousands of rows; the texts of a new kind are numbered in the RoleCache once. A kind's
// numbers lie beside its texts, so that a row finds both in one place.
class RowKinds {
 public:
  // The numbers of the five texts, or false with `hash` set for add().
  bool find(const std::string_view (&values)[5], std::uint64_t& hash, KindNumbers& numbers) const {
    hash = kind_hash(values);
    const int kind = slots_.find(hash, [&](int number) { return same(number, values); });
    if (kind < 0) return false;
    std::memcpy(&numbers, records_.data() + starts_[static_cast<std::size_t>(kind)], sizeof numbers);
    return true;
  }
  // Adds the texts with their numbers but the kind's, which it sets.
  void add(std::uint64_t hash, const std::string_view (&values)[5], KindNumbers& numbers) {
    numbers.kind = static_cast<int>(starts_.size());
    starts_.push_back(static_cast<std::uint32_t>(records_.size()));
    records_.append(reinterpret_cast<const char*>(&numbers), sizeof numbers);
    for (std::string_view value : values) {
      const auto length = static_cast<std::uint32_t>(value.size());
      records_.append(reinterpret_cast<const char*>(&length), sizeof length);
      records_.append(value);
    }
    slots_.add(hash);
  }

 private:
  bool same(int kind, const std::string_view (&values)[5]) const {
    const char* at = records_.data() + starts_[static_cast<std::size_t>(kind)] + sizeof(KindNumbers);
    for (std::string_view value : values) {
      std::uint32_t length;
      std::memcpy(&length, at, sizeof length);
      at += sizeof length;
      if (length != value.size() || std::memcmp(at, value.data(), length) != 0) return false;
      at += length;
    }
    return true;
  }
  std::string records_;                // per kind: its numbers, then each text after its length
  std::vector<std::uint32_t> starts_;  // by kind
  HashSlots slots_;
};

// The statement of the walk, with the addresses it wants in the last two columns.
std::string attendance_sql(AttendanceAddresses addresses) {
  std::string_view columns = "person_url, source_url";
  if (addresses == AttendanceAddresses::Page) columns = "'', source_url";
  if (addresses == AttendanceAddresses::None) columns = "'', ''";
  return "SELECT id, session_id, person_name, group_name, collaboration_type, membership, function, " +
         std::string(columns) + " FROM session_attendance WHERE +status = 'active' ORDER BY id";
}

}  // namespace

void read_attendance(Connection& con, const SessionIndex& sessions, RoleCache& texts, AttendanceAddresses addresses,
                     const std::function<void(const AttendanceRow& row)>& each) {
  RowScan scan(con, attendance_sql(addresses));
  RowKinds kinds;
  std::unordered_map<Combination, int, NumberKeyHash> combinations;
  AttendanceRow row;
  KindNumbers numbers;
  while (scan.next()) {
    row.session = sessions.find(scan.integer(1));
    if (row.session < 0) continue;
    // A row's texts stay valid while its other columns are read.
    const std::string_view values[5] = {scan.text(2), scan.text(3), scan.text(4), scan.text(5), scan.text(6)};
    std::uint64_t hash;
    if (!kinds.find(values, hash, numbers)) {
      numbers.person_name = texts.id(values[0]);
      numbers.group_name = texts.id(values[1]);
      numbers.collaboration_type = texts.id(values[2]);
      numbers.membership = texts.id(values[3]);
      numbers.function = texts.id(values[4]);
      const Combination combination{
          {numbers.group_name, numbers.collaboration_type, numbers.membership, numbers.function}};
      numbers.combination = combinations.emplace(combination, static_cast<int>(combinations.size())).first->second;
      kinds.add(hash, values, numbers);
    }
    row.kind = numbers.kind;
    row.person_name = numbers.person_name;
    row.group_name = numbers.group_name;
    row.collaboration_type = numbers.collaboration_type;
    row.membership = numbers.membership;
    row.function = numbers.function;
    row.combination = numbers.combination;
    row.id = scan.integer(0);
    row.person_url = scan.text(7);
    row.source_url = scan.text(8);
    each(row);
  }
}

HeldRead::HeldRead(Connection& con) : scan_(std::make_unique<RowScan>(con, "SELECT COUNT(*) FROM sqlite_master")) {
  // While the statement stands on its row, the connection keeps its read of the file.
  scan_->next();
}

HeldRead::~HeldRead() = default;

std::vector<int> session_text_ids(const SessionIndex& sessions, RoleCache& texts,
                                  std::string_view SessionInfo::*text) {
  // The index keeps each of its texts once: their addresses tell them apart before any
  // text is hashed.
  std::unordered_map<const char*, int> by_address;
  std::vector<int> ids;
  ids.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::string_view value = sessions[static_cast<int>(i)].*text;
    auto [known, added] = by_address.try_emplace(value.data(), -1);
    if (added) known->second = texts.id(value);
    ids.push_back(known->second);
  }
  return ids;
}

CombinationSlots::CombinationSlots(const std::vector<int>& committees) {
  std::unordered_map<int, std::size_t> by_text;
  numbers_.reserve(committees.size());
  for (int committee : committees) {
    auto [found, inserted] = by_text.emplace(committee, committee_ids_.size());
    if (inserted) committee_ids_.push_back(committee);
    numbers_.push_back(found->second);
  }
  committees_ = committee_ids_.size();
}

std::vector<AbsenceRow> read_absences(Connection& con, const SessionIndex& sessions, RoleCache& texts) {
  RowScan scan(con,
               "SELECT id, session_id, person_name, group_name, function, source_url "
               "FROM session_absences WHERE +status = 'active' ORDER BY id");
  RecentTextId name, group, function, source;
  std::vector<AbsenceRow> rows;
  while (scan.next()) {
    AbsenceRow row;
    row.session = sessions.find(scan.integer(1));
    if (row.session < 0) continue;
    row.id = scan.integer(0);
    row.person_name = name.id(texts, scan.text(2));
    row.group_name = group.id(texts, scan.text(3));
    row.function = function.id(texts, scan.text(4));
    row.source_url = texts.text(source.id(texts, scan.text(5)));
    rows.push_back(row);
  }
  return rows;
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
