// How well the vote extraction works: a reproducible sample of votes balanced over
// the confidence levels, an independent second reading of each sampled vote's
// evidence, and the statistics built only from manually confirmed or corrected votes
// (their report files: quorvia_vote_quality_report.h). Reads the database, never writes it.
#pragma once

#include <array>
#include <cstdint>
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

// Per year, mandant and committee, the manually confirmed or corrected votes with their
// counts (a correction's numbers where given); newest year first, a group without year last.
std::vector<nlohmann::ordered_json> verified_vote_statistics(portal::Connection& con);

}  // namespace quorvia::analysis
