// The report files of the vote-quality sample and of the verified vote statistics: each
// call reads the rows (quorvia_vote_quality.h) and writes them below `output_dir` as a
// sortable German page and CSV (the sample also as JSON). Reads the database only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "analysis/quorvia_vote_quality/quorvia_vote_quality.h"

namespace quorvia::analysis {

struct QualityReport {
  nlohmann::ordered_json summary;
  std::vector<nlohmann::ordered_json> rows;
  std::filesystem::path html;
  std::filesystem::path csv;
  std::filesystem::path json;
};
QualityReport generate_quality_report(portal::Connection& con, const std::filesystem::path& output_dir,
                                      std::int64_t sample_size = DEFAULT_SAMPLE_SIZE);

struct StatisticsReport {
  std::vector<nlohmann::ordered_json> rows;
  std::filesystem::path html;
  std::filesystem::path csv;
};
StatisticsReport generate_verified_statistics_report(portal::Connection& con, const std::filesystem::path& output_dir);

}  // namespace quorvia::analysis
