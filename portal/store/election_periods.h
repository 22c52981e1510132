// The portal's five election periods, newest first, each from 1 June to 31 May. The
// scraper names the period of a membership page by them, the document context stores
// which periods a document falls into, and every period filter accepts an id or a label.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvia::portal {

struct ElectionPeriod {
  std::string_view id;
  std::string_view label;
  std::string_view date_from;
  std::string_view date_to;
  bool operator==(const ElectionPeriod&) const = default;
};

// Newest first; each runs from 1 June to 31 May (inclusive).
inline constexpr std::array<ElectionPeriod, 5> ELECTION_PERIODS{{
    {"5", "2023-2028", "2023-06-01", "2028-05-31"},
    {"4", "2018-2023", "2018-06-01", "2023-05-31"},
    {"3", "2013-2018", "2013-06-01", "2018-05-31"},
    {"2", "2008-2013", "2008-06-01", "2013-05-31"},
    {"1", "2003-2008", "2003-06-01", "2008-05-31"},
}};

// The period whose id or label equals the blank-normalised value.
std::optional<ElectionPeriod> election_period_info(std::string_view value);
// (date_from, date_to) of that period, or two empty texts.
std::pair<std::string, std::string> election_period_bounds(std::string_view value);

}  // namespace quorvia::portal
