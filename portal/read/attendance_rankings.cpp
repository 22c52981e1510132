// The attendance ranking. Attendance rows make the entries (one per person, committee
// and derived role); excused absences join them, an absence without a group by the
// person's normalised name, or a lone surname when it points at exactly one person;
// members are further expected at every session of their committee that falls into
// one of their membership periods. Only the returned page becomes records.
#include "portal/read/attendance_rankings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>

#include "analysis/person_identity/person_identity.h"
#include "portal/common/text.h"
#include "portal/read/attendance_rows.h"
#include "portal/read/list_cache.h"
#include "portal/read/row_scan.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/read/office_holders.h"
#include "portal/read/attendance_quality.h"

namespace quorvia::portal {

namespace {

constexpr std::int64_t NO_DISTANCE = 999999;
constexpr std::int64_t NO_DAY = std::numeric_limits<std::int64_t>::min();

struct Filters {
  std::string query, mandant, committee, group, organ_type, role, quality;
  DateScope scope;   // period, from and to
  DateScope period;  // the period alone (scope summary)
  std::int64_t min_expected = 0;
  SortRequest sort;  // by attended sessions, most first, unless asked otherwise
};

Filters read_filters(const QueryParams& params) {
  Filters filters;
  const ScopeFilter shared = read_scope_filter(params);
  filters.query = text::casefold(shared.query);
  filters.mandant = shared.mandant;
  filters.committee = shared.committee;
  const std::string group = choice_param(params, "group");
  filters.group = text::casefold(primary_category(group));
  filters.organ_type = text::casefold(filter_param(params, "organ_type"));
  filters.role = text::casefold(filter_param(params, "role"));
  filters.quality = text::normalize_space(param_text(params, "quality"));
  if (filters.quality.empty()) filters.quality = "clean";
  filters.period = {shared.period_from, shared.period_to};
  const std::string from = text::normalize_space(param_text(params, "from"));
  const std::string to = text::normalize_space(param_text(params, "to"));
  filters.scope.start = std::max(shared.period_from, from);
  filters.scope.end = shared.period_to.empty() ? to : (to.empty() ? shared.period_to : std::min(shared.period_to, to));
  // A count that is no whole number asks for no minimum rather than failing the whole list.
  filters.min_expected = text::parse_int(param_text(params, "min_expected")).value_or(0);
  filters.sort = read_sort_request(params);
  return filters;
}

// Quality, organ-type and role filters of one derived role, decided once per role.
class RoleFilter {
 public:
  explicit RoleFilter(const Filters& filters) : filters_(filters) {}
  bool passes(const analysis::AttendanceRole& role) {
    auto found = decided_.find(&role);
    if (found != decided_.end()) return found->second;
    bool pass = attendance_quality_matches(role.quality_status, filters_.quality) &&
                (filters_.organ_type.empty() || text::casefold(role.organ_type) == filters_.organ_type) &&
                (filters_.role.empty() || text::casefold(role.role) == filters_.role);
    decided_.emplace(&role, pass);
    return pass;
  }

 private:
  const Filters& filters_;
  std::unordered_map<const analysis::AttendanceRole*, bool> decided_;
};

// How often each text (by id) was seen; an entry holds only a few distinct ones.
using Counts = std::vector<std::pair<int, int>>;

void count(Counts& counts, int text, int times = 1) {
  for (auto& [id, n] : counts) {
    if (id == text) {
      n += times;
      return;
    }
  }
  counts.emplace_back(text, times);
}

// The texts of an entry are text ids of the ranking's RoleCache, which holds each distinct
// text once; thousands of entries share a few committees and groups.
struct Entry {
  int name = -1;         // blank-normalised
  int folded_name = -1;  // case-folded name
  int normalized = -1;   // normalized_name of the name
  int mandant_id = -1, committee_id = -1;
  int group = -1;  // first category of the group
  int committee_key = -1;
  const analysis::AttendanceRole* role = nullptr;
  std::vector<int> attended;  // session positions
  std::vector<int> absent;
  Counts collaboration_counts, function_counts;
  std::string source_url;
  std::int64_t source_url_order = std::numeric_limits<std::int64_t>::max();  // of the attendance row it came from
  // The next entry of the same committee with the same normalised name, -1 for the last.
  int next_same_name = -1;
  bool member = false;
};

// Identity of an entry, or of a person's memberships in one committee: three numbers.
using TripleKey = NumberKey<3>;

void unique_sorted(std::vector<int>& values) {
  // Rows mostly come in the order of their sessions already, each session once: one pass
  // tells.
  const auto step = std::adjacent_find(values.begin(), values.end(), std::greater_equal<int>());
  if (step == values.end()) return;
  if (!std::is_sorted(step, values.end())) std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// An absence row in the scope as the ranking uses it; texts are text ids.
struct PreparedAbsence {
  int session = -1;
  int name = -1;                // blank-normalised
  int group = -1;               // first category
  int function = -1;            // first category, -1 when empty
  int normalized = -1;          // normalized_name of the name, for rows matched by name
  const analysis::AttendanceRole* role = nullptr;
  int role_key = -1;            // set where the row passes the filters
  bool passes = false;          // group and role pass the filters
  bool by_name = false;         // no group: joins an entry of the same name if there is one
  bool lone_surname = false;    // the normalised name is one word
  std::string_view source_url;  // lives as long as the ranking's RoleCache
};

// One entry of the list in the fields of its record; the record itself is built only
// for the page that is returned. Texts are ids in the ranking's RoleCache, which the
// list keeps alive: one text store instead of a dozen strings per entry.
struct Ranked {
  int normalized_name = -1;  // of the name, for the name order
  int name = -1, mandant = -1, committee = -1, group_names = -1, collaboration_types = -1, functions = -1;
  const analysis::AttendanceRole* role = nullptr;
  std::string first_attendance, last_attendance, source_url;
  double rate = 0;
  std::int64_t attended = 0, expected = 0, missed = 0, years = 0;

  std::string_view quality_status() const {
    const std::string_view label = analysis::quality_label(role->quality_status);
    return label.empty() ? std::string_view(role->quality_status) : label;
  }

  Record record(const RoleCache& texts) const {
    Record record = Record::object();
    record["name"] = texts.text(name);
    record["mandant"] = texts.text(mandant);
    record["committee"] = texts.text(committee);
    record["group_names"] = texts.text(group_names);
    record["organ_type"] = role->organ_type;
    record["role"] = role->role;
    record["voting_status"] = role->voting_status;
    record["quality_status"] = std::string(quality_status());
    record["collaboration_types"] = texts.text(collaboration_types);
    record["functions"] = texts.text(functions);
    record["attended_sessions"] = attended;
    record["expected_sessions"] = expected;
    record["missed_sessions"] = missed;
    record["attendance_rate"] = attendance_rate_text(attended, expected);
    record["first_attendance"] = first_attendance;
    record["last_attendance"] = last_attendance;
    record["attendance_years"] = years;
    record["source_url"] = source_url;
    return record;
  }

  // The text field `key` of the record; empty for a field that is no text.
  std::string_view text_field(const RoleCache& texts, std::string_view key) const {
    if (key == "name") return texts.text(name);
    if (key == "mandant") return texts.text(mandant);
    if (key == "committee") return texts.text(committee);
    if (key == "group_names") return texts.text(group_names);
    if (key == "organ_type") return role->organ_type;
    if (key == "role") return role->role;
    if (key == "voting_status") return role->voting_status;
    if (key == "quality_status") return quality_status();
    if (key == "collaboration_types") return texts.text(collaboration_types);
    if (key == "functions") return texts.text(functions);
    if (key == "first_attendance") return first_attendance;
    if (key == "last_attendance") return last_attendance;
    if (key == "source_url") return source_url;
    return {};
  }
};

// The ranked entries with the texts they point into, in the order they were ranked.
struct RankedEntries {
  std::shared_ptr<const RoleCache> texts;
  std::vector<Ranked> items;
};

class Ranking {
 public:
  // Sessions, memberships, absences and attendance all come from one read of the database.
  Ranking(Connection& con, const Filters& filters)
      : con_(con), filters_(filters), role_filter_(filters), held_(con), sessions_(con) {
    // Sessions by committee: each distinct mandant and committee gets a number.
    session_committee_ = session_text_ids(sessions_, cache_, &SessionInfo::committee);
    const std::vector<int> mandants = session_text_ids(sessions_, cache_, &SessionInfo::mandant);
    std::unordered_map<std::uint64_t, int> keys;  // by the text ids of mandant and committee
    session_key_.reserve(sessions_.size());
    session_days_.reserve(sessions_.size());
    session_in_scope_.reserve(sessions_.size());
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      const SessionInfo& session = sessions_[static_cast<int>(i)];
      session_days_.push_back(session.has_day ? session.day : NO_DAY);
      session_in_scope_.push_back(filters_.scope.contains(session.date));
      const std::uint64_t both =
          static_cast<std::uint64_t>(mandants[i]) << 32 | static_cast<std::uint32_t>(session_committee_[i]);
      session_key_.push_back(keys.emplace(both, static_cast<int>(keys.size())).first->second);
    }
    by_committee_.resize(keys.size());
    committee_sessions_.resize(keys.size());
  }

  RankedEntries run() {
    collect_memberships();
    absences_ = read_absences(con_, sessions_, cache_);
    prepare_absences();
    collect_committee_sessions();
    collect_attendance();
    for (auto& entry : entries_) unique_sorted(entry.attended);
    collect_absences();
    return {texts_, records()};
  }

 private:
  int role_key(const analysis::AttendanceRole& role) {
    auto found = role_keys_.find(&role);
    if (found != role_keys_.end()) return found->second;
    const int key = cache_.id(text::casefold(role.organ_type) + '\x1f' + text::casefold(role.role));
    role_keys_.emplace(&role, key);
    return key;
  }

  Entry& find_or_create(int name, int session, int group, const analysis::AttendanceRole& role) {
    return find_or_create(name, session, group, role, role_key(role));
  }

  Entry& find_or_create(int name, int session, int group, const analysis::AttendanceRole& role, int key) {
    const int folded_name = cache_.folded(name);
    const int committee_key = session_key_[static_cast<std::size_t>(session)];
    if (entries_by_name_.size() <= static_cast<std::size_t>(folded_name))
      entries_by_name_.resize(std::max(cache_.size(), static_cast<std::size_t>(folded_name) + 1));
    std::vector<EntryRef>& named = entries_by_name_[static_cast<std::size_t>(folded_name)];
    for (const EntryRef& ref : named)
      if (ref.committee_key == committee_key && ref.role_key == key) return entries_[ref.index];
    named.push_back({committee_key, key, entries_.size()});
    {
      Entry entry;
      entry.name = name;
      entry.folded_name = folded_name;
      const CommitteeTexts& texts = committee_texts(committee_key, session);
      entry.mandant_id = texts.mandant;
      entry.committee_id = texts.committee;
      entry.group = group;
      entry.committee_key = committee_key;
      entry.role = &role;
      entry.normalized = normalized_name(name);
      entry.member = member_group(group);
      link_same_name(entry, entries_.size());
      entries_.push_back(std::move(entry));
      by_committee_[static_cast<std::size_t>(committee_key)].push_back(entries_.size() - 1);
    }
    return entries_.back();
  }

  // Text ids of the mandant and committee behind a committee key, looked up once per key.
  struct CommitteeTexts {
    int mandant = -1, committee = -1;
  };
  const CommitteeTexts& committee_texts(int committee_key, int session) {
    if (committee_texts_.size() <= static_cast<std::size_t>(committee_key))
      committee_texts_.resize(std::max(by_committee_.size(), static_cast<std::size_t>(committee_key) + 1));
    CommitteeTexts& texts = committee_texts_[static_cast<std::size_t>(committee_key)];
    if (texts.mandant < 0) {
      const SessionInfo& info = sessions_[session];
      texts.mandant = cache_.id(info.mandant);
      texts.committee = cache_.id(info.committee);
    }
    return texts;
  }

  // Number of the committee and normalised name in same_name_*, or -1 when no entry has them.
  int same_name_number(int committee_key, int normalized) const {
    const std::uint64_t key = committee_name_key(committee_key, normalized);
    return same_name_slots_.find(mixed_hash(key), [&](int number) {
      return same_name_keys_[static_cast<std::size_t>(number)] == key;
    });
  }

  // Appends the new entry `index` to the chain of its committee and normalised name.
  void link_same_name(const Entry& entry, std::size_t index) {
    const int number = same_name_number(entry.committee_key, entry.normalized);
    if (number < 0) {
      const std::uint64_t key = committee_name_key(entry.committee_key, entry.normalized);
      same_name_slots_.add(mixed_hash(key));
      same_name_keys_.push_back(key);
      same_name_ends_.push_back({static_cast<int>(index), static_cast<int>(index)});
      return;
    }
    auto& [first, last] = same_name_ends_[static_cast<std::size_t>(number)];
    entries_[static_cast<std::size_t>(last)].next_same_name = static_cast<int>(index);
    last = static_cast<int>(index);
  }

  static std::uint64_t mixed_hash(std::uint64_t key) {
    std::uint64_t hash = key * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 32);
  }

  // Text id of what follows the last blank of `normalized` (a text id): the surname.
  int surname(int normalized) {
    if (surnames_.size() <= static_cast<std::size_t>(normalized))
      surnames_.resize(std::max(cache_.size(), static_cast<std::size_t>(normalized) + 1), -1);
    if (surnames_[static_cast<std::size_t>(normalized)] < 0) {
      const std::string& text = cache_.text(normalized);
      const std::size_t blank = text.rfind(' ');
      const int last = blank == std::string::npos ? normalized : cache_.id(std::string_view(text).substr(blank + 1));
      surnames_[static_cast<std::size_t>(normalized)] = last;
    }
    return surnames_[static_cast<std::size_t>(normalized)];
  }

  // Whether the group (a text id) marks members; decided once per group.
  bool member_group(int group) {
    if (member_groups_.size() <= static_cast<std::size_t>(group))
      member_groups_.resize(std::max(cache_.size(), static_cast<std::size_t>(group) + 1), -1);
    signed char& known = member_groups_[static_cast<std::size_t>(group)];
    if (known < 0) known = is_member_group(cache_.text(group)) ? 1 : 0;
    return known == 1;
  }

  // The entries of one committee with one normalised name are looked up by this key.
  static std::uint64_t committee_name_key(int committee_key, int normalized_name) {
    return static_cast<std::uint64_t>(committee_key) << 32 | static_cast<std::uint32_t>(normalized_name);
  }

  // Text id of the person-name form of `name` (a text id).
  int normalized_name(int name) {
    if (normalized_names_.size() <= static_cast<std::size_t>(name))
      normalized_names_.resize(std::max(cache_.size(), static_cast<std::size_t>(name) + 1), -1);
    if (normalized_names_[static_cast<std::size_t>(name)] < 0) {
      const int normalized = cache_.id(analysis::normalized_name(cache_.text(name)));
      normalized_names_[static_cast<std::size_t>(name)] = normalized;
    }
    return normalized_names_[static_cast<std::size_t>(name)];
  }

  // Counted texts in the order of their text, as a map of texts would hold them.
  void sort_by_text(Counts& counts) const {
    std::sort(counts.begin(), counts.end(),
              [this](const auto& a, const auto& b) { return cache_.text(a.first) < cache_.text(b.first); });
  }

  // The value counted most often (a text id, the empty text when nothing was counted); ties
  // go to the value whose folded text sorts last, then to the first in text order.
  int most_frequent(const Counts& counts, int empty) {
    int best = -1, best_count = 0;
    for (const auto& [value, n] : counts) {
      if (n > best_count ||
          (n == best_count && cache_.text(cache_.folded(value)) > cache_.text(cache_.folded(best)))) {
        best = value;
        best_count = n;
      }
    }
    return best < 0 ? empty : best;
  }

  bool group_passes(int group) {
    return filters_.group.empty() || cache_.text(cache_.folded(group)) == filters_.group;
  }

  void collect_attendance() {
    const int empty = cache_.id("");
    // What each combination of texts at each committee makes of a row.
    struct Derived {
      const analysis::AttendanceRole* role = nullptr;
      int group = -1, collaboration = -1, function = -1, role_key = -1;
      bool passes = false;
    };
    const CombinationSlots slots(session_committee_);
    std::vector<Derived> derived;
    // The rows of one kind (name and texts) at one committee all join one entry, or none:
    // decided at the first of them. Their counts are added up at the end.
    struct Piece {
      int committee_key = -1;
      int entry = -1;  // -1: the rows join no entry
      int next = -1;   // the kind's next piece
      int rows = 0;
    };
    std::vector<Piece> pieces;
    std::vector<std::pair<int, int>> texts_of_piece;  // collaboration and function
    std::vector<int> first_piece;                     // by kind
    // Each row's entry and session, in row order: the entries are spread over megabytes,
    // and a row that went to its entry at once would mostly wait for memory.
    std::vector<std::pair<int, int>> attended;
    std::vector<char> has_address;  // by entry
    read_attendance(con_, sessions_, cache_, AttendanceAddresses::Both, [&](const AttendanceRow& row) {
      if (!session_in_scope_[static_cast<std::size_t>(row.session)]) return;
      const int committee_key = session_key_[static_cast<std::size_t>(row.session)];
      if (first_piece.size() <= static_cast<std::size_t>(row.kind))
        first_piece.resize(static_cast<std::size_t>(row.kind) * 2 + 64, -1);
      int& head = first_piece[static_cast<std::size_t>(row.kind)];
      int number = head;
      while (number >= 0 && pieces[static_cast<std::size_t>(number)].committee_key != committee_key)
        number = pieces[static_cast<std::size_t>(number)].next;
      if (number < 0) {
        number = static_cast<int>(pieces.size());
        Piece& piece = pieces.emplace_back();
        piece.committee_key = committee_key;
        piece.next = head;
        head = number;
        auto& [collaboration, function] = texts_of_piece.emplace_back(empty, empty);
        const std::size_t slot = slots.slot(row);
        if (slot >= derived.size()) derived.resize(slots.size(static_cast<std::size_t>(row.combination) + 1));
        Derived& known = derived[slot];
        if (!known.role) {
          known.group = cache_.first_category(row.group_name);
          known.collaboration = cache_.first_category(row.collaboration_type);
          known.function = cache_.first_category(row.function);
          known.role = &cache_.attendance(known.group, known.collaboration, slots.committee(row.session),
                                          cache_.first_category(row.membership), known.function);
          known.role_key = role_key(*known.role);
          known.passes = group_passes(known.group) && role_filter_.passes(*known.role);
        }
        const int name = cache_.normalized(row.person_name);
        if (known.passes && name != empty) {
          piece.entry = static_cast<int>(
              &find_or_create(name, row.session, known.group, *known.role, known.role_key) - entries_.data());
          has_address.resize(entries_.size());
          collaboration = known.collaboration;
          function = known.function;
        }
      }
      Piece& piece = pieces[static_cast<std::size_t>(number)];
      if (piece.entry < 0) return;
      ++piece.rows;
      attended.emplace_back(piece.entry, row.session);
      // The address of the entry's first row that has one: the person's, else the page's.
      char& addressed = has_address[static_cast<std::size_t>(piece.entry)];
      if (!addressed) {
        const std::string_view address = row.person_url.empty() ? row.source_url : row.person_url;
        if (!address.empty()) {
          entries_[static_cast<std::size_t>(piece.entry)].source_url = address;
          addressed = 1;
        }
      }
    });
    // The attended sessions into their entries, each entry's list sized once.
    std::vector<int*> ends(entries_.size());
    {
      std::vector<std::size_t> sizes(entries_.size(), 0);
      for (const auto& [entry, session] : attended) ++sizes[static_cast<std::size_t>(entry)];
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].attended.resize(sizes[i]);
        ends[i] = entries_[i].attended.data();
      }
    }
    for (const auto& [entry, session] : attended) *ends[static_cast<std::size_t>(entry)]++ = session;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      if (piece.entry < 0) continue;
      Entry& entry = entries_[static_cast<std::size_t>(piece.entry)];
      const auto& [collaboration, function] = texts_of_piece[i];
      if (collaboration != empty) count(entry.collaboration_counts, collaboration, piece.rows);
      if (function != empty) count(entry.function_counts, function, piece.rows);
    }
  }

  // Distance in days from an absence to the nearest attended session of an entry.
  std::int64_t distance(const Entry& entry, const SessionInfo& absence) const {
    if (!absence.has_day) return NO_DISTANCE;
    std::int64_t best = NO_DISTANCE;
    for (int position : entry.attended) {
      const std::int64_t day = session_days_[static_cast<std::size_t>(position)];
      if (day != NO_DAY) best = std::min<std::int64_t>(best, std::llabs(day - absence.day));
    }
    return best;
  }

  // The entry an absence without a group belongs to, or -1: an entry of the committee with
  // the same normalised name, else, for a lone surname, the entries whose name ends with it
  // when they are all one person.
  int match_absence(const PreparedAbsence& absence) {
    const int committee_key = session_key_[static_cast<std::size_t>(absence.session)];
    const SessionInfo& session = sessions_[absence.session];
    int best = -1;
    std::int64_t best_distance = 0;
    bool measured = false;  // a lone candidate needs no distance
    auto consider = [&](int index) {
      const Entry& entry = entries_[static_cast<std::size_t>(index)];
      if (best < 0) {
        best = index;
        return;
      }
      const Entry& chosen = entries_[static_cast<std::size_t>(best)];
      if (!measured) {
        best_distance = distance(chosen, session);
        measured = true;
      }
      const std::int64_t d = distance(entry, session);
      bool better = false;
      if (d != best_distance) {
        better = d < best_distance;
      } else if (entry.attended.size() != chosen.attended.size()) {
        better = entry.attended.size() > chosen.attended.size();
      } else if (entry.member != chosen.member) {
        better = entry.member;
      } else {
        better = text::casefold(entry.role->role) > text::casefold(chosen.role->role);
      }
      if (better) {
        best = index;
        best_distance = d;
      }
    };
    const int same = same_name_number(committee_key, absence.normalized);
    if (same >= 0) {
      for (int index = same_name_ends_[static_cast<std::size_t>(same)].first; index >= 0;
           index = entries_[static_cast<std::size_t>(index)].next_same_name)
        consider(index);
      return best;
    }
    if (!absence.lone_surname) return -1;
    // A lone word matches a name that is that word or ends with it as its last word.
    std::vector<int> by_surname;
    int person = -1;
    for (std::size_t index : by_committee_[static_cast<std::size_t>(committee_key)]) {
      const int other = entries_[index].normalized;
      if (surname(other) != absence.normalized) continue;
      if (person >= 0 && person != other) return -1;
      person = other;
      by_surname.push_back(static_cast<int>(index));
    }
    for (int index : by_surname) consider(index);
    return best;
  }

  // What each absence row in the scope makes of itself, apart from the entries: kept in
  // row order. Touches no entry, so it is done before the attendance is walked.
  void prepare_absences() {
    const int empty = cache_.id("");
    prepared_absences_.reserve(absences_.size());
    for (const AbsenceRow& row : absences_) {
      const int name = cache_.normalized(row.person_name);
      if (name == empty) continue;
      const SessionInfo& session = sessions_[row.session];
      if (!filters_.scope.contains(session.date)) continue;
      PreparedAbsence prepared;
      prepared.session = row.session;
      prepared.name = name;
      prepared.group = cache_.first_category(row.group_name);
      prepared.role = &cache_.absence(prepared.group, session_committee_[static_cast<std::size_t>(row.session)],
                                      row.function);
      prepared.passes = group_passes(prepared.group) && role_filter_.passes(*prepared.role);
      prepared.by_name = prepared.group == empty;
      if (!prepared.by_name && !prepared.passes) continue;
      if (prepared.by_name) {
        prepared.normalized = normalized_name(name);
        const std::string& wanted = cache_.text(prepared.normalized);
        // Without a normalised name the absence matches nothing.
        if (wanted.empty()) prepared.by_name = false;
        prepared.lone_surname = wanted.find(' ') == std::string::npos;
      }
      if (prepared.passes) {
        prepared.role_key = role_key(*prepared.role);
        // What an entry of this row would need, decided here once per text.
        cache_.folded(name);
        normalized_name(name);
        member_group(prepared.group);
      }
      prepared.function = cache_.first_category(row.function);
      if (prepared.function == empty) prepared.function = -1;
      prepared.source_url = row.source_url;
      prepared_absences_.push_back(prepared);
    }
  }

  void collect_absences() {
    // First the entry of each row (matching looks at attended sessions alone), then the
    // rows into their entries, each entry's list sized once.
    std::vector<int> targets(prepared_absences_.size(), -1);
    for (std::size_t i = 0; i < prepared_absences_.size(); ++i) {
      const PreparedAbsence& row = prepared_absences_[i];
      int matched = row.by_name ? match_absence(row) : -1;
      if (matched < 0 && row.passes)
        matched = static_cast<int>(&find_or_create(row.name, row.session, row.group, *row.role, row.role_key) -
                                   entries_.data());
      targets[i] = matched;
    }
    std::vector<int> absent(entries_.size(), 0);
    for (int target : targets)
      if (target >= 0) ++absent[static_cast<std::size_t>(target)];
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (absent[i] > 0) entries_[i].absent.reserve(entries_[i].absent.size() + static_cast<std::size_t>(absent[i]));
    for (std::size_t i = 0; i < prepared_absences_.size(); ++i) {
      if (targets[i] < 0) continue;
      const PreparedAbsence& row = prepared_absences_[i];
      Entry& entry = entries_[static_cast<std::size_t>(targets[i])];
      entry.absent.push_back(row.session);
      if (entry.source_url.empty()) entry.source_url = row.source_url;
      if (row.function >= 0) count(entry.function_counts, row.function);
    }
  }

  void collect_memberships() {
    RowScan scan(con_,
                 "SELECT person_name, mandant, committee, date_from, date_to, "
                 "election_period_id, election_period_label, source_kind "
                 "FROM person_memberships WHERE +status = 'active'");
    const int empty = cache_.id("");
    // Many memberships share their dates and period; each distinct set is bounded once.
    using Facts = NumberKey<5>;  // the texts of date_from to source_kind
    std::unordered_map<Facts, int, NumberKeyHash> bounded;  // position in intervals_, -1 for none
    RecentTextId columns[8];
    while (scan.next()) {
      int texts[8];
      for (int column = 0; column < 8; ++column)
        texts[column] = columns[column].id(cache_, scan.text(column));
      const int name = cache_.normalized(texts[0]);
      const int mandant = cache_.normalized(texts[1]);
      const int committee = cache_.normalized(texts[2]);
      if (name == empty || mandant == empty || committee == empty) continue;
      const Facts facts{{texts[3], texts[4], texts[5], texts[6], texts[7]}};
      auto found = bounded.find(facts);
      if (found == bounded.end()) {
        auto stored = [&](int column) { return cache_.text(texts[column]); };
        Record row = {{"date_from", stored(3)},          {"date_to", stored(4)},
                      {"election_period_id", stored(5)}, {"election_period_label", stored(6)},
                      {"source_kind", stored(7)}};
        EffectiveBounds bounds = membership_effective_bounds(row);
        int interval = -1;  // when the membership counts nowhere
        if (!bounds.date_from.empty()) {
          std::string start = std::max(bounds.date_from, filters_.scope.start);
          std::string end = bounds.date_to.empty() ? "9999-12-31" : bounds.date_to;
          if (!filters_.scope.end.empty()) end = std::min(end, filters_.scope.end);
          if (start <= end) {
            interval = static_cast<int>(intervals_.size());
            intervals_.emplace_back(std::move(start), std::move(end));
          }
        }
        found = bounded.emplace(facts, interval).first;
      }
      if (found->second < 0) continue;
      add_membership_interval(TripleKey{{cache_.folded(name), mandant, committee}}, found->second);
    }
  }

  // A person's memberships in one committee are a chain of links, newest first: the order
  // does not matter, since each session is expected once.
  int membership_number(const TripleKey& key) const {
    return membership_slots_.find(NumberKeyHash()(key), [&](int number) {
      return membership_keys_[static_cast<std::size_t>(number)] == key;
    });
  }

  void add_membership_interval(const TripleKey& key, int interval) {
    int number = membership_number(key);
    if (number < 0) {
      number = membership_slots_.add(NumberKeyHash()(key));
      membership_keys_.push_back(key);
      membership_heads_.push_back(-1);
    }
    int& head = membership_heads_[static_cast<std::size_t>(number)];
    interval_links_.push_back({interval, head});
    head = static_cast<int>(interval_links_.size()) - 1;
  }

  // The earliest and the latest of the sessions' dates (as texts), empty ones left out.
  void first_and_last_text(const std::vector<int>& positions, std::string& first, std::string& last) const {
    for (int position : positions) {
      const std::string& date = sessions_[position].date;
      if (date.empty()) continue;
      if (first.empty() || date < first) first = date;
      if (last.empty() || date > last) last = date;
    }
  }

  void collect_committee_sessions() {
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      const SessionInfo& session = sessions_[static_cast<int>(i)];
      if (session.date.empty() || !filters_.scope.contains(session.date)) continue;
      committee_sessions_[static_cast<std::size_t>(session_key_[i])].push_back(static_cast<int>(i));
    }
    // By date, so that the sessions of a membership period are found by two searches. Sessions
    // mostly come in date order already.
    auto by_date = [this](int a, int b) { return sessions_[a].date < sessions_[b].date; };
    for (auto& positions : committee_sessions_)
      if (!std::is_sorted(positions.begin(), positions.end(), by_date))
        std::stable_sort(positions.begin(), positions.end(), by_date);
  }

  std::vector<Ranked> records() {
    const int empty = cache_.id("");
    std::vector<Ranked> ranked;
    ranked.reserve(entries_.size());
    std::vector<std::uint32_t> marks(sessions_.size(), 0);
    std::uint32_t marking = 0;
    for (auto& entry : entries_) {
      if (!filters_.mandant.empty() && cache_.text(entry.mandant_id) != filters_.mandant) continue;
      if (!filters_.committee.empty() && cache_.text(entry.committee_id) != filters_.committee) continue;
      sort_by_text(entry.collaboration_counts);
      sort_by_text(entry.function_counts);
      const int collaboration = most_frequent(entry.collaboration_counts, empty);
      const int function = most_frequent(entry.function_counts, empty);
      if (!filters_.query.empty()) {
        std::vector<std::string> parts = {cache_.text(entry.name), cache_.text(entry.mandant_id),
                                          cache_.text(entry.committee_id), cache_.text(entry.group)};
        for (const auto& [value, count] : entry.collaboration_counts) parts.push_back(cache_.text(value));
        for (const auto& [value, count] : entry.function_counts) parts.push_back(cache_.text(value));
        if (text::casefold(text::join(parts, " ")).find(filters_.query) == std::string::npos) continue;
      }
      // The distinct sessions expected: attended, excused, and for members every session of
      // a membership period. Each session counts once, marked with this entry's number.
      ++marking;
      // The attended sessions are distinct already. Their earliest and latest day are noted
      // on the way: valid ISO dates sort as their days do.
      std::int64_t expected_count = static_cast<std::int64_t>(entry.attended.size());
      int earliest = -1, latest = -1;
      bool by_day = true;  // no session with a date that is no valid one
      for (int position : entry.attended) {
        marks[static_cast<std::size_t>(position)] = marking;
        const std::int64_t day = session_days_[static_cast<std::size_t>(position)];
        if (day == NO_DAY) {
          if (!sessions_[position].date.empty()) by_day = false;
          continue;
        }
        if (earliest < 0 || day < session_days_[static_cast<std::size_t>(earliest)]) earliest = position;
        if (latest < 0 || day > session_days_[static_cast<std::size_t>(latest)]) latest = position;
      }
      auto expect = [&](int position) {
        std::uint32_t& mark = marks[static_cast<std::size_t>(position)];
        if (mark != marking) {
          mark = marking;
          ++expected_count;
        }
      };
      for (int position : entry.absent) expect(position);
      if (entry.member) {
        const int memberships = membership_number(TripleKey{{entry.folded_name, entry.mandant_id, entry.committee_id}});
        if (memberships >= 0) {
          const std::vector<int>& held = committee_sessions_[static_cast<std::size_t>(entry.committee_key)];
          for (int link = membership_heads_[static_cast<std::size_t>(memberships)]; link >= 0;
               link = interval_links_[static_cast<std::size_t>(link)].next) {
            const auto& [start, end] = intervals_[static_cast<std::size_t>(interval_links_[static_cast<std::size_t>(link)].interval)];
            // The sessions are in date order: those of the period lie together.
            auto first = std::lower_bound(held.begin(), held.end(), start, [this](int position, const std::string& date) {
              return sessions_[position].date < date;
            });
            auto last = std::upper_bound(first, held.end(), end, [this](const std::string& date, int position) {
              return date < sessions_[position].date;
            });
            for (auto it = first; it != last; ++it) expect(*it);
          }
        }
      }
      if (expected_count < filters_.min_expected) continue;
      const auto attended_count = static_cast<std::int64_t>(entry.attended.size());

      Ranked& item = ranked.emplace_back();
      std::int64_t first_day = 0, last_day = 0;
      bool days = false;
      if (by_day) {
        if (earliest >= 0) {
          item.first_attendance = sessions_[earliest].date;
          item.last_attendance = sessions_[latest].date;
          first_day = session_days_[static_cast<std::size_t>(earliest)];
          last_day = session_days_[static_cast<std::size_t>(latest)];
          days = true;
        }
      } else {
        first_and_last_text(entry.attended, item.first_attendance, item.last_attendance);
        days = iso_day(item.first_attendance, first_day) && iso_day(item.last_attendance, last_day);
      }
      if (days)
        item.years = static_cast<std::int64_t>(text::round_half_even(static_cast<double>(last_day - first_day) / 365.25));
      item.attended = attended_count;
      item.expected = expected_count;
      item.missed = expected_count - attended_count;
      item.rate = expected_count > 0 ? static_cast<double>(attended_count) * 100.0 / static_cast<double>(expected_count)
                                     : 0.0;
      item.name = entry.name;
      item.normalized_name = entry.normalized;
      item.mandant = entry.mandant_id;
      item.committee = entry.committee_id;
      item.group_names = entry.group;
      item.role = entry.role;
      item.collaboration_types = collaboration;
      item.functions = function;
      item.source_url = std::move(entry.source_url);
    }
    return ranked;
  }

  Connection& con_;
  const Filters& filters_;
  RoleFilter role_filter_;
  const HeldRead held_;  // before the reads it holds together
  SessionIndex sessions_;
  std::vector<int> session_key_;        // number of each session's mandant and committee
  // The ranked entries point into the texts and roles: the list keeps them alive.
  std::shared_ptr<RoleCache> texts_ = std::make_shared<RoleCache>();
  RoleCache& cache_ = *texts_;
  std::vector<int> session_committee_;  // text id of each session's committee
  std::vector<std::int64_t> session_days_;  // each session's day, NO_DAY without a valid date
  std::vector<char> session_in_scope_;      // whether each session's date lies in the scope
  std::vector<AbsenceRow> absences_;
  std::vector<PreparedAbsence> prepared_absences_;
  std::vector<Entry> entries_;
  // The entries of each folded name (by text id): a person has only a few committees and roles.
  struct EntryRef {
    int committee_key, role_key;
    std::size_t index;
  };
  std::vector<std::vector<EntryRef>> entries_by_name_;
  std::vector<std::vector<std::size_t>> by_committee_;
  std::vector<CommitteeTexts> committee_texts_;  // by committee key
  // The entries of one committee with one normalised name (committee_name_key): the first
  // and the last of their chain through Entry::next_same_name, in order of creation.
  HashSlots same_name_slots_;
  std::vector<std::uint64_t> same_name_keys_;
  std::vector<std::pair<int, int>> same_name_ends_;
  std::vector<int> surnames_;  // by text id of a normalised name, -1 where not yet known
  std::vector<int> normalized_names_;  // by text id, -1 where not yet known
  std::vector<signed char> member_groups_;  // by text id: 1 member group, 0 not, -1 not yet known
  std::unordered_map<const analysis::AttendanceRole*, int> role_keys_;
  // Membership periods by folded name, mandant and committee (text ids).
  std::vector<std::pair<std::string, std::string>> intervals_;  // distinct bounded periods
  HashSlots membership_slots_;
  std::vector<TripleKey> membership_keys_;
  std::vector<int> membership_heads_;  // first link of each key's chain, -1 for none
  struct IntervalLink {
    int interval, next;
  };
  std::vector<IntervalLink> interval_links_;
  std::vector<std::vector<int>> committee_sessions_;
};

// Positions of the ranked entries in list order.
std::vector<std::size_t> order_ranking(const SortRequest& sort, const RankedEntries& entries) {
  const std::vector<Ranked>& ranked = entries.items;
  const RoleCache& texts = *entries.texts;
  // Person-name order first; every other order is stable on top of it. Names with the
  // same sort key share a rank, so that their entries keep their order.
  std::vector<std::size_t> order(ranked.size());
  {
    std::vector<int> rank_of(texts.size(), -1);  // by text id of the name
    struct Name {
      std::uint64_t prefix;  // the surname's first eight bytes, in the order of the texts
      int text;
      std::pair<std::string_view, std::string_view> key;
    };
    std::vector<Name> names;
    for (const Ranked& item : ranked) {
      if (rank_of[static_cast<std::size_t>(item.name)] >= 0) continue;
      rank_of[static_cast<std::size_t>(item.name)] = 0;
      Name name{0, item.name, analysis::person_name_sort_key(texts.text(item.name), texts.text(item.normalized_name))};
      for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = i < name.key.first.size() ? static_cast<unsigned char>(name.key.first[i]) : 0u;
        name.prefix = name.prefix << 8 | byte;
      }
      names.push_back(name);
    }
    // Most names differ in their first bytes: the texts are compared only where they do not.
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
    });
    int rank = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i == 0 || names[i - 1].key < names[i].key) ++rank;
      rank_of[static_cast<std::size_t>(names[i].text)] = rank;
    }
    // Entries placed by the rank of their name, in their own order within one rank.
    std::vector<std::size_t> starts(static_cast<std::size_t>(rank) + 2, 0);
    for (const Ranked& item : ranked) ++starts[static_cast<std::size_t>(rank_of[static_cast<std::size_t>(item.name)]) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    for (std::size_t i = 0; i < ranked.size(); ++i)
      order[starts[static_cast<std::size_t>(rank_of[static_cast<std::size_t>(ranked[i].name)])]++] = i;
  }
  std::string key = sort.key;
  if (key.empty()) key = "attended_sessions";
  const bool ascending = sort.ascending("desc");

  auto number_of = [&key](const Ranked& item) -> double {
    if (key == "attendance_rate") return item.rate;
    if (key == "missed_sessions") return static_cast<double>(item.missed);
    if (key == "attendance_years") return static_cast<double>(item.years);
    if (key == "attended_sessions") return static_cast<double>(item.attended);
    return static_cast<double>(item.expected);
  };
  static const std::set<std::string, std::less<>> number_keys = {"attendance_rate", "missed_sessions",
                                                                 "attendance_years", "attended_sessions",
                                                                 "expected_sessions"};
  static const std::set<std::string, std::less<>> text_keys = {
      "role",       "mandant",       "committee",      "functions",        "organ_type",
      "source_url", "group_names",   "voting_status",  "quality_status",   "last_attendance",
      "first_attendance", "collaboration_types"};
  if (number_keys.contains(key)) {
    std::vector<double> numbers(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) numbers[i] = number_of(ranked[i]);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ascending ? numbers[a] < numbers[b] : numbers[a] > numbers[b];
    });
  } else if (text_keys.contains(key)) {
    // Many entries share a text: each distinct one is folded once.
    std::unordered_map<std::string_view, std::string> folded_texts;
    std::vector<const std::string*> folded(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const std::string_view value = ranked[i].text_field(texts, key);
      auto found = folded_texts.find(value);
      if (found == folded_texts.end()) found = folded_texts.emplace(value, text::casefold(value)).first;
      folded[i] = &found->second;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ascending ? *folded[a] < *folded[b] : *folded[a] > *folded[b];
    });
  } else if (!ascending) {
    std::reverse(order.begin(), order.end());
  }
  return order;
}

}  // namespace

PageRows query_attendance_rankings(Connection& con, const QueryParams& params) {
  return cached_list_page(con, "attendance_rankings", params, [&] {
    const Filters filters = read_filters(params);
    // The ranked entries in list order, with the texts they point into.
    struct List {
      RankedEntries entries;
      std::vector<std::size_t> order;
    };
    auto ranked = std::make_shared<List>();
    ranked->entries = Ranking(con, filters).run();
    ranked->order = order_ranking(filters.sort, ranked->entries);
    auto list = std::make_shared<CachedList>();
    list->total = static_cast<std::int64_t>(ranked->order.size());
    list->record_at = [ranked](std::size_t position) {
      return ranked->entries.items[ranked->order[position]].record(*ranked->entries.texts);
    };
    return std::shared_ptr<const CachedList>(std::move(list));
  });
}

namespace {

Record compute_scope_summary(Connection& con, const QueryParams& params) {
  const Filters filters = read_filters(params);
  const HeldRead held(con);
  const SessionIndex sessions(con);
  RoleCache cache;
  RoleFilter role_filter(filters);
  const std::vector<int> committees = session_text_ids(sessions, cache, &SessionInfo::committee);
  // Mandant, committee and period decided once per session.
  std::vector<char> session_passes(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionInfo& session = sessions[static_cast<int>(i)];
    session_passes[i] = (filters.mandant.empty() || session.mandant == filters.mandant) &&
                        (filters.committee.empty() || session.committee == filters.committee) &&
                        filters.period.contains(session.date);
  }
  auto role_passes = [&](int group, const analysis::AttendanceRole& role) {
    return (filters.group.empty() || cache.text(cache.folded(group)) == filters.group) && role_filter.passes(role);
  };
  // Each person (by the text id of the folded name) and each session is counted once.
  std::vector<char> counted_people, counted_sessions(sessions.size());
  std::int64_t people = 0, session_count = 0;
  auto count = [&](int person_name, int session) {
    const int name = cache.normalized(person_name);
    if (!cache.text(name).empty()) {
      const auto folded = static_cast<std::size_t>(cache.folded(name));
      if (counted_people.size() <= folded) counted_people.resize(std::max(cache.size(), folded + 1));
      if (!counted_people[folded]) {
        counted_people[folded] = 1;
        ++people;
      }
    }
    if (!counted_sessions[static_cast<std::size_t>(session)]) {
      counted_sessions[static_cast<std::size_t>(session)] = 1;
      ++session_count;
    }
  };
  const std::vector<AbsenceRow> absences = read_absences(con, sessions, cache);
  const CombinationSlots slots(committees);
  std::vector<signed char> derived;  // by slot: 1 the role passes, 0 not, -1 not yet known
  read_attendance(con, sessions, cache, AttendanceAddresses::None, [&](const AttendanceRow& row) {
    if (!session_passes[static_cast<std::size_t>(row.session)]) return;
    const std::size_t slot = slots.slot(row);
    if (slot >= derived.size()) derived.resize(slots.size(static_cast<std::size_t>(row.combination) + 1), -1);
    if (derived[slot] < 0) {
      const int group = cache.first_category(row.group_name);
      const auto& role = cache.attendance(group, cache.first_category(row.collaboration_type),
                                          slots.committee(row.session), cache.first_category(row.membership),
                                          cache.first_category(row.function));
      derived[slot] = role_passes(group, role) ? 1 : 0;
    }
    if (derived[slot] == 1) count(row.person_name, row.session);
  });
  for (const AbsenceRow& row : absences) {
    if (!session_passes[static_cast<std::size_t>(row.session)]) continue;
    const int group = cache.first_category(row.group_name);
    if (role_passes(group, cache.absence(group, committees[static_cast<std::size_t>(row.session)], row.function)))
      count(row.person_name, row.session);
  }
  Record summary = Record::object();
  summary["people"] = people;
  summary["sessions"] = session_count;
  return summary;
}

}  // namespace

Record attendance_scope_summary(Connection& con, const QueryParams& params) {
  // Kept while the file is unchanged, as the ranking beside it: paging and reordering the
  // ranking reads the same figures again.
  QueryParams filters = params;
  for (const char* key : {"sort", "dir", "min_expected", "q"}) filters.erase(key);
  return *cached_result<Record>(con, "attendance_scope_summary", filters, false,
                                [&] { return compute_scope_summary(con, params); });
}

}  // namespace quorvia::portal
