// Committee memberships read from person pages that the public crawl and the
// membership crawls store, kept in step with the portal per person and page. Every
// stored public page passes through here; pages without a person key yield nothing.
#include <algorithm>
#include <map>

#include "portal/scraper/contacts.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

// Decides by the header cells of the whole table, not by their position: one must contain
// "gremium" and one "funktion", after case folding and space normalisation. Both are required, so
// a table that only lists committees is passed over. As the match is on substrings, a header such
// as "Gremium / Ausschuss" counts too.
bool is_membership_table(const html::Node& table) {
  bool committee = false;
  bool function = false;
  for (const html::Node& header : table.select("th")) {
    const std::string label = text::casefold(text::normalize_space(header.text()));
    committee = committee || label.find("gremium") != std::string::npos;
    function = function || label.find("funktion") != std::string::npos;
  }
  return committee && function;
}

// Turns an empty string into no value, so that the upsert stores NULL rather than '' for a
// membership without an election period.
std::optional<std::string> present(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The portal:: qualifier picks the free function; the bare name would find this member first and
// call itself without end.
std::string SessionNetScraper::membership_cell_value(const html::Node& row,
                                                     std::initializer_list<std::string_view> classes) const {
  return portal::membership_cell_value(row, classes);
}

// Returns how many table rows were written, counting a row again if its key repeats; 0 also stands
// for an address without a person key. It does not commit, which is left to the caller.
int SessionNetScraper::extract_person_memberships(std::string_view url, const html::Document& tree,
                                                  std::string_view title, std::string_view page_text) {
  const std::string person_key = person_key_from_url(url);
  if (person_key.empty()) return 0;
  const std::string person_name = public_entity_name(tree, title, page_text);
  const std::string period_id = query_string_value(url, "__cwpnr");
  // Stays empty when the address names no period or one that ELECTION_PERIODS does not list; the
  // id is still stored in the latter case.
  std::string period_label;
  if (!period_id.empty()) {
    for (const ElectionPeriod& period : ELECTION_PERIODS) {
      if (period.id == period_id) period_label = std::string(period.label);
    }
  }

  int stored = 0;
  for (const html::Node& table : tree.select("table")) {
    if (!is_membership_table(table)) continue;
    for (const html::Node& row : table.select("tr")) {
      std::string committee = membership_cell_value(row, {"grname"});
      // The committee is what makes a row a membership: one without it is neither stored nor
      // counted, and so cannot set off the reconciliation below.
      if (committee.empty()) continue;
      MembershipFields fields;
      fields.person_key = person_key;
      fields.person_name = person_name;
      fields.person_url = person_detail_url(person_key);
      // Must be the same string that is passed to reconcile_person_memberships, which finds the
      // rows of this page by exact comparison.
      fields.source_url = std::string(url);
      fields.mandant = membership_cell_value(row, {"pagel", "smc_field_yymandant"});
      fields.committee = std::move(committee);
      fields.membership = membership_cell_value(row, {"pepartei"});
      fields.collaboration_type = membership_cell_value(row, {"amname"});
      fields.date_from = membership_date(membership_cell_value(row, {"mgadat"}));
      fields.date_to = membership_date(membership_cell_value(row, {"mgedat"}));
      fields.function = membership_cell_value(row, {"mgfunk"});
      fields.election_period_id = period_id;
      fields.election_period_label = period_label;
      // The address alone decides: with __cwpnr=7 the row is "historical" with period id "7",
      // without that parameter it is "current" and both period columns are NULL.
      fields.source_kind = period_id.empty() ? "current" : "historical";
      // Each row has to be stamped with this run's id before the reconciliation, which retires the
      // rows of the page that lack it.
      upsert_person_membership(fields);
      ++stored;
    }
  }
  // A page without memberships may be a broken answer: the stored rows stay as they are.
  if (stored > 0) reconcile_person_memberships(person_key, url);
  return stored;
}

// Inserts the membership or, when its unique key is already stored, overwrites it. The update
// leaves out first_seen_at, so the first sighting survives, and it sets the status back to active
// and clears deleted_at, so a membership that reappears is revived in its old row.
void SessionNetScraper::upsert_person_membership(const MembershipFields& fields) {
  const std::string now = now_iso();
  // The values are bound by position: status and deleted_at are literals in the statement and have
  // no entry in Params, and the time is bound twice, for first_seen_at and last_seen_at.
  con.execute(
      "INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, mandant, "
      "committee, membership, collaboration_type, date_from, date_to, function, election_period_id, "
      "election_period_label, source_kind, raw_text, status, first_seen_at, last_seen_at, deleted_at, "
      "last_seen_run_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?) "
      "ON CONFLICT(unique_key) DO UPDATE SET person_key = excluded.person_key, "
      "person_name = excluded.person_name, person_url = excluded.person_url, source_url = excluded.source_url, "
      "mandant = excluded.mandant, committee = excluded.committee, membership = excluded.membership, "
      "collaboration_type = excluded.collaboration_type, date_from = excluded.date_from, "
      "date_to = excluded.date_to, function = excluded.function, "
      "election_period_id = excluded.election_period_id, election_period_label = excluded.election_period_label, "
      "source_kind = excluded.source_kind, raw_text = excluded.raw_text, status = 'active', deleted_at = NULL, "
      "last_seen_at = excluded.last_seen_at, last_seen_run_id = excluded.last_seen_run_id",
      Params{membership_unique_key(fields), fields.person_key, fields.person_name, fields.person_url,
             fields.source_url, fields.mandant, fields.committee, fields.membership, fields.collaboration_type,
             fields.date_from, fields.date_to, fields.function, present(fields.election_period_id),
             present(fields.election_period_label), fields.source_kind, membership_raw_text(fields), now, now,
             static_cast<long long>(run_id)});
}

// Marks rows as deleted instead of removing them, and only those of this person read from this
// very address, so that reading the current page leaves the rows of a historical page alone. In
// run 12, a row stamped 12 stays active, while one stamped 11 is retired.
void SessionNetScraper::reconcile_person_memberships(std::string_view person_key, std::string_view source_url) {
  // The IS NULL test is needed because in SQL a comparison of NULL with <> is not true, so rows
  // without a run id would otherwise never be retired.
  con.execute(
      "UPDATE person_memberships SET status = 'deleted', deleted_at = COALESCE(deleted_at, ?) "
      "WHERE person_key = ? AND source_url = ? AND status = 'active' "
      "AND (last_seen_run_id IS NULL OR last_seen_run_id <> ?)",
      Params{now_iso(), std::string(person_key), std::string(source_url), static_cast<long long>(run_id)});
}

}  // namespace quorvia::portal
