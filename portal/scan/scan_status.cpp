// Appending to the scan-status history and drawing its chart. Several processes
// append at once, so each row goes out in one write() on an O_APPEND descriptor (the
// kernel keeps such writes whole and in order), under a short advisory lock so that
// only one of them finds the file empty and writes the header; the chart is
// replaced atomically, the last writer winning. Nothing here may fail a status
// command: failures end up as one line in the history's own log.
#include "portal/scan/scan_status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "portal/common/csv_reader.h"
#include "portal/common/csv_writer.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";
constexpr const char* FONT = "Segoe UI, Arial";

// Plot geometry of the chart.
constexpr int PLOT_LEFT = 70;
constexpr int PLOT_TOP = 35;
constexpr int PLOT_WIDTH = 920;
constexpr int PLOT_HEIGHT = 360;
constexpr int AXIS_GAP = 58;
constexpr int CHART_HEIGHT = 480;
constexpr std::size_t MARKED_POINTS = 120;

std::string field_text(const Record& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return text::python_float(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

void append_row(const Record& row) {
  const std::filesystem::path path = scan_status_path();
  int fd = -1;
  try {
    fd = files::open_append(path, 0666);
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error("Scanstand-CSV kann nicht geöffnet werden: " + path.string() + " (" +
                             files::error_text(error.code().value()) + ")");
  }
  // Two first writers must not both see an empty file and both write the header; the
  // advisory lock covers only this look and the one write that follows.
  ::flock(fd, LOCK_EX);
  struct stat info {};
  const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
  std::string data;
  if (empty) {
    data += BOM;
    data += text::csv_line(std::vector<std::string>(SCAN_STATUS_FIELDS.begin(), SCAN_STATUS_FIELDS.end()));
  }
  std::vector<std::string> fields;
  for (auto name : SCAN_STATUS_FIELDS) {
    auto it = row.find(std::string(name));
    fields.push_back(it == row.end() ? std::string() : field_text(*it));
  }
  data += text::csv_line(fields);
  if (const int error = files::write_all(fd, data)) {
    ::close(fd);
    throw std::runtime_error("Scanstand-CSV kann nicht geschrieben werden: " + path.string() + " (" +
                             files::error_text(error) + ")");
  }
  if (::close(fd) != 0) {
    throw std::runtime_error("Scanstand-CSV kann nicht geschrieben werden: " + path.string() + " (" +
                             files::error_text(errno) + ")");
  }
}

void log_failure(const std::string& message) {
  const std::filesystem::path folder = LOG_DIR();
  make_folder_in_project(ROOT(), folder);  // in the project that is there, never one made anew
  const std::filesystem::path log = folder / "scan-status-report.log";
  const std::string line = now_iso() + " | " + message + "\n";
  int error = 0;
  try {
    const int fd = files::open_append(log, 0666);
    error = files::write_all(fd, line);
    ::close(fd);
  } catch (const std::filesystem::filesystem_error& failure) {
    error = failure.code().value();
  }
  if (error != 0)
    throw std::runtime_error("Protokoll kann nicht geschrieben werden: " + log.string() + " (" +
                             files::error_text(error) + ")");
}

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string whole_grouped(double value) {
  double rounded = text::round_half_even(value, 0);
  return text::group_thousands(static_cast<std::int64_t>(rounded), ",");
}

std::string text_element(const std::string& position, int size, std::string_view fill, std::string_view content) {
  return "<text " + position + " font-family=\"" + FONT + "\" font-size=\"" + std::to_string(size) + "\" fill=\"" +
         std::string(fill) + "\">" + text::html_escape(content, true) + "</text>\n";
}

}  // namespace

std::filesystem::path scan_status_path() { return SCAN_STATUS_DIR() / "scan_status.csv"; }

std::filesystem::path scan_status_chart_path() { return SCAN_STATUS_DIR() / "scan_status_scatter.svg"; }

Record scan_status_row(const StatusSummary& summary, std::string_view source) {
  Record row = Record::object();
  row["observed_at"] = now_iso();
  row["source"] = std::string(source);
  const Record* run = nullptr;
  if (summary.is_object()) {
    auto it = summary.find("latest_run");
    if (it != summary.end() && it->is_object()) run = &*it;
  }
  auto run_field = [&](const char* key) -> Record {
    if (!run) return nullptr;
    auto it = run->find(key);
    return it == run->end() ? Record(nullptr) : *it;
  };
  row["run_id"] = run_field("id");
  row["run_mode"] = run_field("mode");
  row["run_status"] = run_field("status");
  for (std::size_t i = 5; i < SCAN_STATUS_FIELDS.size(); ++i) {
    const std::string key(SCAN_STATUS_FIELDS[i]);
    auto it = summary.is_object() ? summary.find(key) : summary.end();
    row[key] = (summary.is_object() && it != summary.end()) ? *it : Record(nullptr);
  }
  return row;
}

std::optional<double> metric_value(const ScanStatusCsvRow& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || it->second.empty()) return std::nullopt;
  auto value = text::parse_double(text::replace_all(it->second, ",", "."));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

void record_scan_status_data(const StatusSummary& summary, std::string_view source) {
  try {
    make_folder_in_project(ROOT(), SCAN_STATUS_DIR());
    append_row(scan_status_row(summary, source));
    render_scan_status_chart(scan_status_path(), scan_status_chart_path());
  } catch (const std::exception& error) {
    const std::string reason = failure_text(error);
    try {
      log_failure(reason);
    } catch (const files::FolderGone&) {
      throw;
    } catch (const std::exception&) {
      // Neither the row nor the line about it could be written (a read-only disk): the caller
      // hears why the history was not added to, which is what its user asks about.
      throw std::runtime_error(reason);
    }
  }
}

std::optional<ScanStatusCsvRow> last_scan_status_row(const std::filesystem::path& csv_path) {
  // The history grows by a row every few seconds of a scan and the window asks every 5 s:
  // only the file's tail is read. A row of 18 short fields is far below this size.
  constexpr off_t TAIL = 64 * 1024;
  int fd = -1;
  try {
    fd = files::open_read(csv_path);  // a pipe at the name is refused, never waited on
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const off_t start = info.st_size > TAIL ? info.st_size - TAIL : 0;
  std::string content(static_cast<std::size_t>(info.st_size - start), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::pread(fd, content.data() + got, content.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < content.size()) return std::nullopt;
  if (start > 0) {
    // The tail begins inside some row: drop that part.
    const auto first_end = content.find_first_of("\r\n");
    content.erase(0, first_end == std::string::npos ? content.size() : first_end + 1);
  }
  // Rows are written whole with their line end; text after the last line end is a row
  // still being written or cut off by a killed writer, and says nothing reliable.
  const auto last = content.find_last_not_of(" \t");
  if (last == std::string::npos || (content[last] != '\n' && content[last] != '\r')) return std::nullopt;
  bool open_quote = false;
  const auto records = text::read_csv(content, ';', &open_quote);
  if (records.empty() || open_quote) return std::nullopt;
  const auto& fields = records.back();
  if (fields.size() >= 2 && fields[0] == SCAN_STATUS_FIELDS[0] && fields[1] == SCAN_STATUS_FIELDS[1])
    return std::nullopt;  // the header alone
  ScanStatusCsvRow row;
  for (std::size_t i = 0; i < SCAN_STATUS_FIELDS.size(); ++i)
    row[std::string(SCAN_STATUS_FIELDS[i])] = i < fields.size() ? fields[i] : std::string();
  return row;
}

void render_scan_status_chart(const std::filesystem::path& csv_path, const std::filesystem::path& svg_path,
                              std::size_t max_rows) {
  std::error_code ec;
  if (!std::filesystem::exists(csv_path, ec)) return;
  auto records = text::read_csv(files::read_file(csv_path));
  if (records.size() < 2) return;
  const std::vector<std::string> header = records.front();
  std::vector<ScanStatusCsvRow> rows;
  const std::size_t first = records.size() - 1 > max_rows ? records.size() - max_rows : 1;
  for (std::size_t r = first; r < records.size(); ++r) {
    ScanStatusCsvRow row;
    // A short row simply lacks the values of its missing columns.
    for (std::size_t c = 0; c < header.size() && c < records[r].size(); ++c) row[header[c]] = records[r][c];
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return;

  const int width = PLOT_LEFT + PLOT_WIDTH + AXIS_GAP * static_cast<int>(SCAN_STATUS_METRICS.size()) + 40;
  const double steps = std::max<double>(static_cast<double>(rows.size()) - 1.0, 1.0);
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(CHART_HEIGHT) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(CHART_HEIGHT) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += text_element("x=\"70\" y=\"22\"", 16, "#1f2937", "Scanstand Quorvia");
  svg += "<rect x=\"70\" y=\"35\" width=\"920\" height=\"360\" fill=\"#f8fafc\" stroke=\"#cbd5e1\"/>\n";
  for (int i = 0; i <= 5; ++i) {
    const std::string y = one_decimal(PLOT_TOP + i * 72.0);
    svg += "<line x1=\"70\" y1=\"" + y + "\" x2=\"990\" y2=\"" + y + "\" stroke=\"#e2e8f0\"/>\n";
  }
  for (std::size_t m = 0; m < SCAN_STATUS_METRICS.size(); ++m) {
    const ScanStatusMetric& metric = SCAN_STATUS_METRICS[m];
    std::vector<std::pair<std::size_t, double>> values;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (auto value = metric_value(rows[i], metric.key)) values.emplace_back(i, *value);
    if (values.empty()) continue;
    double low = values.front().second;
    double high = low;
    for (const auto& [index, value] : values) {
      low = std::min(low, value);
      high = std::max(high, value);
    }
    std::vector<std::string> points;
    for (const auto& [index, value] : values) {
      const double x = PLOT_LEFT + static_cast<double>(index) / steps * PLOT_WIDTH;
      const double y = high == low ? 215.0 : PLOT_TOP + PLOT_HEIGHT - (value - low) / (high - low) * PLOT_HEIGHT;
      points.push_back(one_decimal(x) + "," + one_decimal(y));
    }
    const std::string colour(metric.colour);
    svg += "<polyline points=\"" + text::join(points, " ") + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.8\" opacity=\"0.75\"/>\n";
    const std::size_t marked_from = points.size() > MARKED_POINTS ? points.size() - MARKED_POINTS : 0;
    for (std::size_t p = marked_from; p < points.size(); ++p) {
      const std::size_t comma = points[p].find(',');
      svg += "<circle cx=\"" + points[p].substr(0, comma) + "\" cy=\"" + points[p].substr(comma + 1) +
             "\" r=\"2.4\" fill=\"" + colour + "\" opacity=\"0.8\"/>\n";
    }
    const int axis_x = PLOT_LEFT + PLOT_WIDTH + 24 + AXIS_GAP * static_cast<int>(m);
    const std::string ax = std::to_string(axis_x);
    svg += "<line x1=\"" + ax + "\" y1=\"35\" x2=\"" + ax + "\" y2=\"395\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\"/>\n";
    svg += text_element("x=\"" + std::to_string(axis_x + 4) + "\" y=\"45\"", 10, colour, whole_grouped(high));
    svg += text_element("x=\"" + std::to_string(axis_x + 4) + "\" y=\"395\"", 10, colour, whole_grouped(low));
    svg += text_element("transform=\"translate(" + std::to_string(axis_x + 17) + ",465) rotate(-60)\"", 10, colour,
                        metric.label);
  }
  auto observed = [](const ScanStatusCsvRow& row) {
    auto it = row.find("observed_at");
    return it == row.end() ? std::string() : it->second;
  };
  svg += text_element("x=\"70\" y=\"423\"", 11, "#475569", observed(rows.front()));
  svg += text_element("x=\"770\" y=\"423\"", 11, "#475569", observed(rows.back()));
  svg += "</svg>\n";
  files::atomic_write(svg_path, svg);
}

}  // namespace quorvia::portal
