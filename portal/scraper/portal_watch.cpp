// The portal watch: which failures are a page's, the portal's or this computer's, and the probe
// that settles a failure without an answer by asking a page that answered before. The passes
// that skip broken pages (scan/session_pass.h, the crawls, the link check) decide with it when a
// portal that stopped answering ends the run instead of leaving a trail of "unread" pages.
#include "portal/scraper/portal_watch.h"

#include <iostream>
#include <new>
#include <system_error>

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

std::optional<ProbeTarget> SessionNetScraper::probe_target(bool any_page, const std::set<std::int64_t>& excluded) {
  if (last_session_page_ && !excluded.count(last_session_page_->session_id)) return last_session_page_;
  if (any_page && last_public_page_) return last_public_page_;
  const std::string not_unread =
      table_exists(con, "unread_sessions") ? " WHERE id NOT IN (SELECT session_id FROM unread_sessions)" : "";
  for (const Row& row :
       con.query("SELECT id FROM sessions" + not_unread + " ORDER BY last_seen_at DESC, id DESC LIMIT ?",
                 {static_cast<long long>(excluded.size() + 1)})) {
    const std::int64_t id = row.int_at(0);
    if (!excluded.count(id)) return ProbeTarget{session_url(id), id};
  }
  if (!any_page) return std::nullopt;
  // A page that failed since keeps its old status code beside its error text.
  const std::optional<std::string> page = con.scalar_text(
      "SELECT url FROM public_pages WHERE status = 'active' AND status_code BETWEEN 200 AND 399 "
      "AND COALESCE(page_kind, '') <> 'fehler' AND COALESCE(text, '') NOT LIKE 'Abruffehler:%' "
      "ORDER BY last_seen_at DESC, url LIMIT 1");
  if (page) return ProbeTarget{*page, 0};
  return std::nullopt;
}

bool SessionNetScraper::probe(const ProbeTarget& target) {
  HttpRequestOptions options;
  options.attempts = 1;
  options.max_body_bytes = transfer_limits().page_bytes;
  try {
    polite_get(http, target.url, polite_delay, options, [&](HttpResponse& answer) {
      if (target.session_id == 0) return;
      const long status = answer.status;
      if (!is_session_page(parse_fetched_page(std::move(answer)).tree))
        throw HttpError(HttpError::Kind::Content, status, target.url,
                        "Unerwartete Antwort bei " + target.url + ": keine Sitzungsseite");
    });
  } catch (const HttpError& error) {
    std::cout << "Gegenprobe bei " << target.url << ": keine Antwort wie zuvor (" << error.what() << ")." << std::endl;
    return false;
  }
  std::cout << "Gegenprobe bei " << target.url << ": das Portal antwortet." << std::endl;
  return true;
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
  const std::optional<ProbeTarget> target = probe_target(any_page);
  if (target && probe(*target)) return;
  throw PortalFailure(portal_failure_text(error.what()) +
                      (target ? "; auch " + target->url + " antwortet nicht" : std::string()));
}

void SessionNetScraper::count_page_failure(int& in_a_row, const std::exception& error) {
  if (++in_a_row < FAILURES_BEFORE_PROBE) return;
  const std::optional<ProbeTarget> target = probe_target(true);
  if (!target || !probe(*target))
    throw PortalFailure("Das Portal liefert keine Seite mehr: " + std::to_string(in_a_row) +
                        " Seiten nacheinander nicht lesbar" +
                        (target ? ", auch " + target->url + " nicht" : std::string()) + "; zuletzt: " + error.what());
  in_a_row = 0;
}

std::optional<std::string> SessionNetScraper::listed_month(std::int64_t session_id) const {
  const auto found = listed_months_.find(session_id);
  if (found == listed_months_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvia::portal
