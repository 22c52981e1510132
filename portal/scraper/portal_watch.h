// Whose failure a failed portal request is. Portals of public bodies keep single pages that fail
// for good, and they also go away as a whole (a server down, the network gone, maintenance); and
// a scan fails on this computer too (the document store, the disk, the database, memory). Only a
// page's failure may be skipped and recorded as the page's; the portal's ends the run with
// PortalFailure; this computer's travels on unchanged with its own sentence. An answer in time
// tells which page failed; no answer from one page (a time-out, a connection closed without an
// answer or an answer that broke off) is settled by asking the portal for pages that answered
// before (the probe, a scraper method), and so are pages that fail in a row.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

// The portal fails as a whole: no answer at all, or no page that answered before answers now.
// The text is the German sentence a run ends with.
class PortalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FailureOwner {
  // The portal answered, but not with this page: an error status, a page without what it must
  // show (a maintenance or error page with status 200), an answer beyond the limits.
  Page,
  // No portal at the address (connection refused, address not resolved), or PortalFailure itself.
  Portal,
  // No answer from this page in time, or none at all on a connection that was made, or an answer
  // that broke off: a probe tells whose it is.
  Unsure,
  // Anything else: this computer's (the document store, the disk, the database, memory) or a stop.
  Computer,
};
FailureOwner failure_owner(const std::exception& error);
// Among the failures that are not the portal's: whether it is this machine's (the disk, the
// database file, memory, the system), which every further item would meet too, rather than one
// item's own (a row the database refused for its content, a page the program could not process).
// A walk that records a failed item and goes on must not record this machine's failure so.
bool is_this_computers(const std::exception& error);

// Pages that may fail in a row before a probe asks whether the portal still answers; sessions
// whose pages failed at earlier passes count too, since a portal that fails as a whole fails them
// as well.
inline constexpr int FAILURES_BEFORE_PROBE = 3;

// Pages that answered before that a probe asks, one after the other, before the portal is called
// failed; one that answers as it must is enough. Pages that fail together with others are common
// (a series of planned sessions cancelled, the last of them the session stored last), so one page
// alone must not take a healthy portal for a failing one. Each is asked once, without retries.
inline constexpr int PROBE_PAGES = 3;

// While no session page has answered (a first load's first sessions), the other pages that
// answered in the same run (the calendar month that listed the sessions) vouch that the portal
// answers, so that the failures wait for the session pages after them; but no more than this many
// in a row: a portal whose session pages all fail is not taken for one with that many broken pages.
inline constexpr int FAILURES_VOUCHED_BY_OTHER_PAGES = 2 * FAILURES_BEFORE_PROBE;

// "Das Portal antwortet nicht: <reason>"
std::string portal_failure_text(std::string_view reason);

// A page that answered before, to ask whether the portal still answers.
struct ProbeTarget {
  enum class Kind {
    Page,      // a page of the portal: it must wear the portal's frame (is_portal_page)
    Calendar,  // a calendar month: it must still show the calendar (is_calendar_page)
    Session,   // a session page: it must still show a session (is_session_page)
  };
  std::string url;
  Kind kind = Kind::Page;
  std::int64_t session_id = 0;  // of a session page
};

class SessionNetScraper;

// The pages of a walk over the portal's pages (the public crawl, the membership crawls, the
// attendance backfill) that failed since the last one that answered. A page's own failure waits
// here until the portal is known to answer (a later page of the walk answered, or the probe after
// FAILURES_BEFORE_PROBE in a row or at the walk's end asked a page that answered before) and is
// only then recorded; a portal that fails as a whole, in maintenance say, so ends the walk with
// PortalFailure and changes nothing stored: no page keeps an error text in place of its own, and
// the walk marks nothing deleted.
class FailedPages {
 public:
  explicit FailedPages(SessionNetScraper& scraper) : scraper_(scraper) {}
  // Inside the handler of the failed page `url`, what it began rolled back: this computer's
  // failure travels on, a portal without answer ends the walk (PortalFailure); the page's own
  // failure waits, with `record` (what the walk keeps of it), until the portal is known to answer.
  void failed(const std::exception& error, std::string url, std::function<void()> record);
  // A page of the walk answered: the failures before it were those pages' own, recorded now.
  void answered();
  // The walk's end: settles the failures still waiting.
  void finish();

 private:
  void confirm();

  struct Waiting {
    std::string url;
    std::function<void()> record;
  };
  SessionNetScraper& scraper_;
  std::vector<Waiting> waiting_;
  std::string last_reason_;
};

}  // namespace quorvia::portal
