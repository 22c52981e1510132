// Statistics of the logical contradiction findings: counts by rule, mandant, committee
// and year with their review state and severity, written as a tabbed page with a CSV
// and a JSON file beside it. Only reads the database; the findings themselves belong to
// the contradiction engine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// Dimension labels in page, CSV and JSON order.
inline constexpr std::array<std::string_view, 4> DIMENSIONS = {"Regel", "Mandant", "Gremium", "Jahr"};

struct StatisticsRow {
  std::string value;
  std::int64_t total = 0;
  std::int64_t open = 0;
  std::int64_t confirmed = 0;
  std::int64_t false_positive = 0;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  std::int64_t hints = 0;
  bool operator==(const StatisticsRow&) const = default;
};

struct StatisticsSummary {
  std::int64_t total = 0;
  std::int64_t open = 0;
  std::int64_t confirmed = 0;
  std::int64_t false_positive = 0;
  bool operator==(const StatisticsSummary&) const = default;
};

struct LogicalStatistics {
  StatisticsSummary summary;
  // One entry per dimension, in DIMENSIONS order; rows by total descending, then value.
  std::vector<std::pair<std::string, std::vector<StatisticsRow>>> groups;
};

struct LogicalReport {
  LogicalStatistics statistics;
  std::filesystem::path html;
  std::filesystem::path csv;
  std::filesystem::path json;
};

LogicalStatistics logical_statistics(portal::Connection& con);
// Writes widerspruchsstatistik.html/.csv/.json into `output_dir` (made when missing).
LogicalReport generate_logical_report(portal::Connection& con, const std::filesystem::path& output_dir);

}  // namespace quorvia::pages
