// The history pages: the run-protocol page of one scan run with the change events
// recorded while it ran (plus CSV and JSON copies), and the detail page of one change
// event. Both share one page frame, style and a small sort-and-filter script.
// The change history itself (its SQL source and event rows) belongs to the read layer;
// this unit selects a run's window from it and writes pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pages/report_kit.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// The run page shows and exports at most this many of the newest events.
inline constexpr std::int64_t RUN_PROTOCOL_EVENT_LIMIT = 5000;

// One stored scan run.
struct ScanRun {
  std::int64_t id = 0;
  std::string started_at;
  std::string finished_at;  // empty while running
  std::string mode;
  std::string status;
  std::string note;
};

struct RunEvents {
  std::int64_t count = 0;  // all events in the run's window
  Rows events;             // the newest RUN_PROTOCOL_EVENT_LIMIT, newest first
};

// Reads the run; fails with "Protokolllauf <id> wurde nicht gefunden." when there is none.
ScanRun read_scan_run(portal::Connection& con, std::int64_t run_id);
// The run's events from the change history given as SQL text (one query yielding change
// event rows): start to end, or to "9999-12-31T23:59:59" while running, both inclusive.
RunEvents read_run_events(portal::Connection& con, const ScanRun& run, std::string_view change_source_sql);

// Writes <output_root>/<run id>/aenderungen.csv, aenderungen.json and index.html and
// returns the page's path. `duration` is the run's elapsed time as displayed ("Dauer").
std::filesystem::path write_run_protocol_page(const std::filesystem::path& output_root, const ScanRun& run,
                                              const RunEvents& events, std::string_view duration);

// The run-protocol page of one run read from the project database with its own read-only
// connection (5 s lock wait, closed once read); returns <output_root>/<run id>/index.html.
// An unknown run fails with "Protokolllauf <id> wurde nicht gefunden." before any write.
std::filesystem::path build_run_protocol_page(const std::filesystem::path& db_path,
                                              const std::filesystem::path& output_root, std::int64_t run_id);

// The folder key of a change event: 20 hex digits of SHA-256 over changed_at_raw,
// change_type, session_id, document_id and title joined by "|" (null, empty and 0 as "").
std::string change_page_key(const RowRecord& row);
// Writes <output_root>/<key>/index.html for one row of the change list; returns its path.
std::filesystem::path build_change_detail_page(const std::filesystem::path& output_root, const RowRecord& row);

}  // namespace quorvia::pages
