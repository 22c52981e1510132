// The session pass: each session scraped in turn, the sessions unread before tried last, a
// session whose page fails held until the portal is known to serve session pages, then skipped
// and recorded as unread, and the lines and notes that name what was skipped, tried again or left
// for later.
#include "portal/scan/session_pass.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include "portal/common/failure_text.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {

namespace {

constexpr std::string_view SKIPPED_MIDDLE = " nicht lesbar, übersprungen: ";

// A run's note names at most this many sessions; the protocol shows it in one cell.
constexpr std::size_t NOTE_SESSIONS = 20;

// "1 bisher nicht lesbare Sitzung" / "2 bisher nicht lesbare Sitzungen".
std::string unread_before_text(std::size_t count) {
  return std::to_string(count) + " bisher nicht lesbare " + (count == 1 ? "Sitzung" : "Sitzungen");
}

}  // namespace

std::string retried_later_clause(const std::vector<UnreadSession>& sessions) {
  const std::string users_pass = "ein Vorscan oder Nachscan, den Sie starten, versucht sie erneut";
  if (sessions.empty()) return users_pass;
  const std::string now = now_iso();
  std::vector<std::string> every_pass;
  // Those that rest, by the local day the automatic passes take them up again (ISO text, so in
  // order of the days).
  std::map<std::string, std::vector<std::string>> resting;
  for (const UnreadSession& session : sessions) {
    const std::string id = std::to_string(session.session_id);
    const std::optional<std::string> next = next_automatic_attempt(session);
    if (!next || automatic_pass_tries(session, now)) {
      every_pass.push_back(id);
      continue;
    }
    resting[*next].push_back(id);
  }
  const auto shown = [](const std::string& day) { return dates::german_date_text(*dates::read_iso_date(day)); };
  if (resting.empty()) return "der nächste Vorscan oder Nachscan versucht sie erneut";
  std::string clause = users_pass + ", ein automatischer Lauf ";
  if (every_pass.empty() && resting.size() == 1) return clause + "erst ab " + shown(resting.begin()->first);
  std::vector<std::string> parts;
  if (!every_pass.empty()) parts.push_back("Sitzung " + text::join(every_pass, ", ") + " schon beim nächsten Mal");
  for (const auto& [day, ids] : resting) parts.push_back("Sitzung " + text::join(ids, ", ") + " erst ab " + shown(day));
  return clause + text::join(parts, ", ");
}

std::string automatic_option_help() {
  return "Automatischer Lauf: Sitzungen, die an " + std::to_string(RARE_RETRY_FAILED_DAYS) +
         " Tagen nicht lesbar waren oder nicht mehr im Kalender stehen, nur alle " +
         std::to_string(RARE_RETRY_INTERVAL_DAYS) + " Tage erneut versuchen";
}

std::string sessions_count_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " Sitzung" : " Sitzungen");
}

std::string unread_session_line(std::int64_t session_id, std::string_view reason) {
  return "Sitzung " + std::to_string(session_id) + std::string(SKIPPED_MIDDLE) + std::string(reason);
}

std::optional<std::int64_t> unread_session_of_line(std::string_view line) {
  const std::string trimmed = text::strip(line);
  constexpr std::string_view head = "Sitzung ";
  if (!text::starts_with(trimmed, head)) return std::nullopt;
  const std::size_t middle = trimmed.find(SKIPPED_MIDDLE, head.size());
  if (middle == std::string::npos) return std::nullopt;
  const std::string_view number = std::string_view(trimmed).substr(head.size(), middle - head.size());
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return text::parse_int(number);
}

std::string note_without_unread(std::string_view note) {
  // "; <n> Sitzung(en) nicht lesbar: Sitzung …", as note() writes it.
  for (std::size_t at = note.find("; "); at != std::string_view::npos; at = note.find("; ", at + 2)) {
    std::size_t digits = at + 2;
    while (digits < note.size() && note[digits] >= '0' && note[digits] <= '9') ++digits;
    if (digits == at + 2) continue;
    const std::string_view rest = note.substr(digits);
    if (text::starts_with(rest, " Sitzung nicht lesbar: Sitzung ") ||
        text::starts_with(rest, " Sitzungen nicht lesbar: Sitzung "))
      return std::string(note.substr(0, at));
  }
  return std::string(note);
}

SessionPass::SessionPass(SessionNetScraper& scraper, bool automatic)
    : scraper_(scraper), automatic_(automatic), held_(scraper, HeldFailures::Subject::Sessions) {
  for (UnreadSession& session : unread_sessions(scraper_.con)) {
    const std::int64_t id = session.session_id;
    unread_before_.emplace(id, std::move(session));
  }
  held_.set_failure_suffix([this] { return note(); });
}

std::vector<std::int64_t> SessionPass::plan(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> order;
  std::vector<std::int64_t> known;
  const std::string now = now_iso();
  for (std::int64_t id : ids) {
    const auto found = unread_before_.find(id);
    if (found == unread_before_.end())
      order.push_back(id);
    else if (!automatic_ || automatic_pass_tries(found->second, now))
      known.push_back(id);
    else
      deferred_.push_back(id);
  }
  // Tried last, so that a continued first load reaches the pages that answer before the broken
  // ones, and the probe has a page that answered.
  order.insert(order.end(), known.begin(), known.end());
  // The probe asks among the sessions of the list that failed at no earlier pass.
  std::vector<std::int64_t> listed(order.begin(), order.end() - static_cast<std::ptrdiff_t>(known.size()));
  held_.set_listed(std::move(listed));
  return order;
}

void SessionPass::print_plan(const std::vector<std::int64_t>& order) const {
  const auto again = static_cast<std::size_t>(
      std::count_if(order.begin(), order.end(), [this](std::int64_t id) { return was_unread(id); }));
  if (again > 0)
    std::cout << "Zuletzt und je einmal erneut versucht: " << sessions_count_text(again)
              << (again == 1 ? ", deren Seite bisher nicht lesbar war." : ", deren Seiten bisher nicht lesbar waren.")
              << std::endl;
  if (!deferred_.empty())
    std::cout << "Zurückgestellt: " << unread_before_text(deferred_.size())
              << "; ein automatischer Lauf versucht eine Sitzung, deren Seite an " << RARE_RETRY_FAILED_DAYS
              << " Tagen nicht lesbar war oder die ihr Kalendermonat nicht mehr nennt, nur alle "
              << RARE_RETRY_INTERVAL_DAYS << " Tage; ein Vorscan oder Nachscan, den Sie starten, versucht jede." << std::endl;
}

bool SessionPass::scrape(std::int64_t session_id) {
  const bool known = was_unread(session_id);
  if (known) ++retried_;
  const std::string url = scraper_.session_url(session_id);
  try {
    // A page whose failure is known is asked once, without the pauses of a fresh failure.
    scraper_.scrape_session(session_id, known ? 1 : POLITE_ATTEMPTS);
  } catch (const PortalFailure& failure) {
    // A topic page, tab or file of the session found the portal failing: the session is not kept
    // half read.
    scraper_.con.rollback();
    throw PortalFailure(failure.what() + note());
  } catch (const std::exception& error) {
    if (failure_owner(error) != FailureOwner::Computer) scraper_.con.rollback();
    const std::string reason = failure_text(error);
    held_.failed(
        error, url,
        [this, session_id, url, reason] {
          record_unread_session(scraper_.con, session_id, url, reason, scraper_.run_id,
                                scraper_.listed_month(session_id));
          std::cout << unread_session_line(session_id, reason) << std::endl;
          skipped_.push_back({session_id, reason});
        },
        session_id);
    return false;
  }
  if (known) ++retried_read_;
  // A session page answered just now: the failures before it were those pages' own.
  held_.answered(url);
  return true;
}

void SessionPass::finish() {
  held_.finish();
  print_summary();
}

std::string SessionPass::note() const {
  if (skipped_.empty()) return {};
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < skipped_.size() && i < NOTE_SESSIONS; ++i)
    parts.push_back("Sitzung " + std::to_string(skipped_[i].session_id) + " (" + skipped_[i].reason + ")");
  std::string note = "; " + sessions_count_text(skipped_.size()) + " nicht lesbar: " + text::join(parts, ", ");
  if (skipped_.size() > NOTE_SESSIONS) note += " und " + std::to_string(skipped_.size() - NOTE_SESSIONS) + " weitere";
  return note;
}

std::string SessionPass::retried_note() const {
  if (retried_ == 0) return {};
  return "; " + unread_before_text(retried_) + " erneut versucht, " + std::to_string(retried_read_) + " davon gelesen";
}

std::string SessionPass::deferred_note() const {
  if (deferred_.empty()) return {};
  return "; " + unread_before_text(deferred_.size()) + " zurückgestellt";
}

void SessionPass::print_summary() const {
  if (skipped_.empty()) return;
  // Their rows as just recorded tell whether the automatic passes now let them rest.
  std::vector<UnreadSession> recorded = unread_sessions(scraper_.con);
  std::erase_if(recorded, [this](const UnreadSession& row) {
    return std::none_of(skipped_.begin(), skipped_.end(),
                        [&row](const Skipped& session) { return session.session_id == row.session_id; });
  });
  std::cout << sessions_count_text(skipped_.size())
            << " nicht lesbar; " << retried_later_clause(recorded) << ":" << std::endl;
  for (const Skipped& session : skipped_)
    std::cout << "  Sitzung " << session.session_id << ": " << session.reason << std::endl;
}

}  // namespace quorvia::portal
