// What happens after a session page has been read: listings the page no longer
// shows are marked deleted (and their documents with them when nothing else lists
// them), and recent sessions are queued for weekly rescans. Nothing is deleted.
#include <algorithm>
#include <set>

#include "analysis/calendar_consistency/calendar_dates.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

// Counted from the session date, last day included: a session on 2024-03-01 stays in the queue
// through 2024-04-26.
constexpr int RESCAN_WINDOW_DAYS = 56;
constexpr int RESCAN_INTERVAL_DAYS = 7;

}  // namespace

// Relies on the run having already stamped its id on each listing it saw; an active listing with
// another id counts as gone from the page.
void SessionNetScraper::reconcile_session(std::int64_t session_id) {
  // The id comparison keeps agenda numbers noted for another session from shielding this session's
  // listings.
  const bool skip_unread = unread_topics_session_ == session_id && !unread_topic_tops_.empty();
  std::vector<std::int64_t> appearance_ids;
  std::set<std::int64_t> documents;
  // IS NOT also selects rows whose last_seen_run_id is NULL, which a plain <> would pass over.
  for (const Row& row : con.query(
           "SELECT id, document_id, agenda_top FROM document_appearances "
           "WHERE session_id = ? AND status = 'active' AND last_seen_run_id IS NOT ?",
           {static_cast<long long>(session_id), static_cast<long long>(run_id)})) {
    // Listings under a topic page that could not be read were not looked at.
    if (skip_unread && unread_topic_tops_.count(row.str("agenda_top")) > 0) continue;
    appearance_ids.push_back(row.int_or("id"));
    documents.insert(row.int_or("document_id"));
  }
  if (appearance_ids.empty()) return;
  const std::string now = now_iso();
  for (std::int64_t id : appearance_ids) {
    con.execute("UPDATE document_appearances SET status = 'deleted', deleted_at = ? WHERE id = ?",
                {now, static_cast<long long>(id)});
  }
  // Runs only after all listings are marked, because the refresh looks for listings still active;
  // the set refreshes a document listed several times once.
  for (std::int64_t doc_id : documents) refresh_document_status(doc_id);
}

// Derives the status from the listings of all sessions, so a document dropped here but active
// elsewhere stays active, and one listed again is revived.
void SessionNetScraper::refresh_document_status(std::int64_t doc_id) {
  const bool listed = con.scalar_int(
                             "SELECT EXISTS (SELECT 1 FROM document_appearances "
                             "WHERE document_id = ? AND status = 'active')",
                             {static_cast<long long>(doc_id)})
                          .value_or(0) != 0;
  if (listed) {
    con.execute("UPDATE documents SET status = 'active', deleted_at = NULL WHERE id = ?",
                {static_cast<long long>(doc_id)});
  } else {
    // A deletion time already set is kept, so repeated refreshes don't move it.
    con.execute(
        "UPDATE documents SET status = 'deleted', "
        "deleted_at = CASE WHEN COALESCE(deleted_at, '') = '' THEN ? ELSE deleted_at END WHERE id = ?",
        {now_iso(), static_cast<long long>(doc_id)});
  }
}

// Without a readable session date the queue stays as it is.
void SessionNetScraper::update_rescan_queue(std::int64_t session_id, const std::optional<std::string>& session_date) {
  if (!session_date) return;
  std::optional<analysis::CalendarDate> date = analysis::read_iso_date(*session_date);
  if (!date) return;
  const std::string max_until = analysis::iso_date_text(analysis::add_days(*date, RESCAN_WINDOW_DAYS));
  const std::string today_text = today();
  const std::string now = now_iso();
  // ISO dates compare correctly as text. An existing row keeps its dates and scan count here.
  if (today_text > max_until) {
    con.execute(
        "INSERT INTO rescan_queue (session_id, session_date, next_scan_at, max_until, scans_done, status, updated_at) "
        "VALUES (?, ?, NULL, ?, 0, 'done', ?) "
        "ON CONFLICT(session_id) DO UPDATE SET status = 'done', updated_at = excluded.updated_at",
        {static_cast<long long>(session_id), *session_date, max_until, now});
    return;
  }
  // Never in the past: for a session on 2024-03-01 scraped on 2024-03-20, 2024-03-08 gives way to
  // 2024-03-20.
  std::string next = std::max(analysis::iso_date_text(analysis::add_days(*date, RESCAN_INTERVAL_DAYS)), today_text);
  if (std::optional<std::string> planned = con.scalar_text("SELECT next_scan_at FROM rescan_queue WHERE session_id = ?",
                                                           {static_cast<long long>(session_id)})) {
    // A readable plan after today stands, so an extra scrape doesn't shift it; one due today or
    // earlier is replaced.
    if (analysis::read_iso_date(*planned) && *planned > today_text) next = *planned;
  }
  // On conflict scans_done is left out, so the count survives, and a row that was done becomes
  // active again if the session's date has moved later.
  con.execute(
      "INSERT INTO rescan_queue (session_id, session_date, next_scan_at, max_until, scans_done, status, updated_at) "
      "VALUES (?, ?, ?, ?, 0, 'active', ?) "
      "ON CONFLICT(session_id) DO UPDATE SET session_date = excluded.session_date, "
      "next_scan_at = excluded.next_scan_at, max_until = excluded.max_until, status = 'active', "
      "updated_at = excluded.updated_at",
      {static_cast<long long>(session_id), *session_date, next, max_until, now});
}

}  // namespace quorvia::portal
