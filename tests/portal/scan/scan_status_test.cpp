// The scan-status history: the header and byte-order mark written once, one row per
// call also from several threads at once, failures only logged, number reading, and
// the chart's geometry for one row, several rows and empty columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
namespace fs = std::filesystem;

// Records scan-status summaries into a semicolon-separated history and draws SVG charts from such
// files, checking both against literal text. The history tests pass a sample summary to
// record_scan_status_data and read the rows back through csv_lines; the chart tests write their
// own CSV under the same header and compare coordinates. Tests that touch files create a
// TempProject before they ask for a path. HEADER fixes the order of the 18 columns, so the field
// indexes below, such as 5 for sessions and 17 for db_updated_at, depend on it.
const std::string HEADER =
    "observed_at;source;run_id;run_mode;run_status;sessions;documents;downloaded_documents;indexed_documents;"
    "public_pages;public_pages_unique;public_links;external_links;checked_urls;broken_urls;document_versions;"
    "rescan_due;db_updated_at";

// Every field gets 7 first; observed_at and source are then taken out because the recorder
// supplies them itself. With with_run false, latest_run is null and the three run columns come out
// empty.
StatusSummary sample(std::int64_t sessions, bool with_run) {
  StatusSummary s = Record::object();
  for (auto field : SCAN_STATUS_FIELDS) s[std::string(field)] = 7;
  s.erase("observed_at");
  s.erase("source");
  s["sessions"] = sessions;
  s["db_updated_at"] = "2026-06-01T10:00:00+02:00";
  s["latest_run"] = with_run ? Record{{"id", 4}, {"mode", "scrape"}, {"status", "running"}} : Record(nullptr);
  return s;
}

// Rows end in CR LF, the last one too, so the split leaves an empty piece at the end, which is
// dropped. The byte-order mark stays on the first line.
std::vector<std::string> csv_lines() {
  std::string content = files::read_file(scan_status_path());
  std::vector<std::string> lines = text::split(content, "\r\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(ScanStatus, HeaderOnceRowsAppendedHeaderAgainAfterDeletion) {
  TempProject project;
  record_scan_status_data(sample(1, false));
  record_scan_status_data(sample(2, true), "manager-gui");
  std::vector<std::string> lines = csv_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF" + HEADER);
  std::vector<std::string> first = text::split(lines[1], ";");
  ASSERT_EQ(first.size(), 18u);
  EXPECT_EQ(first[1], "status");
  EXPECT_EQ(first[2] + first[3] + first[4], "");
  EXPECT_EQ(first[5], "1");
  EXPECT_EQ(first[17], "2026-06-01T10:00:00+02:00");
  std::vector<std::string> second = text::split(lines[2], ";");
  EXPECT_EQ(second[1], "manager-gui");
  EXPECT_EQ(second[2] + "|" + second[3] + "|" + second[4], "4|scrape|running");

  // The header depends on the file being there, not on a flag kept in memory: after the deletion
  // the same process writes it again.
  fs::remove(scan_status_path());
  record_scan_status_data(sample(3, false));
  lines = csv_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF" + HEADER);
  // A source holding the separator is quoted.
  record_scan_status_data(sample(3, false), "Nachscan; Ende");
  EXPECT_NE(csv_lines().back().find(";\"Nachscan; Ende\";"), std::string::npos);
}

TEST(ScanStatus, ConcurrentAppendsKeepEveryRowWhole) {
  TempProject project;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 12; ++i) record_scan_status_data(sample(t * 100 + i, false));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> lines = csv_lines();
  // Four threads with 12 calls each give 48 rows, which with the header make 49 lines; a second
  // header or a lost row would change the count.
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF" + HEADER);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(text::split(lines[i], ";").size(), 18u) << lines[i];
  EXPECT_FALSE(fs::exists(LOG_DIR() / "scan-status-report.log"));
}

TEST(ScanStatus, FailuresAreLoggedNotRaised) {
  TempProject project;
  ensure_dirs();
  fs::create_directories(scan_status_path());  // the CSV's place is taken by a folder
  EXPECT_NO_THROW(record_scan_status_data(sample(1, false)));
  std::string log = files::read_file(LOG_DIR() / "scan-status-report.log");
  // The logged line ends in a line feed, so the split gives the line and an empty piece: 2 means
  // exactly one entry.
  EXPECT_EQ(text::split(log, "\n").size(), 2u) << log;
  EXPECT_NE(log.find(" | "), std::string::npos);
  EXPECT_NE(log.find("scan_status.csv"), std::string::npos);
}

TEST(ScanStatus, MetricValues) {
  // A comma is read as a decimal point, so 1,5 gives 1.5; empty text, letters and a missing key
  // give no value rather than 0.
  ScanStatusCsvRow row = {{"a", "12"}, {"b", "1,5"}, {"c", ""}, {"d", "abc"}, {"e", "2.25"}};
  struct Case {
    const char* key;
    std::optional<double> expected;
  };
  for (const Case& c : {Case{"a", 12.0}, Case{"b", 1.5}, Case{"c", std::nullopt}, Case{"d", std::nullopt},
                        Case{"e", 2.25}, Case{"missing", std::nullopt}}) {
    EXPECT_EQ(metric_value(row, c.key), c.expected) << c.key;
  }
}

// Removes the old drawing first, so an existing file proves that this call drew it; an empty
// result means that nothing was drawn.
std::string write_csv_and_chart(const std::string& body) {
  const fs::path csv = SCAN_STATUS_DIR() / "in.csv";
  const fs::path svg = SCAN_STATUS_DIR() / "out.svg";
  files::atomic_write(csv, "\xEF\xBB\xBF" + HEADER + "\r\n" + body);
  fs::remove(svg);
  render_scan_status_chart(csv, svg);
  return fs::exists(svg) ? files::read_file(svg) : std::string();
}

TEST(ScanStatusChart, OneRowIsOnePointInTheMiddle) {
  TempProject project;
  ensure_dirs();
  std::string svg = write_csv_and_chart("2026-06-01T10:00:00+02:00;status;;;;12345;5;;;;;;;;;;;x\r\n");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1552\" height=\"480\" viewBox=\"0 0 1552 480\">\n", 0), 0u);
  EXPECT_NE(svg.find(">Scanstand Quorvia</text>"), std::string::npos);
  // The plot runs from y 35 at the top to 395 at the bottom. A single value has no range to scale
  // by, so it lies halfway: (35 + 395) / 2 = 215.
  EXPECT_NE(svg.find("<polyline points=\"70.0,215.0\" fill=\"none\" stroke=\"#1f77b4\""), std::string::npos);
  EXPECT_NE(svg.find("<circle cx=\"70.0\" cy=\"215.0\" r=\"2.4\" fill=\"#1f77b4\" opacity=\"0.8\"/>"), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"1018\" y=\"45\" font-family=\"Segoe UI, Arial\" font-size=\"10\" fill=\"#1f77b4\">12,345</text>"),
            std::string::npos);
  // Sessions and documents only: two axes, at the places of the first two metrics.
  EXPECT_NE(svg.find("<line x1=\"1072\" y1=\"35\" x2=\"1072\" y2=\"395\" stroke=\"#d62728\""), std::string::npos);
  EXPECT_EQ(svg.find("#ff7f0e"), std::string::npos);
  EXPECT_NE(svg.find("transform=\"translate(1031,465) rotate(-60)\""), std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"70\" y1=\"395.0\" x2=\"990\" y2=\"395.0\" stroke=\"#e2e8f0\"/>"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(ScanStatusChart, RowsSpreadOverTheWidthAndShortRowsLackValues) {
  TempProject project;
  ensure_dirs();
  std::string svg = write_csv_and_chart(
      "t<1>;status;;;;10;1\r\n"
      "t2;status;;;;20;1\r\n"
      "t3;status\r\n"
      "t&4;status;;;;40;1\r\n");
  // Four rows split the width from 70 to 990 into three steps of 306.7, and the row without a
  // value at 683.3 is passed over without moving the others. Heights scale from the smallest to
  // the largest value: 20 between 10 and 40 gives 395 - 10/30 * 360 = 275.
  EXPECT_NE(svg.find("points=\"70.0,395.0 376.7,275.0 990.0,35.0\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("points=\"70.0,215.0 376.7,215.0 990.0,215.0\""), std::string::npos);
  EXPECT_NE(svg.find(">t&lt;1&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"770\" y=\"423\" font-family=\"Segoe UI, Arial\" font-size=\"11\" fill=\"#475569\">t&amp;4</text>"),
            std::string::npos);
  // Without a data row nothing is drawn.
  EXPECT_EQ(write_csv_and_chart(""), "");
}

}  // namespace
}  // namespace quorvia::portal
