// How well the vote extraction works: a reproducible sample of votes balanced over
// the confidence levels, an independent second reading of each sampled vote's
// evidence, and the report files of the sample and of the statistics built only
// from manually confirmed or corrected votes. Reads the database, never writes it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Rows are records keyed by field name; the few callers (report actions) use them whole.
#include <nlohmann/json.hpp>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

inline constexpr std::array<std::string_view, 3> CONFIDENCE_ORDER{"Hoch", "Mittel", "Niedrig"};
// Order within a confidence group and order of the fill.
inline constexpr std::string_view SAMPLE_LABEL = "quorvia-vote-quality-v1";
inline constexpr std::string_view FILL_SAMPLE_LABEL = "quorvia-vote-quality-fill-v1";
inline constexpr std::int64_t DEFAULT_SAMPLE_SIZE = 100;

std::vector<std::string> stable_vote_sample_keys(portal::Connection& con, std::int64_t sample_size = DEFAULT_SAMPLE_SIZE);

struct TechnicalAudit {
  std::string result;  // "Offen", "Abweichung", "Unplausibel" or "Plausibel"
  std::string note;
};
TechnicalAudit technical_audit(const nlohmann::ordered_json& row);

std::vector<nlohmann::ordered_json> quality_rows(portal::Connection& con,
                                                 std::int64_t sample_size = DEFAULT_SAMPLE_SIZE);
nlohmann::ordered_json quality_summary(const std::vector<nlohmann::ordered_json>& rows);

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
