// Looking up an election period by its id or label.
#include "portal/store/election_periods.h"

#include "portal/common/text.h"

namespace quorvia::portal {

std::optional<ElectionPeriod> election_period_info(std::string_view value) {
  // Only the input is normalised; the table's texts are compared exactly as written, so "4" and
  // "2018-2023" both find the period starting 2018-06-01.
  std::string wanted = text::normalize_space(value);
  for (const auto& period : ELECTION_PERIODS)
    if (period.id == wanted || period.label == wanted) return period;
  return std::nullopt;
}

std::pair<std::string, std::string> election_period_bounds(std::string_view value) {
  auto period = election_period_info(value);
  if (!period) return {};
  // Copied into strings, so the caller owns both dates.
  return {std::string(period->date_from), std::string(period->date_to)};
}

}  // namespace quorvia::portal
