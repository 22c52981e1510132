// Reading attendance for the attendance views. Sessions are loaded once per call and
// joined in memory: walking the attendance table alone and looking each session up in
// a table is several times cheaper than letting the database join every row. The walks
// read whole tables in row order ("+status" keeps the planner from taking the status
// index, which would visit the same rows in random order); the attendance table, the
// largest by far, in several id ranges at once, each on a connection of its own.
#include "portal/read/attendance_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "portal/common/text.h"
#include "portal/read/list_cache.h"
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

SessionIndex::SessionIndex(Connection& con) : SessionIndex() {
  read(con, "SELECT id, mandant, committee, session_date, session_label FROM sessions WHERE +status = 'active'", {});
  index_positions();
}

SessionIndex::SessionIndex(Connection& con, std::int64_t first, std::int64_t last) : SessionIndex() {
  read(con,
       "SELECT id, mandant, committee, session_date, session_label FROM sessions "
       "WHERE id BETWEEN ? AND ? AND +status = 'active'",
       {first, last});
  index_positions();
}

SessionIndex::SessionIndex(std::vector<SessionIndex> pieces) {
  std::size_t total = 0;
  for (const SessionIndex& piece : pieces) total += piece.sessions_.size();
  sessions_.reserve(total);
  for (SessionIndex& piece : pieces) {
    // The texts move with their TextIds: the sessions' views into them stay valid.
    sessions_.insert(sessions_.end(), piece.sessions_.begin(), piece.sessions_.end());
    for (auto& texts : piece.texts_) texts_.push_back(std::move(texts));
  }
  if (texts_.empty()) texts_.push_back(std::make_unique<TextIds>());
  index_positions();
}

void SessionIndex::read(Connection& con, std::string_view sql, std::initializer_list<std::int64_t> bounds) {
  TextIds& texts = *texts_.back();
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
  Params params;
  for (std::int64_t bound : bounds) params.emplace_back(bound);
  RowScan scan(con, sql, params);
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
}

void SessionIndex::index_positions() {
  dense_positions_.clear();
  positions_.clear();
  std::int64_t largest_id = 0;
  for (const SessionInfo& info : sessions_) largest_id = std::max(largest_id, info.id);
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

SessionIndex::SessionIndex() { texts_.push_back(std::make_unique<TextIds>()); }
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

// Below this many sessions a range of its own costs more than it saves.
constexpr std::int64_t MIN_SESSIONS_PER_PIECE = 7500;
constexpr int MAX_SESSION_PIECES = 4;

}  // namespace

SessionPieces::SessionPieces(Connection& con, int pieces) {
  std::int64_t lowest = 0, highest = -1;
  {
    RowScan bounds(con, "SELECT (SELECT MIN(id) FROM sessions), (SELECT MAX(id) FROM sessions)");
    if (bounds.next() && !bounds.is_null(0)) {
      lowest = bounds.integer(0);
      highest = bounds.integer(1);
    }
  }
  // Ids far apart (never seen from the portal) are read in one range rather than split with care.
  const bool splittable = highest >= lowest && highest - lowest < (std::int64_t{1} << 40);
  const std::int64_t span = splittable ? highest - lowest + 1 : 1;
  int count = pieces > 0 ? pieces : static_cast<int>(std::clamp<std::int64_t>(span / MIN_SESSIONS_PER_PIECE, 1, MAX_SESSION_PIECES));
  count = static_cast<int>(std::clamp<std::int64_t>(count, 1, span));
  for (int i = 0; i < count; ++i) {
    const std::int64_t first = i == 0 ? std::numeric_limits<std::int64_t>::min() : lowest + span * i / count;
    const std::int64_t last =
        i == count - 1 ? std::numeric_limits<std::int64_t>::max() : lowest + span * (i + 1) / count - 1;
    bounds_.emplace_back(first, last);
  }
  pieces_.resize(bounds_.size());
}

std::vector<SideRead> SessionPieces::reads() {
  std::vector<SideRead> reads;
  for (std::size_t i = 0; i < bounds_.size(); ++i)
    reads.emplace_back([this, i](Connection& own) { pieces_[i] = SessionIndex(own, bounds_[i].first, bounds_[i].second); });
  return reads;
}

SessionIndex SessionPieces::join() { return SessionIndex(std::move(pieces_)); }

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

// Below this many rows a range of its own costs more than it saves.
constexpr std::int64_t MIN_ROWS_PER_PART = 25000;
constexpr int MAX_PARTS = 12;
// Reading threads besides the caller's.
constexpr int MAX_READERS = 7;

// Group, collaboration, membership and function as numbered texts.
using Combination = NumberKey<4>;

// Numbers combinations of numbered texts in the order first seen.
class Combinations {
 public:
  int id(const Combination& combination) {
    if (last_ >= 0 && combination == last_combination_) return last_;
    last_combination_ = combination;
    return last_ = numbers_.emplace(combination, static_cast<int>(numbers_.size())).first->second;
  }

 private:
  std::unordered_map<Combination, int, NumberKeyHash> numbers_;
  Combination last_combination_{};
  int last_ = -1;
};

// Numbers combinations of four texts as read, in the order first seen, the texts in a
// TextIds: one lookup per row for all four (its numbers in HashSlots, like TextIds).
class ReadCombinations {
 public:
  int id(TextIds& texts, const std::string_view (&values)[4]) {
    std::uint64_t hash = 0;
    for (std::string_view value : values) hash = (hash ^ text_hash(value)) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
    const int known =
        slots_.find(hash, [&](int id) { return same(texts, list_[static_cast<std::size_t>(id)], values); });
    if (known >= 0) return known;
    Combination combination;
    for (int i = 0; i < 4; ++i) combination.parts[i] = texts.id(values[i]);
    list_.push_back(combination);
    return slots_.add(hash);
  }
  const std::vector<Combination>& list() const { return list_; }

 private:
  static bool same(const TextIds& texts, const Combination& combination, const std::string_view (&values)[4]) {
    for (int i = 0; i < 4; ++i)
      if (std::string_view(texts.text(combination.parts[i])) != values[i]) return false;
    return true;
  }
  std::vector<Combination> list_;
  HashSlots slots_;
};

std::string_view address_at(const std::string& addresses, std::uint32_t position);

// The addresses of one range, each kept once after its length: a row repeats the source
// of the row before, and a person's address recurs at every session of the range. Kept
// once, they take a few hundred kilobytes where one per row took megabytes of fresh
// memory on every call, which the reading threads fault in one page at a time. All in
// one buffer rather than a TextIds, which allocates each text on its own: that cost the
// ranking some 20 ms more CPU per call.
class Addresses {
 public:
  // The position of `text`; `last` is the position this column gave the row before.
  std::uint32_t add(std::uint32_t& last, std::string_view text) {
    if (!text_.empty() && address_at(text_, last) == text) return last;
    const std::uint64_t hash = text_hash(text);
    const int known = slots_.find(hash, [&](int number) {
      return address_at(text_, positions_[static_cast<std::size_t>(number)]) == text;
    });
    if (known >= 0) return last = positions_[static_cast<std::size_t>(known)];
    last = static_cast<std::uint32_t>(text_.size());
    const auto length = static_cast<std::uint32_t>(text.size());
    text_.append(reinterpret_cast<const char*>(&length), sizeof length);
    text_.append(text);
    positions_.push_back(last);
    slots_.add(hash);
    return last;
  }
  const std::string& text() const { return text_; }
  // What the positions point into, taken away.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  HashSlots slots_;
  std::vector<std::uint32_t> positions_;  // by number
};

struct Part {
  std::int64_t first = 0, last = 0;  // ids
  std::vector<RangeRow> rows;
  TextIds texts;
  ReadCombinations combinations;
  Addresses addresses;
  bool worked = false;  // the range work is done
};

std::string_view address_at(const std::string& addresses, std::uint32_t position) {
  std::uint32_t length;
  std::memcpy(&length, addresses.data() + position, sizeof length);
  return {addresses.data() + position + sizeof length, length};
}

}  // namespace

std::string_view AttendanceRange::address(std::uint32_t position) const { return address_at(addresses_, position); }

namespace {

// The statement of a range, with the addresses the walk wants in the last two columns.
std::string range_sql(AttendanceAddresses addresses) {
  std::string_view columns = "person_url, source_url";
  if (addresses == AttendanceAddresses::Page) columns = "'', source_url";
  if (addresses == AttendanceAddresses::None) columns = "'', ''";
  return "SELECT id, session_id, person_name, group_name, collaboration_type, membership, function, " +
         std::string(columns) + " FROM session_attendance WHERE id BETWEEN ? AND ? AND +status = 'active' ORDER BY id";
}

void read_part(Connection& con, const std::string& sql, Part& part) {
  part.rows.clear();
  part.texts = TextIds();
  part.combinations = ReadCombinations();
  part.addresses = Addresses();
  // Ids are mostly dense: room for every id of the range, within reason, spares the copies of growing.
  const auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(part.last - part.first + 1, 0, 1 << 18));
  part.rows.reserve(expected);
  RowScan scan(con, sql, {part.first, part.last});
  RecentTextId recent_name;
  std::uint32_t last_person_url = 0, last_source_url = 0;
  while (scan.next()) {
    RangeRow& row = part.rows.emplace_back();
    row.id = scan.integer(0);
    row.session_id = scan.integer(1);
    row.person_name = recent_name.id(part.texts, scan.text(2));
    // A row's texts stay valid while its other columns are read.
    const std::string_view combination[4] = {scan.text(3), scan.text(4), scan.text(5), scan.text(6)};
    row.combination = part.combinations.id(part.texts, combination);
    row.person_url = part.addresses.add(last_person_url, scan.text(7));
    row.source_url = part.addresses.add(last_source_url, scan.text(8));
  }
}

// Something read on a connection of its own, or on the caller's. Its status moves
//   UNTAKEN -> TAKEN -> DONE_APART  (read on a connection of its own)
//                   \-> FAILED -> DONE_HERE  (read again on the caller's connection)
//   UNTAKEN -> (taken by the caller, who needs it now) -> DONE_APART or DONE_HERE
enum JobStatus : int { UNTAKEN, TAKEN, DONE_APART, FAILED, DONE_HERE };

struct Job {
  explicit Job(SideRead read) : read(std::move(read)) {}
  SideRead read;
  std::atomic<int> status{UNTAKEN};
};

int parts_worth_it(std::int64_t rows, int wanted) {
  if (wanted > 0) return wanted;
  return std::max(1, static_cast<int>(std::min<std::int64_t>(rows / MIN_ROWS_PER_PART, MAX_PARTS)));
}

}  // namespace

struct AttendanceReader::State {
  State(Connection& con, RangeWork range_work, AttendanceAddresses addresses)
      : con(con), range_work(std::move(range_work)), sql(range_sql(addresses)) {
    // Two subqueries: each bound is then read off one end of the table.
    held.emplace(con, "SELECT (SELECT MIN(id) FROM session_attendance), (SELECT MAX(id) FROM session_attendance)");
  }
  ~State() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();  // a reading thread waiting to start its range work gives up
    readers.clear();       // joins
  }

  // A read-only connection that sees the committed state, or nothing. A busy file is not
  // waited for: the writer that holds it waits for the caller's read.
  std::optional<Connection> own_connection() const {
    try {
      Connection own(path, 0.0, Connection::Mode::ReadOnlyOwnThread);
      // These connections scan each page once: a few pages of cache, used again and again,
      // spare every call the fresh memory of SQLite's default cache (a quarter of the
      // reading time in a scan of its own).
      if (sqlite3_exec(own.handle(), "PRAGMA cache_size = 64", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
      if (database_state(own) == committed) return own;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // A reading thread: takes jobs in order until none is left.
  void work() {
    std::optional<Connection> own = own_connection();
    if (!own) return;
    for (std::size_t i = next++; i < jobs.size() && !stopping; i = next++) {
      int untaken = UNTAKEN;
      if (!jobs[i].status.compare_exchange_strong(untaken, TAKEN)) continue;
      int outcome = FAILED;
      try {
        jobs[i].read(*own);
        outcome = DONE_APART;
      } catch (const std::exception&) {
        // Read again on the caller's connection.
      }
      {
        std::lock_guard lock(mutex);
        jobs[i].status = outcome;
      }
      changed.notify_all();
    }
  }

  // Reads range `p`, then does its work where that may start: on a reading thread it waits
  // for the start unless the caller needs the range before that; on the caller's thread the
  // work has started or is left to ranges().
  void read_range(Connection& own, std::size_t p) {
    Part& part = parts[p];
    part.worked = false;
    read_part(own, sql, part);
    if (!range_work) return;
    {
      std::unique_lock lock(mutex);
      if (std::this_thread::get_id() != caller)
        changed.wait(lock, [this] { return work_started || work_left_here || stopping; });
      if (!work_started) return;
    }
    range_work(p, AttendanceRange(part.rows, part.addresses.text()));
    part.worked = true;
  }

  // On the caller's thread: runs a job the caller took, on its connection of its own while
  // that sees the same state, else (or when that fails) on the caller's connection.
  void run_here(Job& job) {
    if (apart && !own_tried) {
      own_tried = true;
      own = own_connection();
    }
    if (own) {
      try {
        job.read(*own);
        job.status = DONE_APART;
        return;
      } catch (const std::exception&) {
        // Read again on the caller's connection.
      }
    }
    job.read(con);
    job.status = DONE_HERE;
  }

  // On the caller's thread: takes the first job after `i` nobody has taken and runs it.
  bool run_later_job(std::size_t i) {
    for (std::size_t k = i + 1; k < jobs.size(); ++k) {
      int untaken = UNTAKEN;
      if (jobs[k].status.compare_exchange_strong(untaken, TAKEN)) {
        run_here(jobs[k]);
        return true;
      }
    }
    return false;
  }

  // On the caller's thread: job `i` is read once this returns. One nobody has taken yet is
  // read here. While another thread reads it, later jobs are read here when `help`.
  void settle(std::size_t i, bool help = false) {
    Job& job = jobs[i];
    int untaken = UNTAKEN;
    if (job.status.compare_exchange_strong(untaken, TAKEN)) {
      run_here(job);
      return;
    }
    while (help && job.status == TAKEN && run_later_job(i)) {
    }
    {
      std::unique_lock lock(mutex);
      if (i >= first_part && !work_started && !work_left_here) {
        // A reading thread may be waiting to start the range's work: it is left for later.
        work_left_here = true;
        changed.notify_all();
      }
      changed.wait(lock, [&job] { return job.status != TAKEN; });
    }
    if (job.status == DONE_APART || job.status == DONE_HERE) return;
    job.read(con);
    job.status = DONE_HERE;
  }

  void start_work() {
    {
      std::lock_guard lock(mutex);
      work_started = true;
    }
    changed.notify_all();
  }

  Connection& con;
  const std::thread::id caller = std::this_thread::get_id();
  RangeWork range_work;
  const std::string sql;  // of a range
  // While this statement stands on its row the connection holds its read: no commit can
  // end before the other connections have read the same content.
  std::optional<RowScan> held;
  std::vector<Part> parts;
  // The side reads first, then the ranges in id order: the rows are handed out while
  // later ranges are still being read. A deque keeps each job in place.
  std::deque<Job> jobs;
  std::size_t first_part = 0;
  std::atomic<std::size_t> next{0};  // the job a reading thread takes next
  std::atomic<bool> stopping{false};
  std::mutex mutex;                   // guards the change of a taken job's status and the start
  std::condition_variable changed;
  bool work_started = false;          // the range work may run
  bool work_left_here = false;        // the caller needs ranges before the work may run
  bool apart = false;                 // jobs are read on connections of their own
  std::string path, committed;        // what those connections open and must see
  bool own_tried = false;
  std::optional<Connection> own;      // the caller's thread's connection of its own
  std::vector<std::jthread> readers;  // joined on leaving, also after a failure
};

AttendanceReader::AttendanceReader(Connection& con, int parts, std::vector<SideRead> side_reads, RangeWork range_work,
                                   AttendanceAddresses addresses)
    : state_(std::make_unique<State>(con, std::move(range_work), addresses)) {
  State& state = *state_;
  std::int64_t lowest = 0, highest = -1;
  if (state.held->next() && !state.held->is_null(0)) {
    lowest = state.held->integer(0);
    highest = state.held->integer(1);
  }
  for (SideRead& read : side_reads) state.jobs.emplace_back(std::move(read));
  state.first_part = state.jobs.size();
  const std::int64_t span = highest - lowest + 1;
  const int count = static_cast<int>(std::clamp<std::int64_t>(parts_worth_it(span, parts), 1, std::max<std::int64_t>(span, 1)));
  state.parts.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Part& part = state.parts[static_cast<std::size_t>(i)];
    part.first = lowest + span * i / count;
    part.last = lowest + span * (i + 1) / count - 1;
    state.jobs.emplace_back([&state, i](Connection& own) { state.read_range(own, static_cast<std::size_t>(i)); });
  }
  if (count < 2) return;
  const std::optional<std::string> committed = database_state(con);
  if (!committed) return;
  state.apart = true;
  state.path = sqlite3_db_filename(con.handle(), "main");
  state.committed = *committed;
  // The caller's thread meanwhile reads other tables or walks the ranges already read.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = std::min({cores - 1, MAX_READERS, static_cast<int>(state.jobs.size())});
  for (int i = 0; i < threads; ++i) state.readers.emplace_back([&state] { state.work(); });
}

AttendanceReader::~AttendanceReader() = default;

void AttendanceReader::wait_side_reads() {
  State& state = *state_;
  for (std::size_t i = 0; i < state.first_part; ++i) state.settle(i);
}

void AttendanceReader::wait_side_read(std::size_t i) {
  if (i < state_->first_part) state_->settle(i);
}

bool AttendanceReader::side_reads_done() const {
  for (std::size_t i = 0; i < state_->first_part; ++i) {
    const int status = state_->jobs[i].status;
    if (status != DONE_APART && status != DONE_HERE) return false;
  }
  return true;
}

void AttendanceReader::wait() {
  State& state = *state_;
  for (std::size_t i = 0; i < state.jobs.size(); ++i) state.settle(i);
}

std::size_t AttendanceReader::range_count() const { return state_->parts.size(); }

void AttendanceReader::start_range_work() { state_->start_work(); }

AttendanceRows AttendanceReader::rows(const SessionIndex& sessions, RoleCache& texts) {
  std::vector<AttendanceRow> kept;
  AttendanceRows result = rows(sessions, texts, [&](const AttendanceRow& row) { kept.push_back(row); });
  result.rows = std::move(kept);
  return result;
}

AttendanceRows AttendanceReader::rows(const SessionIndex& sessions, RoleCache& texts,
                                      const std::function<void(const AttendanceRow& row)>& each) {
  wait_side_reads();
  AttendanceRow row;
  return ranges(texts, [&](std::size_t, const AttendanceRange& range, const RangeNumbers& numbers) {
    for (const RangeRow& read : range.rows()) {
      row.session = sessions.find(read.session_id);
      if (row.session < 0) continue;
      row.id = read.id;
      const auto combination = static_cast<std::size_t>(read.combination);
      const std::array<int, 4>& texts_of = numbers.combination_texts[combination];
      row.person_name = numbers.texts[static_cast<std::size_t>(read.person_name)];
      row.group_name = texts_of[0];
      row.collaboration_type = texts_of[1];
      row.membership = texts_of[2];
      row.function = texts_of[3];
      row.combination = numbers.combinations[combination];
      row.person_url = range.address(read.person_url);
      row.source_url = range.address(read.source_url);
      each(row);
    }
  });
}

AttendanceRows AttendanceReader::ranges(
    RoleCache& texts,
    const std::function<void(std::size_t range, const AttendanceRange& rows, const RangeNumbers& numbers)>& each) {
  State& state = *state_;
  state.start_work();
  AttendanceRows result;
  result.addresses.reserve(state.parts.size());  // the rows point into these strings: never moved
  Combinations combinations;
  RangeNumbers numbers;
  for (std::size_t p = 0; p < state.parts.size(); ++p) {
    state.settle(state.first_part + p, true);
    Part& part = state.parts[p];
    const std::string& addresses = result.addresses.emplace_back(part.addresses.take());
    const AttendanceRange range(part.rows, addresses);
    if (state.range_work && !part.worked) {
      state.range_work(p, range);
      part.worked = true;
    }
    // The range's texts and combinations get their numbers in `texts`.
    numbers.texts.resize(part.texts.size());
    for (std::size_t i = 0; i < numbers.texts.size(); ++i)
      numbers.texts[i] = texts.id(part.texts.text(static_cast<int>(i)));
    numbers.combinations.clear();
    numbers.combination_texts.clear();
    for (const Combination& combination : part.combinations.list()) {
      Combination renumbered;
      for (int i = 0; i < 4; ++i) renumbered.parts[i] = numbers.texts[static_cast<std::size_t>(combination.parts[i])];
      numbers.combination_texts.push_back(renumbered.parts);
      numbers.combinations.push_back(combinations.id(renumbered));
    }
    each(p, range, numbers);
    part.rows = {};
  }
  state.held.reset();
  state.own.reset();
  state.readers.clear();  // joins: every job is read
  for (std::size_t i = state.first_part; i < state.jobs.size(); ++i)
    if (state.jobs[i].status == DONE_APART) ++result.parts_read_apart;
  state.parts.clear();
  return result;
}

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

void TableCells::read(Connection& con, std::string_view sql) {
  rows_ = 0;
  numbers_.clear();
  cells_.clear();
  names_ = TextIds();
  RowScan scan(con, sql);
  std::vector<RecentTextId> recent(static_cast<std::size_t>(texts_));
  while (scan.next()) {
    for (int column = 0; column < integers_; ++column) numbers_.push_back(scan.integer(column));
    for (int column = 0; column < texts_; ++column)
      cells_.push_back(recent[static_cast<std::size_t>(column)].id(names_, scan.text(integers_ + column)));
    ++rows_;
  }
}

std::vector<int> TableCells::numbered_in(RoleCache& texts, std::initializer_list<int> columns) const {
  std::vector<int> numbers(names_.size(), -1);
  for (std::size_t row = 0; row < rows_; ++row) {
    for (int column : columns) {
      const auto id = static_cast<std::size_t>(text(row, column));
      if (numbers[id] < 0) numbers[id] = texts.id(names_.text(static_cast<int>(id)));
    }
  }
  return numbers;
}

TableCells absence_cells() { return TableCells(2, 4); }

void read_absence_cells(Connection& con, TableCells& cells) {
  cells.read(con,
             "SELECT id, session_id, person_name, group_name, function, source_url "
             "FROM session_absences WHERE +status = 'active' ORDER BY id");
}

std::vector<AbsenceRow> absence_rows(const TableCells& cells, const SessionIndex& sessions, RoleCache& texts) {
  const std::vector<int> numbers = cells.numbered_in(texts, {0, 1, 2});
  auto text = [&](std::size_t row, int column) { return numbers[static_cast<std::size_t>(cells.text(row, column))]; };
  std::vector<AbsenceRow> rows;
  rows.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    AbsenceRow row;
    row.session = sessions.find(cells.integer(i, 1));
    if (row.session < 0) continue;
    row.id = cells.integer(i, 0);
    row.person_name = text(i, 0);
    row.group_name = text(i, 1);
    row.function = text(i, 2);
    row.source_url = cells.text_ids().text(cells.text(i, 3));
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
