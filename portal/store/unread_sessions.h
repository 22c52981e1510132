// Sessions whose page a scan could not read. A portal keeps single pages that fail for good (a
// session deleted after the calendar listed it, a page that answers 500, an error page in place of
// the session); a scan skips such a session and records it here with the run and the reason, so
// that the pre-scan of every later run tries it again and the dashboard and the run's protocol can
// name it. A session leaves the table in the commit that stores it. Whether a failure is one page's
// or the portal's as a whole is the scan passes' concern (scan/session_pass.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

class Connection;

struct UnreadSession {
  std::int64_t session_id = 0;
  std::string url;     // the session page as requested
  std::string reason;  // why it could not be read, in German
  std::string first_failed_at, last_failed_at;
  std::int64_t attempts = 0;  // failed reads, counted over all runs
  std::int64_t run_id = 0;    // the scan run that failed to read it last
};

// Creates the table when it is missing; on a file that has it, only reads the schema.
void ensure_unread_sessions(Connection& con);

// Records in the transaction open on `con` (no commit) that run `run_id` could not read the page
// of `session_id`; a session recorded before keeps its first failure and counts one attempt more.
void record_unread_session(Connection& con, std::int64_t session_id, std::string_view url, std::string_view reason,
                           std::int64_t run_id);

// The session was stored: it is no longer unread (no commit; the scraper commits it with the
// session). Nothing on a file without the table.
void forget_unread_session(Connection& con, std::int64_t session_id);

// Every session recorded as unread, ascending ids; none on a file without the table.
std::vector<UnreadSession> unread_sessions(Connection& con);
// Those whose last failure was at or after `since` (ISO 8601 with offset, compared as moments).
std::vector<UnreadSession> unread_sessions_since(Connection& con, const std::string& since);
// Those that one of `run_ids` failed to read last, ascending ids.
std::vector<UnreadSession> unread_sessions_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids);

}  // namespace quorvia::portal
