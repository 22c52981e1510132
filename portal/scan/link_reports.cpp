// The external-link maintenance and report files. Each file is written whole through
// an atomic replace, so an export that fails half-way keeps the earlier files intact;
// the backfill runs in one transaction that either lands whole or not at all.
#include "portal/scan/link_reports.h"

#include <algorithm>
#include <map>
#include <set>

#include "analysis/person_identity/person_identity.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/report_files.h"
#include "portal/scraper/contacts.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

// Column order of the link-row CSVs: three fields derived from the target, then nine stored ones.
// external_link_report_row sets a value for each of these twelve names, so a column added here
// needs a matching key there.
const std::vector<std::string> BASE_FIELDS = {
    "category", "target_host", "email", "source_url", "target_url", "link_text",
    "status", "first_seen_at", "last_seen_at", "deleted_at", "legacy_public_link", "last_seen_run_id"};

// Puts extra columns ahead of the shared ones. The parameter is a by-value copy, so BASE_FIELDS
// itself stays unchanged; two leading names give fourteen columns.
std::vector<std::string> with_base(std::vector<std::string> leading) {
  leading.insert(leading.end(), BASE_FIELDS.begin(), BASE_FIELDS.end());
  return leading;
}

// SQL condition for targets outside the portal. The parentheses make NOT cover the whole inner
// condition, whatever AND or OR it holds.
std::string not_portal(std::string_view column) {
  return "NOT (" + internal_public_link_where(column) + ")";
}

// Domain part of an address: everything after the first '@', and an empty string when there is
// none.
std::string after_at(const std::string& address) {
  const std::size_t at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// Keeps the later of two timestamps by plain text comparison, so it relies on a format whose text
// order is its time order: "2024-01-31" against "2024-02-01" gives the second. An empty text loses
// to any other, and a tie returns the first argument.
std::string larger_text(const std::string& a, const std::string& b) { return b > a ? b : a; }

// What is gathered about one address across all the places it was found in. source_count counts
// findings, not distinct owners or pages, and the two example fields belong to the first finding.
struct TextEmail {
  std::string email;
  std::string domain;
  std::vector<std::string> owners;  // distinct, in order of finding
  std::set<std::string> kinds;
  std::int64_t source_count = 0;
  std::string example_source_url;
  std::string example_source_title;
};

// Merges one finding into the entry of its address. The first call for an address fixes the domain
// and the examples, so the order in which the caller reads its rows decides what is shown. An
// entity and a page both titled "A" give one owner "A", two kinds and a source_count of 2.
void add_finding(std::map<std::string, TextEmail>& found, const std::string& address, const std::string& owner,
                 const std::string& source_url, const std::string& title, const std::string& kind) {
  auto [it, fresh] = found.try_emplace(address);
  TextEmail& entry = it->second;
  if (fresh) {
    entry.email = address;
    entry.domain = after_at(address);
    entry.example_source_url = source_url;
    entry.example_source_title = title;
  }
  // A linear search rather than a set keeps owners in order of finding, which the later stable
  // sort uses to break ties. An empty owner adds no name, but the finding still counts.
  if (!owner.empty() && std::find(entry.owners.begin(), entry.owners.end(), owner) == entry.owners.end())
    entry.owners.push_back(owner);
  if (!kind.empty()) entry.kinds.insert(kind);
  ++entry.source_count;
}

}  // namespace

std::int64_t backfill_external_links(Connection& con) {
  std::int64_t added = 0;
  with_transaction(con, [&](Connection&) {
    // Counted inside the transaction and before the insert, as the base for the difference taken
    // at the end.
    const std::int64_t before = con.scalar_int("SELECT COUNT(*) FROM external_links").value_or(0);
    // One row per source, target and text (a missing text counting as empty), so even
    // an older table holding the same link with NULL and '' adds it once.
    con.execute(
        "INSERT INTO external_links (source_url, target_url, link_text, status, first_seen_at, last_seen_at, "
        "deleted_at, legacy_public_link, last_seen_run_id) "
        "SELECT p.source_url, p.target_url, p.link_text, p.status, p.first_seen_at, p.last_seen_at, p.deleted_at, 1, "
        "p.last_seen_run_id FROM public_links p "
        "WHERE p.id IN (SELECT MIN(id) FROM public_links GROUP BY source_url, target_url, COALESCE(link_text, '')) "
        "AND " + not_portal("p.target_url") + " AND " + not_ignored_link_where("p.target_url") +
        " AND NOT EXISTS (SELECT 1 FROM external_links e WHERE e.source_url = p.source_url "
        "AND e.target_url = p.target_url AND COALESCE(e.link_text, '') = COALESCE(p.link_text, ''))");
    // Flags links that external_links already held and that public_links holds too; the insert
    // above skips those because of its NOT EXISTS. Newly inserted rows already carry 1. Both link
    // texts go through COALESCE, because NULL = NULL is not true in SQL and such pairs would
    // otherwise not match.
    con.execute(
        "UPDATE external_links SET legacy_public_link = 1 WHERE legacy_public_link = 0 AND EXISTS ("
        "SELECT 1 FROM public_links p WHERE p.source_url = external_links.source_url "
        "AND p.target_url = external_links.target_url "
        "AND COALESCE(p.link_text, '') = COALESCE(external_links.link_text, '') AND " +
        not_portal("p.target_url") + ")");
    purge_ignored_external_links(con);
    // Taken after the purge, so the result is the net change of the table and not the number of
    // inserts: 100 rows, 8 inserted and 3 purged give 5.
    const std::int64_t after = con.scalar_int("SELECT COUNT(*) FROM external_links").value_or(0);
    added = after - before;
  });
  return added;
}

// Builds a report row from a stored link. Category, host and mail address are worked out from
// target_url on each call, so they follow the current rules and not a stored value.
Record external_link_report_row(const Record& stored) {
  const std::string target = record_text(stored, "target_url");
  Record row = Record::object();
  row["category"] = link_category(target);
  row["target_host"] = target_host(target);
  row["email"] = extract_email_from_mailto(target);
  for (const char* key : {"source_url", "target_url", "link_text", "status", "first_seen_at", "last_seen_at",
                          "deleted_at", "legacy_public_link", "last_seen_run_id"}) {
    // A column absent from the stored record becomes null, so each row has the same keys.
    auto it = stored.find(key);
    row[key] = it == stored.end() ? Record(nullptr) : *it;
  }
  // Must follow the loop, which copies the raw link_text and would overwrite the cleaned one.
  row["link_text"] = clean_link_text(record_text(stored, "link_text"));
  return row;
}

// Reads the links once, derives the target, mail and cleanup lists in memory, and only then starts
// writing. The returned pairs are in the order of writing, with the two text-address files last.
ReportPaths export_external_link_sets(Connection& con) {
  std::vector<Record> rows;
  std::vector<Record> ignored;
  // The inner query keeps the lowest id per source, target and text, with NULL and '' as the same
  // text. Sorting by target and then source is what makes the first row of a target the one with
  // the smallest source further down.
  for (const Row& stored : con.query(
           "SELECT source_url, target_url, COALESCE(link_text, '') AS link_text, status, first_seen_at, "
           "last_seen_at, deleted_at, legacy_public_link, last_seen_run_id FROM external_links "
           "WHERE id IN (SELECT MIN(id) FROM external_links GROUP BY source_url, target_url, COALESCE(link_text, '')) "
           "ORDER BY target_url, source_url, link_text")) {
    Record row = external_link_report_row(record_from_row(stored));
    // The test sees the cleaned link text, since the row is already converted. Ignored links go to
    // their own file only and count in none of the target, mail or cleanup lists built from rows.
    if (is_ignored_external_link(record_text(row, "target_url"), record_text(row, "link_text"))) {
      ignored.push_back(std::move(row));
    } else {
      rows.push_back(std::move(row));
    }
  }

  // Returns copies in query order, so the rows can still be used for the other files.
  auto of_category = [&rows](std::string_view category) {
    std::vector<Record> out;
    for (const Record& row : rows)
      if (record_text(row, "category") == category) out.push_back(row);
    return out;
  };

  // Targets: the first row of a target (smallest source) speaks for it.
  std::vector<Record> targets;
  // Holds positions and not pointers, because push_back may move the vector's elements.
  std::map<std::string, std::size_t> target_index;
  for (const Record& row : rows) {
    const std::string target = record_text(row, "target_url");
    // targets.size() is read before the push, so it is the very position the new item is about to
    // take. For a known target the stored position stays and the argument is dropped.
    auto [it, fresh] = target_index.try_emplace(target, targets.size());
    if (fresh) {
      Record item = Record::object();
      item["category"] = row["category"];
      item["target_host"] = row["target_host"];
      item["target_url"] = target;
      // Starts at 0 because the increment after this block also runs for the first row. One source
      // linking a target with two different texts counts as 2.
      item["source_count"] = 0;
      item["first_seen_at"] = row["first_seen_at"];
      item["last_seen_at"] = record_text(row, "last_seen_at");
      item["example_source_url"] = row["source_url"];
      item["example_link_text"] = row["link_text"];
      item["status"] = row["status"];
      targets.push_back(std::move(item));
    }
    Record& item = targets[it->second];
    item["source_count"] = item["source_count"].get<std::int64_t>() + 1;
    item["last_seen_at"] = larger_text(record_text(item, "last_seen_at"), record_text(row, "last_seen_at"));
  }
  // Groups the targets by category, then by address. Each target occurs once, so no two items
  // compare equal.
  std::stable_sort(targets.begin(), targets.end(), [](const Record& a, const Record& b) {
    const std::string ca = record_text(a, "category");
    const std::string cb = record_text(b, "category");
    if (ca != cb) return ca < cb;
    return record_text(a, "target_url") < record_text(b, "target_url");
  });

  // Keyed by address, so the list taken from it below is sorted by address without a separate
  // sort.
  std::map<std::string, Record> emails;
  for (const Record& row : rows) {
    if (record_text(row, "category") != "mailto") continue;
    const std::string email = record_text(row, "email");
    // A mailto link that yields no address is left out here, but still appears in the mailto and
    // cleanup files.
    if (email.empty()) continue;
    auto [it, fresh] = emails.try_emplace(email, Record::object());
    Record& item = it->second;
    if (fresh) {
      item["email"] = email;
      item["domain"] = after_at(email);
      item["source_count"] = 0;
      item["first_seen_at"] = row["first_seen_at"];
      item["last_seen_at"] = record_text(row, "last_seen_at");
      item["example_source_url"] = row["source_url"];
      item["example_link_text"] = row["link_text"];
    }
    item["source_count"] = item["source_count"].get<std::int64_t>() + 1;
    item["last_seen_at"] = larger_text(record_text(item, "last_seen_at"), record_text(row, "last_seen_at"));
  }
  std::vector<Record> email_rows;
  // Moves the records out, leaving the map's values unusable from here on.
  for (auto& [email, item] : emails) email_rows.push_back(std::move(item));

  std::vector<Record> calendar;
  // Reads public_links and not external_links, as these are pages of the portal itself. Each MIN
  // and MAX is taken per column, so the example source and example text of a group may come from
  // different rows.
  for (const Row& row : con.query(
           "SELECT target_url, COUNT(*) AS source_count, MIN(first_seen_at) AS first_seen_at, "
           "MAX(last_seen_at) AS last_seen_at, MIN(source_url) AS example_source_url, "
           "MIN(link_text) AS example_link_text FROM public_links WHERE target_url LIKE '%/si0040.php?%' "
           "AND (target_url LIKE '%__cselect=0%' OR target_url LIKE '%__canz=1%') "
           "GROUP BY target_url ORDER BY target_url")) {
    calendar.push_back(record_from_row(row));
  }

  // Kept in variables because both lists are used twice: for the cleanup candidates and for their
  // own files.
  const std::vector<Record> mailto_rows = of_category("mailto");
  const std::vector<Record> local_rows = of_category("local_file");
  std::vector<Record> cleanup;
  for (const Record& row : mailto_rows) {
    Record item = Record::object();
    item["candidate_type"] = "mailto";
    item["reason"] =
        "Mailadresse separat in emails.csv erfassen; Link selbst muss nicht in der HTTP-Linkpruefung bleiben.";
    // Merges the link's fields in. A link row has no candidate_type or reason, so the two values
    // set above survive.
    item.update(row);
    cleanup.push_back(std::move(item));
  }
  for (const Record& row : local_rows) {
    Record item = Record::object();
    item["candidate_type"] = "local_file";
    item["reason"] =
        "Lokaler file:-Pfad ist nicht oeffentlich abrufbar und sollte nicht gecrawlt oder geprueft werden.";
    item.update(row);
    cleanup.push_back(std::move(item));
  }
  // The same for every calendar candidate, so it is worked out once before the loop.
  const std::string portal_host = target_host(BASE_URL());
  for (const Record& group : calendar) {
    Record item = Record::object();
    item["candidate_type"] = "empty_calendar_candidate";
    item["reason"] =
        "Kalender-URL mit __cselect=0 oder __canz=1; oft Navigations-/Leerzustand statt eigener Inhalt.";
    // Set by hand, since these groups do not pass through external_link_report_row. A group spans
    // several links, so status, deleted_at, legacy_public_link and last_seen_run_id are not set.
    item["category"] = "internal_calendar_candidate";
    item["target_host"] = portal_host;
    item["email"] = "";
    item["source_url"] = group["example_source_url"];
    item["target_url"] = group["target_url"];
    item["link_text"] = clean_link_text(record_text(group, "example_link_text"));
    item["first_seen_at"] = group["first_seen_at"];
    item["last_seen_at"] = group["last_seen_at"];
    cleanup.push_back(std::move(item));
  }

  const std::filesystem::path folder = EXTERNAL_LINK_REPORT_DIR();
  // Comes before the first write. export_text_email_addresses, called at the end, writes to the
  // same folder without this step.
  make_folder_in_project(ROOT(), folder);
  ReportPaths paths;
  // Writes one file and records its path under the key, so the order of the calls below is the
  // order of the result.
  auto write = [&](const char* key, const char* name, const std::vector<std::string>& fields,
                   const std::vector<Record>& items) {
    paths.emplace_back(key, write_csv_file(folder / name, fields, items));
  };
  write("all", "all_external_links.csv", BASE_FIELDS, rows);
  write("unique_targets", "unique_targets.csv",
        {"category", "target_host", "target_url", "source_count", "first_seen_at", "last_seen_at",
         "example_source_url", "example_link_text", "status"},
        targets);
  write("external_http", "external_http_links.csv", BASE_FIELDS, of_category("external_http"));
  write("mailto", "mailto_links.csv", BASE_FIELDS, mailto_rows);
  write("emails", "emails.csv",
        {"email", "domain", "source_count", "first_seen_at", "last_seen_at", "example_source_url",
         "example_link_text"},
        email_rows);
  write("local_file", "local_file_links.csv", BASE_FIELDS, local_rows);
  write("tel", "tel_links.csv", BASE_FIELDS, of_category("tel"));
  write("other", "other_non_http_links.csv", BASE_FIELDS, of_category("other"));
  write("ignored_somatos", "ignored_somatos_links.csv", BASE_FIELDS, ignored);
  write("calendar_candidates", "internal_empty_calendar_candidates.csv",
        {"target_url", "source_count", "first_seen_at", "last_seen_at", "example_source_url", "example_link_text"},
        calendar);
  write("cleanup_candidates", "cleanup_candidates.csv", with_base({"candidate_type", "reason"}), cleanup);
  for (auto& entry : export_text_email_addresses(con)) paths.push_back(std::move(entry));
  return paths;
}

// Collects addresses found in the text of entities and pages, as opposed to mailto links. Entities
// are read first, so for an address found in both, the example comes from the entity. The LIKE
// filters only narrow the rows; extract_plain_emails decides what counts as an address.
ReportPaths export_text_email_addresses(Connection& con) {
  std::map<std::string, TextEmail> found;
  for (const Row& row : con.query(
           "SELECT name, source_url, entity_type, email, raw_text FROM public_entities "
           "WHERE COALESCE(email, '') LIKE '%@%' OR COALESCE(raw_text, '') LIKE '%@%' ORDER BY id")) {
    const std::string name = row.str("name");
    const std::string kind = row.str("entity_type").empty() ? "entity" : row.str("entity_type");
    // The space keeps the end of the email column from running into the start of raw_text and
    // forming a false address.
    for (const auto& address : extract_plain_emails(row.str("email") + " " + row.str("raw_text")))
      add_finding(found, address, name, row.str("source_url"), name, kind);
  }
  for (const Row& row : con.query(
           "SELECT url, title, page_kind, text FROM public_pages WHERE COALESCE(text, '') LIKE '%@%' ORDER BY rowid")) {
    // The cleaned page title serves both as the owner and as the example title, as a page has no
    // name of its own.
    const std::string title = clean_sessionnet_title(row.str("title"));
    const std::string kind = row.str("page_kind").empty() ? "page" : row.str("page_kind");
    for (const auto& address : extract_plain_emails(row.str("text")))
      add_finding(found, address, title, row.str("url"), title, kind);
  }

  std::vector<Record> rows;
  std::string lines;
  // The map is ordered by address, so the CSV and the text file list the same addresses in the
  // same order.
  for (auto& [address, entry] : found) {
    // Orders the owners by the key for person names and not by plain text. Names with equal keys
    // stay in order of finding.
    std::stable_sort(entry.owners.begin(), entry.owners.end(), [](const std::string& a, const std::string& b) {
      return analysis::person_name_sort_key(a) < analysis::person_name_sort_key(b);
    });
    Record row = Record::object();
    row["email"] = entry.email;
    row["domain"] = entry.domain;
    row["owner_names"] = text::join(entry.owners, " | ");
    row["source_count"] = entry.source_count;
    row["example_source_url"] = entry.example_source_url;
    row["example_source_title"] = entry.example_source_title;
    row["source_kinds"] = text::join(std::vector<std::string>(entry.kinds.begin(), entry.kinds.end()), " | ");
    // Reads owner_names back from the row, so it has to run before the row is moved into the list.
    // Each line holds address, owners and example source, parted by " ; ".
    lines += entry.email + " ; " + record_text(row, "owner_names") + " ; " + entry.example_source_url + "\n";
    rows.push_back(std::move(row));
  }
  const std::filesystem::path folder = EXTERNAL_LINK_REPORT_DIR();
  ReportPaths paths;
  paths.emplace_back("text_email_csv",
                     write_csv_file(folder / "text_email_addresses.csv",
                                    {"email", "domain", "owner_names", "source_count", "example_source_url",
                                     "example_source_title", "source_kinds"},
                                    rows));
  const std::filesystem::path txt = folder / "text_email_addresses.txt";
  // Written even when nothing was found; the file is then empty, so no addresses of an earlier run
  // remain.
  files::atomic_write(txt, lines);
  paths.emplace_back("text_email_txt", txt);
  return paths;
}

// Turns the pairs into one object. Relative paths are resolved against the current working
// directory, and a repeated key would keep only its last path.
Record report_paths_json(const ReportPaths& paths) {
  Record out = Record::object();
  for (const auto& [key, path] : paths) out[key] = std::filesystem::absolute(path).string();
  return out;
}

}  // namespace quorvia::portal
