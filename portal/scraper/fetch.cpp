// The scraper's construction and its HTTP side: the polite GET, fetching and parsing
// a page with its entry in the fetch log, and the month calendar's address. A page
// that fails three times leaves no fetch-log row behind.
#include <algorithm>

#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

std::optional<std::set<std::string>> mandant_filter(const std::optional<std::vector<std::string>>& names) {
  if (!names) return std::nullopt;
  std::set<std::string> out;
  for (const auto& name : *names) {
    std::string folded = text::casefold(text::strip(name));
    if (!folded.empty()) out.insert(std::move(folded));
  }
  return out;
}

}  // namespace

FetchedPage parse_fetched_page(HttpResponse response) {
  FetchedPage page;
  page.content_hash = sha256_bytes(response.body);
  page.tree = html::Document::parse(response.text());
  page.title = page.tree.title();
  page.response = std::move(response);
  return page;
}

void upsert_page(Connection& con, std::string_view url, const FetchedPage& page, std::int64_t run_id) {
  con.execute(
      "INSERT INTO pages (url, fetched_at, status_code, content_type, content_hash, title, last_seen_run_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(url) DO UPDATE SET fetched_at = excluded.fetched_at, status_code = excluded.status_code, "
      "content_type = excluded.content_type, content_hash = excluded.content_hash, title = excluded.title, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{std::string(url), now_iso(), static_cast<long long>(page.response.status),
             page.response.content_type(), page.content_hash, page.title, static_cast<long long>(run_id)});
}

SessionNetScraper::SessionNetScraper(Connection& connection, std::int64_t run, ScraperOptions options)
    : con(connection),
      run_id(run),
      polite_delay(options.polite_delay),
      download_docs(options.download_docs),
      download_mandants(mandant_filter(options.download_mandants)),
      quiet(options.quiet),
      progress_every(std::max(1, options.progress_every)),
      verify_document_inventory(options.verify_document_inventory),
      project_root(project_root_of(connection)) {
  // A writer killed earlier may have left files of committed rows waiting, or staged
  // files of a transaction that never committed.
  recover_document_store(con);
}

HttpResponse SessionNetScraper::get(std::string_view url) { return get(url, transfer_limits().page_bytes); }

HttpResponse SessionNetScraper::get(std::string_view url, std::uint64_t max_bytes) {
  return polite_get(http, url, polite_delay, HTTP_TIMEOUT_SECONDS, max_bytes);
}

html::Document SessionNetScraper::fetch_html(std::string_view url) {
  FetchedPage page = parse_fetched_page(get(url));
  upsert_page(con, url, page, run_id);
  return page.tree;
}

html::Document SessionNetScraper::fetch_html(std::string_view url,
                                             const std::function<bool(const html::Document&)>& expected,
                                             std::string_view missing, int attempts) {
  FetchedPage page =
      fetch_page(url, [&expected](const FetchedPage& answer) { return expected(answer.tree); }, missing, attempts);
  upsert_page(con, url, page, run_id);
  return std::move(page.tree);
}

FetchedPage SessionNetScraper::fetch_page(std::string_view url,
                                          const std::function<bool(const FetchedPage&)>& expected,
                                          std::string_view missing, int attempts) {
  std::optional<FetchedPage> accepted;
  HttpRequestOptions options;
  options.max_body_bytes = transfer_limits().page_bytes;
  // A kind of page the portal does not serve now costs each further page one request, not the
  // retry pauses of a fresh failure.
  options.attempts = asked_once_.count(url_script_name(url)) > 0 ? 1 : attempts;
  // The check parses the answer once; the accepted parse is the one kept.
  polite_get(http, url, polite_delay, options,
             [&](HttpResponse& answer) {
               FetchedPage page = parse_fetched_page(std::move(answer));
               if (!expected(page)) {
                 throw HttpError(HttpError::Kind::Content, page.response.status, std::string(url),
                                 "Unerwartete Antwort bei " + std::string(url) + ": " + std::string(missing));
               }
               accepted = std::move(page);
             });
  note_answered(url);
  return std::move(*accepted);
}

FetchedPage SessionNetScraper::fetch_portal_page(std::string_view url) {
  return fetch_page(
      url, [this](const FetchedPage& page) { return is_portal_answer(page); }, NOT_A_PORTAL_PAGE);
}

std::string SessionNetScraper::calendar_url(int year, int month) const {
  text::QueryPairs query = {
      {"__cjahr", std::to_string(year)},
      {"__cmonat", std::to_string(month)},
      {"__canz", "1"},
      {"__cmandant", "2"},
      {"__cselect", "0"},
  };
  return text::url_join(BASE_URL(), "si0040.php") + "?" + text::encode_query(query);
}

std::string SessionNetScraper::session_url(std::int64_t session_id) const {
  return text::url_join(BASE_URL(), "si0057.php?__ksinr=" + std::to_string(session_id));
}

}  // namespace quorvia::portal
