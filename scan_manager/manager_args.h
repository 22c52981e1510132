// The parsed command line of one scan-manager subcommand. Every subcommand fills its
// own copy, so options that several subcommands share (limit, port, progress interval)
// keep each subcommand's default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portal/scan/maintenance_rhythm.h"
#include "scan_manager/run_environment.h"

namespace quorvia::scan {

struct ManagerArgs {
  std::string command;       // the subcommand as typed: continue, new and deep-scan stay apart
  std::string project_root;  // empty when not given

  // deep scan
  std::string years = DEFAULT_YEARS;
  std::string months = DEFAULT_MONTHS;
  double delay = DEFAULT_DELAY;
  double status_every = DEFAULT_STATUS_EVERY;
  std::int64_t progress_every = 100;
  std::int64_t crawl_progress_every = 50;
  std::int64_t max_crawl_rounds = DEFAULT_CRAWL_ROUNDS;
  std::int64_t link_batch = DEFAULT_LINK_BATCH;
  bool refresh_variable_data = true;
  bool crawl_until_stable = true;
  bool run_public_crawl = true;
  bool check_all_unchecked_links = false;
  bool skip_link_check = false;
  bool only_problematic_links = false;
  bool quiet = false;
  bool no_download_docs = false;
  std::vector<std::string> download_mandant;
  bool close_stale_runs = true;

  // first load
  std::string seed_file;
  std::int64_t limit_sessions = 0;
  bool refresh_existing = false;

  // rescan (limit also normalize-ocr and historical-memberships)
  std::string scope = "due";
  std::int64_t days = RESCAN_LOOKBACK_DAYS;
  std::int64_t limit = 200;
  // prescan and rescan: a pass nobody started by hand (the desktop's daily pre-scan, the
  // scheduled check), which tries sessions that seem gone for good only rarely.
  bool automatic = false;

  // document stock flows
  std::vector<std::string> mandant;
  bool all_mandants = false;
  bool skip_analysis = false;
  bool force = false;

  // historical-memberships
  std::string period;

  // internal-reports and serve
  std::int64_t port = 0;
  bool no_browser = false;
  std::string host = "127.0.0.1";
};

}  // namespace quorvia::scan
