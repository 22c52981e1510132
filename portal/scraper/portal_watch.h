// Whose failure a failed portal request is. Portals of public bodies keep single pages that fail
// for good, and they also go away as a whole (a server down, the network gone, maintenance); and
// a scan fails on this computer too (the document store, the disk, the database, memory). Only a
// page's failure may be skipped and recorded as the page's; the portal's ends the run with
// PortalFailure; this computer's travels on unchanged with its own sentence. An answer in time
// tells which page failed; no answer from one page (a time-out, an answer that broke off) is
// settled by asking the portal for a page that answered before (the probe, a scraper method).
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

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
  // No answer at all (connection refused, address not resolved), or PortalFailure itself.
  Portal,
  // No answer from this page in time, or an answer that broke off: a probe tells whose it is.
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

// "Das Portal antwortet nicht: <reason>"
std::string portal_failure_text(std::string_view reason);

// A page that answered before, to ask whether the portal still answers.
struct ProbeTarget {
  std::string url;
  // A session page, which must still show a session (the session page's own check); 0: a
  // public page, for which any answer below 400 counts.
  std::int64_t session_id = 0;
};

}  // namespace quorvia::portal
