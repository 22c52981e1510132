// The office-holder views over `person_memberships`. One membership can be stored
// twice: from a current person page and from a historical election-period page, and
// (since the source address is part of a row's key) from the public crawl's person
// page and the membership crawl's all-mandants page. The office-holder list shows such
// a membership once; which row stands for it is decided here, independent of the order
// of the read. The membership history lists every stored record, so that the user sees
// each page that carries a membership; the timeline built from it folds repeats into
// one segment per period and dates.
// Rows become records only for the page that is returned, because building a record
// per stored membership would cost more than the whole query.
#include "portal/read/office_holders.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "analysis/person_identity/person_identity.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/read/row_scan.h"
#include "portal/read/search.h"
#include "portal/store/memberships.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

// The same cut text serves the record and the search text, so an office-holder search finds words
// of raw_text only when they also stand in the preview that is shown.
constexpr std::size_t PEOPLE_PREVIEW_LIMIT = 700;
// Dates are compared as ISO texts. An empty end would sort before all others, so an open
// membership is ranked with this date instead and counts as later than any that has ended.
constexpr std::string_view OPEN_END = "9999-12-31";

// Election periods and effective dates of a membership; many rows share them.
struct PeriodInfo {
  // Holds one entry when the stored period id or label is known, else each period that the dates
  // overlap, which can be several or none.
  std::vector<ElectionPeriod> periods;
  // Filled in or clipped only if exactly one period applies; otherwise these are the stored dates
  // with blanks normalised.
  EffectiveBounds bounds;
  std::string labels;  // newest first, joined by ", "
};

// Computes the periods and effective dates once per distinct combination of the five columns they
// depend on. Rows keep pointers to the returned entries: std::unordered_map does not move its
// elements when it grows, and nothing is erased here, so the pointers hold as long as the cache
// lives. A container that relocates its elements would leave them dangling.
class PeriodCache {
 public:
  const PeriodInfo& get(const std::string& period_id, const std::string& period_label, const std::string& source_kind,
                        const std::string& date_from, const std::string& date_to) {
    // The separator keeps neighbouring fields apart: without it, id "1" with label "2" and id "12"
    // with an empty label would share one key and so one result.
    std::string key = period_id + '\x1f' + period_label + '\x1f' + source_kind + '\x1f' + date_from + '\x1f' + date_to;
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    // The period functions work on records, so the five columns are put under the field names that
    // these functions look up.
    Record row = {{"election_period_id", period_id},
                  {"election_period_label", period_label},
                  {"source_kind", source_kind},
                  {"date_from", date_from},
                  {"date_to", date_to}};
    PeriodInfo info;
    info.periods = membership_periods_for_row(row);
    info.bounds = membership_effective_bounds(row);
    std::vector<std::string> labels;
    for (const auto& period : info.periods) labels.emplace_back(period.label);
    info.labels = text::join(labels, ", ");
    return cache_.emplace(std::move(key), std::move(info)).first->second;
  }

 private:
  std::unordered_map<std::string, PeriodInfo> cache_;
};

// One active stored membership, as stored (texts of NULL columns empty).
struct Membership {
  std::int64_t id = 0;
  std::string person_key, person_name, person_url, source_url, mandant, committee, membership, collaboration_type,
      date_from, date_to, function, election_period_id, election_period_label, source_kind, raw_text, status,
      last_seen_at;
  // Points into the PeriodCache that was passed to read_memberships; that cache must outlive the
  // row.
  const PeriodInfo* period = nullptr;
  // Decides which copy wins, both when the office-holder list drops duplicates and when the
  // timeline meets the same segment twice.
  bool historical = false;
  // Every column value joined by blanks (only when a search text asks for it).
  std::string all_values;
};

// Accepts the period's id or its label, compared exactly and with case. A row whose dates span
// several periods matches the filter for each of them; a row without any period matches none.
bool has_period(const PeriodInfo& info, const std::string& wanted) {
  for (const auto& period : info.periods)
    if (period.id == wanted || period.label == wanted) return true;
  return false;
}

// A value of none of the four types, such as NULL, gives an empty text and so adds no word to the
// joined search text.
std::string value_as_text(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) return text::python_float(*real);
  if (const auto* str = std::get_if<std::string>(&value)) return *str;
  if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
  return {};
}

// Reads the active rows in id order, which gives the later steps a fixed starting order. The
// returned rows point into `periods`, so the caller has to keep both together. The joined search
// text is built on request only, since it copies the columns of a row a second time.
std::vector<Membership> read_memberships(Connection& con, PeriodCache& periods, bool with_all_values) {
  // In SQLite the unary plus keeps this condition from being answered through an index on status;
  // the rows found are the same.
  RowScan scan(con, "SELECT * FROM person_memberships WHERE +status = 'active' ORDER BY id");
  std::map<std::string, int> index;
  // SELECT * returns the columns in table order, so positions are looked up by name once before
  // the scan instead of being fixed in the code.
  for (int i = 0; i < scan.column_count(); ++i) index[scan.column_name(i)] = i;
  auto column = [&index](const char* name) {
    auto found = index.find(name);
    return found == index.end() ? -1 : found->second;
  };
  const int c_id = column("id"), c_key = column("person_key"), c_name = column("person_name"),
            c_purl = column("person_url"), c_surl = column("source_url"), c_mandant = column("mandant"),
            c_committee = column("committee"), c_membership = column("membership"),
            c_collab = column("collaboration_type"), c_from = column("date_from"), c_to = column("date_to"),
            c_function = column("function"), c_pid = column("election_period_id"),
            c_plabel = column("election_period_label"), c_kind = column("source_kind"), c_raw = column("raw_text"),
            c_status = column("status"), c_seen = column("last_seen_at");
  // A column that the table lacks has position -1 and reads as an empty text. The id is read
  // without this check, because ORDER BY id already requires that column.
  auto get = [&scan](int c) { return c < 0 ? std::string() : scan.str(c); };
  std::vector<Membership> rows;
  // The count is just a size hint that spares regrowing the vector; a different number of scanned
  // rows would still be stored correctly.
  rows.reserve(static_cast<std::size_t>(
      con.scalar_int("SELECT COUNT(*) FROM person_memberships WHERE status = 'active'").value_or(0)));
  while (scan.next()) {
    Membership row;
    row.id = scan.integer(c_id);
    row.person_key = get(c_key);
    row.person_name = get(c_name);
    row.person_url = get(c_purl);
    row.source_url = get(c_surl);
    row.mandant = get(c_mandant);
    row.committee = get(c_committee);
    row.membership = get(c_membership);
    row.collaboration_type = get(c_collab);
    row.date_from = get(c_from);
    row.date_to = get(c_to);
    row.function = get(c_function);
    row.election_period_id = get(c_pid);
    row.election_period_label = get(c_plabel);
    row.source_kind = get(c_kind);
    row.raw_text = get(c_raw);
    row.status = get(c_status);
    row.last_seen_at = get(c_seen);
    row.period =
        &periods.get(row.election_period_id, row.election_period_label, row.source_kind, row.date_from, row.date_to);
    // Folded and blank-normalised, so spellings that differ in case or outer blanks count as the
    // same kind.
    row.historical = text::casefold(text::normalize_space(row.source_kind)) == "historical";
    if (with_all_values) {
      std::vector<std::string> values;
      for (int i = 0; i < scan.column_count(); ++i) {
        // The effective dates stand in for the stored ones, as they do in the history record. A
        // row without an end date that belongs to a single period is therefore found by that
        // period's end date.
        if (i == c_from) {
          values.push_back(row.period->bounds.date_from);
        } else if (i == c_to) {
          values.push_back(row.period->bounds.date_to);
        } else {
          values.push_back(value_as_text(scan.value(i)));
        }
      }
      row.all_values = text::join(values, " ");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// How many of the facts that tell two copies of a membership apart are filled.
int filled_facts(const Membership& row) {
  int filled = 0;
  for (const std::string* value : {&row.date_from, &row.date_to, &row.function, &row.election_period_id})
    if (!text::normalize_space(*value).empty()) ++filled;
  // The label counts only where the id is empty, so the period adds one point at most and the
  // result lies between 0 and 4. A row with date_from, a function and a label but no id gets 3.
  if (row.election_period_id.empty() && !text::normalize_space(row.election_period_label).empty()) ++filled;
  return filled;
}

// Whether `incoming` stands for a membership instead of `kept`: a copy from a historical
// page beats a current one; among copies of one kind the more complete, then the more
// recently seen, then the younger row.
bool replaces(const Membership& incoming, const Membership& kept) {
  if (incoming.historical != kept.historical) return incoming.historical;
  const int a = filled_facts(incoming), b = filled_facts(kept);
  if (a != b) return a > b;
  // Compared as text, so "greater" means "more recent" only while the timestamps share one format
  // that sorts by time.
  if (incoming.last_seen_at != kept.last_seen_at) return incoming.last_seen_at > kept.last_seen_at;
  // The id settles the remaining ties: of two rows with different ids exactly one replaces the
  // other, whichever was read first.
  return incoming.id > kept.id;
}

// Case-folded identity of several fields (folded once; folding never crosses the separator).
std::string fold_join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    joined += part;
    joined += '\x1f';
  }
  return text::casefold(joined);
}

// Positions of the items that stand for their identity, each at the place of the
// identity's first item; `row_of(i)` gives the stored row of item i.
template <class RowOf, class KeyOf>
std::vector<std::size_t> dedupe(std::size_t count, RowOf row_of, KeyOf key_of) {
  std::vector<std::size_t> kept;
  std::unordered_map<std::string, std::size_t> place;
  place.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // `place` maps an identity to its slot in `kept`, not to the item's own position. For a new
    // identity that slot is the current size, which the push_back below then fills.
    auto [found, inserted] = place.emplace(key_of(i), kept.size());
    if (inserted) {
      kept.push_back(i);
    } else if (replaces(row_of(i), row_of(kept[found->second]))) {
      // Swaps the item but leaves the slot where it is. With items A, B and a better copy of A at
      // position 2, `kept` goes from [0] to [0, 1] to [2, 1].
      kept[found->second] = i;
    }
  }
  return kept;
}

// The caller passes the query already folded, since only the values are folded here. The match is
// a plain substring search, and an empty query accepts everything.
bool search_matches(const std::string& folded_query, std::string_view values) {
  return folded_query.empty() || text::casefold(values).find(folded_query) != std::string::npos;
}

// --- office holders ---

struct MembershipEntry {
  // The texts are blank-normalised by make_holder, and the two dates are the effective ones, not
  // those stored in the row.
  std::string mandant, committee, membership, collaboration_type, date_from, date_to;
  // Without a value the record gets null, which keeps an unknown length apart from a length of 0.
  std::optional<std::int64_t> membership_years;
  std::string function, source_url, person_url, last_seen_at, status, period, source_kind;
  bool date_inferred = false;

  // Equality rests on this list. A field added to the struct has to be added here too, otherwise
  // collapse_by_person treats entries that differ only in that field as equal and drops one.
  auto tie() const {
    return std::tie(mandant, committee, membership, collaboration_type, date_from, date_to, membership_years, function,
                    source_url, person_url, last_seen_at, status, period, source_kind, date_inferred);
  }
  bool operator==(const MembershipEntry& other) const { return tie() == other.tie(); }

  Record to_record() const {
    Record record = Record::object();
    record["mandant"] = mandant;
    record["committee"] = committee;
    record["membership"] = membership;
    record["collaboration_type"] = collaboration_type;
    record["date_from"] = date_from;
    record["date_to"] = date_to;
    record["membership_years"] = membership_years ? Record(*membership_years) : Record(nullptr);
    record["function"] = function;
    record["source_url"] = source_url;
    record["person_url"] = person_url;
    record["last_seen_at"] = last_seen_at;
    record["status"] = status;
    record["period"] = period;
    record["source_kind"] = source_kind;
    record["date_inferred"] = date_inferred;
    return record;
  }
};

struct Holder {
  // The stored row behind this holder. It supplies raw_text for the preview and the facts by which
  // `replaces` ranks copies, so the rows must neither move nor die before the holder.
  const Membership* row = nullptr;
  std::string person_key, name, organization;
  MembershipEntry entry;
  // Filled by collapse_by_person, like `records`; both stay empty in the list with one row per
  // membership.
  std::vector<std::string> aliases;
  std::vector<MembershipEntry> records;
  bool collapsed = false;

  std::string end_key() const { return entry.date_to.empty() ? std::string(OPEN_END) : entry.date_to; }
};

// When a std::vector grows, it moves copyable elements only if their move constructor cannot
// throw, and copies them otherwise. For these structs full of strings that would be a costly
// change that no test of the results would show.
static_assert(std::is_nothrow_move_constructible_v<MembershipEntry>);
static_assert(std::is_nothrow_move_constructible_v<Holder>);
static_assert(std::is_nothrow_move_constructible_v<Membership>);

// Keeps the address of `row`, so the argument has to be an element of the long-lived row vector
// and not a temporary.
Holder make_holder(const Membership& row) {
  Holder holder;
  holder.row = &row;
  holder.person_key = text::normalize_space(row.person_key);
  holder.name = text::normalize_space(row.person_name);
  holder.organization = text::normalize_space(row.committee);
  MembershipEntry& entry = holder.entry;
  entry.mandant = text::normalize_space(row.mandant);
  entry.committee = holder.organization;
  entry.membership = text::normalize_space(row.membership);
  entry.collaboration_type = text::normalize_space(row.collaboration_type);
  // From here on identity, search, sorting and the years all use the effective dates, so inferred
  // and clipped values behave just like stored ones.
  entry.date_from = row.period->bounds.date_from;
  entry.date_to = row.period->bounds.date_to;
  entry.period = row.period->labels;
  entry.membership_years =
      membership_years(entry.date_from.empty() ? std::nullopt : std::optional<std::string>(entry.date_from),
                       entry.date_to.empty() ? std::nullopt : std::optional<std::string>(entry.date_to));
  entry.function = text::normalize_space(row.function);
  entry.source_url = text::normalize_space(row.source_url);
  entry.person_url = text::normalize_space(row.person_url);
  entry.last_seen_at = text::normalize_space(row.last_seen_at);
  entry.status = text::normalize_space(row.status);
  entry.source_kind = text::normalize_space(row.source_kind);
  entry.date_inferred = row.period->bounds.inferred;
  return holder;
}

std::string holder_preview(const Holder& holder) { return public_text_preview(holder.row->raw_text, PEOPLE_PREVIEW_LIMIT); }

Record holder_record(const Holder& holder) {
  const MembershipEntry& e = holder.entry;
  Record record = Record::object();
  record["person_key"] = holder.person_key;
  record["entity_type"] = "mandatstraeger";
  record["name"] = holder.name;
  record["canonical_name"] = holder.name;
  record["alias_names"] = holder.aliases;
  record["organization"] = holder.organization;
  record["mandant"] = e.mandant;
  record["committee"] = e.committee;
  record["membership"] = e.membership;
  record["collaboration_type"] = e.collaboration_type;
  record["date_from"] = e.date_from;
  record["date_to"] = e.date_to;
  record["period"] = e.period;
  record["membership_years"] = e.membership_years ? Record(*e.membership_years) : Record(nullptr);
  record["function"] = e.function;
  record["source_url"] = e.source_url;
  record["person_url"] = e.person_url;
  record["website"] = e.person_url;
  record["last_seen_at"] = e.last_seen_at;
  record["status"] = e.status;
  record["source_kind"] = e.source_kind;
  record["date_inferred"] = e.date_inferred;
  record["text_preview"] = holder_preview(holder);
  // Only the list with one row per person carries membership_records; alias_names is in both
  // forms, as an empty list where nothing was collapsed.
  if (holder.collapsed) {
    Record list = Record::array();
    for (const auto& item : holder.records) list.push_back(item.to_record());
    record["membership_records"] = std::move(list);
  }
  return record;
}

// Joins what the record shows, including the constant entity type and the flag as a word: a query
// "true" finds rows with inferred dates, and "mandatstraeger" finds all of them. The result is not
// folded yet; search_matches does that.
std::string holder_search_text(const Holder& holder) {
  const MembershipEntry& e = holder.entry;
  return text::join({holder.person_key, "mandatstraeger", holder.name, holder.name, holder.organization, e.mandant,
                     e.committee, e.membership, e.collaboration_type, e.date_from, e.date_to, e.period,
                     e.membership_years ? std::to_string(*e.membership_years) : std::string(), e.function,
                     e.source_url, e.person_url, e.person_url, e.last_seen_at, e.status, e.source_kind,
                     e.date_inferred ? "True" : "False", holder_preview(holder)},
                    " ");
}

// Gives the value to sort by. Each key in the `sorts` set of query_people needs a branch here,
// because an unknown key gives null for all holders and so no usable order.
Record holder_field(const Holder& holder, const std::string& key) {
  const MembershipEntry& e = holder.entry;
  if (key == "membership_years") return e.membership_years ? Record(*e.membership_years) : Record(nullptr);
  if (key == "name") return holder.name;
  if (key == "period") return e.period;
  if (key == "status") return e.status;
  if (key == "date_to") return e.date_to;
  if (key == "mandant") return e.mandant;
  if (key == "function") return e.function;
  if (key == "committee") return e.committee;
  if (key == "date_from") return e.date_from;
  if (key == "membership") return e.membership;
  if (key == "person_url") return e.person_url;
  if (key == "source_url") return e.source_url;
  if (key == "last_seen_at") return e.last_seen_at;
  if (key == "collaboration_type") return e.collaboration_type;
  return nullptr;
}

// One record per person: the latest membership's fields, every membership newest first
// and the other spellings of the name.
std::vector<Holder> collapse_by_person(std::vector<Holder>& all, const std::vector<std::size_t>& kept) {
  // The map has no order of its own, so the keys are noted as they first appear and the groups are
  // emitted in that sequence.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<Holder>> groups;
  for (std::size_t index : kept) {
    Holder& holder = all[index];
    // The person key identifies a person best, then the source address, then the name. The prefix
    // letter keeps the three sorts of key apart, so a person key "17" and a name "17" do not fall
    // into one group.
    std::string key = !holder.person_key.empty()          ? "k" + holder.person_key
                      : !holder.entry.source_url.empty() ? "u" + holder.entry.source_url
                                                          : "n" + holder.name;
    auto [found, inserted] = groups.try_emplace(key);
    if (inserted) order.push_back(key);
    // Empties the element in `all`. That works because `kept` names a position once, and because
    // the caller replaces the whole vector with the result.
    found->second.push_back(std::move(holder));
  }
  std::vector<Holder> collapsed;
  collapsed.reserve(order.size());
  for (const auto& key : order) {
    std::vector<Holder>& group = groups[key];
    std::vector<MembershipEntry> records;
    for (const auto& holder : group)
      if (std::find(records.begin(), records.end(), holder.entry) == records.end()) records.push_back(holder.entry);
    // Sorted in descending order: an open end comes first, then the later end, the later start and
    // the more recent sighting. Ends "2021-03-31", "" and "2016-03-31" come out as "",
    // "2021-03-31", "2016-03-31".
    auto newest_key = [](const MembershipEntry& e) {
      return std::make_tuple(e.date_to.empty() ? std::string(OPEN_END) : e.date_to, e.date_from, e.last_seen_at,
                             text::casefold(e.committee));
    };
    std::stable_sort(records.begin(), records.end(),
                     [&](const MembershipEntry& a, const MembershipEntry& b) { return newest_key(a) > newest_key(b); });

    // Picks the holder whose name, person key and stored row represent the person. The strict
    // comparison below leaves the earlier one in place on a tie.
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < group.size(); ++i) {
      auto latest = [](const Holder& h) { return std::make_tuple(h.end_key(), h.entry.date_from, h.entry.last_seen_at); };
      if (latest(group[i]) > latest(group[chosen])) chosen = i;
    }
    Holder result = std::move(group[chosen]);
    if (!records.empty()) result.entry = records.front();

    std::vector<std::string> names;
    for (const auto& holder : group)
      if (!holder.name.empty() && std::find(names.begin(), names.end(), holder.name) == names.end())
        names.push_back(holder.name);
    // The chosen holder was moved out of the group above, so the loop over the group can no longer
    // be relied on to see its name; it is added here if missing.
    if (!result.name.empty() && std::find(names.begin(), names.end(), result.name) == names.end())
      names.push_back(result.name);
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return analysis::person_name_sort_key(a) < analysis::person_name_sort_key(b);
    });
    // Runs after the sort, so a nameless latest row takes the first name in sort order and not
    // whichever was read first.
    if (result.name.empty() && !names.empty()) result.name = names.front();
    const std::string folded = text::casefold(result.name);
    // Names that differ from the shown one only in case are not listed as aliases.
    for (const auto& name : names)
      if (text::casefold(name) != folded) result.aliases.push_back(name);
    result.records = std::move(records);
    // Also set for a person with a single membership, so that each record of the collapsed list
    // has membership_records.
    result.collapsed = true;
    collapsed.push_back(std::move(result));
  }
  return collapsed;
}

// The parameters of the membership lists (office holders, history, timeline), compared
// blank-normalised with the rows; empty texts filter nothing.
struct MembershipFilters {
  // An id or a label; has_period accepts both.
  std::string period;
  std::string mandant;
  std::string committee;
  std::string query;        // case-folded
  std::string source_kind;  // history and timeline; case-folded
  std::string role;         // office holders; case-folded
  bool collapse = false;    // office holders: one row per person
  SortRequest sort;
  PageBounds page;
};

// One reader for all three lists, so the same parameter means the same in each. The timeline
// passes its own default page size.
MembershipFilters read_membership_filters(const QueryParams& params, std::int64_t default_limit = DEFAULT_PAGE_LIMIT) {
  MembershipFilters filters;
  filters.period = filter_param(params, "period");
  filters.mandant = filter_param(params, "mandant");
  filters.committee = filter_param(params, "committee");
  filters.query = text::casefold(text::normalize_space(param_text(params, "q")));
  filters.source_kind = text::casefold(filter_param(params, "source_kind"));
  filters.role = text::casefold(filter_param(params, "role"));
  const std::string collapse = text::lower(param_text(params, "collapse"));
  // Upper and lower case are alike here; any other text, and a missing parameter, leaves one row
  // per membership.
  filters.collapse = collapse == "1" || collapse == "yes" || collapse == "true";
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params, default_limit);
  return filters;
}

// --- membership history ---

struct HistoryItem {
  const Membership* row = nullptr;
  std::string source_label;
};

std::string source_label(const Membership& row) {
  std::string label = row.source_kind == "historical" ? "Historische Wahlperiodenseite" : "Aktuelle Personenseite";
  // Marks rows where at least one date was missing and came from the period. A date that was
  // merely clipped to the period does not get this note.
  if (row.period->bounds.inferred) label += " (Zeitraum aus Wahlperiode)";
  return label;
}

Record history_field(const HistoryItem& item, const std::string& key) {
  const Membership& row = *item.row;
  if (key == "date_to") return row.period->bounds.date_to;
  if (key == "date_from") return row.period->bounds.date_from;
  if (key == "mandant") return row.mandant;
  if (key == "periods") return row.period->labels;
  if (key == "function") return row.function;
  if (key == "committee") return row.committee;
  if (key == "person_name") return row.person_name;
  if (key == "source_label") return item.source_label;
  if (key == "collaboration_type") return row.collaboration_type;
  return nullptr;
}

// The columns that a sort request may name. A new key also needs a branch in history_field, which
// returns null for keys it does not know.
const std::set<std::string, std::less<>>& history_sorts() {
  static const std::set<std::string, std::less<>> keys = {
      "date_to", "mandant", "periods", "function", "committee", "date_from", "person_name", "source_label",
      "collaboration_type"};
  return keys;
}

struct History {
  PeriodCache periods;  // the rows point into it
  // Must not grow, shrink or be reordered once `items` is filled, since each item holds the
  // address of an element.
  std::vector<Membership> rows;
  std::vector<HistoryItem> items;  // sorted, pointing into rows
};

// The history rows that pass the filters, one per stored record, in the requested order.
std::unique_ptr<History> collect_history(Connection& con, const MembershipFilters& filters) {
  auto history = std::make_unique<History>();
  history->rows = read_memberships(con, history->periods, !filters.query.empty());
  std::vector<HistoryItem> items;
  for (const auto& row : history->rows) {
    if (!filters.period.empty() && !has_period(*row.period, filters.period)) continue;
    // Mandant and committee are compared with case after normalising blanks, whereas the source
    // kind below is compared folded.
    if (!filters.mandant.empty() && text::normalize_space(row.mandant) != filters.mandant) continue;
    if (!filters.committee.empty() && text::normalize_space(row.committee) != filters.committee) continue;
    if (!filters.source_kind.empty() && text::casefold(text::normalize_space(row.source_kind)) != filters.source_kind)
      continue;
    HistoryItem item{&row, source_label(row)};
    if (!filters.query.empty()) {
      // Period labels, the inferred flag and the source label are derived and not columns, so they
      // are added to the column texts to make them searchable as well.
      std::string values = row.all_values + " " + row.period->labels + " " +
                           (row.period->bounds.inferred ? "True" : "False") + " " + item.source_label;
      if (!search_matches(filters.query, values)) continue;
    }
    items.push_back(std::move(item));
  }
  history->items =
      query_sort_items(filters.sort, std::move(items), history_sorts(), "person_name", "asc", history_field);
  return history;
}

// Reads the stored rows again in full, but just for the items passed in, and puts the derived
// values over them. The first read keeps texts for filtering and sorting; the record here carries
// all columns with their stored types.
std::vector<Record> history_records(Connection& con, const std::vector<HistoryItem>& items) {
  std::vector<Record> records;
  // Without this return the query would run with an empty id list.
  if (items.empty()) return records;
  std::string ids;
  // The ids are integers taken from the table, so they can be written straight into the statement.
  for (const auto& item : items) ids += (ids.empty() ? "" : ",") + std::to_string(item.row->id);
  std::unordered_map<std::int64_t, Record> by_id;
  // The query promises no order, so the rows go into a map and the loop below restores the order
  // of `items`.
  for (const auto& row : con.query("SELECT * FROM person_memberships WHERE id IN (" + ids + ")")) {
    Record record = record_from_row(row);
    by_id.emplace(record["id"].get<std::int64_t>(), std::move(record));
  }
  for (const auto& item : items) {
    auto found = by_id.find(item.row->id);
    // A row that the second read does not return is left out; the page then has fewer records than
    // items.
    if (found == by_id.end()) continue;
    Record record = found->second;
    record["date_from"] = item.row->period->bounds.date_from;
    record["date_to"] = item.row->period->bounds.date_to;
    record["periods"] = item.row->period->labels;
    record["date_inferred"] = item.row->period->bounds.inferred;
    record["source_label"] = item.source_label;
    records.push_back(std::move(record));
  }
  return records;
}

// --- timeline ---

struct Segment {
  // The dates are the part of the membership that lies inside this period, so they never reach
  // beyond it.
  std::string period, period_id, date_from, date_to, source_url;
  bool historical = false;
};

struct TimelineGroup {
  std::string person_name, mandant, committee, role, source_url;
  std::vector<Segment> segments;
  // Derived from the segments at the end of timeline_groups; they stay empty for a group without
  // segments.
  std::string periods, date_from, date_to;
};

Record timeline_field(const TimelineGroup& group, const std::string& key) {
  if (key == "role") return group.role;
  if (key == "date_to") return group.date_to;
  if (key == "mandant") return group.mandant;
  if (key == "periods") return group.periods;
  if (key == "committee") return group.committee;
  if (key == "date_from") return group.date_from;
  if (key == "source_url") return group.source_url;
  if (key == "person_name") return group.person_name;
  if (key == "segment_count") return static_cast<std::int64_t>(group.segments.size());
  return nullptr;
}

Record timeline_record(const TimelineGroup& group) {
  Record record = Record::object();
  record["person_name"] = group.person_name;
  record["mandant"] = group.mandant;
  record["committee"] = group.committee;
  record["role"] = group.role;
  Record segments = Record::array();
  for (const auto& segment : group.segments) {
    Record item = Record::object();
    item["period"] = segment.period;
    item["period_id"] = segment.period_id;
    item["date_from"] = segment.date_from;
    item["date_to"] = segment.date_to;
    item["historical"] = segment.historical;
    item["source_url"] = segment.source_url;
    segments.push_back(std::move(item));
  }
  record["segments"] = std::move(segments);
  record["source_url"] = group.source_url;
  record["periods"] = group.periods;
  record["date_from"] = group.date_from;
  record["date_to"] = group.date_to;
  record["segment_count"] = static_cast<std::int64_t>(group.segments.size());
  return record;
}

struct PeopleList {
  PeriodCache periods;
  std::vector<Membership> rows;
  std::vector<Holder> holders;
  // Positions in `holders`, one per listed record, in the final order. A page is cut from this
  // vector, and the holders themselves are not moved for sorting.
  std::vector<std::size_t> order;
};

}  // namespace

// Filters, folds duplicates, optionally groups by person and sorts, all on whole tables, and hands
// the finished list to the cache. Records are built afterwards from the positions of the requested
// page. The kept list serves other pages of the same request, so limit and offset must not
// influence anything inside the callback.
PageRows query_people(Connection& con, const QueryParams& params) {
  const MembershipFilters filters = read_membership_filters(params);

  return cached_list_page(con, "people", params, [&] {
    // Holders point into the membership rows, the rows into the periods: all live as long as the list.
    auto state = std::make_shared<PeopleList>();
    // No joined column text is needed, because this list searches the holder's own text instead.
    state->rows = read_memberships(con, state->periods, false);
    const std::vector<Membership>& rows = state->rows;
    std::vector<Holder>& holders = state->holders;
    holders.reserve(rows.size());
    for (const auto& row : rows) {
      if (!filters.period.empty() && !has_period(*row.period, filters.period)) continue;
      if (!filters.mandant.empty() && text::normalize_space(row.mandant) != filters.mandant) continue;
      if (!filters.committee.empty() && text::normalize_space(row.committee) != filters.committee) continue;
      if (!filters.role.empty()) {
        // The role filter is a substring search over membership, collaboration type and function
        // together, so a hit in any of the three is enough.
        std::string roles = text::join({text::normalize_space(row.membership),
                                        text::normalize_space(row.collaboration_type),
                                        text::normalize_space(row.function)},
                                       " ");
        if (text::casefold(roles).find(filters.role) == std::string::npos) continue;
      }
      Holder holder = make_holder(row);
      // Filters run before duplicates are folded, so a copy that fails them cannot stand for the
      // membership, and a matching copy is shown even if a better one was filtered out.
      if (!filters.query.empty() && !search_matches(filters.query, holder_search_text(holder))) continue;
      holders.push_back(std::move(holder));
    }
    // Holders stay where they are; identities, grouping and order work on positions.
    std::vector<std::size_t>& order = state->order;
    order = dedupe(
        holders.size(), [&holders](std::size_t i) -> const Membership& { return *holders[i].row; },
        [&holders](std::size_t i) {
          const Holder& holder = holders[i];
          const MembershipEntry& e = holder.entry;
          // The source address is left out on purpose of the identity, as copies differ in it.
          // Effective dates let copies meet: a current row without dates and a historical row with
          // exactly the first listed period's start and end give the same key if the other fields
          // agree, and the historical one is kept.
          return fold_join({holder.person_key, e.mandant, e.committee, e.membership, e.collaboration_type,
                            e.date_from, e.date_to, e.function});
        });
    if (filters.collapse) {
      // The new vector holds one element per person, so the old positions no longer fit and
      // `order` is rebuilt as 0, 1, 2 and so on. As the rows were filtered before, a person's
      // memberships and aliases come from the matching rows alone.
      holders = collapse_by_person(holders, order);
      order.resize(holders.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    }

    static const std::set<std::string, std::less<>> sorts = {
        "name",      "period",     "status",     "date_to",      "mandant",        "function",
        "committee", "date_from",  "membership", "person_url",   "source_url",     "last_seen_at",
        "membership_years",        "collaboration_type"};
    order = query_sort_items(filters.sort, std::move(order), sorts, "name", "asc",
                             [&holders](std::size_t i, const std::string& key) { return holder_field(holders[i], key); });

    auto list = std::make_shared<CachedList>();
    list->total = static_cast<std::int64_t>(order.size());
    // Captures the shared state by value, because the cache can keep the list long after this
    // call; a reference to a local would dangle. It only reads, so several threads can page at
    // once.
    list->record_at = [state](std::size_t position) { return holder_record(state->holders[state->order[position]]); };
    return std::shared_ptr<const CachedList>(std::move(list));
  });
}

PageRows query_membership_history(Connection& con, const QueryParams& params) {
  const MembershipFilters filters = read_membership_filters(params);
  auto history = collect_history(con, filters);
  const auto total = static_cast<std::int64_t>(history->items.size());
  // The page is cut from the sorted items before any record is read, while `total` counts all
  // items that passed the filters.
  const PageRange range = page_range(history->items.size(), filters.page);
  const std::vector<HistoryItem> page(history->items.begin() + static_cast<std::ptrdiff_t>(range.first),
                                      history->items.begin() + static_cast<std::ptrdiff_t>(range.last));
  return PageRows(history_records(con, page), total);
}

// The timeline groups of the filters in the order asked for.
static std::vector<TimelineGroup> timeline_groups(Connection& con, const MembershipFilters& filters) {
  // Built from every history row: a cut-off would drop whole groups and undercount the total.
  auto history = collect_history(con, filters);

  std::vector<TimelineGroup> groups;
  // Stores positions and not pointers, since `groups` relocates its elements as it grows.
  std::unordered_map<std::string, std::size_t> group_index;
  for (const auto& item : history->items) {
    const Membership& row = *item.row;
    const std::string collaboration = text::normalize_space(row.collaboration_type);
    TimelineGroup key_group{text::normalize_space(row.person_name), text::normalize_space(row.mandant),
                            text::normalize_space(row.committee),
                            collaboration.empty() ? text::normalize_space(row.function) : collaboration,
                            row.source_url, {}, {}, {}, {}};
    // The person key is not part of the group: rows belong together when name, mandant, committee
    // and role agree, with case. The role is the collaboration type, or the function where that is
    // empty.
    const std::string key = key_group.person_name + '\x1f' + key_group.mandant + '\x1f' + key_group.committee +
                            '\x1f' + key_group.role;
    auto [found, inserted] = group_index.emplace(key, groups.size());
    if (inserted) groups.push_back(std::move(key_group));
    // Taken after the push_back, which may have moved the vector's elements, and used only until
    // the next row.
    TimelineGroup& group = groups[found->second];

    const EffectiveBounds& bounds = row.period->bounds;
    for (const auto& period : row.period->periods) {
      const std::string period_from(period.date_from), period_to(period.date_to);
      // Intersects the membership with the period, as ISO texts. For a membership from
      // "2014-06-01" with an open end and a period from "2016-04-01" to "2021-03-31", the start is
      // the later of the two starts, "2016-04-01", and the end is the period's.
      const std::string start = std::max(bounds.date_from.empty() ? period_from : bounds.date_from, period_from);
      const std::string end = std::min(bounds.date_to.empty() ? period_to : bounds.date_to, period_to);
      // Happens when the stored period and the dates do not meet, for instance a start after the
      // period's end. The group itself stays and may end up without segments.
      if (start > end) continue;
      Segment segment{std::string(period.label), std::string(period.id), start, end, row.source_url,
                      row.historical};
      // A membership stored from several pages gives the same segment again: the first
      // stays, unless a later copy comes from a historical page and the kept one does not.
      auto same = std::find_if(group.segments.begin(), group.segments.end(), [&](const Segment& kept) {
        // The source address is not compared, so the same stretch of time from two pages counts as
        // one segment.
        return kept.period == segment.period && kept.date_from == segment.date_from && kept.date_to == segment.date_to;
      });
      if (same == group.segments.end()) {
        group.segments.push_back(std::move(segment));
      } else if (segment.historical && !same->historical) {
        *same = std::move(segment);
      }
    }
  }
  for (auto& group : groups) {
    // Newest first, which also puts the period labels in that order and makes the first segment
    // the source of the group's address.
    std::stable_sort(group.segments.begin(), group.segments.end(), [](const Segment& a, const Segment& b) {
      return std::tie(a.date_from, a.date_to, a.period) > std::tie(b.date_from, b.date_to, b.period);
    });
    std::vector<std::string> labels;
    for (const auto& segment : group.segments) {
      // A period can occur in several segments, for example around a gap, but is named once.
      if (std::find(labels.begin(), labels.end(), segment.period) == labels.end()) labels.push_back(segment.period);
      if (group.date_from.empty() || segment.date_from < group.date_from) group.date_from = segment.date_from;
      if (group.date_to.empty() || segment.date_to > group.date_to) group.date_to = segment.date_to;
    }
    group.periods = text::join(labels, ", ");
    // Replaces the address of the row that opened the group; without segments that first address
    // remains.
    if (!group.segments.empty()) group.source_url = group.segments.front().source_url;
  }

  static const std::set<std::string, std::less<>> sorts = {"role",      "date_to",    "mandant",
                                                           "periods",   "committee",  "date_from",
                                                           "source_url", "person_name", "segment_count"};
  return query_sort_items(filters.sort, std::move(groups), sorts, "person_name", "asc", timeline_field);
}

PageRows query_membership_timeline(Connection& con, const QueryParams& params) {
  const MembershipFilters filters = read_membership_filters(params, TIMELINE_PAGE_LIMIT);
  // Kept while the file is unchanged: turning pages reads the same groups again.
  const auto kept = cached_result<std::vector<TimelineGroup>>(con, "membership_timeline", params, false,
                                                              [&] { return timeline_groups(con, filters); });
  // `kept` owns the groups for the rest of the call, so they stay valid even if another request
  // drops the entry from the cache meanwhile.
  const std::vector<TimelineGroup>& groups = *kept;
  const auto total = static_cast<std::int64_t>(groups.size());
  const PageRange range = page_range(groups.size(), filters.page);
  std::vector<Record> page;
  for (std::size_t i = range.first; i < range.last; ++i) page.push_back(timeline_record(groups[i]));
  return PageRows(std::move(page), total);
}

// Compares, per election period, how many people are known at all with how many have a fetched
// page for that period and how many have historical memberships in it. Sets are used throughout,
// so several pages or rows of one person count once.
std::vector<Record> membership_history_coverage(Connection& con) {
  std::set<std::string> known;
  for (const auto& row : con.query("SELECT url FROM public_pages WHERE status = 'active' AND url LIKE '%__kpenr=%'")) {
    const std::string url = row.str("url");
    const auto start = url.find("__kpenr=");
    // In LIKE an underscore stands for any single character, so the query can return addresses
    // without the literal "__kpenr="; those are skipped here.
    if (start == std::string::npos) continue;
    const auto from = start + std::string_view("__kpenr=").size();
    const auto end = url.find('&', from);
    // Takes the value up to the next "&" or the end of the address: "?__kpenr=17&x=1" gives "17".
    std::string number = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!number.empty()) known.insert(std::move(number));
  }
  for (const auto& row : con.query("SELECT DISTINCT person_key FROM person_memberships "
                                   "WHERE status = 'active' AND TRIM(COALESCE(person_key, '')) <> ''"))
    known.insert(text::normalize_space(row.str("person_key")));

  // Person keys by the __cwpnr value of the page address, which is matched with the election
  // period's id further down.
  std::map<std::string, std::set<std::string>> fetched;
  for (const auto& row : con.query("SELECT url FROM public_pages WHERE status = 'active' "
                                   "AND url LIKE '%/kp0050.php?%' AND url LIKE '%__cwpnr=%'")) {
    const std::string url = row.str("url");
    std::string person = person_key_from_url(url);
    if (person.empty()) continue;
    fetched[query_string_value(url, "__cwpnr")].insert(std::move(person));
  }
  std::map<std::string, std::set<std::string>> with_memberships;
  for (const auto& row : con.query("SELECT DISTINCT election_period_id, person_key FROM person_memberships "
                                   "WHERE status = 'active' AND source_kind = 'historical' "
                                   "AND TRIM(COALESCE(person_key, '')) <> ''"))
    with_memberships[row.str("election_period_id")].insert(row.str("person_key"));

  std::vector<Record> records;
  const auto known_count = static_cast<std::int64_t>(known.size());
  for (const auto& period : ELECTION_PERIODS) {
    const std::string id(period.id);
    // operator[] creates an empty set for a period without pages, so such a period is still
    // listed, with 0.
    const auto fetched_count = static_cast<std::int64_t>(fetched[id].size());
    Record record = Record::object();
    record["id"] = id;
    record["label"] = period.label;
    record["date_from"] = period.date_from;
    record["date_to"] = period.date_to;
    record["known_people"] = known_count;
    record["fetched_people"] = fetched_count;
    record["people_with_memberships"] = static_cast<std::int64_t>(with_memberships[id].size());
    // The number of known people is the same base for all periods, and 0 of them gives 0.0 instead
    // of a division by zero. 45 fetched of 120 known gives 37.5, and 1 of 3 gives 33.3.
    record["coverage_percent"] =
        known_count == 0 ? 0.0
                         : text::round_half_even(static_cast<double>(fetched_count) * 100.0 /
                                                     static_cast<double>(known_count),
                                                 1);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<ElectionPeriod> membership_periods_for_row(const Record& row) {
  std::string period_id = record_text(row, "election_period_id");
  std::string lookup = !period_id.empty() ? period_id : record_text(row, "election_period_label");
  // A known id or label settles the matter, and the dates are then ignored. A value that is not
  // found falls through to the dates.
  if (!lookup.empty())
    if (auto period = election_period_info(lookup)) return {*period};

  std::string date_from = text::normalize_space(record_text(row, "date_from"));
  std::string date_to = text::normalize_space(record_text(row, "date_to"));
  std::string source_kind = text::casefold(text::normalize_space(record_text(row, "source_kind")));
  // A current page without dates says nothing about the past, so the row counts for the first
  // listed period and not for all of them.
  if (source_kind == "current" && date_from.empty() && date_to.empty()) return {ELECTION_PERIODS.front()};

  // Open sides get the smallest and largest date text, so the comparison below needs no special
  // case. A row that is not "current" and has no dates thus overlaps all periods.
  std::string start = date_from.empty() ? "0001-01-01" : date_from;
  std::string end = date_to.empty() ? "9999-12-31" : date_to;
  std::vector<ElectionPeriod> periods;
  // Both ends are inclusive. If one period ends on 2016-03-31 and the next starts on 2016-04-01, a
  // membership from 2015-01-01 to 2017-12-31 gets both, and one that ends on 2016-03-31 gets just
  // the first of them.
  for (const auto& period : ELECTION_PERIODS)
    if (start <= period.date_to && end >= period.date_from) periods.push_back(period);
  return periods;
}

EffectiveBounds membership_effective_bounds(const Record& row) {
  EffectiveBounds bounds;
  bounds.date_from = text::normalize_space(record_text(row, "date_from"));
  bounds.date_to = text::normalize_space(record_text(row, "date_to"));
  auto periods = membership_periods_for_row(row);
  // With several periods, or none, no single one can supply or limit the dates, so they are
  // returned as stored and `inferred` stays false.
  if (periods.size() != 1) return bounds;
  const auto& period = periods.front();
  // A missing start is taken from the period and marked as inferred. An earlier start is only
  // clipped: 2012-01-01 in a period that begins on 2016-04-01 becomes 2016-04-01 without the mark,
  // because the row did state a date.
  if (bounds.date_from.empty()) {
    bounds.date_from = period.date_from;
    bounds.inferred = true;
  } else if (bounds.date_from < period.date_from) {
    bounds.date_from = period.date_from;
  }
  // Mirrors the start. A start after the period's end is not touched by either step, so callers
  // must be ready for a start that lies after the end, as the timeline is.
  if (bounds.date_to.empty()) {
    bounds.date_to = period.date_to;
    bounds.inferred = true;
  } else if (bounds.date_to > period.date_to) {
    bounds.date_to = period.date_to;
  }
  return bounds;
}

}  // namespace quorvia::portal
