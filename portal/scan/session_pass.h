// One pass over a list of sessions, as every scan that reads sessions one by one runs it: the first
// load, the calendar scrape, the rescans and the pre-scan. Portals of public bodies keep single
// pages that fail for good; such a session is skipped after the scraper's three attempts, recorded
// as unread (store/unread_sessions.h) and named, so that one broken page holds up neither the run
// nor the runs after it. The pass ends with a failure only when it is not one page's: the portal
// failing as a whole (several sessions in a row), the database, or a stop.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

class SessionNetScraper;

// Sessions in a row whose pages cannot be read after which the portal counts as failing as a
// whole. Sessions that were unread before the pass began neither count nor break the row: a page
// that failed for good fails again, and must not make a healthy portal look broken.
inline constexpr int FAILING_SESSIONS_IN_A_ROW = 3;

// The portal failed as a whole: no session page in a row could be read. The text names them and
// the last reason.
class PortalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SessionPass {
 public:
  struct Skipped {
    std::int64_t session_id = 0;
    std::string reason;
  };

  // Reads the sessions recorded as unread before this pass.
  explicit SessionPass(SessionNetScraper& scraper);

  // Scrapes the session (its one commit) and returns true. When its page cannot be read, what was
  // begun of it is rolled back, the session is recorded as unread with the reason (committed), a
  // line names it (unread_session_line), and false is returned. Ends with a failure instead when
  // the database fails, a stop was requested, or this is the FAILING_SESSIONS_IN_A_ROW-th session
  // in a row that failed (PortalFailure).
  bool scrape(std::int64_t session_id);

  // How many sessions were recorded as unread when the pass began.
  std::size_t unread_before() const { return unread_before_.size(); }
  // The sessions this pass skipped, in the order met.
  const std::vector<Skipped>& skipped() const { return skipped_; }
  // What a run's note adds for them: "; 2 Sitzungen nicht lesbar: Sitzung 5003 (<reason>), …";
  // empty when every session was read.
  std::string note() const;
  // Prints the closing lines that name every skipped session with its reason and say when it is
  // tried again; nothing when every session was read.
  void print_summary() const;

 private:
  SessionNetScraper& scraper_;
  std::set<std::int64_t> unread_before_;
  std::vector<Skipped> skipped_;
  std::vector<std::int64_t> in_a_row_;
};

// "Sitzung <id> nicht lesbar, übersprungen: <reason>", printed whatever --quiet says as a session
// is skipped; the desktop's dashboard counts a run's unread sessions from these lines.
std::string unread_session_line(std::int64_t session_id, std::string_view reason);
// The session id of such a line (white space around it ignored); nothing for any other line.
std::optional<std::int64_t> unread_session_of_line(std::string_view line);

// A run's note without what note() added to it: the dashboard names the unread sessions beside the
// result instead of in it.
std::string note_without_unread(std::string_view note);

// "1 Sitzung" / "3 Sitzungen".
std::string sessions_count_text(std::size_t count);

// What becomes of sessions left unread, as every line, closing line and dashboard says it:
// "der nächste Vorscan oder Nachscan versucht sie erneut".
std::string_view retried_later_clause();

}  // namespace quorvia::portal
