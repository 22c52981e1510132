// The session pass: each session scraped in turn, a session whose page fails skipped and recorded
// as unread, the row of failures that tells a portal failing as a whole, and the lines and note
// that name what was skipped.
#include "portal/scan/session_pass.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {

namespace {

constexpr std::string_view SKIPPED_MIDDLE = " nicht lesbar, übersprungen: ";

// A run's note names at most this many sessions; the protocol shows it in one cell.
constexpr std::size_t NOTE_SESSIONS = 20;

std::string ids_text(const std::vector<std::int64_t>& ids) {
  std::vector<std::string> parts;
  for (std::int64_t id : ids) parts.push_back(std::to_string(id));
  return text::join(parts, ", ");
}

}  // namespace

std::string_view retried_later_clause() { return "der nächste Vorscan oder Nachscan versucht sie erneut"; }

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

SessionPass::SessionPass(SessionNetScraper& scraper) : scraper_(scraper) {
  for (const UnreadSession& session : unread_sessions(scraper_.con)) unread_before_.insert(session.session_id);
}

bool SessionPass::scrape(std::int64_t session_id) {
  try {
    scraper_.scrape_session(session_id);
    in_a_row_.clear();
    return true;
  } catch (const ExitRequest&) {
    throw;
  } catch (const DatabaseError&) {
    // The project's database, not the page: every further session would fail the same way.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    const std::string reason = failure_text(error);
    scraper_.con.rollback();
    record_unread_session(scraper_.con, session_id, scraper_.session_url(session_id), reason, scraper_.run_id);
    scraper_.con.commit();
    skipped_.push_back({session_id, reason});
    std::cout << unread_session_line(session_id, reason) << std::endl;
    if (unread_before_.count(session_id)) return false;
    in_a_row_.push_back(session_id);
    if (static_cast<int>(in_a_row_.size()) >= FAILING_SESSIONS_IN_A_ROW)
      throw PortalFailure("Das Portal liefert keine Sitzungsseite mehr: " + std::to_string(in_a_row_.size()) +
                          " Sitzungen nacheinander nicht lesbar (Sitzung " + ids_text(in_a_row_) +
                          "); zuletzt: " + reason);
    return false;
  }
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

void SessionPass::print_summary() const {
  if (skipped_.empty()) return;
  std::cout << sessions_count_text(skipped_.size())
            << " nicht lesbar; " << retried_later_clause() << ":" << std::endl;
  for (const Skipped& session : skipped_)
    std::cout << "  Sitzung " << session.session_id << ": " << session.reason << std::endl;
}

}  // namespace quorvia::portal
