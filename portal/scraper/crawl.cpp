// The public crawl: a breadth-first walk over the portal's public pages from fixed
// seeds. Each page's text goes into public_pages and its full-text index (same rowid),
// its links into the link register (portal links, links leaving the portal, and the
// portal URLs the link checker asks for), and its contact records into
// public_entities. Whatever a complete walk did not meet is marked deleted.
#include <deque>
#include <iostream>
#include <set>

#include "portal/scraper/contacts.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

// Title and page kind of a public page whose fetch or processing failed.
constexpr std::string_view PUBLIC_ERROR_TITLE = "Abruffehler";
constexpr std::string_view PUBLIC_ERROR_PAGE_KIND = "fehler";

}  // namespace

int SessionNetScraper::crawl_public_pages(const std::vector<std::string>& seeds, int max_pages) {
  std::deque<std::string> queue;
  for (const std::string& seed : seeds) queue.push_back(normalize_public_url(seed));
  std::set<std::string> visited;
  int stored = 0;
  bool capped = false;
  // A failed page waits until the portal is known to serve its kind of page: a portal in
  // maintenance or gone changes no stored page and ends the walk before its reconciliation, which
  // would take every page it could not reach for deleted. A kind that the portal no longer serves
  // while its other pages answer holds up nothing: its pages stay as stored, unless the portal says
  // they are gone, and the walk finishes the other kinds.
  HeldFailures failures(*this, HeldFailures::Subject::Pages);
  const auto record = [this, &queue](const std::string& url) {
    return [this, &queue, url](const std::string& reason, bool unchanged) {
      // A page answered by one that is not its own, or of a kind the portal does not serve now, has
      // not changed as far as anyone knows: it keeps what is stored of it, and the walk goes on
      // along its stored links, as if it had read them.
      if (unchanged) {
        if (std::optional<std::vector<std::string>> links = keep_public_page(url)) {
          for (std::string& link : *links) queue.push_back(std::move(link));
          return;
        }
      }
      store_public_page_error(url, reason);
    };
  };

  // Whatever is uncommitted at a failure belongs to the failed page alone.
  con.commit();
  while (!capped) {
    while (!queue.empty()) {
      std::string url = std::move(queue.front());
      queue.pop_front();
      if (visited.count(url) > 0 || !is_public_html_url(url)) continue;
      visited.insert(url);
      if (max_pages > 0 && stored >= max_pages) {
        capped = true;
        break;
      }
      if (!quiet || stored == 0 || (stored + 1) % progress_every == 0) {
        std::cout << "Öffentliche Seiten: " << (stored + 1) << std::endl;
      }
      std::vector<std::string> links;
      if (!failures.walk(url, [&] { links = crawl_public_page(url); }, record(url))) continue;
      ++stored;
      for (std::string& link : links) {
        if (visited.count(link) == 0) queue.push_back(std::move(link));
      }
    }
    // Settling what is still held may lead on along the stored links of pages kept as they were.
    failures.finish();
    if (queue.empty()) break;
  }

  // A walk cut short by the cap has not seen the rest of the portal: nothing is marked deleted.
  if (!capped) reconcile_public_crawl();
  con.commit();
  return stored;
}

std::optional<std::vector<std::string>> SessionNetScraper::keep_public_page(std::string_view url) {
  // A page marked deleted by an earlier walk stays so: nothing tells that it is back.
  const std::optional<Row> page = con.query_one(
      "SELECT COALESCE(duplicate_of_url, '') FROM public_pages WHERE url = ? "
      "AND COALESCE(page_kind, '') <> ? "
      "AND COALESCE(text, '') NOT LIKE 'Abruffehler:%'",
      {std::string(url), std::string(PUBLIC_ERROR_PAGE_KIND)});
  if (!page) return std::nullopt;
  // Seen in this run as far as the reconciliation goes: the page, its links and its contacts.
  const auto run = static_cast<long long>(run_id);
  con.execute("UPDATE public_pages SET last_seen_run_id = ? WHERE url = ?", {run, std::string(url)});
  for (const char* table : {"public_links", "external_links", "public_entities"})
    con.execute(std::string("UPDATE ") + table + " SET last_seen_run_id = ? WHERE source_url = ? AND status = 'active'",
                {run, std::string(url)});
  // The contacts its links name (a committee, an office holder) are stored under the linked
  // address, not the page's: they stay with it too. Otherwise whether they stay would hang on
  // whether the walk reaches the linked page, which it does not from a duplicate.
  con.execute("UPDATE public_entities SET last_seen_run_id = ? WHERE status = 'active' "
              "AND entity_type IN ('gremium', 'mandatstraeger') AND EXISTS (SELECT 1 FROM public_links l "
              "WHERE l.source_url = ? AND l.status = 'active' AND l.target_url = public_entities.source_url "
              "AND l.link_text = public_entities.name)",
              {run, std::string(url)});
  std::set<std::string> links;
  for (const Row& row : con.query("SELECT DISTINCT target_url FROM public_links WHERE source_url = ? AND status = 'active' "
                                  "ORDER BY target_url",
                                  {std::string(url)}))
    if (is_public_html_url(row.str_at(0))) links.insert(row.str_at(0));
  // The page wore the portal's frame, whose navigation (the start pages, the calendar) the link
  // register leaves out as repeated: it led there too. Without them a walk whose start pages are
  // kept would not reach the pages behind the navigation and take them for deleted.
  for (const Row& row :
       con.query("SELECT url FROM public_pages WHERE status = 'active' AND COALESCE(page_kind, '') <> ? "
                 "AND COALESCE(text, '') NOT LIKE 'Abruffehler:%' "
                 "AND (instr(url, '?') = 0 OR instr(url, 'si0040.php?') > 0)",
                 {std::string(PUBLIC_ERROR_PAGE_KIND)})) {
    const std::string target = row.str_at(0);
    if (target != url && is_public_html_url(target) && is_repeated_public_navigation_link(target, ""))
      links.insert(target);
  }
  // Followed as the page's would be when read: a duplicate's links are left to its original.
  if (!page->str_at(0).empty() && read_in_this_walk(page->str_at(0))) links.clear();
  con.commit();
  return std::vector<std::string>(links.begin(), links.end());
}

std::vector<std::string> SessionNetScraper::crawl_public_page(std::string_view url) {
  return crawl_public_page_with_options(url, true, true);
}

std::vector<std::string> SessionNetScraper::crawl_public_page_with_options(std::string_view url, bool store_links,
                                                                           bool include_link_entities) {
  // A maintenance or error page in place of the portal's page must neither replace the stored
  // text nor pass for the page: it fails like a page that answers with an error.
  FetchedPage page = fetch_portal_page(url);

  if (url.find("si0057.php") != std::string_view::npos) {
    std::optional<std::int64_t> session_id = extract_id(url, "__ksinr");
    // A session address that answers with something else leaves the stored session alone.
    if (session_id && is_session_page(page.tree)) scrape_session_soup(*session_id, url, page.tree);
  }

  const std::string raw_title = page.title.value_or("");
  const std::string page_text = page.tree.text();
  const std::string title = clean_sessionnet_title(raw_title);
  const std::string kind = detect_page_kind(url, raw_title, page_text);
  const std::string now = now_iso();

  // A page is a duplicate only of a page seen before it, so two identical pages never
  // point at each other and at least one of them keeps its links followed.
  std::optional<std::string> first_seen =
      con.scalar_text("SELECT first_seen_at FROM public_pages WHERE url = ?", {std::string(url)});
  const std::string seen = first_seen.value_or(now);
  std::optional<std::string> duplicate_of = con.scalar_text(
      "SELECT url FROM public_pages WHERE content_hash = ? AND url <> ? AND status = 'active' "
      "AND (first_seen_at < ? OR (first_seen_at = ? AND url < ?)) ORDER BY first_seen_at, url LIMIT 1",
      {page.content_hash, std::string(url), seen, seen, std::string(url)});

  upsert_page(con, url, page, run_id);
  con.execute(
      "INSERT INTO public_pages (url, fetched_at, status_code, content_type, content_hash, title, page_kind, text, "
      "status, first_seen_at, last_seen_at, deleted_at, duplicate_of_url, last_seen_run_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?, ?) "
      "ON CONFLICT(url) DO UPDATE SET fetched_at = excluded.fetched_at, status_code = excluded.status_code, "
      "content_type = excluded.content_type, content_hash = excluded.content_hash, title = excluded.title, "
      "page_kind = excluded.page_kind, text = excluded.text, status = 'active', "
      "last_seen_at = excluded.last_seen_at, deleted_at = NULL, duplicate_of_url = excluded.duplicate_of_url, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{std::string(url), now, static_cast<long long>(page.response.status), page.response.content_type(),
             page.content_hash, title, kind, page_text, now, now, duplicate_of, static_cast<long long>(run_id)});
  std::int64_t rowid = con.scalar_int("SELECT rowid FROM public_pages WHERE url = ?", {std::string(url)}).value();
  con.execute("DELETE FROM public_page_fts WHERE rowid = ?", {static_cast<long long>(rowid)});
  con.execute("INSERT INTO public_page_fts (rowid, title, url, text) VALUES (?, ?, ?, ?)",
              {static_cast<long long>(rowid), title, std::string(url), page_text});

  std::vector<std::string> links;
  if (store_links) links = store_public_links(url, page.tree);

  extract_public_entities(url, page.tree, kind, raw_title, page_text, include_link_entities);

  con.commit();
  if (duplicate_of && read_in_this_walk(*duplicate_of)) return {};
  return links;
}

bool SessionNetScraper::read_in_this_walk(std::string_view url) {
  return con
      .scalar_int("SELECT COUNT(*) FROM public_pages WHERE url = ? AND last_seen_run_id = ?",
                  {std::string(url), static_cast<long long>(run_id)})
      .value_or(0) > 0;
}

void SessionNetScraper::store_public_page_error(std::string_view url, std::string_view failure) {
  const std::string now = now_iso();
  const std::string message = std::string(PUBLIC_ERROR_TITLE) + ": " + std::string(failure);
  con.execute(
      "INSERT INTO public_pages (url, fetched_at, title, page_kind, text, status, first_seen_at, last_seen_at, "
      "last_seen_run_id) VALUES (?, ?, ?, ?, ?, 'active', ?, ?, ?) "
      "ON CONFLICT(url) DO UPDATE SET fetched_at = excluded.fetched_at, text = excluded.text, "
      "last_seen_at = excluded.last_seen_at",
      Params{std::string(url), now, PUBLIC_ERROR_TITLE, PUBLIC_ERROR_PAGE_KIND, message, now, now,
             static_cast<long long>(run_id)});
  con.commit();
}

std::vector<std::string> SessionNetScraper::store_public_links(std::string_view source_url,
                                                               const html::Document& tree) {
  std::set<std::string> targets;
  for (const html::Node& link : tree.select("a[href]")) {
    std::string target = normalize_link_url(source_url, link.attr_or("href"));
    if (target.empty()) continue;
    std::string label = clean_link_text(link.text());
    if (!is_quorvia_url(target)) {
      if (!is_ignored_external_link(target, label)) upsert_external_link(target, source_url, label);
      continue;
    }
    if (is_empty_calendar_candidate(target)) continue;
    if (is_public_html_url(target)) targets.insert(target);
    upsert_url_check(target, source_url, label);
    if (is_repeated_public_navigation_link(target, label)) continue;
    const std::string now = now_iso();
    con.execute(
        "INSERT INTO public_links (source_url, target_url, link_text, status, first_seen_at, last_seen_at, "
        "deleted_at, last_seen_run_id) VALUES (?, ?, ?, 'active', ?, ?, NULL, ?) "
        "ON CONFLICT(source_url, target_url, link_text) DO UPDATE SET status = 'active', "
        "last_seen_at = excluded.last_seen_at, deleted_at = NULL, last_seen_run_id = excluded.last_seen_run_id",
        Params{std::string(source_url), target, label, now, now, static_cast<long long>(run_id)});
  }
  return {targets.begin(), targets.end()};
}

void SessionNetScraper::upsert_external_link(std::string_view target_url, std::string_view source_url,
                                             std::string_view link_text) {
  if (is_ignored_external_link(target_url, link_text)) return;
  const std::string now = now_iso();
  con.execute(
      "INSERT INTO external_links (source_url, target_url, link_text, status, first_seen_at, last_seen_at, "
      "deleted_at, legacy_public_link, last_seen_run_id) VALUES (?, ?, ?, 'active', ?, ?, NULL, 0, ?) "
      "ON CONFLICT(source_url, target_url, link_text) DO UPDATE SET status = 'active', "
      "last_seen_at = excluded.last_seen_at, deleted_at = NULL, last_seen_run_id = excluded.last_seen_run_id",
      Params{std::string(source_url), std::string(target_url), std::string(link_text), now, now,
             static_cast<long long>(run_id)});
}

void SessionNetScraper::upsert_url_check(std::string_view target_url, std::string_view source_url,
                                         std::string_view link_text) {
  if (is_ignored_external_link(target_url, link_text) || is_empty_calendar_candidate(target_url)) return;
  const std::string now = now_iso();
  con.execute(
      "INSERT INTO url_checks (url, first_seen_at, last_seen_at, last_source_url, last_link_text, "
      "last_seen_run_id) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(url) DO UPDATE SET last_seen_at = excluded.last_seen_at, "
      "last_source_url = excluded.last_source_url, last_link_text = excluded.last_link_text, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{std::string(target_url), now, now, std::string(source_url), std::string(link_text),
             static_cast<long long>(run_id)});
}

void SessionNetScraper::reconcile_public_crawl() {
  const std::string now = now_iso();
  for (const char* table : {"public_pages", "public_links", "external_links", "public_entities"}) {
    con.execute(std::string("UPDATE ") + table +
                    " SET status = 'deleted', deleted_at = COALESCE(deleted_at, ?) "
                    "WHERE status = 'active' AND last_seen_run_id IS NOT NULL AND last_seen_run_id <> ?",
                {now, static_cast<long long>(run_id)});
  }
}

}  // namespace quorvia::portal
