// Which sessions exist (the month calendars) and the per-session sequence that
// copies one session page with everything hanging off it into the database. The
// calendar commits per page, a session once at its end; a failed session leaves
// its work uncommitted for the caller to roll back.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/quorvia_completeness/quorvia_completeness.h"
#include "portal/store/db.h"
#include "portal/store/file_journal.h"
#include "portal/store/publication_dates.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

const std::string* fact(const PageFields& facts, std::string_view label) {
  for (const auto& [key, value] : facts) {
    if (key == label) return &value;
  }
  return nullptr;
}

std::optional<std::string> fact_or_none(const PageFields& facts, std::string_view label) {
  const std::string* value = fact(facts, label);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

std::vector<std::int64_t> SessionNetScraper::discover_sessions(const std::vector<int>& years,
                                                               const std::vector<int>& months,
                                                               const Progress& progress) {
  static const html::Selector links("a[href]");
  std::set<std::int64_t> found;
  const auto pages = static_cast<std::int64_t>(years.size() * months.size());
  int count = 0;
  for (int year : years) {
    for (int month : months) {
      ++count;
      char label[32];
      std::snprintf(label, sizeof label, "%d-%02d", year, month);
      if (!quiet || count % progress_every == 0) std::cout << "Kalender " << count << ": " << label << std::endl;
      const std::string url = calendar_url(year, month);
      // A maintenance or error page answered with status 200 shows no session either;
      // taken for an empty month, it would hide the month's sessions without a word.
      html::Document tree = fetch_html(
          url, [this](const html::Document& page) { return is_calendar_page(page); },
          "Kalenderseite ohne Sitzungskalender (Wartungs- oder Fehlerseite?)");
      std::set<std::int64_t> listed;
      for (const html::Node& link : tree.select(links)) {
        const std::string resolved = text::url_join(url, link.attr_or("href"));
        if (resolved.find("si0057.php") == std::string::npos) continue;
        if (std::optional<std::int64_t> id = extract_id(resolved, "__ksinr")) listed.insert(*id);
      }
      // Which unread sessions the month still lists tells a page gone for good from a broken one.
      note_calendar_month(con, label, listed);
      for (std::int64_t id : listed) listed_months_[id] = label;
      found.insert(listed.begin(), listed.end());
      con.commit();
      if (progress) progress(count, pages, label);
    }
  }
  return {found.begin(), found.end()};
}

bool SessionNetScraper::is_calendar_page(const html::Document& tree) const {
  // The portal wraps every calendar month, an empty one too, in the calendar's page layout;
  // its installations name the calendar table in one of these ways.
  static const html::Selector calendar(
      ".smc_page_si0040_layout, #smc_page_si0040_contenttable1, .smc_page_si0040_contenttable, table.smccalendar, "
      "table.smctablesitzungen");
  return tree.select_one(calendar).valid();
}

bool SessionNetScraper::is_session_page(const html::Document& tree) const {
  static const html::Selector agenda("table.smctablesitzung");
  return !parse_meta(tree).empty() || tree.select_one(agenda).valid();
}

void SessionNetScraper::scrape_session(std::int64_t session_id, int attempts) {
  const std::string url = session_url(session_id);
  // A maintenance or error page answered with status 200 must not pass for a session
  // without facts and agenda: that would blank the session and delete its listings.
  html::Document tree = fetch_html(
      url, [this](const html::Document& page) { return is_session_page(page); },
      "Sitzungsseite ohne Faktentabelle und ohne Tagesordnung (Wartungs- oder Fehlerseite?)", attempts);
  scrape_session_soup(session_id, url, tree);
}

void SessionNetScraper::scrape_session_soup(std::int64_t session_id, std::string_view url,
                                            const html::Document& tree) {
  // The page answered: what its topic pages, tab and files meet is judged against it.
  note_answered(url);
  session_confirmed_ = false;
  unread_topics_session_ = session_id;
  unread_topic_tops_.clear();

  std::set<std::int64_t> source_ids;
  if (verify_document_inventory) source_ids = analysis::source_document_ids(tree, url);

  const std::string page_text = tree.text();
  const std::string page_hash = sha256_bytes(page_text);
  const std::string title = parse_title(tree);
  const PageFields facts = parse_meta(tree);

  const std::string* date_fact = fact(facts, "Datum");
  const std::optional<std::string> session_date = date_fact ? parse_date(*date_fact) : std::nullopt;
  auto [publication_date, publication_source_text] = parse_publication_date(facts, page_text, session_date);
  const std::optional<std::string> publication_source = publication_source_text;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  if (const std::string* time_fact = fact(facts, "Zeit")) std::tie(start_time, end_time) = parse_time(*time_fact);
  const std::optional<std::string> last_changed = parse_last_changed(page_text);

  const std::string now = now_iso();
  con.execute(
      "INSERT INTO sessions (id, url, title, session_label, mandant, committee, room, session_date, "
      "publication_date, publication_source, start_time, end_time, last_changed, status, first_seen_at, "
      "last_seen_at, deleted_at, last_seen_run_id, page_hash, raw_text) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET url = excluded.url, title = excluded.title, "
      "session_label = excluded.session_label, mandant = excluded.mandant, committee = excluded.committee, "
      "room = excluded.room, session_date = excluded.session_date, publication_date = excluded.publication_date, "
      "publication_source = excluded.publication_source, start_time = excluded.start_time, "
      "end_time = excluded.end_time, last_changed = excluded.last_changed, status = 'active', "
      "last_seen_at = excluded.last_seen_at, deleted_at = NULL, last_seen_run_id = excluded.last_seen_run_id, "
      "page_hash = excluded.page_hash, raw_text = excluded.raw_text",
      Params{static_cast<long long>(session_id), url, title, fact_or_none(facts, "Sitzung"),
             fact_or_none(facts, "Mandant"), fact_or_none(facts, "Gremium"), fact_or_none(facts, "Raum"),
             session_date, publication_date, publication_source, start_time, end_time, last_changed, now, now,
             static_cast<long long>(run_id), page_hash, page_text});
  con.execute(
      "UPDATE sessions SET start_time_source = CASE WHEN COALESCE(start_time, '') <> '' THEN 'Sitzungsseite' END, "
      "end_time_source = CASE WHEN COALESCE(end_time, '') <> '' THEN 'Sitzungsseite' END WHERE id = ?",
      {static_cast<long long>(session_id)});

  // The files are classified as they are stored, the evaluations of their entities refreshed
  // once after all of them: a file listed on the agenda and again on its topic page is stored
  // twice, and one entity can collect many of a session's files.
  analysis::HeldEvaluations held;
  held_evaluations_ = &held;
  std::vector<std::string> topic_texts;
  try {
    topic_texts = parse_agenda_and_documents(tree, session_id, url, session_date, publication_date, publication_source);
  } catch (...) {
    held_evaluations_ = nullptr;
    throw;
  }
  held_evaluations_ = nullptr;
  analysis::refresh_held_evaluations(con, held, now_iso());
  scrape_attendance(session_id);
  derive_session_document_data(con, session_id, run_id);
  derive_session_publication_date(con, session_id);

  if (!topic_texts.empty()) {
    const std::string raw_text = text::normalize_space(page_text + " " + text::join(topic_texts, " "));
    con.execute("UPDATE sessions SET raw_text = ? WHERE id = ?", {raw_text, static_cast<long long>(session_id)});
  }
  reconcile_session(session_id);
  if (verify_document_inventory) analysis::mark_session_inventory(con, session_id, now_iso(), source_ids);
  update_rescan_queue(session_id, session_date);
  // Stored now, from whichever pass or crawl: no later run needs to try its page again.
  forget_unread_session(con, session_id);
  kill_point("session-commit");
  con.commit();
}

}  // namespace quorvia::portal
