// The status summaries: every count is its own small query, so a summary reads the
// same on a read-only connection as on the scan's own, and a missing optional table
// of an older file only costs the desktop summary its index count. The scrape
// progress is a deliberately rough estimate from the years a run has reached.
#include "portal/read/status_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "portal/common/iso_dates.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/session_mandant.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

// Gathers figures about the database in two forms, a full summary and a smaller one for the
// desktop. For the full one, counts, latest run and sessions per year are read together and kept
// as one cached result; each call copies the counts and adds the estimate, file time and path. The
// estimate takes its target years from the run's note, compares them with the years that already
// hold sessions and projects the elapsed time onto the rest. The desktop form bypasses that cache
// and reads its figures directly.
constexpr const char* BASIS_FULL_SCAN =
    "Laufender Vollscan über bereits vorhandene Jahrgänge; keine belastbare Prozent-ETA";
constexpr const char* BASIS_ROUGH = "Grobe Schätzung aus gestartetem Jahrgang und Laufzeit";

// A NULL or missing result counts as 0, but a failing statement still throws; indexed_documents
// and desktop_summary depend on that to notice an index or table the file lacks.
std::int64_t count(Connection& con, std::string_view sql, const Params& params = {}) {
  return con.scalar_int(sql, params).value_or(0);
}

// MIN and MAX over an empty table give NULL, which reaches the output as null rather than as an
// empty text.
Record text_or_null(const std::optional<std::string>& value) {
  if (!value || value->empty()) return nullptr;
  return *value;
}

// The newest run is the one with the highest id, whatever its times or status say. Without a run
// the result is empty, which the summaries turn into null.
std::optional<Record> latest_run(Connection& con) {
  auto row = con.query_one(
      "SELECT id, started_at, finished_at, mode, status, note FROM scrape_runs ORDER BY id DESC LIMIT 1");
  if (!row) return std::nullopt;
  return record_from_row(*row);
}

// Three sessions dated in 2023 and one in 2024 give {2023, 3} and {2024, 1}. The length condition
// drops short dates and NULL ones too, since length(NULL) is NULL.
std::vector<Record> session_years(Connection& con) {
  std::vector<Record> years;
  for (const Row& row : con.query(
           "SELECT substr(session_date, 1, 4) AS year, COUNT(*) AS sessions FROM sessions "
           "WHERE length(session_date) >= 4 GROUP BY substr(session_date, 1, 4) ORDER BY year")) {
    Record item = Record::object();
    // The year is a number wherever the stored date starts with four digits.
    if (auto year = text::parse_int(row.str("year"))) {
      item["year"] = *year;
    } else {
      item["year"] = row.str("year");
    }
    item["sessions"] = row.int_or("sessions");
    years.push_back(std::move(item));
  }
  return years;
}

Record db_updated_at(const std::filesystem::path& db_file) {
  struct stat info {};
  if (::stat(db_file.c_str(), &info) != 0) return nullptr;
  return iso_at(std::chrono::system_clock::from_time_t(info.st_mtime));
}

// An ISO 8601 time with its UTC offset; nothing when unreadable or without an offset.
struct ZonedTime {
  // The written offset is already subtracted here; offset_seconds keeps it so that the estimated
  // end can be printed in the zone of the run's start time.
  std::chrono::system_clock::time_point utc;
  long offset_seconds = 0;
};

// The pattern is anchored at both ends, so other text around the time makes it unreadable. Missing
// seconds count as 0, a fraction is accepted but dropped, and the offset may be Z, +02:00 or
// +0200. "2024-05-01T10:00+02:00" becomes 08:00 UTC with an offset of 7200.
std::optional<ZonedTime> parse_zoned_time(std::string_view value) {
  static const text::Regex ISO(
      R"(^\s*(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(?:(Z)|([+-])(\d{2}):?(\d{2}))\s*$)",
      text::Regex::IGNORECASE);
  std::u32string chars = text::to_u32(value);
  auto match = ISO.search(chars);
  if (!match) return std::nullopt;
  auto number = [&](int group) { return static_cast<int>(text::parse_int(match->group(group)).value_or(0)); };
  using namespace std::chrono;
  const auto date = dates::make_date(number(1), number(2), number(3), true);
  // The pattern checks digits, not ranges, so 25:00 or 10:75 gets this far and is turned away
  // here, as is a second of 60.
  if (!date || number(4) > 23 || number(5) > 59 || number(6) > 59) return std::nullopt;
  long offset = 0;
  // With Z the offset stays 0. Otherwise the sign covers hours and minutes together: -03:30 is
  // -(10800 + 1800) = -12600.
  if (!match->matched(8)) {
    if (number(10) > 23 || number(11) > 59) return std::nullopt;
    offset = number(10) * 3600L + number(11) * 60L;
    if (match->group(9) == "-") offset = -offset;
  }
  auto local = sys_days(*date) + hours(number(4)) + minutes(number(5)) + seconds(number(6));
  ZonedTime zoned;
  zoned.utc = time_point_cast<system_clock::duration>(local - seconds(offset));
  zoned.offset_seconds = offset;
  return zoned;
}

// "YYYY-MM-DDTHH:MM+HH:MM" of `when` in the given offset (seconds cut off).
std::string iso_minutes_in_offset(std::chrono::system_clock::time_point when, long offset_seconds) {
  using namespace std::chrono;
  // Shifting first lets the calendar types, which know no zones, yield the local date and clock.
  // 22:45:30 UTC with 7200 becomes 00:45 on the next day, printed with +02:00.
  auto shifted = floor<minutes>(when + seconds(offset_seconds));
  auto day = floor<days>(shifted);
  year_month_day date{day};
  hh_mm_ss clock{shifted - day};
  long offset = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld%c%02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                offset_seconds < 0 ? '-' : '+', offset / 3600, (offset % 3600) / 60);
  return buffer;
}

}  // namespace

// The part may stand anywhere in the note. A single year stands for itself and a reversed range is
// swapped, so years=2021:2019 gives 2019, 2020, 2021. The estimate relies on the ascending order
// when it takes front and back as the bounds.
std::vector<int> parse_scrape_years(std::string_view note) {
  static const text::Regex YEARS(R"(years=(\d{4})(?::(\d{4}))?)");
  std::u32string chars = text::to_u32(note);
  auto match = YEARS.search(chars);
  if (!match) return {};
  int first = static_cast<int>(text::parse_int(match->group(1)).value_or(0));
  int last = match->matched(2) ? static_cast<int>(text::parse_int(match->group(2)).value_or(first)) : first;
  if (last < first) std::swap(first, last);
  std::vector<int> years;
  for (int year = first; year <= last; ++year) years.push_back(year);
  return years;
}

std::optional<Record> estimate_scrape_progress(const std::optional<Record>& latest_run,
                                               const std::vector<Record>& session_years) {
  if (!latest_run || !latest_run->is_object()) return std::nullopt;
  const std::vector<int> targets = parse_scrape_years(record_text(*latest_run, "note"));
  if (targets.empty()) return std::nullopt;

  std::vector<int> started;
  // Stopping at the first match puts a year into the list at most once, in ascending order. So
  // back() is the latest year reached, and equal sizes mean that each target year holds sessions.
  // A year stored with 0 sessions is not started.
  for (int year : targets) {
    for (const Record& item : session_years) {
      auto stored = text::parse_int(record_text(item, "year"));
      auto sessions = text::parse_int(record_text(item, "sessions"));
      if (stored && *stored == year && sessions && *sessions > 0) {
        started.push_back(year);
        break;
      }
    }
  }
  const bool running = record_text(*latest_run, "status") == "running" && record_text(*latest_run, "finished_at").empty();

  Record progress = Record::object();
  progress["target_start_year"] = targets.front();
  progress["target_end_year"] = targets.back();
  progress["target_years"] = static_cast<std::int64_t>(targets.size());
  progress["years_started"] = static_cast<std::int64_t>(started.size());
  progress["current_year"] = started.empty() ? Record(nullptr) : Record(started.back());
  // Both keys are set before the branches, so they keep their place in the record even when no
  // figure can be given.
  progress["progress_percent"] = nullptr;
  progress["estimated_completion_at"] = nullptr;

  if (running && started.size() == targets.size()) {
    // A full rescan walks years that already hold sessions, so their presence says nothing.
    progress["current_year"] = nullptr;
    progress["basis"] = BASIS_FULL_SCAN;
    return progress;
  }
  // A run that is no longer running gets 100; one that is running without a started year stays at
  // 0 and gets no completion time.
  progress["progress_percent"] = running ? 0 : 100;
  if (running && !started.empty()) {
    const auto position = std::find(targets.begin(), targets.end(), started.back()) - targets.begin();
    // The latest started year counts as 35 percent done and the target years before it as
    // complete. With targets 2019 to 2022 and 2020 as the latest, the fraction is (1 + 0.35) / 4 =
    // 0.3375, shown as 34.
    double fraction = (static_cast<double>(position) + 0.35) / static_cast<double>(targets.size());
    // Keeps the percentage from reading 0 or 100 while the run goes on: with 40 target years and
    // the first one started, 0.35 / 40 = 0.00875 is raised to 0.01.
    fraction = std::clamp(fraction, 0.01, 0.99);
    progress["progress_percent"] = static_cast<std::int64_t>(text::round_half_even(fraction * 100.0));
    if (auto start = parse_zoned_time(record_text(*latest_run, "started_at"))) {
      using namespace std::chrono;
      const auto now = clock_now();
      double elapsed = duration<double>(now - start->utc).count();
      // A start time at or after the present would give zero or negative time; one second is the
      // least that is projected.
      elapsed = std::max(elapsed, 1.0);
      // Assumes that the pace so far holds. After 1000 seconds at 0.3375, about 1000 * 0.6625 /
      // 0.3375 = 1963 seconds remain.
      const double remaining = elapsed * (1.0 - fraction) / fraction;
      const auto end = now + duration_cast<system_clock::duration>(duration<double>(remaining));
      progress["estimated_completion_at"] = iso_minutes_in_offset(end, start->offset_seconds);
    }
  }
  progress["basis"] = BASIS_ROUGH;
  return progress;
}

namespace {

// Everything of the summary that the database content alone decides (with today's date
// for the due rescans): kept per committed content, so a server asked again and again
// counts once per change instead of walking the same indexes on every request.
struct SummaryCounts {
  Record counts = Record::object();  // the keys up to max_session_date, in order
  std::optional<Record> run;
  std::vector<Record> years;
};

// Counted on the partial index of the documents with text, which holds no text. The index is
// named: with planner statistics (kept by the maintenance) a full scan of the table looks as
// cheap to SQLite, and that scan reads every text. A file from before the index counts the rows.
std::int64_t indexed_documents(Connection& con) {
  // SQLite refuses a statement whose INDEXED BY names an index that does not exist, and that error
  // leads to the fallback. Both statements share one condition, so the number is the same either
  // way.
  try {
    return count(con,
                 "SELECT COUNT(*) FROM documents INDEXED BY idx_documents_with_text WHERE COALESCE(text, '') <> ''");
  } catch (const DatabaseError&) {
    return count(con, "SELECT COUNT(*) FROM documents WHERE COALESCE(text, '') <> ''");
  }
}

SummaryCounts summary_counts(Connection& con) {
  SummaryCounts kept;
  Record& out = kept.counts;
  out["sessions"] = count(con, "SELECT COUNT(*) FROM sessions");
  out["documents"] = count(con, "SELECT COUNT(*) FROM documents");
  // COALESCE puts a document without a text_status among the files, so file_documents and
  // top_pages add up to documents.
  out["file_documents"] =
      count(con, "SELECT COUNT(*) FROM documents WHERE COALESCE(text_status, '') <> 'HTML/TOP'");
  out["top_pages"] = count(con, "SELECT COUNT(*) FROM documents WHERE text_status = 'HTML/TOP'");
  out["downloaded_documents"] = count(con, "SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''");
  out["html_documents"] = count(con, "SELECT COUNT(*) FROM documents WHERE content_type LIKE 'text/html%'");
  out["unique_document_hashes"] =
      count(con, "SELECT COUNT(DISTINCT sha256) FROM documents WHERE COALESCE(sha256, '') <> ''");
  out["document_versions"] = count(con, "SELECT COUNT(*) FROM document_versions");
  out["document_appearances"] = count(con, "SELECT COUNT(*) FROM document_appearances");
  const std::int64_t pages = count(con, "SELECT COUNT(*) FROM public_pages");
  out["public_pages"] = pages;
  out["public_pages_all"] = pages;
  // A page without a hash is represented by its url: two pages sharing a hash and one without any
  // give 2.
  out["public_pages_unique"] = count(
      con, "SELECT COUNT(DISTINCT CASE WHEN COALESCE(content_hash, '') <> '' THEN content_hash ELSE url END) "
           "FROM public_pages");
  out["public_pages_duplicates"] =
      count(con, "SELECT COUNT(*) FROM public_pages WHERE COALESCE(duplicate_of_url, '') <> ''");
  out["public_entities"] = count(con, "SELECT COUNT(*) FROM public_entities");
  out["person_memberships"] = count(con, "SELECT COUNT(*) FROM person_memberships WHERE status = 'active'");
  out["attendance_entries"] = count(con, "SELECT COUNT(*) FROM session_attendance WHERE status = 'active'");
  out["sessions_with_attendance"] =
      count(con, "SELECT COUNT(DISTINCT session_id) FROM session_attendance WHERE status = 'active'");
  // Distinct titles are counted, so one title under several urls is one person. The excluded
  // titles would otherwise each add a person of that name.
  out["people"] = count(
      con,
      "SELECT COUNT(DISTINCT title) FROM public_pages "
      "WHERE (url LIKE '%/kp0050.php?__kpenr=%' OR url LIKE '%/pe0051.php?__kpenr=%') "
      "AND COALESCE(title, '') <> '' "
      "AND title NOT IN ('Aktuell', 'Historisch', 'Informationen', 'Mitarbeit', 'Rechercheauswahl') "
      "AND title NOT LIKE 'TOP %'");
  // COUNT(DISTINCT) takes one expression in SQLite, so the pairs are formed in a subquery. One
  // committee name under two mandants counts twice, while a NULL and an empty mandant are first
  // made the same.
  out["committees"] = count(
      con,
      "SELECT COUNT(*) FROM (SELECT DISTINCT COALESCE(NULLIF(mandant, ''), " + no_mandant_sql() + "), committee "
      "FROM sessions WHERE TRIM(COALESCE(committee, '')) <> '')");
  const std::int64_t links_all = count(con, "SELECT COUNT(*) FROM public_links");
  const std::int64_t legacy = count(con, "SELECT COUNT(*) FROM external_links WHERE legacy_public_link = 1");
  // 120 links with 20 flagged ones give 100; the floor keeps the figure at 0 when more rows are
  // flagged than links are stored.
  out["public_links"] = std::max<std::int64_t>(links_all - legacy, 0);
  out["public_links_all"] = links_all;
  out["external_links"] = count(con, "SELECT COUNT(*) FROM external_links");
  out["legacy_external_public_links"] = legacy;
  out["checked_urls"] = count(con, "SELECT COUNT(*) FROM url_checks");
  // This includes missing_confirmed, so confirmed_missing_urls is a part of this figure and must
  // not be added to it.
  out["broken_urls"] = count(
      con, "SELECT COUNT(*) FROM url_checks WHERE result IN ('missing_once', 'missing_confirmed', 'error')");
  out["confirmed_missing_urls"] = count(con, "SELECT COUNT(*) FROM url_checks WHERE result = 'missing_confirmed'");
  out["deleted_documents"] = count(con, "SELECT COUNT(*) FROM documents WHERE status = 'deleted'");
  out["indexed_documents"] = indexed_documents(con);
  out["rescan_due"] = count(con, "SELECT COUNT(*) FROM rescan_queue WHERE status = 'active' AND next_scan_at <= ?",
                            {today()});
  out["min_session_date"] = text_or_null(con.scalar_text("SELECT MIN(session_date) FROM sessions"));
  out["max_session_date"] = text_or_null(con.scalar_text("SELECT MAX(session_date) FROM sessions"));
  kept.run = latest_run(con);
  kept.years = session_years(con);
  return kept;
}

}  // namespace

StatusSummary summary(Connection& con) {
  const auto kept = cached_result<SummaryCounts>(con, "status_summary", QueryParams{}, false,
                                                 [&] { return summary_counts(con); });
  // A copy, so the keys added below do not reach the cached counts.
  StatusSummary out = kept->counts;
  out["latest_run"] = kept->run ? *kept->run : Record(nullptr);
  out["session_years"] = Record::array();
  for (const Record& year : kept->years) out["session_years"].push_back(year);
  // The estimate runs on the clock and the file time moves without a commit: both fresh.
  const std::optional<Record> progress = estimate_scrape_progress(kept->run, kept->years);
  out["scrape_progress"] = progress ? *progress : Record(nullptr);
  out["db_updated_at"] = db_updated_at(con.file());
  out["db_path"] = con.file().string();
  return out;
}

DesktopSummary desktop_summary(Connection& con) {
  DesktopSummary out = Record::object();
  out["sessions"] = count(con, "SELECT COUNT(*) FROM sessions");
  out["documents"] = count(con, "SELECT COUNT(*) FROM documents");
  out["file_documents"] =
      count(con, "SELECT COUNT(*) FROM documents WHERE COALESCE(text_status, '') <> 'HTML/TOP'");
  out["top_pages"] = count(con, "SELECT COUNT(*) FROM documents WHERE text_status = 'HTML/TOP'");
  out["attendance_entries"] = count(con, "SELECT COUNT(*) FROM session_attendance WHERE status = 'active'");
  std::int64_t indexed = 0;
  try {
    // The index's own size table counts its rows without reading any text.
    indexed = count(con, "SELECT COUNT(*) FROM document_fts_docsize");
  } catch (const DatabaseError&) {
    // Without the full-text table the documents with text are counted instead, which has a
    // fallback of its own.
    indexed = indexed_documents(con);
  }
  out["indexed_documents"] = indexed;
  const std::optional<Record> run = latest_run(con);
  out["latest_run"] = run ? *run : Record(nullptr);
  out["db_updated_at"] = db_updated_at(con.file());
  return out;
}

}  // namespace quorvia::portal
