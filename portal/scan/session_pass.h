// One pass over a list of sessions, as every scan that reads sessions one by one runs it: the first
// load, the calendar scrape, the rescans and the pre-scan. Portals of public bodies keep single
// pages that fail for good; such a session is skipped, recorded as unread (store/unread_sessions.h)
// and named, so that one broken page holds up neither the run nor the runs after it. Whether a
// failure is the page's is decided by the portal's session pages, not by a count and not by its
// other pages: after a few failures in a row, and at the end of the pass, session pages spread over
// what is known are asked (scraper/portal_watch.h: the session read last, others of this pass's
// list, stored ones of other months and years). A portal that serves no session page any more ends
// the pass with PortalFailure and records nothing as unread, however small the project; a failure
// of this computer (the disk, the document store, the database) ends it unchanged.
//
// A session in a pass:
//
//   planned ──read──▶ stored (its one commit; the failures held before it are the pages')
//      │
//      └─its page fails──▶ held ──a later session page read, or a probed one answers──▶ skipped
//             │                                                                   (recorded, named)
//             └─no portal at the address, or no probed session page answers──▶ PortalFailure
//                                                                                (nothing recorded)
//
// A page of the session's own sequence (a topic page, the attendance tab, a file) that fails while
// no session page answers either ends the pass the same way, the session rolled back whole.
// A session unread before the pass is tried after the others and asked once (its failure is
// known); an automatic pass leaves one that seems gone for good for later (deferred).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/scraper/portal_watch.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {

class SessionNetScraper;

class SessionPass {
 public:
  struct Skipped {
    std::int64_t session_id = 0;
    std::string reason;
  };

  // Reads the sessions recorded as unread before this pass. An `automatic` pass (the desktop's
  // daily pre-scan, the scheduled check's rescan) tries those that seem gone for good only as
  // next_automatic_attempt allows.
  explicit SessionPass(SessionNetScraper& scraper, bool automatic = false);

  // The order in which the pass tries `ids`: the others first, as given, then the sessions unread
  // before, as given, without those an automatic pass leaves for later (deferred()).
  std::vector<std::int64_t> plan(const std::vector<std::int64_t>& ids);
  // A line for the sessions of `order` (a plan, maybe cut short) tried again, and one for those
  // left for later, when there are any.
  void print_plan(const std::vector<std::int64_t>& order) const;

  // Scrapes the session (its one commit) and returns true. When its page cannot be read, what
  // was begun of it is rolled back, the failure is held until the portal is known to serve
  // session pages, and false is returned; then it is recorded as unread (committed) and named
  // with a line (unread_session_line). Ends with PortalFailure when the portal gives no answer or
  // the probe after FAILURES_BEFORE_PROBE failures in a row fails (the session being read rolled
  // back); with the failure unchanged when it is this computer's; on a stop.
  bool scrape(std::int64_t session_id);
  // Settles the failures still held (a probe, as above), then prints the closing lines that
  // name every skipped session with its reason and say when it is tried again.
  void finish();

  // Whether the session was recorded as unread when the pass began.
  bool was_unread(std::int64_t session_id) const { return unread_before_.count(session_id) > 0; }
  // Sessions unread before that this pass tried, and how many of them it read.
  std::size_t retried() const { return retried_; }
  std::size_t retried_read() const { return retried_read_; }
  // Sessions unread before that an automatic pass left for later, in the order met.
  const std::vector<std::int64_t>& deferred() const { return deferred_; }
  // The sessions this pass skipped, in the order their failures were settled.
  const std::vector<Skipped>& skipped() const { return skipped_; }

  // What a run's note adds for the skipped sessions: "; 2 Sitzungen nicht lesbar: Sitzung 5003
  // (<reason>), …"; empty when every session was read. It comes last in a note, so that
  // note_without_unread can take it off.
  std::string note() const;
  // "; 2 bisher nicht lesbare Sitzungen erneut versucht, 1 davon gelesen"; empty without any.
  std::string retried_note() const;
  // "; 1 bisher nicht lesbare Sitzung zurückgestellt"; empty without any.
  std::string deferred_note() const;

 private:
  void print_summary() const;

  SessionNetScraper& scraper_;
  bool automatic_ = false;
  std::map<std::int64_t, UnreadSession> unread_before_;
  std::vector<std::int64_t> deferred_;
  HeldFailures held_;
  std::vector<Skipped> skipped_;
  std::size_t retried_ = 0;
  std::size_t retried_read_ = 0;
};

// "Sitzung <id> nicht lesbar, übersprungen: <reason>", printed whatever --quiet says once a
// session is skipped; the desktop's dashboard counts a run's unread sessions from these lines.
std::string unread_session_line(std::int64_t session_id, std::string_view reason);
// The session id of such a line (white space around it ignored); nothing for any other line.
std::optional<std::int64_t> unread_session_of_line(std::string_view line);

// A run's note without what note() added to it: the dashboard names the unread sessions beside the
// result instead of in it.
std::string note_without_unread(std::string_view note);

// "1 Sitzung" / "3 Sitzungen".
std::string sessions_count_text(std::size_t count);

// The help of the option --automatic of the commands that run automatic passes (the pre-scan,
// the scan manager's rescan and the portal's queue rescan it runs).
std::string automatic_option_help();

// What becomes of the sessions `sessions` (their rows as recorded) left unread, as every closing
// line, the scheduled check and the dashboard say it after naming them. While the automatic passes
// try each at every pass: "der nächste Vorscan oder Nachscan versucht sie erneut". When some rest
// (next_automatic_attempt), only a pass the user starts tries them at once: "ein Vorscan oder
// Nachscan, den Sie starten, versucht sie erneut, ein automatischer Lauf erst ab 16.01.2027", or
// with the sessions named by when ("…, ein automatischer Lauf Sitzung 5003 schon beim nächsten Mal,
// Sitzung 5007 erst ab 16.01.2027"). Without rows (nothing is known of them) only what holds for
// every unread session: its first part.
std::string retried_later_clause(const std::vector<UnreadSession>& sessions);

}  // namespace quorvia::portal
