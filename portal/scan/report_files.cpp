// The report stamp and the CSV report writer on top of the shared CSV text kit and
// the atomic file write.
#include "portal/scan/report_files.h"

#include <ctime>

#include "portal/common/csv_writer.h"
#include "portal/common/files.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

// Records become a CSV file in steps: write_csv_report prepares the report folder and the name,
// write_csv_file lays out the rows, and one atomic write stores them. The stamp is passed in, so a
// caller can give several reports the same one.
std::string report_stamp() {
  std::time_t seconds = std::chrono::system_clock::to_time_t(clock_now());
  std::tm local{};
  // Fills a local struct; localtime would return static storage shared between threads.
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H-%M-%S", &local);
  return buffer;
}

std::filesystem::path write_csv_file(const std::filesystem::path& path, const std::vector<std::string>& fieldnames,
                                     const std::vector<Record>& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows.size());
  for (const Record& row : rows) {
    std::vector<std::string> fields;
    fields.reserve(fieldnames.size());
    // Looked up in header order, so every line has exactly one cell per column.
    for (const auto& name : fieldnames) fields.push_back(record_text(row, name));
    lines.push_back(std::move(fields));
  }
  files::atomic_write(path, text::csv_document(fieldnames, lines));
  return path;
}

std::filesystem::path write_csv_report(std::string_view prefix, std::string_view stamp,
                                       const std::vector<std::string>& fieldnames, const std::vector<Record>& rows) {
  make_folder_in_project(ROOT(), REPORT_DIR());
  // Prefix "links" and stamp "2024-03-05-07-08-09" give "links_2024-03-05-07-08-09.csv"; the same
  // pair again replaces that file.
  return write_csv_file(REPORT_DIR() / (std::string(prefix) + "_" + std::string(stamp) + ".csv"), fieldnames, rows);
}

}  // namespace quorvia::portal
