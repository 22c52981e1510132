// What the attendance views share: the active sessions by id, the walk over active
// attendance and absence rows at active sessions, the derived roles (computed once
// per distinct combination of inputs, since a large project repeats a few hundred
// combinations over hundreds of thousands of rows), and the group-name markers of
// members, who are expected at every session of their committee.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/attendance_roles.h"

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
  // The active sessions with ids from `first` to `last`: one piece of an index read in parts.
  SessionIndex(Connection& con, std::int64_t first, std::int64_t last);
  // The pieces, given in id order, joined into one index.
  explicit SessionIndex(std::vector<SessionIndex> pieces);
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
  void read(Connection& con, std::string_view sql, std::initializer_list<std::int64_t> bounds);
  void index_positions();
  std::vector<SessionInfo> sessions_;
  std::vector<std::unique_ptr<TextIds>> texts_;  // what the sessions' texts point into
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

// The text id of what one column held in the previous row: the rows of a session's
// list mostly repeat their group, function, membership and address, and one
// comparison costs less than a lookup.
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

// The rows of one query as whole numbers and numbered texts (NULL reads as 0 and as an
// empty text): such a table can be read on any connection and thread, and its texts are
// then put into the caller's RoleCache once each instead of once per row.
class TableCells {
 public:
  // The query selects `integers` whole-number columns first, then `texts` text columns.
  TableCells(int integers, int texts) : integers_(integers), texts_(texts) {}
  // Reads every row of `sql`; what was read before is dropped.
  void read(Connection& con, std::string_view sql);
  std::size_t size() const { return rows_; }
  std::int64_t integer(std::size_t row, int column) const {
    return numbers_[row * static_cast<std::size_t>(integers_) + static_cast<std::size_t>(column)];
  }
  // The text's number in `text_ids()`.
  int text(std::size_t row, int column) const {
    return cells_[row * static_cast<std::size_t>(texts_) + static_cast<std::size_t>(column)];
  }
  const TextIds& text_ids() const { return names_; }
  // The number in `texts` of each text of the `columns`, by its number here (-1 for a text
  // found only in other columns).
  std::vector<int> numbered_in(RoleCache& texts, std::initializer_list<int> columns) const;

 private:
  int integers_, texts_;
  std::size_t rows_ = 0;
  std::vector<std::int64_t> numbers_;
  std::vector<int> cells_;
  TextIds names_;
};

// A read of another table that goes along with the attendance: on a connection of its own
// while the attendance ranges are read apart, else on the caller's connection. It starts
// from scratch every time it runs: a read that fails apart is run again on the caller's.
using SideRead = std::function<void(Connection& con)>;

// The active sessions read alongside the attendance in a few id ranges at once (a large
// table costs the walks their first milliseconds otherwise), joined once all are read.
class SessionPieces {
 public:
  // Ranges from the table's id bounds on `con`; the first and the last range stay open, so
  // rows added after the bounds were read are still found. `pieces` 0: as the size makes
  // worth it.
  explicit SessionPieces(Connection& con, int pieces = 0);
  // One side read per range.
  std::vector<SideRead> reads();
  // The index, once every read is done.
  SessionIndex join();

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds_;
  std::vector<SessionIndex> pieces_;
};

// One active attendance row at an active session. Names, groups, kinds of
// collaboration, memberships and functions are numbered in the RoleCache the rows were
// read for; the addresses (nearly one per row) are handed out as read.
struct AttendanceRow {
  std::int64_t id = 0;
  int session = -1;  // position in the SessionIndex
  int person_name = -1, group_name = -1, collaboration_type = -1, membership = -1, function = -1;
  // Number of the row's group, collaboration, membership and function together: a few
  // hundred combinations stand behind hundreds of thousands of rows.
  int combination = -1;
  std::string_view person_url, source_url;  // live as long as the AttendanceRows
};

// One attendance row as read in its id range: texts and combinations numbered in the
// range's own tables, addresses as positions in the range's address store.
struct RangeRow {
  std::int64_t id = 0, session_id = 0;
  int person_name = -1;
  int combination = -1;
  std::uint32_t person_url = 0, source_url = 0;
};

// The rows of one id range as read, in id order.
class AttendanceRange {
 public:
  AttendanceRange(const std::vector<RangeRow>& rows, const std::string& addresses)
      : rows_(rows), addresses_(addresses) {}
  const std::vector<RangeRow>& rows() const { return rows_; }
  std::string_view address(std::uint32_t position) const;

 private:
  const std::vector<RangeRow>& rows_;
  const std::string& addresses_;
};

// What one range's numbers are in the caller's RoleCache and in the reader's numbering of
// combinations (the numbers AttendanceRow carries).
struct RangeNumbers {
  std::vector<int> texts;         // by the range's text number
  std::vector<int> combinations;  // by the range's combination number
  // Group, collaboration, membership and function of each of the range's combinations.
  std::vector<std::array<int, 4>> combination_texts;
};

// The addresses a walk reads of each row (two texts of some sixty bytes are a good part
// of reading a row): both, only the page's (the person's then reads as empty), or none.
enum class AttendanceAddresses { Both, Page, None };

// Work on one range's rows done on the thread that read it: a walk splits its per-row
// work this way and merges the results range by range in id order.
using RangeWork = std::function<void(std::size_t range, const AttendanceRange& rows)>;

struct AttendanceRows {
  std::vector<AttendanceRow> rows;  // in id order; empty when handed out one at a time
  int parts_read_apart = 0;         // id ranges read on connections of their own
  std::vector<std::string> addresses;  // what the rows' addresses point into
};

// Reads the active attendance rows. A large table is read in up to `parts` id ranges at
// once (0: as many as the table size makes worth it), each on a read-only connection of
// its own, from construction on; meanwhile this connection holds its read of the same
// committed state and may read other tables of it (the sessions). A range whose
// connection cannot read that state (a writer waiting to commit, changes not yet
// committed here, a database in memory) is read on this connection, so the rows always
// belong to the state of this connection. The `side_reads` (sessions, absences, ...) are
// read the same way, before the ranges; the rows of a range are handed out while later
// ranges are still being read.
//
// A `range_work` runs once on every range, right after it is read on a reading thread once
// start_range_work() was called (a reading thread that is done earlier waits for it), and
// otherwise on the caller's thread before ranges() hands the range out.
class AttendanceReader {
 public:
  explicit AttendanceReader(Connection& con, int parts = 0, std::vector<SideRead> side_reads = {},
                            RangeWork range_work = {}, AttendanceAddresses addresses = AttendanceAddresses::Both);
  ~AttendanceReader();
  AttendanceReader(const AttendanceReader&) = delete;
  AttendanceReader& operator=(const AttendanceReader&) = delete;
  // Waits until every side read is done; rows() waits for them too.
  void wait_side_reads();
  // Waits until side read `i` (in the order given) is done.
  void wait_side_read(std::size_t i);
  // Whether every side read is done, without waiting.
  bool side_reads_done() const;
  // Waits until everything is read.
  void wait();
  // The rows at active sessions of `sessions`, texts numbered in `texts`; once.
  AttendanceRows rows(const SessionIndex& sessions, RoleCache& texts);
  // The same rows handed to `each` one at a time in id order instead of kept (a walk over
  // hundreds of thousands of rows then needs no copy of them); the result's rows stay empty.
  // The combinations are numbered as the rows come.
  AttendanceRows rows(const SessionIndex& sessions, RoleCache& texts,
                      const std::function<void(const AttendanceRow& row)>& each);
  // How many id ranges are read; known from construction on.
  std::size_t range_count() const;
  // From now on the range work may run (what it reads is ready).
  void start_range_work();
  // Hands each range to `each` in id order once it is read and worked on, with its numbers
  // in `texts`; once. While a range is being read elsewhere, this thread reads later ones.
  // The side reads are not waited for.
  AttendanceRows ranges(RoleCache& texts,
                        const std::function<void(std::size_t range, const AttendanceRange& rows,
                                                 const RangeNumbers& numbers)>& each);

 private:
  struct State;
  std::unique_ptr<State> state_;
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
// was read for; the address (nearly one per row) as read.
struct AbsenceRow {
  std::int64_t id = 0;
  int session = -1;  // position in the SessionIndex
  int person_name = -1, group_name = -1, function = -1;
  std::string_view source_url;  // lives as long as the TableCells the row was read from
};
// The active absence rows, read into cells (alongside the attendance) and then made the
// rows at active sessions in id order.
TableCells absence_cells();
void read_absence_cells(Connection& con, TableCells& cells);
std::vector<AbsenceRow> absence_rows(const TableCells& cells, const SessionIndex& sessions, RoleCache& texts);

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
