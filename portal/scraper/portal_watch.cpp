// The portal watch: which failures are a page's, the portal's or this computer's; the probe that
// settles them by asking pages of the same kind that answered before; and the failures held until
// it has. The passes that skip broken pages (scan/session_pass.h, the walks, the link check) and
// the pages of one session decide with it when a portal that stopped answering, or answers with
// pages that are not its own, ends the run instead of leaving a trail of "unread" pages.
#include "portal/scraper/portal_watch.h"

#include <iostream>
#include <set>
#include <new>
#include <system_error>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/scraper/server_notice.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/url_scheme.h"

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

FailureOwner page_or_unsure(const std::exception& error) {
  switch (failure_owner(error)) {
    case FailureOwner::Page:
      return FailureOwner::Page;
    case FailureOwner::Unsure:
      return FailureOwner::Unsure;
    case FailureOwner::Portal:
      if (dynamic_cast<const PortalFailure*>(&error)) throw;
      throw PortalFailure(portal_failure_text(error.what()));
    case FailureOwner::Computer:
      break;
  }
  throw;
}

bool is_foreign_answer(const std::exception& error) {
  const auto* http = dynamic_cast<const HttpError*>(&error);
  return http && http->kind() == HttpError::Kind::Content;
}

ProbeTarget probe_target_of(std::string_view url) {
  const std::string kind = url_script_name(url);
  if (kind == SESSION_PAGE_KIND) {
    const std::optional<std::int64_t> id = extract_id(url, "__ksinr");
    return ProbeTarget{std::string(url), ProbeTarget::Kind::Session, id.value_or(0)};
  }
  if (kind == "si0040.php") return ProbeTarget{std::string(url), ProbeTarget::Kind::Calendar};
  return ProbeTarget{std::string(url), ProbeTarget::Kind::Page};
}

bool SessionNetScraper::is_portal_page(const FetchedPage& page) const {
  // Every page the portal's software builds, of every script and version, wears its frame: a
  // title that begins with the software's name, and the layout classes of its templates. A page
  // that the web server or a proxy puts in place of all pages during maintenance, or its error
  // page, wears neither; taken for a public page, it would replace the stored text and leave the
  // portal's pages unmet, so that the crawl's reconciliation took them for deleted.
  // A page address answers HTML: another type in its place (a maintenance notice sent as plain
  // text) is no page of the portal either. An answer without a type is judged by its frame.
  // Which addresses are page addresses is is_portal_answer's.
  static const html::Selector layout(".smclayout, .smc-body, .smc_body, #smc_body");
  if (!page.response.may_be_html()) return false;
  const std::string title = text::strip(page.title.value_or(""));
  return text::starts_with(title, "SessionNet") || page.tree.select_one(layout).valid();
}

bool SessionNetScraper::is_portal_answer(const FetchedPage& page) {
  const std::string script = url_script_name(page.response.url);
  if (is_page_script(script)) return is_portal_page(page);
  auto known = answer_types_.find(script);
  if (known == answer_types_.end()) {
    // The fetch log keeps the last good answer of each address the scraper read.
    std::string type;
    for (const Row& row : con.query("SELECT url, content_type FROM pages WHERE status_code BETWEEN 200 AND 399 "
                                    "AND instr(lower(url), ?) > 0 ORDER BY fetched_at DESC, url",
                                    {"/" + script})) {
      if (url_script_name(row.str_at(0)) != script) continue;
      type = media_type(row.str_at(1));
      break;
    }
    known = answer_types_.emplace(script, type).first;
  }
  const std::string& before = known->second;
  const bool html_before = before.find("html") != std::string::npos;
  bool answers;
  if (html_before || page.response.may_be_html()) {
    answers = is_portal_page(page);
  } else if (!is_plain_text(page.response)) {
    // The script's own type, or another one the portal switched to: no server sends its notice so.
    answers = true;
  } else {
    // Plain text: the web server's notice where the script answered another type before, or
    // where it reads as one.
    answers = (before.empty() || before == "text/plain") && !reads_as_notice(page.response.body);
  }
  const std::string type = media_type(page.response.content_type().value_or(""));
  if (answers && !type.empty()) known->second = type;
  return answers;
}

void SessionNetScraper::note_answered(std::string_view url) { answered_[url_script_name(url)] = std::string(url); }

std::vector<ProbeTarget> SessionNetScraper::probe_targets(std::string_view kind, const std::set<std::string>& failing,
                                                          const std::vector<std::int64_t>& listed) {
  std::vector<ProbeTarget> targets;
  const auto full = [&] { return targets.size() >= static_cast<std::size_t>(PROBE_PAGES); };
  const auto add = [&](const std::string& url) {
    if (full() || url.empty() || failing.count(url)) return;
    for (const ProbeTarget& known : targets)
      if (known.url == url) return;
    targets.push_back(probe_target_of(url));
  };
  const auto answered = answered_.find(std::string(kind));
  if (answered != answered_.end()) add(answered->second);
  if (kind == SESSION_PAGE_KIND) {
    add_session_probe_targets(failing, listed, add);
    return targets;
  }
  const auto wanted = static_cast<long long>(failing.size() + 4 * static_cast<std::size_t>(PROBE_PAGES));
  // The fetch log keeps the pages that answered as they must, each with its last answer.
  for (const Row& row : con.query("SELECT url FROM pages WHERE status_code BETWEEN 200 AND 399 "
                                  "AND substr(url, 1, length(?)) = ? AND instr(lower(url), ?) > 0 "
                                  "ORDER BY fetched_at DESC, url LIMIT ?",
                                  {BASE_URL(), BASE_URL(), std::string(kind), wanted})) {
    const std::string url = row.str_at(0);
    if (url_script_name(url) == kind) add(url);
  }
  if (!targets.empty() || kind.empty()) return targets;
  // No other page of this kind is known (a script with a single page, as the start page): the
  // portal's other pages that answered in this run, then its stored public pages. A page that
  // failed since keeps its old status code beside its error text.
  for (const auto& [other, url] : answered_) add(url);
  for (const Row& row : con.query(
           "SELECT url FROM public_pages WHERE status = 'active' AND status_code BETWEEN 200 AND 399 "
           "AND COALESCE(page_kind, '') <> 'fehler' AND COALESCE(text, '') NOT LIKE 'Abruffehler:%' "
           "AND substr(url, 1, length(?)) = ? ORDER BY last_seen_at DESC, url LIMIT ?",
           {BASE_URL(), BASE_URL(), wanted}))
    add(row.str_at(0));
  return targets;
}

void SessionNetScraper::add_session_probe_targets(const std::set<std::string>& failing,
                                                  const std::vector<std::int64_t>& listed,
                                                  const std::function<void(const std::string&)>& add) {
  std::set<std::int64_t> unread;
  if (table_exists(con, "unread_sessions"))
    for (const Row& row : con.query("SELECT session_id FROM unread_sessions")) unread.insert(row.int_at(0));
  const auto usable = [&](std::int64_t id) { return !unread.count(id) && !failing.count(session_url(id)); };

  // Listed in this run elsewhere in the list (the pass's list, then the calendar's): the last
  // one and one from the middle.
  std::vector<std::int64_t> candidates;
  std::set<std::int64_t> seen;
  for (std::int64_t id : listed)
    if (seen.insert(id).second && usable(id)) candidates.push_back(id);
  for (const auto& [id, month] : listed_months_)
    if (seen.insert(id).second && usable(id)) candidates.push_back(id);
  if (!candidates.empty()) {
    add(session_url(candidates.back()));
    add(session_url(candidates[candidates.size() / 2]));
  }

  // Stored ones of other years and months than those that fail; those that took place first, as
  // they are not cancelled any more, each the newest seen.
  std::set<std::string> failing_years;
  std::set<std::string> failing_months;
  for (const std::string& url : failing) {
    const std::optional<std::int64_t> id = extract_id(url, "__ksinr");
    if (!id) continue;
    std::string month = listed_month(*id).value_or("");
    if (month.empty())
      month = con.scalar_text("SELECT substr(COALESCE(session_date, ''), 1, 7) FROM sessions WHERE id = ?",
                              {static_cast<long long>(*id)})
                  .value_or("");
    if (month.size() < 7) continue;
    failing_months.insert(month);
    failing_years.insert(month.substr(0, 4));
  }
  struct Stored {
    std::int64_t id;
    std::string month;
  };
  std::vector<Stored> stored;
  for (const Row& row : con.query("SELECT id, substr(COALESCE(session_date, ''), 1, 7) FROM sessions "
                                  "ORDER BY (COALESCE(session_date, '') <> '' AND session_date < ?) DESC, "
                                  "last_seen_at DESC, id DESC",
                                  {today()})) {
    const std::int64_t id = row.int_at(0);
    if (usable(id)) stored.push_back({id, row.str_at(1)});
  }
  const auto first = [&](const std::function<bool(const Stored&)>& wanted) {
    for (const Stored& session : stored)
      if (wanted(session)) return add(session_url(session.id));
  };
  first([&](const Stored& s) { return s.month.size() == 7 && !failing_years.count(s.month.substr(0, 4)); });
  first([&](const Stored& s) { return s.month.size() == 7 && !failing_months.count(s.month); });
  for (const Stored& session : stored) add(session_url(session.id));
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
          if (!is_portal_page(page) || !is_session_page(page.tree)) missing = "keine Sitzungsseite";
          break;
        case ProbeTarget::Kind::Calendar:
          if (!is_portal_page(page) || !is_calendar_page(page.tree)) missing = "kein Sitzungskalender";
          break;
        case ProbeTarget::Kind::Page:
          if (!is_portal_answer(page)) missing = "keine Seite des Portals";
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

void SessionNetScraper::raise_unless_page_failure(const std::exception& error) {
  const FailureOwner owner = page_or_unsure(error);
  // Once the portal was found serving this session, a further page of it that fails is that
  // page's own; a page without any answer is asked about again.
  if (owner == FailureOwner::Page && session_confirmed_) return;
  confirm_portal_answers(error.what(), SESSION_PAGE_KIND);
  session_confirmed_ = true;
}

void SessionNetScraper::confirm_portal_answers(std::string_view reason, std::string_view kind) {
  const std::vector<ProbeTarget> targets = probe_targets(kind, {});
  if (first_answering(targets)) return;
  std::vector<std::string> urls;
  for (const ProbeTarget& target : targets) urls.push_back(target.url);
  throw PortalFailure(portal_failure_text(reason) +
                      (urls.empty() ? std::string()
                                    : "; auch " + text::join(urls, ", ") +
                                          (urls.size() == 1 ? " antwortet nicht" : " antworten nicht")));
}

namespace {

// "1 Sitzung" / "3 Sitzungen", numbers listed after it.
std::string numbered(std::string_view one, std::string_view many, const std::vector<std::int64_t>& ids) {
  std::vector<std::string> parts;
  for (std::int64_t id : ids) parts.push_back(std::to_string(id));
  return std::string(ids.size() == 1 ? one : many) + " " + text::join(parts, ", ");
}

}  // namespace

std::size_t HeldFailures::held() const {
  std::size_t count = 0;
  for (const auto& [kind, failures] : held_) count += failures.size();
  return count;
}

void HeldFailures::failed(const std::exception& error, std::string url, std::function<void()> record,
                          std::int64_t id) {
  FailureOwner owner = FailureOwner::Page;
  try {
    owner = page_or_unsure(error);
  } catch (const PortalFailure& failure) {
    // Nothing held is recorded when the portal gives no answer.
    throw PortalFailure(failure.what() + (suffix_ ? suffix_() : std::string()));
  }
  const std::string kind = url_script_name(url);
  std::vector<Held>& of_kind = held_[kind];
  of_kind.push_back({std::move(url), id, failure_text(error), std::move(record)});
  ++in_a_row_;
  if (owner == FailureOwner::Unsure || of_kind.size() >= static_cast<std::size_t>(FAILURES_BEFORE_PROBE)) {
    confirm(kind);
  } else if (in_a_row_ >= FAILURES_BEFORE_PROBE) {
    // Pages of several kinds failing in a row, none answering between them: each kind is asked.
    finish();
  }
}

void HeldFailures::answered(std::string_view url) {
  in_a_row_ = 0;
  const auto found = held_.find(url_script_name(url));
  if (found != held_.end() && !found->second.empty()) record(found->first);
}

void HeldFailures::finish() {
  std::vector<std::string> kinds;
  for (const auto& [kind, failures] : held_)
    if (!failures.empty()) kinds.push_back(kind);
  for (const std::string& kind : kinds) confirm(kind);
}

bool HeldFailures::walk(const std::string& url, const std::function<void()>& read,
                        const std::function<void(const std::string& reason, bool foreign)>& record) {
  try {
    read();
  } catch (const std::exception& error) {
    // A page that failed part-way must not leave half of its rows behind what is recorded of it.
    scraper_.con.rollback();
    // A fault of this machine (the disk, the database file) is no page's: it ends the walk before
    // its reconciliation, as a portal without answer does.
    if (dynamic_cast<const ExitRequest*>(&error) || is_this_computers(error)) throw;
    const std::string reason = error.what();
    const bool foreign = is_foreign_answer(error);
    if (failure_owner(error) == FailureOwner::Computer) {
      record(reason, foreign);
      return false;
    }
    failed(error, url, [record, reason, foreign] { record(reason, foreign); });
    return false;
  }
  answered(url);
  return true;
}

void HeldFailures::confirm(const std::string& kind) {
  if (held_[kind].empty()) return;
  std::set<std::string> failing;
  for (const auto& [other, failures] : held_)
    for (const Held& failure : failures) failing.insert(failure.url);
  const std::vector<ProbeTarget> targets = scraper_.probe_targets(kind, failing, listed_);
  if (scraper_.first_answering(targets)) {
    record(kind);
    return;
  }
  raise(kind, targets);
}

void HeldFailures::record(const std::string& kind) {
  // A page of the kind answered (read or probed): the portal answers.
  in_a_row_ = 0;
  std::vector<Held> failures = std::move(held_[kind]);
  held_[kind].clear();
  for (Held& failure : failures) failure.record();
  scraper_.con.commit();
}

void HeldFailures::raise(const std::string& kind, const std::vector<ProbeTarget>& asked) {
  const std::vector<Held>& failures = held_[kind];
  std::string text;
  if (subject_ == Subject::Sessions) {
    const std::size_t count = failures.size();
    std::vector<std::int64_t> ids;
    for (const Held& failure : failures) ids.push_back(failure.id);
    text = "Das Portal liefert keine Sitzungsseite mehr: " +
           (count == 1 ? "Sitzung " + std::to_string(ids.front()) + " nicht lesbar"
                       : std::to_string(count) + " Sitzungen nacheinander nicht lesbar (" +
                             numbered("Sitzung", "Sitzung", ids) + ")");
    std::vector<std::int64_t> asked_ids;
    for (const ProbeTarget& target : asked) asked_ids.push_back(target.session_id);
    text += asked.empty() ? ", und keine andere Sitzung war zur Gegenprobe bekannt"
                          : (asked.size() == 1 ? ", auch die zur Gegenprobe gefragte "
                                               : ", auch die zur Gegenprobe gefragten ") +
                                numbered("Sitzung", "Sitzungen", asked_ids) + " nicht";
  } else {
    // Every page held is unread, of whatever kind.
    const std::size_t count = held();
    std::vector<std::string> urls;
    for (const ProbeTarget& target : asked) urls.push_back(target.url);
    text = "Das Portal liefert keine Seite mehr: " +
           (count == 1 ? std::string("1 Seite nicht lesbar")
                       : std::to_string(count) + " Seiten nacheinander nicht lesbar") +
           (urls.empty() ? std::string(", und keine andere Seite war zur Gegenprobe bekannt")
                         : ", auch " + text::join(urls, ", ") + " nicht");
  }
  text += "; zuletzt: " + failures.back().reason;
  throw PortalFailure(text + (suffix_ ? suffix_() : std::string()));
}

std::optional<std::string> SessionNetScraper::listed_month(std::int64_t session_id) const {
  const auto found = listed_months_.find(session_id);
  if (found == listed_months_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvia::portal
