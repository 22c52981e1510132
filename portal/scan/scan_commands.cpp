// Bodies of the scan commands: first load from a seed list or the calendar, calendar scan, due
// follow-up scans, the two backfills, the public crawl and the link check. Lines are
// flushed one by one because the scan manager reads them live through a pipe.
#include "portal/scan/scan_commands.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "portal/common/iso_dates.h"
#include "portal/common/paths.h"
#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

void print_line(const std::string& line) {
  std::cout << line << std::endl;
}

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Seconds since `start` on the monotonic clock, never below 1 ms.
double elapsed_since(std::chrono::steady_clock::time_point start) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::max(0.001, seconds);
}

std::string percent_text(std::int64_t done, std::int64_t total) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f",
                static_cast<double>(done) * 100.0 / static_cast<double>(std::max<std::int64_t>(1, total)));
  return buf;
}

ScraperOptions scraper_options(const ScanOptions& options, const DownloadScope& scope) {
  ScraperOptions out;
  out.polite_delay = options.polite_delay;
  out.download_docs = scope.download_documents;
  if (scope.mandants) out.download_mandants = std::vector<std::string>(scope.mandants->begin(), scope.mandants->end());
  out.quiet = options.quiet;
  out.progress_every = clamp_int(progress_interval(options.progress_every));
  return out;
}

// Commands without download options download nothing.
ScraperOptions scraper_options_without_downloads(const ScanOptions& options) {
  DownloadScope none;
  none.download_documents = false;
  return scraper_options(options, none);
}

std::set<std::int64_t> stored_session_ids(Connection& con) {
  std::set<std::int64_t> ids;
  con.for_each("SELECT id FROM sessions", {}, [&](const Row& row) {
    ids.insert(row.int_at(0));
    return true;
  });
  return ids;
}

// "Fortschritt: <done>/<total> (<p>%) ETA=<eta>; Ende=<end>", the shape the desktop's dashboard
// reads; while the remaining time is not known both texts say so.
std::string progress_line(std::int64_t done, std::int64_t total, std::optional<double> remaining) {
  const std::string eta = remaining ? format_remaining(remaining) : "noch nicht belastbar";
  const std::string end = remaining ? iso_in(*remaining) : "noch nicht belastbar";
  return "Fortschritt: " + std::to_string(done) + "/" + std::to_string(total) + " (" + percent_text(done, total) +
         "%) ETA=" + eta + "; Ende=" + end;
}

// The line before the first item of a pass.
std::string starting_progress_line(std::int64_t total) {
  return "Fortschritt: 0/" + std::to_string(total) + " (0.0%) ETA=" + format_remaining(std::nullopt) +
         "; Ende=" + format_remaining(std::nullopt);
}

std::string month_text(int year, int month) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d-%02d", year, month);
  return buffer;
}

// The calendar pass as a phase of its own, the months read of the months to read, so that
// whoever follows the lines sees it advance from its first page on rather than only once the
// sessions are counted: its line before the first page (printed here) and the callback for the
// pages, which prints the first, every Nth and the last page and one at least every
// PROGRESS_LINE_SECONDS, whatever --quiet says. The phase and the month follow the end time
// (" | Kalender: 2024-03"). Every page is one request of the same kind, so the time per page
// read so far holds for the pages left as soon as more than the first (which opens the
// connection) was read. Nothing for a pass without months.
Progress calendar_progress(const std::vector<int>& years, const std::vector<int>& months, std::int64_t every) {
  const auto total = static_cast<std::int64_t>(years.size() * months.size());
  if (total == 0) return {};
  const std::string first = month_text(years.front(), months.front());
  const std::string last = month_text(years.back(), months.back());
  print_line(starting_progress_line(total) + " | Kalender: " + (first == last ? first : first + " bis " + last));
  auto marks = std::make_shared<ProgressMarks>(total, every);
  const auto started = std::chrono::steady_clock::now();
  return [marks, started](std::int64_t read, std::int64_t pages, const std::string& month) {
    if (!marks->due(read)) return;
    std::optional<double> remaining;
    if (read >= pages) {
      remaining = 0.0;
    } else if (read >= 2) {
      remaining = static_cast<double>(pages - read) * elapsed_since(started) / static_cast<double>(read);
    }
    print_line(progress_line(read, pages, remaining) + " | Kalender: " + month);
  };
}

// ISO date `days` after the ISO date `date` (a date the program wrote itself).
std::string add_days_iso(const std::string& date, int days) {
  const auto read = dates::read_iso_date(date);
  if (!read) throw std::invalid_argument("Kein Datum: " + date);
  return dates::iso_date_text(dates::add_days(*read, days));
}

}  // namespace

void run_seed_scan(const ScanOptions& options) {
  // The session list comes from a file, or, with --calendar-years, from the portal's calendar
  // (the first load without a list); either way the run is the first load's, with its resume
  // rule and its lines.
  const bool from_calendar = options.calendar_years.has_value();
  std::filesystem::path seed_path;
  std::string years_value;
  std::string note;
  if (from_calendar) {
    years_value = normalize_year_range_value(*options.calendar_years);
    note = "calendar years=" + years_value + " months=" + options.calendar_months;
  } else {
    if (!options.seed_file.empty()) {
      seed_path = std::filesystem::absolute(files::expand_home(options.seed_file)).lexically_normal();
    } else {
      seed_path = std::filesystem::absolute(default_bootstrap_seed_file()).lexically_normal();
    }
    note = "seed_file=" + seed_path.filename().string();
  }
  note += options.refresh_existing ? " resume=False" : " resume=True";
  const std::int64_t every = progress_interval(options.progress_every);

  run_scan_frame("seed-scan", note, [&](Connection& con, std::int64_t run_id) {
    std::vector<std::int64_t> listed;
    if (!from_calendar) listed = read_seed_session_ids(seed_path);
    DownloadScope scope = download_scope_from_args(options);
    SessionNetScraper scraper(con, run_id, scraper_options(options, scope));
    if (from_calendar) {
      const std::vector<int> years = parse_year_range(years_value);
      const std::vector<int> months = parse_months(options.calendar_months);
      print_line("Sitzungskalender: Jahre " + years_value + ", Monate " + options.calendar_months);
      listed = scraper.discover_sessions(years, months, calendar_progress(years, months, every));
    }

    std::vector<std::int64_t> ids;
    std::int64_t skipped = 0;
    if (options.refresh_existing) {
      ids = listed;
    } else {
      auto stored = stored_session_ids(con);
      for (auto id : listed) {
        if (stored.count(id)) ++skipped;
        else ids.push_back(id);
      }
    }
    SessionPass pass(scraper);
    ids = pass.plan(ids);
    if (options.limit_sessions > 0 && static_cast<std::int64_t>(ids.size()) > options.limit_sessions) {
      ids.resize(static_cast<std::size_t>(options.limit_sessions));
    }
    const auto open = static_cast<std::int64_t>(ids.size());

    if (from_calendar) {
      print_line(std::to_string(listed.size()) + " Sitzungen im Kalender gefunden, " + std::to_string(skipped) +
                 " bereits vorhandene Sitzungen übersprungen, " + std::to_string(open) + " Sitzungen offen.");
    } else {
      print_line("Seed-URL-Liste: " + seed_path.string());
      print_line(std::to_string(listed.size()) + " Sitzungs-URLs gelesen, " + std::to_string(skipped) +
                 " bereits vorhandene Sitzungen übersprungen, " + std::to_string(open) + " Sitzungen offen.");
    }
    pass.print_plan(ids);
    const auto started = std::chrono::steady_clock::now();
    print_line(starting_progress_line(open));
    ProgressMarks marks(open, every);
    for (std::int64_t i = 1; i <= open; ++i) {
      check_stop();
      const std::int64_t id = ids[static_cast<std::size_t>(i - 1)];
      const bool marked = marks.due(i);
      if (!options.quiet || marked) {
        print_line("Seed-Sitzung: " + std::to_string(i) + "/" + std::to_string(open) +
                   " session_id=" + std::to_string(id));
      }
      pass.scrape(id);
      std::optional<double> remaining;
      const double elapsed = elapsed_since(started);
      if (i == open) {
        remaining = 0.0;
      } else if (i >= std::min<std::int64_t>(MIN_PROGRESS_ETA_ITEMS, open) && elapsed >= MIN_PROGRESS_ETA_SECONDS) {
        const double rate = static_cast<double>(i) / elapsed;
        remaining = static_cast<double>(open - i) / rate;
      }
      if (marked) print_line(progress_line(i, open, remaining));
    }
    pass.finish();
    // With sessions left unread the figures say how many were read.
    if (pass.skipped().empty())
      return std::to_string(open) + " Seed-Sitzungen verarbeitet; " + std::to_string(skipped) + " übersprungen";
    return std::to_string(open - static_cast<std::int64_t>(pass.skipped().size())) + " von " + std::to_string(open) +
           " Seed-Sitzungen gelesen; " + std::to_string(skipped) + " bereits vorhandene übersprungen" + pass.note();
  });
}

void run_scrape(const ScanOptions& options) {
  const std::string years_value = normalize_year_range_value(options.years);
  const std::string note = "years=" + years_value + " months=" + options.months;
  const std::int64_t every = progress_interval(options.progress_every);

  run_scan_frame("scrape", note, [&](Connection& con, std::int64_t run_id) {
    std::vector<int> years = parse_year_range(years_value);
    std::vector<int> months = parse_months(options.months);
    DownloadScope scope = download_scope_from_args(options);
    SessionNetScraper scraper(con, run_id, scraper_options(options, scope));

    std::vector<std::int64_t> ids = scraper.discover_sessions(years, months, calendar_progress(years, months, every));
    if (options.skip_existing_sessions) {
      auto stored = stored_session_ids(con);
      std::vector<std::int64_t> open;
      for (auto id : ids) {
        if (!stored.count(id)) open.push_back(id);
      }
      print_line(std::to_string(ids.size() - open.size()) + " bereits vorhandene Sitzungen übersprungen.");
      ids = std::move(open);
    }
    if (options.limit_sessions > 0 && static_cast<std::int64_t>(ids.size()) > options.limit_sessions) {
      ids.resize(static_cast<std::size_t>(options.limit_sessions));
    }
    std::sort(ids.begin(), ids.end());
    const auto total = static_cast<std::int64_t>(ids.size());
    print_line(std::to_string(total) + " Sitzungen gefunden.");
    SessionPass pass(scraper);
    ids = pass.plan(ids);
    pass.print_plan(ids);
    ProgressMarks marks(total, every);
    for (std::int64_t i = 1; i <= total; ++i) {
      check_stop();
      if (marks.due(i) || !options.quiet) {
        print_line("Sitzungen: " + std::to_string(i) + "/" + std::to_string(total));
      }
      pass.scrape(ids[static_cast<std::size_t>(i - 1)]);
    }
    pass.finish();
    if (pass.skipped().empty()) return std::to_string(total) + " Sitzungen verarbeitet";
    return std::to_string(total - static_cast<std::int64_t>(pass.skipped().size())) + " von " +
           std::to_string(total) + " Sitzungen gelesen" + pass.note();
  });
}

void run_rescan(const ScanOptions& options) {
  run_scan_frame("rescan", "weekly follow-up", [&](Connection& con, std::int64_t run_id) {
    DownloadScope scope = download_scope_from_args(options);
    SessionNetScraper scraper(con, run_id, scraper_options(options, scope));

    const std::string day = today();
    std::vector<Row> due = con.query(
        "SELECT session_id, max_until FROM rescan_queue WHERE status = 'active' "
        "AND next_scan_at IS NOT NULL AND next_scan_at <> '' AND next_scan_at <= ? "
        "AND (max_until IS NULL OR max_until = '' OR max_until >= ?) "
        "ORDER BY next_scan_at, session_id LIMIT ?",
        Params{day, day, static_cast<long long>(options.limit < 0 ? -1 : options.limit)});
    print_line(std::to_string(due.size()) + " Sitzungen für Nachscan fällig.");

    // A session that fails every time must not hold up the others: it is skipped, left due
    // for the next run and named in the run's note. An automatic run (the scheduled check's)
    // leaves one that seems gone for good due, without asking it, as its pre-scan did.
    SessionPass pass(scraper, options.automatic);
    std::map<std::int64_t, std::string> max_until_of;
    std::vector<std::int64_t> ids;
    for (const Row& row : due) {
      ids.push_back(row.int_or("session_id"));
      max_until_of[ids.back()] = row.str("max_until");
    }
    ids = pass.plan(ids);
    pass.print_plan(ids);
    for (const std::int64_t session_id : ids) {
      check_stop();
      if (!pass.scrape(session_id)) continue;
      const std::string next = add_days_iso(today(), 7);
      const std::string& max_until = max_until_of[session_id];
      if (!max_until.empty() && next > max_until) {
        con.execute("UPDATE rescan_queue SET status = 'done', next_scan_at = NULL, scans_done = scans_done + 1, "
                    "updated_at = ? WHERE session_id = ?",
                    Params{now_iso(), static_cast<long long>(session_id)});
      } else {
        con.execute("UPDATE rescan_queue SET status = 'active', next_scan_at = ?, scans_done = scans_done + 1, "
                    "updated_at = ? WHERE session_id = ?",
                    Params{next, now_iso(), static_cast<long long>(session_id)});
      }
      con.commit();
    }
    pass.finish();
    if (pass.skipped().empty() && pass.deferred().empty()) return std::to_string(due.size()) + " Nachscans";
    return std::to_string(due.size() - pass.skipped().size() - pass.deferred().size()) + " von " +
           std::to_string(due.size()) + " fälligen Sitzungen nachgescannt" + pass.deferred_note() + pass.note();
  });
}

namespace {

// Session ids of a backfill: `base` narrowed to --session-id, ordered, cut to --limit.
std::vector<std::int64_t> backfill_session_ids(Connection& con, std::string sql, const char* id_column,
                                               const char* order_by, const ScanOptions& options) {
  Params params;
  if (options.session_id != 0) {
    sql += std::string(" AND ") + id_column + " = ?";
    params.emplace_back(static_cast<long long>(options.session_id));
  }
  sql += std::string(" ORDER BY ") + order_by;
  if (options.limit != 0) {
    sql += " LIMIT ?";
    params.emplace_back(static_cast<long long>(options.limit));
  }
  std::vector<std::int64_t> ids;
  for (const Row& row : con.query(sql, params)) ids.push_back(row.int_at(0));
  return ids;
}

}  // namespace

void run_attendance_backfill(const ScanOptions& options) {
  const std::int64_t every = progress_interval(options.progress_every);
  run_scan_frame("attendance-backfill", "session attendance tabs", [&](Connection& con, std::int64_t run_id) {
    SessionNetScraper scraper(con, run_id, scraper_options_without_downloads(options));
    const std::vector<std::int64_t> ids = backfill_session_ids(
        con, "SELECT id FROM sessions WHERE status = 'active'", "id", "session_date, id", options);
    const auto total = static_cast<std::int64_t>(ids.size());
    print_line("Anwesenheitsabruf: " + std::to_string(total) + " Sitzungen.");

    const auto started = std::chrono::steady_clock::now();
    std::int64_t entries = 0;
    // A tab that fails leaves the session's stored attendance as it is; tabs that fail while no
    // page of the portal answers either (a portal in maintenance) end the run, which must not pass
    // for one that read them. Tabs alone failing while other pages answer are not served: the run
    // goes on, asks each further tab once and names them in its note.
    HeldFailures failures(scraper, HeldFailures::Subject::Pages);
    for (std::int64_t i = 1; i <= total; ++i) {
      check_stop();
      const std::int64_t id = ids[static_cast<std::size_t>(i - 1)];
      failures.walk(
          scraper.attendance_url(id), [&] { entries += scraper.store_attendance(id, scraper.read_attendance_tab(id)); },
          [&scraper, id](const std::string& reason, bool) { scraper.report_unread_attendance(id, reason); });
      con.commit();
      if (is_progress_position(i, total, every)) {
        const double rate = static_cast<double>(i) / elapsed_since(started);
        const double remaining = static_cast<double>(total - i) / rate;
        print_line("Anwesenheit: " + std::to_string(i) + "/" + std::to_string(total) + " Sitzung=" +
                   std::to_string(id) + " Einträge=" + std::to_string(entries) +
                   " ETA=" + format_remaining(remaining) + "; Ende=" + iso_in(remaining));
      }
    }
    failures.finish();
    return std::to_string(total) + " Sitzungen, " + std::to_string(entries) + " aktive Anwesenheitseinträge" +
           scraper.unserved_note();
  });
}

void run_session_metadata_backfill(const ScanOptions& options) {
  const std::int64_t every = progress_interval(options.progress_every);
  run_scan_frame("session-metadata-backfill", "times and excused absences from minutes",
                 [&](Connection& con, std::int64_t) {
                   const std::vector<std::int64_t> ids = backfill_session_ids(
                       con,
                       "SELECT DISTINCT s.id, s.session_date FROM sessions s "
                       "JOIN document_appearances a ON a.session_id = s.id "
                       "JOIN documents d ON d.id = a.document_id "
                       "WHERE s.status = 'active' AND a.status = 'active' AND a.kind = 'Niederschrift' "
                       "AND d.status = 'active' AND COALESCE(d.text, '') <> ''",
                       "s.id", "s.session_date, s.id", options);
                   const auto total = static_cast<std::int64_t>(ids.size());

                   const std::vector<std::string> names = known_person_names(con);
                   std::int64_t time_changes = 0;
                   std::int64_t absences = 0;
                   for (std::int64_t i = 1; i <= total; ++i) {
                     check_stop();
                     SessionDocumentData data =
                         derive_session_document_data(con, ids[static_cast<std::size_t>(i - 1)], std::nullopt, names);
                     if (data.time_changed) ++time_changes;
                     absences += data.absences;
                     if (i % 100 == 0) con.commit();
                     if (!options.quiet && is_progress_position(i, total, every)) {
                       print_line("Sitzungsmetadaten: " + std::to_string(i) + "/" + std::to_string(total) +
                                  ", Zeitkorrekturen=" + std::to_string(time_changes) +
                                  ", Entschuldigungen=" + std::to_string(absences));
                     }
                   }
                   con.commit();
                   return std::to_string(total) + " Niederschriften, " + std::to_string(time_changes) +
                          " Zeitkorrekturen, " + std::to_string(absences) + " Entschuldigungen";
                 });
}

void run_crawl_public(const ScanOptions& options) {
  std::vector<std::string> seeds;
  if (options.seed && !options.seed->empty()) {
    seeds = *options.seed;
  } else {
    for (const auto& seed : PUBLIC_SEEDS) seeds.push_back(text::url_join(BASE_URL(), seed));
  }
  run_scan_frame("crawl-public", "seeds=" + std::to_string(seeds.size()), [&](Connection& con, std::int64_t run_id) {
    SessionNetScraper scraper(con, run_id, scraper_options_without_downloads(options));
    int pages = scraper.crawl_public_pages(seeds, clamp_int(options.max_pages));
    return std::to_string(pages) + " öffentliche Seiten verarbeitet" + scraper.unserved_note();
  });
}

void run_check_links(const ScanOptions& options) {
  run_scan_frame("check-links", "limit=" + std::to_string(options.limit), [&](Connection& con, std::int64_t run_id) {
    SessionNetScraper scraper(con, run_id, scraper_options_without_downloads(options));
    int checked = scraper.check_link_urls(clamp_int(options.limit), options.only_problematic, options.unchecked_only);
    return std::to_string(checked) + " URLs geprüft";
  });
}

}  // namespace quorvia::portal
