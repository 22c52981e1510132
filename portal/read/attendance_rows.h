// What the attendance views share: the active sessions by id, the active attendance and
// absence rows at active sessions with their texts numbered, the derived roles (computed
// once per distinct combination of inputs, since a large project repeats a few hundred
// combinations over hundreds of thousands of rows), and the group-name markers of
// members, who are expected at every session of their committee.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/attendance_roles/attendance_roles.h"

namespace quorvia::portal {

class Connection;
class RowScan;
class TextIds;

// Group-name parts (case-folded) that mark members of a committee.
inline constexpr std::string_view MEMBER_MARKERS[] = {"vertreter", "mitglied", "beirat", "ausschuss"};
bool is_member_group(std::string_view group_name);

// The texts point into the SessionIndex: a few distinct mandants and committees stand
// behind tens of thousands of sessions, each kept once.
struct SessionInfo {
  std::int64_t id = 0;
  std::string_view mandant;    // blank-normalised
  std::string_view committee;  // blank-normalised
  std::string date;            // blank-normalised, empty when not set
  std::string_view label;      // session_label as stored
  std::string_view stored_mandant, stored_committee;
  std::int64_t day = 0;   // days since the epoch of a valid ISO date
  bool has_day = false;
};

// The active sessions; index by position, look up by id.
class SessionIndex {
 public:
  SessionIndex();  // no sessions
  explicit SessionIndex(Connection& con);
  ~SessionIndex();
  SessionIndex(const SessionIndex&) = delete;
  SessionIndex& operator=(const SessionIndex&) = delete;
  // The texts stay in place: the sessions keep pointing into them.
  SessionIndex(SessionIndex&&) noexcept;
  SessionIndex& operator=(SessionIndex&&) noexcept;
  // Position of the active session `id`, or -1.
  int find(std::int64_t id) const;
  const SessionInfo& operator[](int position) const { return sessions_[static_cast<std::size_t>(position)]; }
  std::size_t size() const { return sessions_.size(); }

 private:
  std::vector<SessionInfo> sessions_;
  std::unique_ptr<TextIds> texts_;  // what the sessions' texts point into
  // Positions by id: a plain table while ids are dense (the usual case, looked up once per
  // attendance row), a hash table otherwise.
  std::vector<int> dense_positions_;
  std::unordered_map<std::int64_t, int> positions_;
};

// Days since the epoch of a valid ISO date.
bool iso_day(std::string_view value, std::int64_t& day);

// A key of a few whole numbers (text ids and the like): the walks look up roles, text
// combinations, memberships and entries by such keys.
template <std::size_t N>
struct NumberKey {
  std::array<int, N> parts;
  bool operator==(const NumberKey& other) const = default;
};

struct NumberKeyHash {
  template <std::size_t N>
  std::size_t operator()(const NumberKey<N>& key) const {
    std::uint64_t hash = 0;
    for (int part : key.parts) hash = (hash ^ static_cast<std::uint32_t>(part)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};

// The numbers 0, 1, 2, ... of keys kept elsewhere, found by their hashes: an
// open-addressing table, since a walk looks up several keys per row of hundreds of
// thousands, and most of them are among a few hundred distinct ones.
class HashSlots {
 public:
  // The number with `hash` whose key `same(number)` finds equal, or -1.
  template <class Same>
  int find(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const int number = slots_[slot];
      if (number < 0) return -1;
      if (hashes_[static_cast<std::size_t>(number)] == hash && same(number)) return number;
    }
  }
  // Gives the next number to a new key with `hash`.
  int add(std::uint64_t hash);

 private:
  void place(int number);
  std::vector<std::uint64_t> hashes_;  // by number
  std::vector<int> slots_;             // numbers, -1 where free; a power of two long
};

// Distinct texts of one walk, each stored once and numbered; a known text is found
// without allocating.
class TextIds {
 public:
  int id(std::string_view text);
  const std::string& text(int id) const { return texts_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;  // by id; a deque keeps the texts in place
  HashSlots slots_;
};

// Derived roles and the forms of texts they need, computed once per distinct input.
// Texts are numbered by the cache's TextIds.
class RoleCache {
 public:
  RoleCache();
  ~RoleCache();
  int id(std::string_view text) { return texts_.id(text); }
  const std::string& text(int id) const { return texts_.text(id); }
  std::size_t size() const { return texts_.size(); }
  int first_category(int id);  // text before the first comma, blank-normalised
  int normalized(int id);      // blanks normalised
  int folded(int id);          // case-folded
  const analysis::AttendanceRole& attendance(int group, int collaboration_type, int committee, int membership,
                                             int function);
  const analysis::AttendanceRole& absence(int group, int committee, int function);

 private:
  int derived(std::vector<int>& table, int id, std::string (*derive)(std::string_view));
  TextIds texts_;
  std::vector<int> first_categories_, normalized_, folded_;
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

// The text id of what one column held in the previous row: consecutive rows mostly repeat
// a column (the absences of one set of minutes their address, a person's memberships the
// committee), and one comparison costs less than a lookup.
class RecentTextId {
 public:
  template <class Texts>  // TextIds or RoleCache
  int id(Texts& texts, std::string_view text) {
    if (id_ < 0 || text != std::string_view(texts.text(id_))) id_ = texts.id(text);
    return id_;
  }

 private:
  int id_ = -1;
};

// One active attendance row at an active session. Names, groups, kinds of collaboration,
// memberships and functions are numbered in the RoleCache the rows are read for.
struct AttendanceRow {
  std::int64_t id = 0;
  int session = -1;  // position in the SessionIndex
  int person_name = -1, group_name = -1, collaboration_type = -1, membership = -1, function = -1;
  // Number of the row's group, collaboration, membership and function together: a few
  // hundred combinations stand behind hundreds of thousands of rows.
  int combination = -1;
  // Number of the row's name and combination together, 0, 1, 2, ... as first seen: a
  // person is listed with the same texts at hundreds of sessions.
  int kind = -1;
  // As stored (NULL reads as empty); valid until the next row. Nearly every row has
  // addresses of its own, so they are not numbered.
  std::string_view person_url, source_url;
};

// The addresses a walk reads of each row (two texts of some sixty bytes are a good part
// of reading a row): both, only the page's (the person's then reads as empty), or none.
enum class AttendanceAddresses { Both, Page, None };

// Hands each active attendance row at an active session of `sessions` to `each`, in id
// order, as it is read; texts are numbered in `texts`, combinations and kinds as they come.
// The sessions must belong to the same read (see HeldRead).
void read_attendance(Connection& con, const SessionIndex& sessions, RoleCache& texts, AttendanceAddresses addresses,
                     const std::function<void(const AttendanceRow& row)>& each);

// One read of the database held while it lives: the statements run on the connection
// meanwhile (sessions, attendance, absences, memberships) all see the same committed
// content; a writer's commit waits until it ends.
class HeldRead {
 public:
  explicit HeldRead(Connection& con);
  ~HeldRead();
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

 private:
  std::unique_ptr<RowScan> scan_;
};

// The text id in `texts` of one text of every session, e.g. `&SessionInfo::committee`.
std::vector<int> session_text_ids(const SessionIndex& sessions, RoleCache& texts,
                                  std::string_view SessionInfo::*text);

// A place for each combination of texts at each committee: what a walk derives per
// row from these alone (the role and what the filters make of it) is looked up by
// position instead of by hashing five numbers for every row.
class CombinationSlots {
 public:
  // `committees`: the text id of each session's committee (session_text_ids).
  explicit CombinationSlots(const std::vector<int>& committees);
  std::size_t slot(const AttendanceRow& row) const { return slot(row.combination, row.session); }
  std::size_t slot(int combination, int session) const {
    return static_cast<std::size_t>(combination) * committees_ + numbers_[static_cast<std::size_t>(session)];
  }
  // The places of the first `combinations` combinations.
  std::size_t size(std::size_t combinations) const { return combinations * committees_; }
  // Text id of the session's blank-normalised committee.
  int committee(int session) const { return committee_ids_[numbers_[static_cast<std::size_t>(session)]]; }

 private:
  std::vector<std::size_t> numbers_;  // committee number by session position
  std::vector<int> committee_ids_;    // by committee number
  std::size_t committees_ = 0;
};

// One active absence row at an active session, its texts numbered in the RoleCache it
// was read for.
struct AbsenceRow {
  std::int64_t id = 0;
  int session = -1;  // position in the SessionIndex
  int person_name = -1, group_name = -1, function = -1;
  std::string_view source_url;  // kept in the RoleCache: lives as long as it
};
// The active absence rows at active sessions of `sessions`, in id order.
std::vector<AbsenceRow> read_absences(Connection& con, const SessionIndex& sessions, RoleCache& texts);

// A date range of ISO texts; open sides are empty. With neither side set every date,
// also a missing one, lies in the range.
struct DateScope {
  std::string start;
  std::string end;
  bool contains(std::string_view date) const;
  bool bounded() const { return !start.empty() || !end.empty(); }
};

// Per cent with one decimal and a decimal comma ("87,5 %"); "0,0 %" when nothing is expected.
std::string attendance_rate_text(std::int64_t attended, std::int64_t expected);

}  // namespace quorvia::portal
