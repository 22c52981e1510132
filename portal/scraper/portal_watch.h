// Whose failure a failed portal request is. Portals of public bodies keep single pages that fail
// for good, and they also go away as a whole (a server down, the network gone, maintenance); and
// a scan fails on this computer too (the document store, the disk, the database, memory). Only a
// page's failure may be skipped and recorded as the page's; the portal's ends the run with
// PortalFailure; this computer's travels on unchanged with its own sentence. This is the one home
// of that rule: the session passes, the walks over the portal's pages (the public crawl, the
// membership crawls, the attendance backfill), the link check and the pages of one session all
// ask it the same way.
//
// An answer in time that is not the page (an error status, a maintenance or error page in place
// of it) is held as the page's until the portal is known to answer; no answer from one page (a
// time-out, a connection closed without an answer, an answer that broke off) is settled at once.
// Both are settled by asking pages of the same kind that answered before (the probe): a page of
// one kind vouches for its kind only (a calendar that answers vouches for the calendar, not for
// the session pages), since a portal may serve some of its scripts while others are in
// maintenance or switched off. A walk over the portal's pages goes on without a kind that no
// longer answers while other pages do; only a portal that answers no page ends it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <set>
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
  // show (a maintenance or error page, of whatever type), an answer beyond the limits.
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
// Only inside the handler of a failed request: rethrows this computer's failure (and a stop)
// unchanged, raises the portal's as PortalFailure, and returns Page or Unsure for the caller to
// settle with the probe.
FailureOwner page_or_unsure(const std::exception& error);
// Whether the failure is an answer that was not the page asked for (a maintenance or error page
// in place of it): the page was not read, but nothing tells that it changed or went away.
bool is_foreign_answer(const std::exception& error);
// Whether the failure is the portal saying that the page is gone (status 404 or 410), unlike a
// server error, a maintenance notice or no answer, which tell nothing of the page itself.
bool is_gone_answer(const std::exception& error);

// Pages of one kind that may fail in a row before a probe asks whether the portal still serves
// that kind; sessions whose pages failed at earlier passes count too.
inline constexpr int FAILURES_BEFORE_PROBE = 3;

// Pages that a probe asks, one after the other, before the portal is called failed; one that
// answers as it must is enough. Pages that fail together are common (a series of planned sessions
// cancelled, a month's sessions moved), so the probe spreads over what is known. Each is asked
// once, without retries.
inline constexpr int PROBE_PAGES = 5;

// "Das Portal antwortet nicht: <reason>"
std::string portal_failure_text(std::string_view reason);

// The kind of a page of the portal is its script (url_script_name: "si0057.php" for session
// pages, "si0040.php" for the calendar, "kp0050.php" for persons). The kind of session pages:
inline constexpr std::string_view SESSION_PAGE_KIND = "si0057.php";
// A kind of page as the lines and notes of a run name it: "Personenseiten (kp0050.php)".
std::string page_kind_text(std::string_view kind);

// The pages of a kind that the portal did not serve in a run while its other pages answered
// (HeldFailures): not read, those the portal said were gone apart.
struct UnservedPages {
  std::size_t kept = 0;  // kept as stored
  std::size_t gone = 0;  // answered 404 or 410: recorded as failed pages, so marked deleted
};
// "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 5 Seiten nicht gelesen, laut Portal
// entfernt" (kinds joined by "; "), what a run's note adds; empty without any.
std::string unserved_note(const std::map<std::string, UnservedPages>& kinds);

// A page that answered before, to ask whether the portal still answers.
struct ProbeTarget {
  enum class Kind {
    Page,      // another address of the portal: it must answer as it did (is_portal_answer)
    Calendar,  // a calendar month: it must still show the calendar (is_calendar_page)
    Session,   // a session page: it must still show a session (is_session_page)
  };
  std::string url;
  Kind kind = Kind::Page;
  std::int64_t session_id = 0;  // of a session page
};
// How a page at `url` must answer to count as an answer of the portal, by its kind.
ProbeTarget probe_target_of(std::string_view url);

class SessionNetScraper;

// The failures of a pass or walk that wait until the portal is known to serve their kind of page.
// A page's own failure is held here and recorded only once a later page of its kind answered, or
// the probe (after FAILURES_BEFORE_PROBE of a kind, or of any kinds in a row, at once for a page
// that gave no answer, and at the end) found a page of that kind answering now. A portal that
// fails as a whole, or in maintenance, so ends the pass with PortalFailure and changes nothing
// stored: nothing held is recorded, no page keeps an error text in place of its own, no session is
// recorded as unread, and a walk marks nothing deleted.
//
// Portals also stop serving one kind of page while the rest answers (person pages withdrawn, a
// module removed or in maintenance). In a walk (Subject::Pages) a kind whose probed pages do not
// answer, while a page of another kind does, is not served: the walk goes on with the other kinds,
// whatever the number of pages of that kind. Its pages, held and to come, are settled at once and
// counted (SessionNetScraper::unserved_note): one the portal says is gone (404, 410) is recorded
// as a failed page, any other is kept as stored (`unchanged`); a further page of it is asked once,
// without the retry pauses, and one that answers brings the kind back. A pass over sessions has no
// such way out: session pages that no longer answer anywhere end it.
//
//   failed ──held──▶ a page of its kind answers, or a probed one does ──▶ recorded (committed)
//                         │
//                         ├─ none of its kind answers, a page of another kind does (walks) ──▶
//                         │     kind not served: settled as gone or kept (committed); its later
//                         │     pages settled at once, until one of them answers
//                         │
//                         └─ no probed page answers, or none is known ──▶ PortalFailure
//                                                                         (nothing recorded)
class HeldFailures {
 public:
  // How the portal's failure names what failed: the session pages of a pass ("Das Portal liefert
  // keine Sitzungsseite mehr: …", sessions by number), or the pages of a walk ("… keine Seite
  // mehr: …", pages by address).
  enum class Subject { Sessions, Pages };

  HeldFailures(SessionNetScraper& scraper, Subject subject) : scraper_(scraper), subject_(subject) {}
  // Pages of kinds still not served are asked as usual again by whatever the scraper reads next.
  ~HeldFailures();
  HeldFailures(const HeldFailures&) = delete;
  HeldFailures& operator=(const HeldFailures&) = delete;

  // Inside the handler of the failed page `url`, what it began rolled back: this computer's
  // failure travels on, a portal without answer ends the pass (PortalFailure); the page's own
  // failure waits, with `record` (what the pass keeps of it), until the portal is known to serve
  // the page's kind, or (Subject::Pages) known not to serve it while it answers. `id` names a
  // session (Subject::Sessions).
  void failed(const std::exception& error, std::string url, std::function<void()> record, std::int64_t id = 0);
  // The page `url` answered: the failures of its kind held before it were those pages' own, and a
  // kind not served is served again.
  void answered(std::string_view url);
  // The pass's end: settles the failures still held.
  void finish();
  // One page of a walk: runs `read` (which fetches, stores and commits the page) and tells
  // whether it was read. When it fails, what it began is rolled back; this computer's failure and
  // a stop end the walk; a page the program could not store (the database refused a row for its
  // content) is recorded at once with `record`; any other failure is held with it (failed()).
  // `record` gets the failure's text and whether the page is to stay as stored (`unchanged`): it
  // was answered by a page not its own (is_foreign_answer), or its kind is not served and the
  // portal did not say that it is gone. Otherwise it is recorded as a failed page.
  bool walk(const std::string& url, const std::function<void()>& read,
            const std::function<void(const std::string& reason, bool unchanged)>& record);
  // Whether the kind of the page `url` is not served now (its failures settled without a probe).
  bool unserved(std::string_view url) const;

  // Sessions listed in this run (a pass's plan): the probe of session pages asks among them.
  void set_listed(std::vector<std::int64_t> ids) { listed_ = std::move(ids); }
  // Appended to the text of the portal's failure (a pass's note of the sessions skipped so far).
  void set_failure_suffix(std::function<std::string()> suffix) { suffix_ = std::move(suffix); }
  // Failures held now.
  std::size_t held() const;

 private:
  struct Held {
    std::string url;
    std::int64_t id = 0;
    std::string reason;
    bool foreign = false;  // is_foreign_answer
    bool gone = false;     // is_gone_answer
    bool walked = false;   // a page of walk(): counted when its kind is not served
    std::function<void(bool unchanged)> record;
  };
  void hold(const std::exception& error, std::string url, std::function<void(bool)> record, std::int64_t id,
            bool walked);
  // Asks the probe for the failures of `kind`: records them when a page of the kind answers; in a
  // walk, takes the kind for not served when only the portal's other pages answer; else throws.
  void confirm(const std::string& kind);
  // The failures of `kind` are the pages' own: records them (committed).
  void record(const std::string& kind);
  // The portal does not serve `kind` while it answers: settles what is held of it (committed).
  void unserve(const std::string& kind);
  void settle_unserved(const std::string& kind, Held& failure);
  [[noreturn]] void raise(const std::string& kind, const std::vector<ProbeTarget>& asked);

  SessionNetScraper& scraper_;
  Subject subject_;
  std::map<std::string, std::vector<Held>> held_;  // by page kind
  std::set<std::string> unserved_;                 // kinds not served now
  int in_a_row_ = 0;  // failures since a page last answered, of any kind
  std::vector<std::int64_t> listed_;
  std::function<std::string()> suffix_;
};

}  // namespace quorvia::portal
