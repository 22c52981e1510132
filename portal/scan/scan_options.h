// Options of the scan commands and the helpers that read them: year ranges with
// their automatic words, month lists, the seed list of session addresses, the
// remaining-time text of progress lines and the download scope of a scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/store/document_storage.h"

namespace quorvia::portal {

inline constexpr const char* BOOTSTRAP_SEED_FILE_NAME = "bootstrap_session_urls.csv";
inline constexpr int MIN_PROGRESS_ETA_ITEMS = 10;
inline constexpr double MIN_PROGRESS_ETA_SECONDS = 60.0;
// Default start pages of crawl-public, relative to BASE_URL().
extern const std::vector<std::string> PUBLIC_SEEDS;

// The parsed options of one scan subcommand; each command reads the fields it has.
struct ScanOptions {
  std::string years;              // scrape
  std::string months = "all";     // scrape
  std::int64_t limit_sessions = 0;
  bool skip_existing_sessions = false;
  bool no_download_docs = false;
  std::optional<std::vector<std::string>> download_mandant;  // absent when not given
  double polite_delay = 1.0;
  bool quiet = false;
  std::int64_t progress_every = 100;
  std::string seed_file;          // seed-scan; empty = the default seed list
  // seed-scan: the session list from the portal's calendar of these years (and months)
  // instead of a file; absent when not given.
  std::optional<std::string> calendar_years;
  std::string calendar_months = "all";
  bool refresh_existing = false;  // seed-scan
  std::int64_t limit = 0;         // rescan, attendance-backfill, session-metadata-backfill, check-links
  // rescan: an automatic run (the scheduled check's), which tries a session that seems gone for
  // good only as the automatic passes do (next_automatic_attempt).
  bool automatic = false;
  std::int64_t session_id = 0;    // the two backfills
  std::optional<std::vector<std::string>> seed;  // crawl-public; absent when not given
  std::int64_t max_pages = 0;     // crawl-public
  bool only_problematic = false;  // check-links
  bool unchecked_only = false;    // check-links
};

// Trimmed value; empty or "auto"/"dynamic"/"dynamisch"/"automatisch" (any case) gives default_scrape_years().
std::string normalize_year_range_value(std::string_view value);
// "a:b" gives a..b (none when b < a); else a comma-separated list. UserError for a non-number.
std::vector<int> parse_year_range(std::string_view value);
// "all"/"alle" (any case) gives 1..12; else a comma-separated list, not range-checked.
std::vector<int> parse_months(std::string_view value);

// The three places of the default seed list, in the order they are looked at:
// bootstrap/, release/ and the project root itself.
std::vector<std::filesystem::path> bootstrap_seed_file_places();
// The first existing of bootstrap_seed_file_places(); else the first place.
std::filesystem::path default_bootstrap_seed_file();
// The "__ksinr" number of a si0057.php address (resolved against BASE_URL()); nothing otherwise.
std::optional<std::int64_t> session_id_from_url(std::string_view value);
// Session ids of a seed list (CSV with comma, semicolon or tab, with or without header),
// without repeats, in order of first appearance. UserError when the file is missing.
std::vector<std::int64_t> read_seed_session_ids(const std::filesystem::path& path);

// "noch nicht schätzbar" when unknown or negative; else "1h 05m", "2m 07s" or "59s".
std::string format_remaining(std::optional<double> seconds);

// Progress intervals below 1 count as 1.
std::int64_t progress_interval(std::int64_t value);
// Whether position `i` (from 1) of `total` gets a progress line: the first, every Nth, the last.
bool is_progress_position(std::int64_t i, std::int64_t total, std::int64_t every);

// Seconds after which a quiet loop prints its next position anyway: whoever follows the lines
// (the desktop's scan dashboard) sees a long phase advance at least this often, however large
// the interval N.
inline constexpr double PROGRESS_LINE_SECONDS = 10.0;

// The positions of one loop that get their progress line: those of is_progress_position, and
// any position reached PROGRESS_LINE_SECONDS or more after the last one that got a line.
class ProgressMarks {
 public:
  // `clock` gives monotonic seconds (tests move time on); the steady clock when empty.
  ProgressMarks(std::int64_t total, std::int64_t every, std::function<double()> clock = {});
  // Whether position `i` gets its line; a yes starts the wait for the next timed one.
  bool due(std::int64_t i);

 private:
  std::int64_t total_;
  std::int64_t every_;
  std::function<double()> clock_;
  double last_ = 0.0;
};

// The download decision for the current project root from --no-download-docs and --download-mandant.
DownloadScope download_scope_from_args(const ScanOptions& options);

}  // namespace quorvia::portal
