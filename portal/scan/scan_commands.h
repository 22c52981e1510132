// The seven scan commands of the portal command line. Each runs inside a scan run
// (scan_runs.h), prints the progress lines the desktop and the scan manager read,
// and records its result in the run's note; a failure ends the run and propagates.
#pragma once

#include "portal/scan/scan_options.h"

namespace quorvia::portal {

void run_seed_scan(const ScanOptions& options);
void run_scrape(const ScanOptions& options);
void run_rescan(const ScanOptions& options);
void run_attendance_backfill(const ScanOptions& options);
void run_session_metadata_backfill(const ScanOptions& options);
void run_crawl_public(const ScanOptions& options);
void run_check_links(const ScanOptions& options);

}  // namespace quorvia::portal
