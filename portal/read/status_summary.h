// What the local copy holds: the status summary of the whole database, the smaller
// one of the desktop's status line, and the rough progress estimate of a running
// session scrape. Only reads; the scan-status history that records these snapshots
// lives in portal/scan/scan_status.h.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "portal/store/record.h"

namespace quorvia::portal {

class Connection;

// The 36 keys in their fixed order (outputs keep it); empty values are null.
using StatusSummary = Record;
// sessions, documents, file_documents, top_pages, attendance_entries,
// indexed_documents (rows of the document full-text index), latest_run, db_updated_at.
using DesktopSummary = Record;

// The years of a run note's "years=<first>[:<last>]" part, ascending; empty without one.
std::vector<int> parse_scrape_years(std::string_view note);

// The 8-key progress record (target_start_year … basis) of `latest_run`
// (id, started_at, finished_at, mode, status, note) given the sessions per year
// ({year, sessions} records); nothing without a run or without years in its note.
std::optional<Record> estimate_scrape_progress(const std::optional<Record>& latest_run,
                                               const std::vector<Record>& session_years);

// Both only read, so they run on read-only connections of any thread.
StatusSummary summary(Connection& con);
// The desktop's figures; its db_updated_at is the time of the file `con` is open on.
DesktopSummary desktop_summary(Connection& con);

}  // namespace quorvia::portal
