// The person identity review. Person numbers come from the active person pages (newest
// first, so the newest page names the person) and from the active memberships; the
// review cases themselves are derived by the person-identity analysis. Decisions are
// stored per candidate key, so a decision finds its case again after any reload.
#include "portal/read/person_review.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/memberships.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

// An empty callback turns progress off, so callers in this file report without testing for one
// first.
void report(const Progress& progress, std::int64_t current, std::int64_t total, const std::string& message) {
  if (progress) progress(current, total, message);
}

// Maps a step's own progress onto its share of the whole bar: base is where the share starts, span
// how wide it is. With base 35 and span 50, item 50 of 100 gives 35 + 50 * 50 / 100 = 60. A total
// of zero or less yields the base, which also avoids the division.
std::int64_t scaled(double base, std::int64_t current, std::int64_t total, double span) {
  if (total <= 0) return static_cast<std::int64_t>(base);
  return static_cast<std::int64_t>(std::nearbyint(base + static_cast<double>(current) * span / static_cast<double>(total)));
}

// Keeps first-met order, which a set would lose. The search is linear and needs operator== on T,
// so a new field in an element type must take part in its comparison or differing entries merge.
template <class T>
void add_unique(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// A stored decision without a label here is shown as its raw text instead of being dropped.
std::string decision_label(const std::string& decision) {
  if (decision == "open") return "Offen";
  if (decision == "same") return "Als gleiche Person markiert";
  if (decision == "different") return "Als getrennte Personen bestätigt";
  if (decision == "acknowledged") return "Amtswechsel geprüft";
  return decision;
}

}  // namespace

// Reads pages before memberships, and that order decides the result: canonical_name and source_url
// are set once and kept, so the newest usable page wins and memberships merely fill what the pages
// left open.
IdentityPeople _identity_people(Connection& con, const Progress& progress) {
  const std::int64_t page_count =
      con.scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active' AND page_kind = 'mandatstraeger'")
          .value_or(0);
  const std::int64_t membership_count =
      con.scalar_int("SELECT COUNT(*) FROM person_memberships WHERE status = 'active'").value_or(0);
  // At least 1, so that an empty database still reports 0 of 1 and then 1 of 1 rather than a total
  // of zero.
  const std::int64_t total = std::max<std::int64_t>(page_count + membership_count, 1);
  report(progress, 0, total, "Personenseiten werden gelesen.");

  IdentityPeople people;
  // Maps a person number to its position in people. The vector keeps the first-met order and the
  // map makes the lookup quick.
  std::unordered_map<std::string, std::size_t> index;
  // Finds or creates the entry of a number. The returned reference points into the vector, so it
  // must not be held across another call: a new person can reallocate people and leave it
  // dangling.
  auto person = [&](const std::string& key) -> IdentityPerson& {
    auto [found, inserted] = index.emplace(key, people.size());
    if (inserted) people.emplace_back(key, IdentityPerson{});
    return people[found->second].second;
  };

  // Counts rows read, including skipped ones, because the total also counts them; accepted merely
  // sets how often progress is reported.
  std::int64_t processed = 0;
  std::int64_t accepted = 0;
  for (const auto& row : con.query("SELECT url, title FROM public_pages WHERE status = 'active' "
                                   "AND page_kind = 'mandatstraeger' ORDER BY last_seen_at DESC, url")) {
    ++processed;
    const std::string url = row.str("url");
    const std::string key = person_key_from_url(url);
    std::string name = clean_sessionnet_title(row.str("title"));
    // The stand-in title of a page without one names nobody.
    if (name == FALLBACK_PAGE_TITLE) name.clear();
    // A skipped page adds neither name nor address, but the same person can still enter through a
    // membership below.
    if (key.empty() || name.empty() || is_excluded_person_title(name)) continue;
    IdentityPerson& entry = person(key);
    add_unique(entry.record.names, name);
    add_unique(entry.source_urls, url);
    if (!entry.canonical_name) entry.canonical_name = name;
    if (!entry.source_url) entry.source_url = url;
    if (++accepted % 100 == 0) report(progress, processed, total, "Personenseiten werden gelesen.");
  }

  std::int64_t memberships = 0;
  for (const auto& row : con.query("SELECT person_key, person_name, person_url, source_url, mandant, committee, "
                                   "membership, collaboration_type, function, date_from, date_to, "
                                   "election_period_label FROM person_memberships WHERE status = 'active' ORDER BY id")) {
    ++memberships;
    // Rows without a person number cannot be assigned to anyone; they count towards progress and
    // are otherwise passed over.
    const std::string key = text::normalize_space(row.str("person_key"));
    if (!key.empty()) {
      IdentityPerson& entry = person(key);
      const std::string name = text::normalize_space(row.str("person_name"));
      if (!name.empty()) {
        add_unique(entry.record.names, name);
        if (!entry.canonical_name) entry.canonical_name = name;
      }
      const std::string mandant = text::normalize_space(row.str("mandant"));
      const std::string committee = text::normalize_space(row.str("committee"));
      // When either part is blank the plain concatenation yields the other one, so the separator
      // appears just between two filled parts: "A" and "B" give "A | B", a blank and "B" give "B".
      std::string context = mandant.empty() || committee.empty() ? mandant + committee : mandant + " | " + committee;
      if (!context.empty()) add_unique(entry.record.contexts, std::move(context));
      std::string role;
      // The first filled column wins, so the function outranks the collaboration type, and that
      // outranks the membership kind.
      for (const char* column : {"function", "collaboration_type", "membership"}) {
        role = text::normalize_space(row.str(column));
        if (!role.empty()) break;
      }
      add_unique(entry.record.memberships,
                 analysis::PersonMembership{text::normalize_space(row.str("date_from")),
                                            text::normalize_space(row.str("date_to")), mandant, committee, role,
                                            text::normalize_space(row.str("election_period_label"))});
      // The person's own address is preferred; the address the row was read from stands in when
      // there is none.
      std::string address = row.str("person_url");
      if (address.empty()) address = row.str("source_url");
      if (!address.empty()) {
        add_unique(entry.source_urls, address);
        if (!entry.source_url) entry.source_url = address;
      }
    }
    // Continues the count after the pages, so the bar does not jump back when the second query
    // starts.
    if (memberships % 100 == 0)
      report(progress, page_count + memberships, total, "Mitgliedschaften werden zugeordnet.");
  }
  // Copied at the end, once both sources have had their chance to supply a name; a person without
  // one gets the empty string.
  for (auto& [key, entry] : people) entry.record.canonical_name = entry.canonical_name.value_or("");
  report(progress, total, total, "Personendaten sind eingelesen.");
  return people;
}

namespace {

// The person review list's parameters, blank-normalised and case-folded as the rows are
// compared. Without a decision the open cases show; "all" or "alle" shows every decision.
struct PersonReviewFilters {
  std::string query;
  std::string issue_type;
  std::string decision = "open";
  bool every_decision = false;
  SortRequest sort;
  PageBounds page;
};

// Filter values are folded here once, and the row values are folded at comparison, so "Same" and "
// same " select the same cases.
PersonReviewFilters read_person_review_filters(const QueryParams& params) {
  auto folded = [&params](std::string_view key) { return text::casefold(text::normalize_space(param_text(params, key))); };
  PersonReviewFilters filters;
  filters.query = folded("q");
  filters.issue_type = folded("issue_type");
  // A blank parameter leaves the default "open" in place.
  if (std::string decision = folded("decision"); !decision.empty()) filters.decision = decision;
  filters.every_decision = names_all(filters.decision);
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

// Collects people, derives the cases, joins the stored decisions, then filters, sorts and cuts the
// page in memory. Filters can look at derived fields such as the label, which is why they are not
// part of the SQL. The progress shares are 0 to 35 for reading, 35 to 85 for the analysis and 85
// to 97 for filtering; change one and its neighbours must move too.
PageRows query_person_identity_quality(Connection& con, const QueryParams& params, const Progress& progress) {
  const PersonReviewFilters filters = read_person_review_filters(params);

  IdentityPeople people = _identity_people(con, [&](std::int64_t current, std::int64_t total, const std::string& message) {
    report(progress, scaled(0, current, total, 35), 100, message);
  });

  struct Stored {
    std::string decision;
    std::string reviewed_at;
  };
  // Loaded in one query and looked up by candidate key, instead of one query per case.
  std::unordered_map<std::string, Stored> decisions;
  for (const auto& row : con.query("SELECT candidate_key, decision, reviewed_at FROM person_identity_reviews"))
    decisions[row.str("candidate_key")] = {row.str("decision"), row.str("reviewed_at")};

  analysis::PersonList list;
  std::unordered_map<std::string, std::string> main_address;
  list.reserve(people.size());
  for (auto& [key, entry] : people) {
    // The addresses are set aside because the analysis list takes just the records. The next line
    // moves the record out, so entry.record must not be read after it.
    main_address[key] = entry.source_url.value_or("");
    list.emplace_back(key, std::move(entry.record));
  }
  const auto candidates =
      analysis::build_identity_candidates(list, [&](std::int64_t current, std::int64_t total, const std::string& message) {
        report(progress, scaled(35, current, total, 50), 100, message);
      });

  std::vector<Record> cases;
  const auto count = static_cast<std::int64_t>(candidates.size());
  std::int64_t position = 0;
  for (const auto& candidate : candidates) {
    ++position;
    Record record = Record::object();
    record["candidate_key"] = candidate.candidate_key;
    record["issue_type"] = candidate.issue_type;
    record["person_key_a"] = candidate.person_key_a;
    record["name_a"] = candidate.name_a;
    record["person_key_b"] = candidate.person_key_b;
    record["name_b"] = candidate.name_b;
    record["similarity"] = candidate.similarity;
    record["shared_context"] = candidate.shared_context.value_or("");
    record["reason"] = candidate.reason;
    std::string decision = "open";
    std::string reviewed_at;
    if (auto stored = decisions.find(candidate.candidate_key); stored != decisions.end()) {
      decision = stored->second.decision;
      reviewed_at = stored->second.reviewed_at;
    }
    // Name variants carry a fixed decision that hides any stored one. The default "open" filter
    // therefore leaves them out; they show under "known_variant" or when every decision is asked
    // for.
    const bool variant = candidate.issue_type == analysis::ISSUE_NAME_VARIANT;
    record["decision"] = variant ? "known_variant" : decision;
    record["decision_label"] = variant ? "Bekannte Namensvariante" : decision_label(decision);
    record["reviewed_at"] = reviewed_at;
    // A number without an address gives an empty string.
    record["source_url_a"] = main_address[candidate.person_key_a];
    record["source_url_b"] = main_address[candidate.person_key_b];

    // The filters run on the finished record because they compare the decision as shown, after the
    // variant rule above.
    if (!filters.issue_type.empty() && text::casefold(candidate.issue_type) != filters.issue_type) continue;
    if (!filters.every_decision && text::casefold(record_text(record, "decision")) != filters.decision) continue;
    if (!filters.query.empty()) {
      std::vector<std::string> values;
      // The search text may occur in any field, labels and addresses included. Values are joined
      // with a blank, so a phrase can also match across two neighbouring fields.
      for (const auto& [field, value] : record.items()) values.push_back(record_text(record, field));
      if (text::casefold(text::join(values, " ")).find(filters.query) == std::string::npos) continue;
    }
    cases.push_back(std::move(record));
    if (position % 50 == 0) report(progress, scaled(85, position, count, 12), 100, "Prüffälle werden gefiltert.");
  }

  report(progress, 98, 100, "Prüffälle werden sortiert.");
  static const std::set<std::string, std::less<>> sorts = {"name_a",      "name_b",      "reason",
                                                           "issue_type",  "similarity",  "reviewed_at",
                                                           "decision_label", "shared_context"};
  // An unlisted or missing sort key falls back to similarity, with the closest matches first
  // unless a direction is given.
  cases = sort_rows(filters.sort, std::move(cases), sorts, "similarity", "desc");
  report(progress, 100, 100, "Personenprüfung abgeschlossen.");
  // Cut after filtering, so the total counts the matching cases and not every candidate.
  return page_slice(std::move(cases), filters.page);
}

// All checks come before the transaction, so a refused decision leaves the table untouched.
void save_person_identity_review(Connection& con, const std::string& candidate_key, const std::string& person_key_a,
                                 const std::string& person_key_b, const std::string& decision) {
  if (decision != "same" && decision != "different" && decision != "acknowledged")
    throw UserError("Ungültige Prüfentscheidung");
  const std::string key = text::strip(candidate_key);
  const std::string a = text::strip(person_key_a);
  const std::string b = text::strip(person_key_b);
  if (key.empty() || a.empty() || b.empty()) throw UserError("Der Prüffall ist unvollständig.");
  // These two decisions compare two people and need different numbers; "acknowledged" below
  // concerns an office change of one person and needs the same number twice.
  if ((decision == "same" || decision == "different") && a == b)
    throw UserError("Nur mögliche Dubletten mit zwei Personennummern können entschieden werden.");
  if (decision == "acknowledged" && a != b)
    throw UserError("Amtswechsel können nur innerhalb derselben Person bestätigt werden.");
  with_transaction(con, [&](Connection& c) {
    // One row is kept per candidate key: deciding a case again replaces the decision and its time
    // instead of adding a second row.
    c.execute(
        "INSERT INTO person_identity_reviews (candidate_key, person_key_a, person_key_b, decision, reviewed_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(candidate_key) DO UPDATE SET person_key_a = excluded.person_key_a, "
        "person_key_b = excluded.person_key_b, decision = excluded.decision, reviewed_at = excluded.reviewed_at",
        {key, a, b, decision, now_iso()});
  });
}

void clear_person_identity_review(Connection& con, const std::string& candidate_key) {
  with_transaction(con, [&](Connection& c) {
    // Stripped the same way as on saving, so the key matches the stored one. Without a row the
    // case counts as open again.
    c.execute("DELETE FROM person_identity_reviews WHERE candidate_key = ?", {text::strip(candidate_key)});
  });
}

}  // namespace quorvia::portal
