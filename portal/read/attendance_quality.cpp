// Review list of doubtful attendance entries, one person's attendance in one
// committee, and the filter options of the attendance tabs. The review list derives
// the role of every active attendance and absence entry (each distinct combination of
// inputs once) and builds records only for the returned page.
#include "portal/read/attendance_quality.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <unordered_map>

#include "analysis/session_derivations/session_derivations.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/read/attendance_rows.h"
#include "portal/read/list_cache.h"
#include "portal/read/row_scan.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/election_periods.h"
#include "portal/read/display_formats.h"
#include "portal/read/office_holders.h"

namespace quorvia::portal {

namespace {

// The date `days` before an ISO date; the text itself when it is no date.
std::string iso_days_before(const std::string& iso_date, int days) {
  // A text that cannot be read as a date comes back unchanged, so callers always have something to
  // compare with.
  const auto date = dates::read_iso_date(iso_date);
  return date ? dates::iso_date_text(dates::add_days(*date, -days)) : iso_date;
}

// Texts are numbered in the list's RoleCache.
struct QualityCase {
  // The stored id that goes into the record, while `session` is the position in the SessionIndex
  // through which date, label and committee are looked up.
  std::int64_t session_id = 0;
  int session = -1;
  // -1 means not set. Each id must be filled before the case reaches `consider`, since search text
  // and records resolve it without a check.
  int person_name = -1, group_name = -1, collaboration_type = -1, membership = -1, function = -1;
  std::string_view source_url;  // into the list's RoleCache
  // Borrowed from the list's RoleCache, as `priority` is from its PriorityCache; a case owns
  // neither.
  const analysis::AttendanceRole* role = nullptr;
  const QualityPriority* priority = nullptr;
  std::string_view quality_label;  // a fixed label or the role's own status
};

// The priority of each quality status on each session date, worked out once.
class PriorityCache {
 public:
  // Returns a reference that cases keep as a pointer. That works because an unordered_map leaves
  // its elements in place when it grows. Roles are recognised by address, so the role passed in
  // must stay where it is for as long as this cache is used.
  const QualityPriority& get(RoleCache& texts, const analysis::AttendanceRole& role, const SessionIndex& sessions,
                             int session) {
    auto status = statuses_.find(&role);
    if (status == statuses_.end()) status = statuses_.emplace(&role, texts.id(role.quality_status)).first;
    // Sized once, on the first call, so the session index has to be complete by then.
    if (dates_.empty()) dates_.assign(sessions.size(), -1);
    int& date = dates_[static_cast<std::size_t>(session)];
    if (date < 0) date = texts.id(sessions[session].date);
    // Status id in the upper 32 bits, date id in the lower: status 3 and date 7 give 3 * 2^32 + 7
    // = 12884901895. Sessions on the same day therefore share an entry.
    const std::uint64_t key = static_cast<std::uint64_t>(status->second) << 32 | static_cast<std::uint32_t>(date);
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    // The date is the one field attendance_quality_priority reads from its row, so no full record
    // is needed.
    Record row = {{"session_date", sessions[session].date}};
    return cache_.emplace(key, attendance_quality_priority(row, role)).first->second;
  }

 private:
  std::unordered_map<std::uint64_t, QualityPriority> cache_;  // by the text ids of status and date
  std::unordered_map<const analysis::AttendanceRole*, int> statuses_;
  std::vector<int> dates_;  // text id of each session's date
};

// Called through the list's `record_at` with a position, so the cost of copying texts falls on
// requested rows and not on every case.
Record case_record(const QualityCase& item, const SessionIndex& sessions, const RoleCache& texts) {
  const SessionInfo& session = sessions[item.session];
  Record record = Record::object();
  record["session_id"] = item.session_id;
  record["person_name"] = texts.text(item.person_name);
  record["group_name"] = texts.text(item.group_name);
  record["collaboration_type"] = texts.text(item.collaboration_type);
  record["membership"] = texts.text(item.membership);
  record["function"] = texts.text(item.function);
  record["source_url"] = std::string(item.source_url);
  record["session_date"] = session.date;
  record["session_label"] = std::string(session.label);
  record["mandant"] = std::string(session.stored_mandant);
  record["committee"] = std::string(session.stored_committee);
  // Fields written after this loop win over a role field of the same name; those set before it
  // would be overwritten.
  for (const auto& [key, value] : item.role->as_dict()) record[key] = value;
  record["quality_label"] = std::string(item.quality_label);
  record["priority_score"] = item.priority->score;
  record["priority"] = item.priority->label;
  record["priority_reason"] = item.priority->reason;
  return record;
}

// The fields are joined by blanks into one text, in which the query is sought as a single
// substring. A query can thus match across neighbouring fields, and several words must appear in
// exactly that order. The caller case-folds the result.
std::string case_search_text(const QualityCase& item, const SessionIndex& sessions, const RoleCache& texts) {
  const SessionInfo& session = sessions[item.session];
  const analysis::AttendanceRole& role = *item.role;
  return text::join({std::to_string(item.session_id), texts.text(item.person_name), texts.text(item.group_name),
                     texts.text(item.collaboration_type), texts.text(item.membership), texts.text(item.function),
                     std::string(item.source_url), session.date, std::string(session.label),
                     std::string(session.stored_mandant), std::string(session.stored_committee), role.organ_type,
                     role.role, role.voting_status, role.quality_status,
                     role.quality_reason, std::string(item.quality_label),
                     std::to_string(item.priority->score), item.priority->label, item.priority->reason},
                    " ");
}

std::string duration_minutes_text(const Record& value) { return format_duration_minutes(value); }

// Keeps the cases together with what they point to. Once `cases` has entries, `cache` and
// `priorities` must not be replaced or cleared, or the views and pointers in them dangle.
struct QualityList {
  SessionIndex sessions;
  RoleCache cache;  // holds the cases' texts and addresses
  PriorityCache priorities;
  std::vector<QualityCase> cases;
};

// The attendance quality list's parameters. Without a quality choice the list shows the
// entries with a finding; mandant and committee are compared blank-normalised.
struct QualityFilters {
  std::string query;  // blank-normalised and case-folded
  std::string mandant;
  std::string committee;
  // Read by attendance_quality_matches as "anything but clean"; a blank parameter leaves this
  // default in place.
  std::string quality = "issues";
  std::string priority;  // case-folded
  DateScope period;
  SortRequest sort;  // by priority, highest first, unless asked otherwise
};

// Query and priority are case-folded here because `consider` compares them with folded text.
// Mandant and committee keep their case and must match exactly.
QualityFilters read_quality_filters(const QueryParams& params) {
  QualityFilters filters;
  filters.query = text::casefold(text::normalize_space(param_text(params, "q")));
  filters.mandant = filter_param(params, "mandant");
  filters.committee = filter_param(params, "committee");
  if (std::string quality = text::normalize_space(param_text(params, "quality")); !quality.empty())
    filters.quality = quality;
  filters.priority = text::casefold(filter_param(params, "priority"));
  const auto [period_from, period_to] = election_period_bounds(param_text(params, "period"));
  filters.period = {period_from, period_to};
  filters.sort = read_sort_request(params);
  return filters;
}

}  // namespace

// The builder collects and sorts all matching cases in compact form; records arise later, per
// position. It captures this function's locals by reference, so it must run before the call
// returns. The list it hands out captures only `state`.
PageRows query_attendance_quality(Connection& con, const QueryParams& params) {
  const QualityFilters filters = read_quality_filters(params);

  return cached_list_page(con, "attendance_quality", params, [&] {
    // Cases point into the sessions, roles and priorities: all live as long as the list.
    auto state = std::make_shared<QualityList>();
    // Sessions, absences and attendance all come from one read of the database.
    const HeldRead held(con);
    state->sessions = SessionIndex(con);
    SessionIndex& sessions = state->sessions;
    RoleCache& cache = state->cache;
    PriorityCache& priorities = state->priorities;
    std::vector<QualityCase>& cases = state->cases;
    // Remembers the decision per role, so the selection is normalised and compared once for each
    // role and not once per entry.
    std::unordered_map<const analysis::AttendanceRole*, bool> quality_passes;
    auto passes = [&](const analysis::AttendanceRole& role) {
      auto decided = quality_passes.find(&role);
      if (decided == quality_passes.end())
        decided = quality_passes.emplace(&role, attendance_quality_matches(role.quality_status, filters.quality)).first;
      return decided->second;
    };

    // Fills in label and priority and keeps the case if it passes all filters. The tests run from
    // cheap to costly: the search text, which joins and folds some twenty fields, is built only
    // for cases that survived the rest.
    auto consider = [&](QualityCase& item) {
      const SessionInfo& session = sessions[item.session];
      if (!passes(*item.role)) return;
      if (!filters.mandant.empty() && session.mandant != filters.mandant) return;
      if (!filters.committee.empty() && session.committee != filters.committee) return;
      if (filters.period.bounded() && !filters.period.contains(session.date)) return;
      const std::string_view label = analysis::quality_label(item.role->quality_status);
      // A status without a fixed label shows its raw text. The view then leads into the role,
      // which lives in the list's cache.
      item.quality_label = label.empty() ? std::string_view(item.role->quality_status) : label;
      // Must precede the priority filter and the search, as both read it.
      item.priority = &priorities.get(cache, *item.role, sessions, item.session);
      // Folding goes through the cache's text ids, so the label is compared in the same folded
      // form as the filter.
      if (!filters.priority.empty() && cache.text(cache.folded(cache.id(item.priority->label))) != filters.priority)
        return;
      if (!filters.query.empty() &&
          text::casefold(case_search_text(item, sessions, cache)).find(filters.query) == std::string::npos)
        return;
      // Stores a copy; the caller's item is a local that ends with its row.
      cases.push_back(item);
    };

    const std::vector<AbsenceRow> absences = read_absences(con, sessions, cache);
    // The outcome for one slot. A null role marks a slot that no row has reached yet.
    struct Derived {
      const analysis::AttendanceRole* role = nullptr;
      bool passes = false;
    };
    // Rows falling into the same slot share one derived role. The committee is part of the
    // derivation, which is why the slots are built from each session's committee.
    const CombinationSlots slots(session_text_ids(sessions, cache, &SessionInfo::committee));
    std::vector<Derived> derived;
    RecentTextId source;  // a session's rows mostly share their page
    read_attendance(con, sessions, cache, AttendanceAddresses::Page, [&](const AttendanceRow& row) {
      const std::size_t slot = slots.slot(row);
      // Grows while reading: a row of combination 4 asks for the room that 5 combinations take.
      // Resizing moves the entries, so the reference taken next must not be kept beyond this row.
      if (slot >= derived.size()) derived.resize(slots.size(static_cast<std::size_t>(row.combination) + 1));
      Derived& known = derived[slot];
      if (!known.role) {
        // The first row of a slot supplies the inputs for all later ones. Collaboration type,
        // membership and function are cut to their first category for the derivation, while the
        // case itself keeps the full texts.
        known.role = &cache.attendance(row.group_name, cache.first_category(row.collaboration_type),
                                       slots.committee(row.session), cache.first_category(row.membership),
                                       cache.first_category(row.function));
        known.passes = passes(*known.role);
      }
      // Most entries are clean and the default selection leaves them out.
      if (!known.passes) return;
      QualityCase item;
      // Filled only for rows that passed, so skipped rows cost no more than the slot lookup.
      item.session_id = sessions[row.session].id;
      item.session = row.session;
      item.person_name = row.person_name;
      item.group_name = row.group_name;
      item.collaboration_type = row.collaboration_type;
      item.membership = row.membership;
      item.function = row.function;
      item.source_url = cache.text(source.id(cache, row.source_url));  // kept beyond this row
      item.role = known.role;
      consider(item);
    });
    // Absences carry no collaboration type or membership. They get the id of the empty text
    // instead of -1, so that search and record building can resolve it.
    const int empty = cache.id("");
    for (const AbsenceRow& row : absences) {
      // Absence entries have their own derivation, without collaboration type and membership, but
      // then go through the same filters as attendance.
      const auto& role =
          cache.absence(row.group_name, slots.committee(row.session), cache.first_category(row.function));
      QualityCase item;
      item.session_id = sessions[row.session].id;
      item.session = row.session;
      item.person_name = row.person_name;
      item.group_name = row.group_name;
      item.collaboration_type = empty;
      item.membership = empty;
      item.function = row.function;
      item.source_url = row.source_url;
      item.role = &role;
      consider(item);
    }

    static const std::set<std::string, std::less<>> sorts = {
        "role",       "mandant",      "priority",     "committee",    "group_name",      "organ_type",
        "person_name", "session_date", "quality_label", "priority_score", "priority_reason", "collaboration_type"};
    // Supplies the sort value straight from ids and session data, so sorting needs no finished
    // records.
    auto field_of = [&sessions, &cache](const QualityCase& item, const std::string& key) -> Record {
      const SessionInfo& session = sessions[item.session];
      if (key == "role") return item.role->role;
      if (key == "mandant") return std::string(session.stored_mandant);
      if (key == "committee") return std::string(session.stored_committee);
      if (key == "group_name") return cache.text(item.group_name);
      if (key == "organ_type") return item.role->organ_type;
      if (key == "person_name") return cache.text(item.person_name);
      if (key == "session_date") return session.date;
      if (key == "quality_label") return std::string(item.quality_label);
      if (key == "priority_score") return item.priority->score;
      if (key == "priority_reason") return item.priority->reason;
      if (key == "collaboration_type") return cache.text(item.collaboration_type);
      return nullptr;
    };
    // `cases` refers to the member of `state`, so the sorted order lands where `record_at` looks
    // positions up. Without a sort request the highest score comes first.
    cases = query_sort_items(filters.sort, std::move(cases), sorts, "priority_score", "desc", field_of);

    auto list = std::make_shared<CachedList>();
    // Counts every matching case, not just those of one page.
    list->total = static_cast<std::int64_t>(cases.size());
    // Capturing `state` by value keeps sessions, texts and priorities alive for as long as the
    // list exists.
    list->record_at = [state](std::size_t position) { return case_record(state->cases[position], state->sessions, state->cache); };
    return std::shared_ptr<const CachedList>(std::move(list));
  });
}

// Gathers the committee's sessions, the person's attendance, absences and memberships separately,
// then decides for each session whether the person was expected there. A session counts as
// expected if attendance or an absence is recorded, or if it falls within a membership; all others
// are left out of rows and counts.
Record person_attendance_detail(Connection& con, const std::string& name, const std::string& mandant,
                                const std::string& committee, const std::string& group_name,
                                const std::string& period) {
  const std::string wanted_name = text::ascii_lower(text::strip(name));
  const std::string wanted_mandant = text::strip(mandant);
  const std::string wanted_committee = text::strip(committee);
  // The filter works on the primary category, and that reduced form is also what the result
  // reports as group_name.
  const std::string group = primary_category(group_name);
  const std::string folded_group = text::casefold(group);
  const auto [period_from, period_to] = election_period_bounds(period);
  // Both sides are trimmed and lower-cased alike. An empty name matches nobody, so the result then
  // has no rows instead of everybody's.
  auto same_person = [&wanted_name](std::string_view stored) {
    return !wanted_name.empty() && text::ascii_lower(text::strip(stored)) == wanted_name;
  };

  // The committee's dated sessions, newest first, within the period.
  struct Listed {
    std::int64_t id;
    Record record;
  };
  std::vector<Listed> listed;
  std::set<std::int64_t> listed_ids;
  // Sessions without a date are left out, as they can be placed neither in a period nor in a
  // membership.
  for (const auto& row : con.query(
           "SELECT id, session_date, session_label, mandant, committee, room, start_time, end_time, url "
           "FROM sessions WHERE status = 'active' AND mandant = ? AND committee = ? "
           "AND session_date IS NOT NULL AND session_date <> '' ORDER BY session_date DESC, id DESC",
           {wanted_mandant, wanted_committee})) {
    const std::string date = row.str("session_date");
    // ISO dates sort as text in calendar order, so plain string comparison is enough. Both ends of
    // the period are included.
    if (!period_from.empty() && (date < period_from || date > period_to)) continue;
    const auto minutes = analysis::session_duration_minutes(row.text("start_time"), row.text("end_time"));
    Record record = Record::object();
    record["id"] = row.int_or("id");
    record["session_date"] = date;
    record["session_label"] = row.str("session_label");
    record["mandant"] = row.str("mandant");
    record["committee"] = row.str("committee");
    record["room"] = row.str("room");
    record["start_time"] = format_clock_time(row.str("start_time"));
    record["end_time"] = format_clock_time(row.str("end_time"));
    // Null when no duration can be worked out from the two times, which keeps it apart from zero
    // minutes.
    record["duration_minutes"] = minutes ? Record(*minutes) : Record(nullptr);
    record["duration"] = duration_minutes_text(record["duration_minutes"]);
    record["source_url"] = row.str("url");
    listed_ids.insert(row.int_or("id"));
    listed.push_back({row.int_or("id"), std::move(record)});
  }

  // A set, so several attendance entries of the person for one session count once. Sessions
  // outside the period may be in it; they do no harm because only ids of `listed` are looked up.
  std::set<std::int64_t> attended;
  for (const auto& row : con.query(
           "SELECT a.session_id, a.person_name, a.group_name FROM session_attendance a "
           "JOIN sessions s ON s.id = a.session_id WHERE a.status = 'active' AND s.status = 'active' "
           "AND s.mandant = ? AND s.committee = ?",
           {wanted_mandant, wanted_committee})) {
    if (!same_person(row.str("person_name"))) continue;
    // When a group is asked for, an attendance entry must name it. One without a group is dropped
    // here, unlike an absence below.
    if (!group.empty() && text::casefold(primary_category(row.str("group_name"))) != folded_group) continue;
    attended.insert(row.int_or("session_id"));
  }
  std::map<std::int64_t, std::string> excused;
  for (const auto& row : con.query(
           "SELECT b.session_id, b.person_name, b.group_name, b.source_url FROM session_absences b "
           "JOIN sessions s ON s.id = b.session_id WHERE b.status = 'active' AND s.status = 'active' "
           "AND s.mandant = ? AND s.committee = ? ORDER BY b.id",
           {wanted_mandant, wanted_committee})) {
    if (!same_person(row.str("person_name"))) continue;
    const std::string absence_group = primary_category(row.str("group_name"));
    // An absence without a group still counts for the requested group; only one naming a different
    // group is passed over.
    if (!group.empty() && !absence_group.empty() && text::casefold(absence_group) != folded_group) continue;
    // emplace keeps the first entry, so with the ORDER BY above the absence with the lowest id
    // supplies the source address.
    excused.emplace(row.int_or("session_id"), row.str("source_url"));
  }

  std::vector<std::pair<std::string, std::string>> intervals;
  for (const auto& row : con.query(
           "SELECT person_name, date_from, date_to, election_period_id, election_period_label, source_kind "
           "FROM person_memberships WHERE status = 'active' AND mandant = ? AND committee = ?",
           {wanted_mandant, wanted_committee})) {
    if (!same_person(row.str("person_name"))) continue;
    EffectiveBounds bounds = membership_effective_bounds(record_from_row(row));
    // A membership without a known start cannot be placed in time and yields no expectation.
    if (bounds.date_from.empty()) continue;
    std::string start = bounds.date_from;
    // An open end becomes a text that sorts after any real session date, so the comparisons need
    // no special case.
    std::string end = bounds.date_to.empty() ? "9999-12-31" : bounds.date_to;
    // Cuts the membership to the period. One that began earlier and has no end shrinks to exactly
    // the period; one that ended before it gets a start after its end and is dropped below.
    if (!period_from.empty()) {
      start = std::max(start, period_from);
      end = std::min(end, period_to);
    }
    if (start <= end) intervals.emplace_back(start, end);
  }

  // Memberships create an expectation only when no group or a member group is asked for. For other
  // groups just the recorded attendances and absences count.
  const bool by_membership = group.empty() || is_member_group(group);
  std::int64_t attended_count = 0, excused_count = 0, not_recorded = 0;
  Record rows = Record::array();
  for (auto& item : listed) {
    Record& record = item.record;
    // Attendance takes precedence: a session with both an attendance and an absence entry counts
    // as attended.
    const bool was_there = attended.contains(item.id);
    auto absence = excused.find(item.id);
    bool expected = was_there || absence != excused.end();
    if (!expected && by_membership) {
      const std::string date = record["session_date"].get<std::string>();
      // Both ends belong to the membership. One matching interval is enough, so overlapping
      // memberships do not count a session twice.
      for (const auto& [start, end] : intervals) expected = expected || (date >= start && date <= end);
    }
    if (!expected) continue;
    if (was_there) {
      record["status"] = "Teilgenommen";
      record["status_key"] = "attended";
      ++attended_count;
    } else if (absence != excused.end()) {
      record["status"] = "Entschuldigt";
      record["status_key"] = "excused";
      // The absence's own page is better evidence than the session's, but only if there is one;
      // otherwise the session address stays.
      if (!absence->second.empty()) record["source_url"] = absence->second;
      ++excused_count;
    } else {
      record["status"] = "Nicht als entschuldigt vermerkt";
      record["status_key"] = "not_recorded";
      ++not_recorded;
    }
    // Evidence last, after the status.
    Record source = record["source_url"];
    record.erase("source_url");
    record["source_url"] = std::move(source);
    rows.push_back(std::move(record));
  }
  // Each row received exactly one status, so this equals the sum of the three counters: 7
  // attended, 2 excused and 1 not recorded make 10 expected.
  const auto expected_count = static_cast<std::int64_t>(rows.size());
  Record result = Record::object();
  result["name"] = text::strip(name);
  result["mandant"] = wanted_mandant;
  result["committee"] = wanted_committee;
  result["group_name"] = group;
  result["period"] = text::normalize_space(period);
  result["expected_sessions"] = expected_count;
  result["attended_sessions"] = attended_count;
  result["excused_sessions"] = excused_count;
  result["not_recorded_sessions"] = not_recorded;
  result["attendance_rate"] = attendance_rate_text(attended_count, expected_count);
  result["rows"] = std::move(rows);
  return result;
}

namespace {

// Distinct values with normalised blanks, in the order given.
std::vector<std::string> distinct_normalised(const std::vector<Row>& rows) {
  // SQL's DISTINCT still returns spellings that differ only in blanks; after normalising, the
  // first of them is kept. Different upper and lower case stays separate, and blank values are
  // dropped.
  std::vector<std::string> values;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    std::string value = text::normalize_space(row.str_at(0));
    if (!value.empty() && seen.insert(value).second) values.push_back(std::move(value));
  }
  return values;
}

// Stable, so values that differ only in case keep the order they arrived in.
void sort_folded(std::vector<std::string>& values) {
  std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    return text::casefold(a) < text::casefold(b);
  });
}

}  // namespace

std::vector<std::string> query_committee_options(Connection& con, const std::string& mandant) {
  std::string sql = "SELECT DISTINCT committee FROM sessions WHERE status = 'active' AND TRIM(COALESCE(committee, '')) <> ''";
  Params values;
  // An empty mandant means no restriction, so the committees of all of them are offered.
  if (!mandant.empty()) {
    sql += " AND mandant = ?";
    values.emplace_back(mandant);
  }
  return distinct_normalised(con.query(sql + " ORDER BY committee COLLATE NOCASE", values));
}

std::vector<std::string> query_room_options(Connection& con, const std::string& mandant, const std::string& committee,
                                            const std::string& period) {
  // Trimming in the select lets DISTINCT and the sort on column 1 work on the trimmed name.
  std::string sql = "SELECT DISTINCT TRIM(room) AS room FROM sessions WHERE status = 'active' AND TRIM(COALESCE(room, '')) <> ''";
  Params values;
  if (!mandant.empty()) {
    sql += " AND mandant = ?";
    values.emplace_back(mandant);
  }
  if (!committee.empty()) {
    sql += " AND committee = ?";
    values.emplace_back(committee);
  }
  const auto [period_from, period_to] = election_period_bounds(period);
  // With a period set, sessions without a date drop out as well, since a null or empty date cannot
  // satisfy the lower bound.
  if (!period_from.empty()) {
    sql += " AND session_date >= ? AND session_date <= ?";
    values.emplace_back(period_from);
    values.emplace_back(period_to);
  }
  return distinct_normalised(con.query(sql + " ORDER BY 1 COLLATE NOCASE", values));
}

std::vector<std::string> query_attendance_group_options(Connection& con) {
  std::set<std::string> groups;
  for (const auto& row : con.query("SELECT DISTINCT group_name FROM session_attendance WHERE status = 'active'")) {
    std::string group = primary_category(row.str_at(0));
    if (!group.empty()) groups.insert(std::move(group));
  }
  std::vector<std::string> values(groups.begin(), groups.end());
  sort_folded(values);
  // Removed first and then put in front, so the entry leads the list exactly once, even when no
  // attendance names that group.
  values.erase(std::remove(values.begin(), values.end(), "Gemeindevertreter"), values.end());
  values.insert(values.begin(), "Gemeindevertreter");
  return values;
}

// Derives the role of every distinct stored combination and offers only what such a derivation
// produced. Entries whose status is not clean contribute no option.
std::pair<std::vector<std::string>, std::vector<std::string>> query_attendance_role_options(Connection& con) {
  std::set<std::string> organ_types, roles;
  for (const auto& row : con.query(
           "SELECT DISTINCT a.group_name, a.collaboration_type, a.membership, a.function, s.committee "
           "FROM session_attendance a JOIN sessions s ON s.id = a.session_id "
           "WHERE a.status = 'active' AND s.status = 'active'")) {
    // The numbers are positions in the SELECT above and are not in ascending order: committee,
    // column 4, comes before membership and function. Changing the column list means changing them
    // too.
    auto role = analysis::classify_attendance_role(row.str_at(0), primary_category(row.str_at(1)),
                                                   text::normalize_space(row.str_at(4)), {},
                                                   primary_category(row.str_at(2)), primary_category(row.str_at(3)));
    if (role.quality_status != "clean") continue;
    organ_types.insert(role.organ_type);
    roles.insert(role.role);
  }
  std::vector<std::string> organ_list(organ_types.begin(), organ_types.end());
  std::vector<std::string> role_list(roles.begin(), roles.end());
  sort_folded(organ_list);
  sort_folded(role_list);
  return {organ_list, role_list};
}

// Both texts are blank-normalised and case-folded first. An empty selection or one of the words
// for all accepts everything; a word that is neither a group word nor a status matches nothing.
bool attendance_quality_matches(std::string_view status, std::string_view selection) {
  std::string wanted = text::casefold(text::normalize_space(selection));
  if (wanted.empty() || wanted == "all" || wanted == "alle") return true;
  std::string actual = text::casefold(text::normalize_space(status));
  if (wanted == "auffällig" || wanted == "auffälligkeiten" || wanted == "issues") return actual != "clean";
  return actual == wanted;
}

QualityPriority attendance_quality_priority(const Record& row, const analysis::AttendanceRole& role) {
  std::string status = text::casefold(text::normalize_space(role.quality_status));
  // Tested before any date, so a contradiction ranks highest however old the session is.
  if (status == "contradiction")
    return {3, "Hoch", "Widersprüchliche Rollen- oder Stimmberechtigungsangabe."};
  if (status != "clean") {
    std::string session_date = text::normalize_space(record_text(row, "session_date"));
    // Text comparison of ISO dates with the limit included: a session 730 days back still scores
    // 2, one 731 days back scores 1. A missing date is treated like an old one.
    if (!session_date.empty() && session_date >= iso_days_before(today(), 730))
      return {2, "Mittel", "Aktueller ungeklärter Datensatz innerhalb der letzten zwei Jahre."};
    return {1, "Niedrig", "Historischer oder statistisch weniger folgenreicher Prüffall."};
  }
  return {0, "Ohne Befund", "Die derzeitigen Rollenregeln ergeben eine eindeutige Zuordnung."};
}

}  // namespace quorvia::portal
