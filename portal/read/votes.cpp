// Vote and contradiction lists with their reviews. Every ordering ends with the row id
// descending: the export reads the vote list in pages of 5000, and a tie without a
// final key could repeat or skip rows between two pages.
#include "portal/read/votes.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "analysis/quorvia_vote_quality/quorvia_vote_quality.h"
#include "portal/common/errors.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/election_periods.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

// Turns request parameters into filtered, sorted SQL over votes and contradictions, and stores or
// removes the review decisions shown with them. For votes, the parameters become a VoteFilters,
// vote_filters makes the conditions with their bound values, and vote_select adds joins and order.
// Paged lists, id lists and row walks all build on that one select, so they agree on filter and
// order. Corrected figures are put in place after reading, by apply_review. Contradictions follow
// the same path in a single function, and saving a review runs in a transaction.
std::string like(const std::string& value) { return "%" + value + "%"; }

// Collects conditions joined by AND, with the values for their placeholders in the same order. The
// text is empty without a condition, so it can be appended to a FROM clause as it is.
struct Where {
  std::string sql;
  Params values;
  bool uses_review = false;  // a condition reads the review row (alias r)
  // The number of ? in the condition must equal the number of params, since binding goes by
  // position. A condition containing OR needs its own parentheses, or the AND put before the next
  // one would bind more tightly than the OR.
  void add(const std::string& condition, std::initializer_list<Param> params = {}) {
    sql += (sql.empty() ? " WHERE " : " AND ") + condition;
    for (const auto& param : params) values.push_back(param);
  }
};

// An empty or unknown decision reads as open, which is also how a vote without a review row gets
// its label.
std::string review_label(const std::string& decision) {
  if (decision == "confirmed") return "Bestätigt";
  if (decision == "corrected") return "Korrigiert";
  if (decision == "rejected") return "Verworfen";
  return "Offen";
}

std::string tracking_join(Connection& con) {
  // The tracking table belongs to the workflow state; without it no vote is tracked.
  if (table_exists(con, "resolution_tracking")) return " LEFT JOIN resolution_tracking t ON t.vote_key = v.vote_key";
  return " LEFT JOIN (SELECT NULL AS vote_key, NULL AS manual_status, NULL AS due_date, NULL AS responsible, "
         "NULL AS note, NULL AS updated_at) t ON 0";
}

// The inner join leaves out votes whose session is gone; the left join keeps votes nobody has
// reviewed, with r all NULL.
constexpr const char* VOTE_FROM =
    " FROM vote_results v JOIN sessions s ON s.id = v.session_id LEFT JOIN vote_reviews r ON r.vote_key = v.vote_key";
// At most one review per vote: without a review condition the count needs no review join, and
// the votes are then counted over their session index instead of reading every wide row.
constexpr const char* VOTE_COUNT_FROM = " FROM vote_results v JOIN sessions s ON s.id = v.session_id";

// A sample of votes for checking by hand: its size when the number cannot be read, and the
// most a sample holds.
constexpr std::int64_t DEFAULT_VOTE_SAMPLE = 100;
constexpr std::int64_t MAX_VOTE_SAMPLE = 1000;

// The vote list's parameters. Mandant and committee are compared as sent: "all" is no
// choice here, a mandant or committee of that name is filtered on.
struct VoteFilters {
  std::string vote_key;
  std::string query;
  std::string mandant;
  std::string committee;
  std::string confidence;  // empty for all
  // "open", "confirmed", "corrected" or "rejected" (the German labels are read as these);
  // anything else is every vote.
  std::string review;
  // ISO dates compare correctly as text, so the bounds go into the SQL as plain strings, both ends
  // included.
  std::string period_from;  // both empty when no known period is chosen
  std::string period_to;
  // Empty means no sampling at all, which is different from a sample of the default size.
  std::optional<std::int64_t> sample_size;  // a stable sample of this many votes
  SortRequest sort;
  PageBounds page;
};

// Settles the raw texts once, so the SQL builders need not deal with German labels, an unreadable
// sample size or period names.
VoteFilters read_vote_filters(const QueryParams& params) {
  VoteFilters filters;
  filters.vote_key = param_text(params, "vote_key");
  filters.query = param_text(params, "q");
  filters.mandant = param_text(params, "mandant");
  filters.committee = param_text(params, "committee");
  filters.confidence = choice_param(params, "confidence");
  filters.review = param_text(params, "review");
  // The codes differ from all the labels, so a value replaced in one round cannot be replaced
  // again in a later one.
  for (const auto& [label, code] : {std::pair<const char*, const char*>{"Offen", "open"},
                                    {"Bestätigt", "confirmed"},
                                    {"Korrigiert", "corrected"},
                                    {"Verworfen", "rejected"}})
    if (filters.review == label) filters.review = code;
  std::tie(filters.period_from, filters.period_to) = election_period_bounds(param_text(params, "period"));
  // A blank sample means no sample. Otherwise "0" becomes 1, "5000" becomes 1000 and "abc" becomes
  // the default of 100.
  if (auto sample = param_first(params, "sample"); sample && !text::strip(*sample).empty()) {
    const auto number = text::parse_int(text::strip(*sample));
    filters.sample_size = number ? std::clamp<std::int64_t>(*number, 1, MAX_VOTE_SAMPLE) : DEFAULT_VOTE_SAMPLE;
  }
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

// Adds one condition for each filter that is set. A condition on alias r must also set
// uses_review, because the count otherwise runs on a FROM clause without that table and the
// statement would fail.
Where vote_filters(Connection& con, const VoteFilters& filters) {
  Where where;
  if (!filters.vote_key.empty()) where.add("v.vote_key = ?", {filters.vote_key});
  if (!filters.query.empty()) {
    // One pattern serves six columns, so it is bound six times, once for each placeholder. As the
    // conditions are LIKE, % and _ in the search text act as wildcards.
    const std::string pattern = like(filters.query);
    where.add("(v.topic_core LIKE ? OR v.topic_full LIKE ? OR v.decision_text LIKE ? OR v.title LIKE ? OR "
              "v.context LIKE ? OR s.session_label LIKE ?)",
              {pattern, pattern, pattern, pattern, pattern, pattern});
  }
  if (!filters.mandant.empty()) where.add("s.mandant = ?", {filters.mandant});
  if (!filters.committee.empty()) where.add("s.committee = ?", {filters.committee});
  if (!filters.confidence.empty()) where.add("v.confidence = ?", {filters.confidence});
  // Open means that no review row exists, which is why the key is tested for NULL and not the
  // decision.
  if (filters.review == "open") {
    where.add("r.vote_key IS NULL");
    where.uses_review = true;
  } else if (filters.review == "confirmed" || filters.review == "corrected" || filters.review == "rejected") {
    where.add("r.decision = ?", {filters.review});
    where.uses_review = true;
  }
  if (!filters.period_from.empty())
    where.add("s.session_date >= ? AND s.session_date <= ?", {filters.period_from, filters.period_to});
  // The sample is drawn without regard to the other filters and then combined with them by AND. A
  // sample of 100 together with a mandant can therefore list fewer than 100 votes. The keys travel
  // as one JSON text, so a single placeholder is enough whatever the size.
  if (filters.sample_size) {
    Record keys = analysis::stable_vote_sample_keys(con, *filters.sample_size);
    where.add("v.vote_key IN (SELECT value FROM json_each(?))", {keys.dump()});
  }
  return where;
}

// Works in place on a record read with VOTE_COLUMNS, since it needs review_decision and the
// corrected_ columns. The label is set for any decision; the figures change for a correction
// alone.
void apply_review(Record& row) {
  const std::string decision = record_text(row, "review_decision");
  row["review_status"] = review_label(decision);
  if (decision != "corrected") return;
  // The corrected figures replace the counted ones even where they are null, so a correction with
  // a missing number shows that number as unknown instead of mixing both sources.
  row["yes_votes"] = row["corrected_yes"];
  row["no_votes"] = row["corrected_no"];
  row["abstain_votes"] = row["corrected_abstain"];
  // The stored total belongs to the old figures and has to be rebuilt: 12 yes, 3 no and 1
  // abstention give 16. If one of the three is missing, no total can be given.
  if (row["yes_votes"].is_number() && row["no_votes"].is_number() && row["abstain_votes"].is_number()) {
    row["vote_total"] = row["yes_votes"].get<std::int64_t>() + row["no_votes"].get<std::int64_t>() +
                        row["abstain_votes"].get<std::int64_t>();
  } else {
    row["vote_total"] = nullptr;
  }
}

}  // namespace

namespace {

// The vote list's SELECT of the filter in the list's order, without paging.
struct VoteSelect {
  // Already contains the text of where.sql, whose placeholders come first; values for a LIMIT and
  // OFFSET appended to it must be bound after where.values.
  std::string sql;
  // Kept beside the finished text because the count needs the same conditions in a statement
  // without order and columns.
  Where where;
};

// Reviews and tracking both have a note column, so their columns get prefixed names and do not
// hide each other in the record. apply_review depends on the names review_decision and
// corrected_yes, corrected_no and corrected_abstain.
constexpr const char* VOTE_COLUMNS =
    "v.*, s.session_date AS session_date, s.session_label AS session_label, s.mandant AS mandant, "
    "s.committee AS committee, s.url AS url, r.decision AS review_decision, r.corrected_yes AS corrected_yes, "
    "r.corrected_no AS corrected_no, r.corrected_abstain AS corrected_abstain, r.note AS review_note, "
    "r.reviewed_at AS reviewed_at, t.manual_status AS tracking_status, t.due_date AS tracking_due_date, "
    "t.responsible AS tracking_responsible, t.note AS tracking_note, t.updated_at AS tracking_updated_at";

// All joins are present whatever `columns` asks for, so a caller may pick from v, s, r and t, and
// a sort on a review or tracking column works even if that column is not selected.
VoteSelect vote_select(Connection& con, const VoteFilters& filters, std::string_view columns = VOTE_COLUMNS) {
  Where where = vote_filters(con, filters);
  // Sort keys map to fixed SQL expressions. In automatic_status the first matching case decides:
  // an unreviewed vote with numbers_consistent = 0 and no decision text ranks 2, not 3, and a
  // confirmed one ranks 1 whatever else holds.
  static const SortWhitelist sorts = {
      {"session_date", "s.session_date"},
      {"mandant", "s.mandant COLLATE NOCASE"},
      {"committee", "s.committee COLLATE NOCASE"},
      {"session_label", "s.session_label COLLATE NOCASE"},
      {"agenda_top", "v.agenda_top COLLATE NOCASE"},
      {"title", "v.title COLLATE NOCASE"},
      {"topic_core", "v.topic_core COLLATE NOCASE"},
      {"decision_text", "v.decision_text COLLATE NOCASE"},
      {"confidence", "v.confidence COLLATE NOCASE"},
      {"attendance_comparison", "v.attendance_comparison COLLATE NOCASE"},
      {"agenda_vote_index", "v.agenda_vote_index"},
      {"yes_votes", "v.yes_votes"},
      {"no_votes", "v.no_votes"},
      {"abstain_votes", "v.abstain_votes"},
      {"vote_total", "v.vote_total"},
      {"attendance_count", "v.attendance_count"},
      {"excluded_count", "v.excluded_count"},
      {"eligible_attendance_count", "v.eligible_attendance_count"},
      {"review_status", "COALESCE(r.decision, 'open') COLLATE NOCASE"},
      {"manual_status", "COALESCE(r.decision, '') COLLATE NOCASE"},
      {"automatic_status",
       "CASE WHEN r.decision IN ('confirmed', 'corrected') THEN 1 "
       "WHEN v.numbers_consistent = 0 OR COALESCE(v.plausibility_issue, '') <> '' THEN 2 "
       "WHEN COALESCE(v.decision_text, '') = '' THEN 3 "
       "WHEN v.yes_votes IS NULL AND v.no_votes IS NULL AND v.abstain_votes IS NULL THEN 4 "
       "WHEN v.confidence = 'Niedrig' THEN 5 ELSE 6 END"},
      {"implementation_status", "COALESCE(t.manual_status, '') COLLATE NOCASE"},
      {"implementation_due_date", "COALESCE(t.due_date, '')"},
      {"implementation_responsible", "COALESCE(t.responsible, '') COLLATE NOCASE"},
  };
  // The id is appended as a further sort term, so the default passed here has to be a complete
  // ORDER BY clause.
  const std::string order = query_sort(filters.sort, sorts, " ORDER BY s.session_date DESC") + ", v.id DESC";
  std::string sql = "SELECT " + std::string(columns) + VOTE_FROM + tracking_join(con) + where.sql + order;
  return {std::move(sql), std::move(where)};
}

// The ids of every vote of the filter in the list's order.
std::vector<std::int64_t> vote_ids(Connection& con, const VoteFilters& filters) {
  const VoteSelect select = vote_select(con, filters, "v.id");
  std::vector<std::int64_t> ids;
  con.for_each(select.sql, select.where.values, [&ids](const Row& row) {
    // Position 0 is the id because "v.id" is the sole column requested above.
    ids.push_back(row.int_at(0));
    return true;
  });
  return ids;
}

}  // namespace

// The IN query returns rows in no promised order, so they are first collected by id and then put
// in the order of `ids`. An id without a row is left out, so the result can be shorter than the
// input.
std::vector<Record> vote_records_by_id(Connection& con, std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  std::unordered_map<std::int64_t, Record> found;
  for (const auto& row : con.query("SELECT " + std::string(VOTE_COLUMNS) + VOTE_FROM + tracking_join(con) +
                                       " WHERE v.id IN (SELECT value FROM json_each(?))",
                                   {text::json_int_array(ids)})) {
    const std::int64_t id = row.int_or("id");
    found.emplace(id, vote_record(row));
  }
  std::vector<Record> records;
  records.reserve(found.size());
  // Records are moved out of the map as they are met, so the ids must be distinct; a repeated id
  // would find a record that has already been emptied.
  for (const std::int64_t id : ids)
    if (auto record = found.find(id); record != found.end()) records.push_back(std::move(record->second));
  return records;
}

// Returns one page and the total number of matches. With a search text both come from the list of
// ids; without one, the page and the count are two separate statements over the same conditions.
PageRows query_votes(Connection& con, const QueryParams& params) {
  const VoteFilters filters = read_vote_filters(params);
  // A text search tests every vote of the filter, for the count as for the order. One pass
  // gives the ids of all matches in order, kept while the file is unchanged, so the count
  // comes with the order and turning pages reads only the page's rows.
  if (!filters.query.empty()) {
    const auto ids = cached_result<std::vector<std::int64_t>>(con, "vote_ids", params, false,
                                                              [&] { return vote_ids(con, filters); });
    // The total is the length of the full id list, not of the page, so no count statement is
    // needed.
    return PageRows(vote_records_by_id(con, ids_on_page(*ids, filters.page)), static_cast<std::int64_t>(ids->size()));
  }
  const VoteSelect select = vote_select(con, filters);
  // A copy, because the count below binds where.values without the two paging values added here.
  Params values = select.where.values;
  values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  values.emplace_back(static_cast<long long>(filters.page.offset));
  std::vector<Record> rows;
  for (const auto& row : con.query(select.sql + " LIMIT ? OFFSET ?", values)) {
    Record record = record_from_row(row);
    apply_review(record);
    rows.push_back(std::move(record));
  }
  const Where& where = select.where;
  // The review join is needed when a condition names r. The tracking join is left out, since no
  // filter reads it; page and total agree as long as a vote has at most one tracking row.
  const std::int64_t total =
      con.scalar_int("SELECT COUNT(*)" + std::string(where.uses_review ? VOTE_FROM : VOTE_COUNT_FROM) + where.sql,
                     where.values)
          .value_or(0);
  return PageRows(std::move(rows), total);
}

namespace {

// Every row of the vote list of the filter, reading `columns`, in the list's order.
void walk_votes(Connection& con, const QueryParams& params, std::string_view columns,
                const std::function<void(const Row&)>& visit) {
  // Limit and offset in the parameters have no effect here, because vote_select does not page. The
  // sample does apply, being one of the conditions.
  const VoteSelect select = vote_select(con, read_vote_filters(params), columns);
  con.for_each(select.sql, select.where.values, [&](const Row& row) {
    visit(row);
    return true;
  });
}

}  // namespace

// The rows arrive as stored, without corrections applied. vote_record turns such a row into the
// same record that query_votes returns.
void for_each_vote_row(Connection& con, const QueryParams& params, const std::function<void(const Row&)>& visit) {
  walk_votes(con, params, VOTE_COLUMNS, visit);
}

// Reads a narrow set of columns in the same order as the vote list. The review columns are not
// among them, so these rows are no input for vote_record.
void for_each_vote_tracking_row(Connection& con, const QueryParams& params,
                                const std::function<void(const Row&)>& visit) {
  walk_votes(con, params,
             "v.id AS id, s.session_date AS session_date, v.decision_text AS decision_text, v.context AS context, "
             "v.topic_full AS topic_full, t.manual_status AS tracking_status, t.due_date AS tracking_due_date, "
             "t.responsible AS tracking_responsible, t.note AS tracking_note",
             visit);
}

// The row must come from a select with VOTE_COLUMNS, because apply_review looks for the review
// columns by name.
Record vote_record(const Row& row) {
  Record record = record_from_row(row);
  apply_review(record);
  return record;
}

// Reads the whole list by calling query_votes page after page from offset 0. A limit or offset of
// the caller is overwritten; filters and sorting are kept.
std::vector<Record> query_all_votes(Connection& con, const QueryParams& params) {
  QueryParams paged = params;
  paged["limit"] = {std::to_string(MAX_UI_LIMIT)};
  std::vector<Record> all;
  std::int64_t offset = 0;
  while (true) {
    paged["offset"] = {std::to_string(offset)};
    PageRows page = query_votes(con, paged);
    // A page may bring more rows than the limit asked for. The surplus is dropped here, and since
    // the offset grows by the kept rows alone, the next page starts with it and nothing appears
    // twice.
    const auto kept = std::min<std::size_t>(page.rows.size(), static_cast<std::size_t>(MAX_UI_LIMIT));
    if (kept == 0) break;
    for (std::size_t i = 0; i < kept; ++i) all.push_back(std::move(page.rows[i]));
    offset += static_cast<std::int64_t>(kept);
    // Saves a last query that would come back empty. With no total it counts as 0 and the loop
    // ends after the first page.
    if (offset >= page.total_count.value_or(0)) break;
  }
  return all;
}

// Decides for one record whether it belongs to a deadline scope. The scope is folded and its
// spaces become underscores, so "Offen mit Frist" is compared as "offen_mit_frist". An empty scope
// means open_due, and an unknown one lets each record through.
bool resolution_deadline_scope_matches(const Record& row, const std::string& scope) {
  std::string key = text::replace_all(text::casefold(text::normalize_space(scope)), " ", "_");
  if (key.empty()) key = "open_due";
  // A missing or null field is false, as are 0 and an empty text. Any other text is true, even "0"
  // or "false".
  auto truthy = [&row](const char* field) {
    const auto found = row.find(field);
    if (found == row.end() || found->is_null()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) return !found->get<std::string>().empty();
    return true;
  };
  const auto days_field = row.find("deadline_days");
  // A number alone counts as a deadline; a text such as "12" is treated as having none. The 0 used
  // for `days` in that case has no meaning, so each test of it must also ask for has_days.
  const bool has_days = days_field != row.end() && days_field->is_number();
  const double days = has_days ? days_field->get<double>() : 0;
  const bool completed = truthy("deadline_completed");
  const bool invalid = truthy("deadline_invalid");
  auto any_of = [&key](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), key) != names.end();
  };
  if (any_of({"all", "alle"})) return true;
  if (any_of({"open_due", "offen_mit_frist"})) return !completed && has_days && !invalid;
  if (any_of({"overdue", "überfällig", "ueberfaellig"})) return !completed && has_days && days < 0;
  // Day 0 is still due, not overdue. The ranges overlap: 30 days match next_30 and next_90, 31 to
  // 90 days match next_90 alone, and 91 days match later.
  if (any_of({"next_30", "nächste_30_tage", "naechste_30_tage"})) return !completed && has_days && days >= 0 && days <= 30;
  if (any_of({"next_90", "nächste_90_tage", "naechste_90_tage"})) return !completed && has_days && days >= 0 && days <= 90;
  if (any_of({"later", "später", "spaeter"})) return !completed && has_days && days > 90;
  // A record with an invalid deadline is kept out of this scope, so it is found under invalid
  // instead of looking as if no deadline had been set.
  if (any_of({"no_due", "ohne_frist"})) return !completed && !has_days && !invalid;
  if (any_of({"invalid", "frist_prüfen", "frist_pruefen"})) return !completed && invalid;
  if (any_of({"completed", "erledigt"})) return completed;
  return true;
}

namespace {

// The contradiction list's parameters. Texts are compared as sent: "all" is no choice here.
struct ContradictionFilters {
  std::string query;
  std::string mandant;
  std::string committee;
  std::string category;
  std::string severity;
  // Case-folded: "active" (all but false alarms), "open", "confirmed" or "false_positive";
  // anything else is every finding.
  std::string review = "active";
  std::string period_from;  // both empty when no known period is chosen
  std::string period_to;
  SortRequest sort;
  PageBounds page;
};

ContradictionFilters read_contradiction_filters(const QueryParams& params) {
  ContradictionFilters filters;
  filters.query = param_text(params, "q");
  filters.mandant = param_text(params, "mandant");
  filters.committee = param_text(params, "committee");
  filters.category = param_text(params, "category");
  filters.severity = param_text(params, "severity");
  // An empty parameter leaves the default "active" in place. Folding the case makes "OPEN" work
  // like "open", but German labels are not translated here as they are for votes.
  if (std::string review = text::casefold(param_text(params, "review")); !review.empty()) filters.review = review;
  std::tie(filters.period_from, filters.period_to) = election_period_bounds(param_text(params, "period"));
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

// The page and the total share one set of conditions. A finding whose visibility is empty or NULL
// counts as main, and findings of another visibility stay out whatever the filters say.
PageRows query_logical_contradictions(Connection& con, const QueryParams& params) {
  const ContradictionFilters filters = read_contradiction_filters(params);

  Where where;
  where.add("COALESCE(NULLIF(c.visibility, ''), 'main') = 'main'");
  if (!filters.query.empty()) {
    const std::string pattern = like(filters.query);
    where.add("(c.summary LIKE ? OR c.full_problem LIKE ? OR c.match_text LIKE ? OR s.session_label LIKE ? OR "
              "s.mandant LIKE ? OR s.committee LIKE ?)",
              {pattern, pattern, pattern, pattern, pattern, pattern});
  }
  if (!filters.mandant.empty()) where.add("s.mandant = ?", {filters.mandant});
  if (!filters.committee.empty()) where.add("s.committee = ?", {filters.committee});
  if (!filters.category.empty()) where.add("c.category = ?", {filters.category});
  if (!filters.severity.empty()) where.add("c.severity = ?", {filters.severity});
  // The explicit NULL test keeps unreviewed findings: with a NULL decision, r.decision <>
  // 'false_positive' is itself NULL and the row would be lost.
  if (filters.review == "active") {
    where.add("(r.decision IS NULL OR r.decision <> 'false_positive')");
  } else if (filters.review == "open") {
    where.add("r.contradiction_key IS NULL");
  } else if (filters.review == "confirmed" || filters.review == "false_positive") {
    where.add("r.decision = ?", {filters.review});
  }
  if (!filters.period_from.empty())
    where.add("s.session_date >= ? AND s.session_date <= ?", {filters.period_from, filters.period_to});

  // Severity and review status sort by rank and not by name: ascending, Fehler comes before
  // Warnung and then the rest, and confirmed findings come before unreviewed ones and false
  // alarms.
  static const SortWhitelist sorts = {
      {"session_date", "s.session_date"},
      {"severity", "CASE c.severity WHEN 'Fehler' THEN 0 WHEN 'Warnung' THEN 1 ELSE 2 END"},
      {"category", "c.category COLLATE NOCASE"},
      {"summary", "c.summary COLLATE NOCASE"},
      {"mandant", "s.mandant COLLATE NOCASE"},
      {"committee", "s.committee COLLATE NOCASE"},
      {"session_label", "s.session_label COLLATE NOCASE"},
      {"document_title", "COALESCE(d.title, '') COLLATE NOCASE"},
      {"review_status", "CASE WHEN r.decision = 'confirmed' THEN 0 WHEN r.decision IS NULL THEN 1 ELSE 2 END"},
  };
  const std::string order = query_sort(filters.sort, sorts, " ORDER BY s.session_date DESC") + ", c.id DESC";
  const std::string from =
      " FROM logical_contradictions c JOIN sessions s ON s.id = c.session_id "
      "LEFT JOIN documents d ON d.id = c.document_id "
      "LEFT JOIN logical_contradiction_reviews r ON r.contradiction_key = c.contradiction_key";
  // The paging values are added to a copy, as the count further down binds the conditions' values
  // alone.
  Params values = where.values;
  values.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  values.emplace_back(static_cast<long long>(filters.page.offset));
  std::vector<Record> rows;
  for (const auto& row : con.query(
           "SELECT c.*, s.session_date AS session_date, s.session_label AS session_label, s.mandant AS mandant, "
           "s.committee AS committee, s.url AS url, COALESCE(d.title, '') AS document_title, "
           "COALESCE(d.filename, '') AS document_filename, r.decision AS review_decision, r.note AS review_note, "
           "r.reviewed_at AS reviewed_at" +
               from + where.sql + order + " LIMIT ? OFFSET ?",
           values)) {
    Record record = record_from_row(row);
    const std::string decision = record_text(record, "review_decision");
    // A finding without a review has no decision and so falls through to "Offen".
    record["review_status"] = decision == "confirmed"        ? "Bestätigt"
                              : decision == "false_positive" ? "Fehlalarm"
                                                             : "Offen";
    rows.push_back(std::move(record));
  }
  // No condition reads the document, of which a finding has at most one.
  const std::string count_from =
      " FROM logical_contradictions c JOIN sessions s ON s.id = c.session_id "
      "LEFT JOIN logical_contradiction_reviews r ON r.contradiction_key = c.contradiction_key";
  // The review join stays in the count because most review filters read r; the order is left out,
  // as it cannot change a number.
  const std::int64_t total = con.scalar_int("SELECT COUNT(*)" + count_from + where.sql, where.values).value_or(0);
  return PageRows(std::move(rows), total);
}

// The decision is checked before the transaction begins, so an unknown one throws without touching
// the table. Corrected numbers are stored with any decision, but apply_review uses them for
// "corrected" alone; one left empty there makes the shown total null.
void save_vote_review(Connection& con, const std::string& vote_key, const std::string& decision,
                      std::optional<std::int64_t> corrected_yes, std::optional<std::int64_t> corrected_no,
                      std::optional<std::int64_t> corrected_abstain, const std::string& note) {
  if (decision != "rejected" && decision != "confirmed" && decision != "corrected")
    throw UserError("Unbekannter Prüfstatus.");
  with_transaction(con, [&](Connection& c) {
    // The row is replaced as a whole, so a second review of the same vote leaves nothing of the
    // first note or its corrected numbers.
    c.execute(
        "INSERT OR REPLACE INTO vote_reviews (vote_key, decision, corrected_yes, corrected_no, corrected_abstain, "
        "note, reviewed_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {vote_key, decision, corrected_yes, corrected_no, corrected_abstain, text::strip(note), now_iso()});
  });
}

// Without its review row the vote is open again and shows its counted figures. Clearing a vote
// that has no review changes nothing.
void clear_vote_review(Connection& con, const std::string& vote_key) {
  with_transaction(con, [&](Connection& c) { c.execute("DELETE FROM vote_reviews WHERE vote_key = ?", {vote_key}); });
}

// Takes two decisions, as a finding has no figures to correct. An earlier review of the same key
// is replaced along with its note and time.
void save_logical_contradiction_review(Connection& con, const std::string& contradiction_key,
                                       const std::string& decision, const std::string& note) {
  if (decision != "confirmed" && decision != "false_positive") throw UserError("Unbekannter Prüfstatus.");
  with_transaction(con, [&](Connection& c) {
    c.execute(
        "INSERT OR REPLACE INTO logical_contradiction_reviews (contradiction_key, decision, note, reviewed_at) "
        "VALUES (?, ?, ?, ?)",
        {contradiction_key, decision, text::strip(note), now_iso()});
  });
}

// Deleting the row puts the finding back to open, so one marked as a false alarm appears in the
// "active" list again.
void clear_logical_contradiction_review(Connection& con, const std::string& contradiction_key) {
  with_transaction(con, [&](Connection& c) {
    c.execute("DELETE FROM logical_contradiction_reviews WHERE contradiction_key = ?", {contradiction_key});
  });
}

}  // namespace quorvia::portal
