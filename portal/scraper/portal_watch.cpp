// The portal watch: which failures are a page's, the portal's or this computer's, and the probe
// that settles a failure without an answer by asking a page that answered before. The passes
// that skip broken pages (scan/session_pass.h, the crawls, the link check) decide with it when a
// portal that stopped answering ends the run instead of leaving a trail of "unread" pages.
#include "portal/scraper/portal_watch.h"

#include <iostream>
#include <new>
#include <system_error>

#include "portal/common/text.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

FailureOwner failure_owner(const std::exception& error) {
  if (dynamic_cast<const PortalFailure*>(&error)) return FailureOwner::Portal;
  const auto* http = dynamic_cast<const HttpError*>(&error);
  if (!http) return FailureOwner::Computer;
  switch (http->kind()) {
    case HttpError::Kind::Status:
    case HttpError::Kind::Content:
    case HttpError::Kind::TooLarge:
      return FailureOwner::Page;
    case HttpError::Kind::Connection:
      return FailureOwner::Portal;
    case HttpError::Kind::Timeout:
    case HttpError::Kind::Broken:
      return FailureOwner::Unsure;
  }
  return FailureOwner::Computer;
}

bool is_this_computers(const std::exception& error) {
  if (failure_owner(error) != FailureOwner::Computer) return false;
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) return database->file_failure();
  return dynamic_cast<const std::system_error*>(&error) || dynamic_cast<const std::bad_alloc*>(&error) ||
         dynamic_cast<const std::ios_base::failure*>(&error);
}

std::string portal_failure_text(std::string_view reason) {
  return "Das Portal antwortet nicht: " + std::string(reason);
}

bool SessionNetScraper::is_portal_page(const FetchedPage& page) const {
  // Every page the portal's software builds, of every script and version, wears its frame: a
  // title that begins with the software's name, and the layout classes of its templates. A page
  // that the web server or a proxy puts in place of all pages during maintenance, or its error
  // page, wears neither; taken for a public page, it would replace the stored text and leave the
  // portal's pages unmet, so that the crawl's reconciliation took them for deleted.
  // A page address answers HTML: another type in its place (a maintenance notice sent as plain
  // text) is no page of the portal either. Files and calendar exports, which come in their own
  // types, are never judged here. An answer without a type is judged by its frame.
  static const html::Selector layout(".smclayout, .smc-body, .smc_body, #smc_body");
  const std::string type = text::ascii_lower(page.response.content_type().value_or(""));
  if (!type.empty() && type.find("html") == std::string::npos) return false;
  const std::string title = text::strip(page.title.value_or(""));
  return text::starts_with(title, "SessionNet") || page.tree.select_one(layout).valid();
}

std::vector<ProbeTarget> SessionNetScraper::probe_targets(bool any_page, const std::set<std::string>& excluded) {
  std::vector<ProbeTarget> targets;
  const auto add = [&](const std::optional<ProbeTarget>& target) {
    if (!target || targets.size() >= static_cast<std::size_t>(PROBE_PAGES) || excluded.count(target->url)) return;
    for (const ProbeTarget& known : targets)
      if (known.url == target->url) return;
    targets.push_back(*target);
  };
  add(last_session_page_);
  if (any_page) {
    add(last_page_);
    add(last_calendar_page_);
  }
  const auto wanted = static_cast<long long>(excluded.size() + static_cast<std::size_t>(2 * PROBE_PAGES));
  if (targets.size() < static_cast<std::size_t>(PROBE_PAGES)) {
    const std::string not_unread =
        table_exists(con, "unread_sessions") ? " WHERE id NOT IN (SELECT session_id FROM unread_sessions)" : "";
    // A session that took place is not cancelled any more: its page is the surest to answer.
    for (const Row& row : con.query("SELECT id FROM sessions" + not_unread +
                                        " ORDER BY (COALESCE(session_date, '') <> '' AND session_date < ?) DESC, "
                                        "last_seen_at DESC, id DESC LIMIT ?",
                                    {today(), wanted})) {
      const std::int64_t id = row.int_at(0);
      add(ProbeTarget{session_url(id), ProbeTarget::Kind::Session, id});
    }
  }
  if (any_page && targets.size() < static_cast<std::size_t>(PROBE_PAGES)) {
    // A page that failed since keeps its old status code beside its error text. Only pages below
    // the portal's address tell of the portal.
    for (const Row& row : con.query(
             "SELECT url FROM public_pages WHERE status = 'active' AND status_code BETWEEN 200 AND 399 "
             "AND COALESCE(page_kind, '') <> 'fehler' AND COALESCE(text, '') NOT LIKE 'Abruffehler:%' "
             "AND substr(url, 1, length(?)) = ? ORDER BY last_seen_at DESC, url LIMIT ?",
             {BASE_URL(), BASE_URL(), wanted}))
      add(ProbeTarget{row.str_at(0), ProbeTarget::Kind::Page, 0});
  }
  return targets;
}

std::vector<ProbeTarget> SessionNetScraper::pages_that_vouch() const {
  std::vector<ProbeTarget> pages;
  for (const std::optional<ProbeTarget>* page : {&last_calendar_page_, &last_page_})
    if (*page) pages.push_back(**page);
  if (pages.empty()) {
    // A run that read no other page (a first load from a seed list) asks the calendar of the
    // current month, which the portal shows whatever sessions it keeps.
    const std::string day = today();
    pages.push_back(ProbeTarget{calendar_url(std::stoi(day.substr(0, 4)), std::stoi(day.substr(5, 2))),
                                ProbeTarget::Kind::Calendar});
  }
  return pages;
}

bool SessionNetScraper::probe(const ProbeTarget& target) {
  HttpRequestOptions options;
  options.attempts = 1;
  options.max_body_bytes = transfer_limits().page_bytes;
  try {
    polite_get(http, target.url, polite_delay, options, [&](HttpResponse& answer) {
      const long status = answer.status;
      const FetchedPage page = parse_fetched_page(std::move(answer));
      std::string_view missing;
      switch (target.kind) {
        case ProbeTarget::Kind::Session:
          if (!is_session_page(page.tree)) missing = "keine Sitzungsseite";
          break;
        case ProbeTarget::Kind::Calendar:
          if (!is_calendar_page(page.tree)) missing = "kein Sitzungskalender";
          break;
        case ProbeTarget::Kind::Page:
          if (!is_portal_page(page)) missing = "keine Seite des Portals";
          break;
      }
      if (!missing.empty())
        throw HttpError(HttpError::Kind::Content, status, target.url,
                        "Unerwartete Antwort bei " + target.url + ": " + std::string(missing));
    });
  } catch (const HttpError& error) {
    std::cout << "Gegenprobe bei " << target.url << ": keine Antwort wie zuvor (" << error.what() << ")." << std::endl;
    return false;
  }
  std::cout << "Gegenprobe bei " << target.url << ": das Portal antwortet." << std::endl;
  return true;
}

std::optional<ProbeTarget> SessionNetScraper::first_answering(const std::vector<ProbeTarget>& targets) {
  for (const ProbeTarget& target : targets)
    if (probe(target)) return target;
  return std::nullopt;
}

void SessionNetScraper::raise_unless_page_failure(const std::exception& error, bool any_page) {
  switch (failure_owner(error)) {
    case FailureOwner::Page:
      return;
    case FailureOwner::Computer:
      throw;
    case FailureOwner::Portal:
      if (dynamic_cast<const PortalFailure*>(&error)) throw;
      throw PortalFailure(portal_failure_text(error.what()));
    case FailureOwner::Unsure:
      break;
  }
  confirm_portal_answers(error.what(), any_page);
}

void SessionNetScraper::confirm_portal_answers(std::string_view reason, bool any_page) {
  const std::vector<ProbeTarget> targets = probe_targets(any_page);
  if (first_answering(targets)) return;
  std::vector<std::string> urls;
  for (const ProbeTarget& target : targets) urls.push_back(target.url);
  throw PortalFailure(portal_failure_text(reason) +
                      (urls.empty() ? std::string()
                                    : "; auch " + text::join(urls, ", ") +
                                          (urls.size() == 1 ? " antwortet nicht" : " antworten nicht")));
}

void FailedPages::failed(const std::exception& error, std::string url, std::function<void()> record) {
  const FailureOwner owner = failure_owner(error);
  if (owner == FailureOwner::Computer) throw;
  // Nothing waiting is recorded when the portal gives no answer.
  if (owner == FailureOwner::Portal) {
    if (dynamic_cast<const PortalFailure*>(&error)) throw;
    throw PortalFailure(portal_failure_text(error.what()));
  }
  last_reason_ = error.what();
  waiting_.push_back({std::move(url), std::move(record)});
  if (owner == FailureOwner::Unsure || waiting_.size() >= static_cast<std::size_t>(FAILURES_BEFORE_PROBE)) confirm();
}

void FailedPages::answered() {
  for (Waiting& page : waiting_) page.record();
  waiting_.clear();
}

void FailedPages::finish() { confirm(); }

void FailedPages::confirm() {
  if (waiting_.empty()) return;
  std::set<std::string> failing;
  for (const Waiting& page : waiting_) failing.insert(page.url);
  const std::vector<ProbeTarget> targets = scraper_.probe_targets(true, failing);
  if (scraper_.first_answering(targets)) {
    answered();
    return;
  }
  std::vector<std::string> urls;
  for (const ProbeTarget& target : targets) urls.push_back(target.url);
  const std::size_t count = waiting_.size();
  throw PortalFailure("Das Portal liefert keine Seite mehr: " +
                      (count == 1 ? std::string("1 Seite nicht lesbar")
                                  : std::to_string(count) + " Seiten nacheinander nicht lesbar") +
                      (urls.empty() ? std::string() : ", auch " + text::join(urls, ", ") + " nicht") +
                      "; zuletzt: " + last_reason_);
}

std::optional<std::string> SessionNetScraper::listed_month(std::int64_t session_id) const {
  const auto found = listed_months_.find(session_id);
  if (found == listed_months_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvia::portal
