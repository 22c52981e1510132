// The scan-status history: one CSV row per status snapshot in
// reports/scan_status/scan_status.csv, appended by several processes at once, and
// the line chart beside it, redrawn whole after every append. The scan manager's
// window reads the last row by column position, so the column order is binding.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "portal/read/status_summary.h"

namespace quorvia::portal {

inline constexpr std::array<std::string_view, 18> SCAN_STATUS_FIELDS = {
    "observed_at", "source", "run_id", "run_mode", "run_status", "sessions",
    "documents", "downloaded_documents", "indexed_documents", "public_pages", "public_pages_unique", "public_links",
    "external_links", "checked_urls", "broken_urls", "document_versions", "rescan_due", "db_updated_at"};

struct ScanStatusMetric {
  std::string_view key;
  std::string_view label;
  std::string_view colour;
};

// The chart's series in drawing order; each has its own axis at a fixed place.
inline constexpr std::array<ScanStatusMetric, 9> SCAN_STATUS_METRICS = {{
    {"sessions", "Sitzungen", "#1f77b4"},
    {"documents", "Dokumente", "#d62728"},
    {"downloaded_documents", "Dateien", "#ff7f0e"},
    {"indexed_documents", "Index", "#2ca02c"},
    {"public_pages", "Seiten", "#9467bd"},
    {"public_pages_unique", "Echte Seiten", "#8c564b"},
    {"public_links", "Public-Links", "#17becf"},
    {"external_links", "Externe Links", "#7f7f7f"},
    {"checked_urls", "URL-Pruefungen", "#bcbd22"},
}};

// Both read SCAN_STATUS_DIR at call time.
std::filesystem::path scan_status_path();
std::filesystem::path scan_status_chart_path();

// The 18 columns in order: texts, whole numbers, or null for an empty field.
Record scan_status_row(const StatusSummary& summary, std::string_view source);

// One CSV row read back: column name -> field text.
using ScanStatusCsvRow = std::map<std::string, std::string, std::less<>>;
// The column as a number ("1,5" reads as 1.5); nothing when missing, empty or unreadable.
std::optional<double> metric_value(const ScanStatusCsvRow& row, std::string_view key);

// The newest row by column position (the scan manager window's next-action panel), missing
// positions empty. Nothing when the file is missing or unreadable, holds no data row, or ends
// in a cut-off line.
std::optional<ScanStatusCsvRow> last_scan_status_row(const std::filesystem::path& csv_path);

// Appends the summary's row (header and byte-order mark only into an empty file) and
// redraws the chart. Never fails on the history itself: failures become one line in
// logs/scan-status-report.log; only where that line cannot be written either does the
// history's failure reach the caller (std::runtime_error with its German sentence; a
// project gone meanwhile as files::FolderGone).
void record_scan_status_data(const StatusSummary& summary, std::string_view source = "status");

// Draws the last `max_rows` rows of the CSV; does nothing without a file or data row.
void render_scan_status_chart(const std::filesystem::path& csv_path, const std::filesystem::path& svg_path,
                              std::size_t max_rows = 800);

}  // namespace quorvia::portal
