// The portal watch: which failures are a page's, the portal's or this computer's; the probe that
// settles them by asking pages of the same kind that answered before; and the failures held until
// it has. The passes that skip broken pages (scan/session_pass.h, the walks, the link check) and
// the pages of one session decide with it when a portal that stopped answering, or answers with
// pages that are not its own, ends the run instead of leaving a trail of "unread" pages, and when a
// walk goes on without a kind of page that the portal no longer serves while its other pages answer.
#include "portal/scraper/portal_watch.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <new>
#include <set>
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

bool is_gone_answer(const std::exception& error) {
  const auto* http = dynamic_cast<const HttpError*>(&error);
  return http && http->kind() == HttpError::Kind::Status && (http->status() == 404 || http->status() == 410);
}

std::string page_kind_text(std::string_view kind) {
  // The scripts this program reads, by what their pages show; any other is named by its script.
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"si0057.php", "Sitzungsseiten"},       {"si0040.php", "Kalenderseiten"},
      {"to0045.php", "Anwesenheitsseiten"},   {"to0050.php", "TOP-Seiten"},
      {"vo0050.php", "Vorlagenseiten"},       {"gr0054.php", "Gremienseiten"},
      {"gr0040.php", "Gremienlisten"},        {"kp0041.php", "Mandatsträgerlisten"},
      {"kp0040.php", "Personenlisten"},       {"kp0050.php", "Personenseiten"},
      {"pe0051.php", "Personendetailseiten"}, {"info.php", "Informationsseiten"},
      {"recherche.php", "Rechercheseiten"},   {"getfile.php", "Dateien"},
  };
  if (kind.empty()) return "Seiten ohne Skriptnamen";
  for (const auto& [script, name] : NAMES)
    if (script == kind) return std::string(name) + " (" + std::string(kind) + ")";
  return "Seiten (" + std::string(kind) + ")";
}

std::string unserved_note(const std::map<std::string, UnservedPages>& kinds) {
  std::vector<std::string> parts;
  for (const auto& [kind, pages] : kinds) {
    const std::size_t count = pages.kept + pages.gone;
    if (count == 0) continue;
    std::string part =
        page_kind_text(kind) + ", " + std::to_string(count) + (count == 1 ? " Seite" : " Seiten") + " nicht gelesen";
    if (pages.gone == 0)
      part += ", wie gespeichert behalten";
    else if (pages.kept == 0)
      part += ", laut Portal entfernt";
    else
      part += " (" + std::to_string(pages.kept) + " wie gespeichert behalten, " + std::to_string(pages.gone) +
              " laut Portal entfernt)";
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return {};
  return "; vom Portal nicht geliefert: " + text::join(parts, "; ");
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

namespace {

// Probe targets as they are gathered: at most PROBE_PAGES, each once, none that failed.
class TargetList {
 public:
  TargetList(const std::set<std::string>& failing, const std::set<std::string>& failed)
      : failing_(failing), failed_(failed) {}
  bool full() const { return targets_.size() >= static_cast<std::size_t>(PROBE_PAGES); }
  // Whether `url` was taken (false: full, failed, or taken before).
  bool add(const std::string& url) {
    if (full() || url.empty() || failing_.count(url) || failed_.count(url)) return false;
    for (const ProbeTarget& known : targets_)
      if (known.url == url) return false;
    targets_.push_back(probe_target_of(url));
    return true;
  }
  std::vector<ProbeTarget> take() { return std::move(targets_); }

 private:
  const std::set<std::string>& failing_;
  const std::set<std::string>& failed_;
  std::vector<ProbeTarget> targets_;
};

// The positions of a list of `count` in the order a probe asks them, spread over it: the last,
// the middle, then the middles of the halves, of the quarters, and so on. Sessions cancelled
// together lie together in a list; a spread order reaches beyond them within a few pages.
std::vector<std::size_t> spread_order(std::size_t count) {
  std::vector<std::size_t> order;
  if (count == 0) return order;
  std::vector<bool> taken(count, false);
  const auto take = [&](std::size_t at) {
    if (!taken[at]) {
      taken[at] = true;
      order.push_back(at);
    }
  };
  take(count - 1);
  take(count / 2);
  // Spans of positions not taken yet, inclusive, halved in turn.
  std::deque<std::pair<std::size_t, std::size_t>> spans;
  if (count / 2 > 0) spans.emplace_back(0, count / 2 - 1);
  if (count / 2 + 1 < count - 1) spans.emplace_back(count / 2 + 1, count - 2);
  while (!spans.empty()) {
    const auto [low, high] = spans.front();
    spans.pop_front();
    const std::size_t middle = (low + high + 1) / 2;
    take(middle);
    if (middle > low) spans.emplace_back(low, middle - 1);
    if (middle < high) spans.emplace_back(middle + 1, high);
  }
  return order;
}

}  // namespace

void SessionNetScraper::note_answered(std::string_view url) {
  std::string page(url);
  failed_.erase(page);
  Answered& pages = answered_[url_script_name(url)];
  if (pages.first.empty()) pages.first = page;
  std::erase(pages.recent, page);
  pages.recent.push_back(std::move(page));
  if (pages.recent.size() > RECENT_ANSWERS) pages.recent.erase(pages.recent.begin());
  pages.when = ++answers_;
}

void SessionNetScraper::note_failed(std::string_view url) { failed_.insert(std::string(url)); }

std::vector<std::string> SessionNetScraper::answered_of(std::string_view kind) const {
  std::vector<std::string> urls;
  const auto found = answered_.find(std::string(kind));
  if (found == answered_.end()) return urls;
  const Answered& pages = found->second;
  const auto add = [&](const std::string& url) {
    if (!failed_.count(url) && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
  };
  for (auto it = pages.recent.rbegin(); it != pages.recent.rend(); ++it) {
    add(*it);
    // The first page of the run right after the last one: the two lie furthest apart.
    if (urls.size() == 1) add(pages.first);
  }
  add(pages.first);
  return urls;
}

std::vector<ProbeTarget> SessionNetScraper::probe_targets(std::string_view kind, const std::set<std::string>& failing,
                                                          const std::vector<std::int64_t>& listed) {
  TargetList targets(failing, failed_);
  const auto add = [&targets](const std::string& url) { targets.add(url); };
  // Pages of the kind that answered in this run: the last one and the first one. More of them add
  // little: when those two fail, so do the others.
  int answered = 0;
  for (const std::string& url : answered_of(kind))
    if (answered < 2 && targets.add(url)) ++answered;
  if (kind == SESSION_PAGE_KIND) {
    add_session_probe_targets(failing, listed, add);
    return targets.take();
  }
  const auto wanted =
      static_cast<long long>(failing.size() + failed_.size() + 4 * static_cast<std::size_t>(PROBE_PAGES));
  // The fetch log keeps the pages that answered as they must, each with its last answer.
  for (const Row& row : con.query("SELECT url FROM pages WHERE status_code BETWEEN 200 AND 399 "
                                  "AND substr(url, 1, length(?)) = ? AND instr(lower(url), ?) > 0 "
                                  "ORDER BY fetched_at DESC, url LIMIT ?",
                                  {BASE_URL(), BASE_URL(), std::string(kind), wanted})) {
    const std::string url = row.str_at(0);
    if (url_script_name(url) == kind) add(url);
  }
  std::vector<ProbeTarget> own = targets.take();
  if (!own.empty() || kind.empty()) return own;
  // No other page of this kind is known (a script with a single page, as the start page): the
  // portal's other pages stand in.
  return portal_probe_targets(kind, failing);
}

std::vector<ProbeTarget> SessionNetScraper::portal_probe_targets(std::string_view kind,
                                                                 const std::set<std::string>& failing) {
  TargetList targets(failing, failed_);
  // The last page of each other kind that answered in this run, the kinds read last first.
  std::vector<std::pair<std::uint64_t, std::string>> latest;
  for (const auto& [other, pages] : answered_) {
    if (other == kind) continue;
    const std::vector<std::string> urls = answered_of(other);
    if (!urls.empty()) latest.emplace_back(pages.when, urls.front());
  }
  std::sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [when, url] : latest) targets.add(url);
  // Then its stored public pages. A page that failed since keeps its old status code beside its
  // error text.
  const auto wanted =
      static_cast<long long>(failing.size() + failed_.size() + 4 * static_cast<std::size_t>(PROBE_PAGES));
  for (const Row& row :
       con.query("SELECT url FROM public_pages WHERE status = 'active' AND status_code BETWEEN 200 AND 399 "
                 "AND COALESCE(page_kind, '') <> 'fehler' AND COALESCE(text, '') NOT LIKE 'Abruffehler:%' "
                 "AND substr(url, 1, length(?)) = ? AND (? = '' OR instr(lower(url), ?) = 0) "
                 "ORDER BY last_seen_at DESC, url LIMIT ?",
                 {BASE_URL(), BASE_URL(), std::string(kind), std::string(kind), wanted})) {
    const std::string url = row.str_at(0);
    if (url_script_name(url) != kind) targets.add(url);
  }
  return targets.take();
}

void SessionNetScraper::add_session_probe_targets(const std::set<std::string>& failing,
                                                  const std::vector<std::int64_t>& listed,
                                                  const std::function<void(const std::string&)>& add) {
  std::set<std::int64_t> unread;
  if (table_exists(con, "unread_sessions"))
    for (const Row& row : con.query("SELECT session_id FROM unread_sessions")) unread.insert(row.int_at(0));
  const auto usable = [&](std::int64_t id) {
    const std::string url = session_url(id);
    return !unread.count(id) && !failing.count(url) && !failed_.count(url);
  };

  // Listed in this run elsewhere in the list (the pass's list, then the calendar's), asked in a
  // spread order: the last one and one from the middle first.
  std::vector<std::int64_t> candidates;
  std::set<std::int64_t> seen;
  for (std::int64_t id : listed)
    if (seen.insert(id).second && usable(id)) candidates.push_back(id);
  for (const auto& [id, month] : listed_months_)
    if (seen.insert(id).second && usable(id)) candidates.push_back(id);
  const std::vector<std::size_t> spread = spread_order(candidates.size());
  for (std::size_t i = 0; i < spread.size() && i < 2; ++i) add(session_url(candidates[spread[i]]));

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
  if (!stored.empty()) add(session_url(stored.front().id));
  // The rest of the list, spread (a first load has nothing stored to ask), then the stored ones.
  for (std::size_t i = 2; i < spread.size(); ++i) add(session_url(candidates[spread[i]]));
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
    note_failed(target.url);
    std::cout << "Gegenprobe bei " << target.url << ": keine Antwort wie zuvor (" << error.what() << ")." << std::endl;
    return false;
  }
  // A page that answered now: later probes of its kind ask it first.
  note_answered(target.url);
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

HeldFailures::~HeldFailures() {
  for (const std::string& kind : unserved_) scraper_.ask_once(kind, false);
}

std::size_t HeldFailures::held() const {
  std::size_t count = 0;
  for (const auto& [kind, failures] : held_) count += failures.size();
  return count;
}

bool HeldFailures::unserved(std::string_view url) const { return unserved_.count(url_script_name(url)) > 0; }

void HeldFailures::failed(const std::exception& error, std::string url, std::function<void()> record,
                          std::int64_t id) {
  hold(error, std::move(url), [record = std::move(record)](bool) { record(); }, id, false);
}

void HeldFailures::hold(const std::exception& error, std::string url, std::function<void(bool)> record, std::int64_t id,
                        bool walked) {
  FailureOwner owner = FailureOwner::Page;
  try {
    owner = page_or_unsure(error);
  } catch (const PortalFailure& failure) {
    // Nothing held is recorded when the portal gives no answer.
    throw PortalFailure(failure.what() + (suffix_ ? suffix_() : std::string()));
  }
  const std::string kind = url_script_name(url);
  scraper_.note_failed(url);
  Held failure{std::move(url),        id,     failure_text(error), is_foreign_answer(error),
               is_gone_answer(error), walked, std::move(record)};
  if (unserved_.count(kind)) {
    // Its kind is known not to be served while the portal answers: nothing to ask.
    settle_unserved(kind, failure);
    scraper_.con.commit();
    return;
  }
  std::vector<Held>& of_kind = held_[kind];
  of_kind.push_back(std::move(failure));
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
  const std::string kind = url_script_name(url);
  if (unserved_.erase(kind) > 0) {
    scraper_.ask_once(kind, false);
    std::cout << "Das Portal liefert wieder " << page_kind_text(kind) << "." << std::endl;
  }
  const auto found = held_.find(kind);
  if (found != held_.end() && !found->second.empty()) record(found->first);
}

void HeldFailures::finish() {
  std::vector<std::string> kinds;
  for (const auto& [kind, failures] : held_)
    if (!failures.empty()) kinds.push_back(kind);
  for (const std::string& kind : kinds) confirm(kind);
}

bool HeldFailures::walk(const std::string& url, const std::function<void()>& read,
                        const std::function<void(const std::string& reason, bool unchanged)>& record) {
  try {
    read();
  } catch (const std::exception& error) {
    // A page that failed part-way must not leave half of its rows behind what is recorded of it.
    scraper_.con.rollback();
    // A fault of this machine (the disk, the database file) is no page's: it ends the walk before
    // its reconciliation, as a portal without answer does.
    if (dynamic_cast<const ExitRequest*>(&error) || is_this_computers(error)) throw;
    const std::string reason = error.what();
    if (failure_owner(error) == FailureOwner::Computer) {
      record(reason, is_foreign_answer(error));
      return false;
    }
    hold(error, url, [record, reason](bool unchanged) { record(reason, unchanged); }, 0, true);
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
  std::vector<ProbeTarget> asked = scraper_.probe_targets(kind, failing, listed_);
  std::optional<ProbeTarget> answering = scraper_.first_answering(asked);
  if (answering && url_script_name(answering->url) == kind) {
    record(kind);
    return;
  }
  if (subject_ == Subject::Pages) {
    if (!answering) {
      // No page of the kind answers as before: whether the portal answers at all.
      const std::vector<ProbeTarget> others = scraper_.portal_probe_targets(kind, failing);
      answering = scraper_.first_answering(others);
      asked.insert(asked.end(), others.begin(), others.end());
    }
    // The portal answers, but not with this kind (or, for a kind of a single page, not with it):
    // the walk goes on without it, however many pages of it there are.
    if (answering) {
      unserve(kind);
      return;
    }
  }
  raise(kind, asked);
}

void HeldFailures::record(const std::string& kind) {
  // A page of the kind answered (read or probed): the portal answers.
  in_a_row_ = 0;
  std::vector<Held> failures = std::move(held_[kind]);
  held_[kind].clear();
  for (Held& failure : failures) failure.record(failure.foreign);
  scraper_.con.commit();
}

void HeldFailures::unserve(const std::string& kind) {
  in_a_row_ = 0;
  unserved_.insert(kind);
  scraper_.ask_once(kind, true);
  std::cout << "Das Portal liefert keine " << page_kind_text(kind)
            << " mehr, seine übrigen Seiten schon: der Lauf geht ohne sie weiter." << std::endl;
  std::vector<Held> failures = std::move(held_[kind]);
  held_[kind].clear();
  for (Held& failure : failures) settle_unserved(kind, failure);
  scraper_.con.commit();
}

void HeldFailures::settle_unserved(const std::string& kind, Held& failure) {
  // Gone where the portal says so; otherwise nothing tells that the page changed.
  if (failure.walked) scraper_.count_unserved(kind, failure.gone);
  failure.record(failure.foreign || !failure.gone);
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

void SessionNetScraper::ask_once(std::string_view kind, bool once) {
  if (once)
    asked_once_.insert(std::string(kind));
  else
    asked_once_.erase(std::string(kind));
}

void SessionNetScraper::count_unserved(std::string_view kind, bool gone) {
  UnservedPages& pages = unserved_[std::string(kind)];
  ++(gone ? pages.gone : pages.kept);
}

}  // namespace quorvia::portal
