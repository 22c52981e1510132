// The tabs about attendance and meetings: Teilnahme (attendance per person, committee and
// derived role), Datenqualität (attendance entries whose derived role is unclear or
// contradictory), Sitzungszeiten (start, end and duration of each session) and Ranglisten
// (the attendance combinations ranked by one of three measures). Each is one description in a
// table of tab descriptions; the statistics come from the read layer.
#pragma once

#include <cstdint>
#include <string>

namespace quorvia::desktop {

class TabFamily;

// A ranking measure of Ranglisten: the choice, the field it sorts by (descending) and the
// fewest expected sessions a combination needs to be ranked.
struct RankingMode {
  const char* label;
  const char* sort_key;
  int min_expected;
};
inline constexpr RankingMode RANKING_MODES[] = {
    {"Häufigste Teilnahme", "attended_sessions", 0},
    {"Längste Dauer", "attendance_years", 0},
    {"Geringste Fehlrate", "attendance_rate", 10},
};

// "Stimmige Zuordnungen | Wahlperiode <period> | <n> Personen | <n> Sitzungen", and for
// Ranglisten " | <n> Kombinationen aus Person · Mandant · Gremium · Rolle" after it.
std::string attendance_scope_text(const std::string& period_choice, std::int64_t people, std::int64_t sessions);
std::string ranking_scope_text(const std::string& period_choice, std::int64_t people, std::int64_t sessions,
                               std::int64_t combinations);

void build_attendance_tab(TabFamily& family);
void build_data_quality_tab(TabFamily& family);
void build_session_times_tab(TabFamily& family);
void build_attendance_ranking_tab(TabFamily& family);

}  // namespace quorvia::desktop
