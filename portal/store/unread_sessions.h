// Sessions whose page a scan could not read. A portal keeps single pages that fail for good (a
// session deleted after the calendar listed it, a page that answers 500, an error page in place of
// the session); a scan skips such a session and records it here with the run and the reason, so
// that later passes try it again and the dashboard and the run's protocol can name it. A session
// leaves the table in the commit that stores it. Whether a failure is one page's or the portal's
// as a whole is the scan passes' concern (scan/session_pass.h); how often the automatic passes
// try a session that seems gone for good is the rule below (next_automatic_attempt).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

class Connection;

struct UnreadSession {
  std::int64_t session_id = 0;
  std::string url;     // the session page as requested
  std::string reason;  // why it could not be read, in German
  std::string first_failed_at, last_failed_at;  // the last failure is its last attempt
  std::int64_t attempts = 0;  // failed reads, counted over all runs
  std::int64_t run_id = 0;    // the scan run that failed to read it last
  std::int64_t failed_days = 1;  // on how many different local dates its page failed
  // The calendar month ("YYYY-MM") that listed it when it was recorded (from the calendar
  // read, else from the stored session's date); empty when none is known.
  std::string calendar_month;
  // When a calendar read of that month found it no longer listed; empty while it is listed
  // (or nothing tells).
  std::string left_calendar_at;
};

// Automatic passes (the desktop's daily pre-scan, the scheduled check's rescan) try a session
// whose page failed on this many different days, or whose calendar month no longer lists it,
// only once every RARE_RETRY_INTERVAL_DAYS days after the day of its last attempt.
inline constexpr std::int64_t RARE_RETRY_FAILED_DAYS = 3;
inline constexpr int RARE_RETRY_INTERVAL_DAYS = 28;

// Creates the table when it is missing and adds the columns a file written before them lacks;
// on a file that has it whole, only reads the schema.
void ensure_unread_sessions(Connection& con);

// Records in the transaction open on `con` (no commit) that run `run_id` could not read the page
// of `session_id`; a session recorded before keeps its first failure, counts one attempt more and
// one failed day more when its last failure lay on another local date. `calendar_month` is the
// month a calendar read of this pass listed it in; without one the month recorded before is kept,
// else the stored session's date gives it.
void record_unread_session(Connection& con, std::int64_t session_id, std::string_view url, std::string_view reason,
                           std::int64_t run_id, std::optional<std::string> calendar_month = std::nullopt);

// A calendar read of `month` ("YYYY-MM") listed the sessions `listed` (no commit): each unread
// one among them is remembered as listed in that month; an unread session remembered in that
// month but not listed any more is marked as having left its calendar (once; listed again, the
// mark goes). Nothing on a file without the table.
void note_calendar_month(Connection& con, std::string_view month, const std::set<std::int64_t>& listed);

// The session was stored: it is no longer unread (no commit; the scraper commits it with the
// session). Nothing on a file without the table.
void forget_unread_session(Connection& con, std::int64_t session_id);

// Every session recorded as unread, ascending ids; none on a file without the table.
std::vector<UnreadSession> unread_sessions(Connection& con);
// Those that one of `run_ids` failed to read last, ascending ids.
std::vector<UnreadSession> unread_sessions_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids);
// Their ids: the sessions a run (its scan runs `run_ids`) left unread and no later run stored.
std::vector<std::int64_t> unread_session_ids_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids);

// The rule of the automatic passes, counted in local calendar days (the machine's, as every text
// names them): a session that seems gone for good (its page failed on RARE_RETRY_FAILED_DAYS
// different days, or its calendar month no longer lists it) rests for RARE_RETRY_INTERVAL_DAYS
// days after the local day of its last attempt, whatever its hour. The day this gives, as ISO
// date "YYYY-MM-DD", is the first on which the automatic passes try it again, from its start;
// the texts name that day. An empty text for such a session whose last attempt cannot be read
// (it is due at once); nothing for any other, which every pass tries. A pass the user starts
// tries every unread session once, whatever this says, and the first load and the deep scan
// those among the sessions they read.
std::optional<std::string> next_automatic_attempt(const UnreadSession& session);
// Whether an automatic pass at `now` (ISO 8601 with offset) tries the session: from the local
// day of `now` on which the rule above lets it.
bool automatic_pass_tries(const UnreadSession& session, std::string_view now);

}  // namespace quorvia::portal
