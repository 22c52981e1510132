// The rhythm of the runs that keep a project's copy fresh, as the scan manager (its command line,
// its window, the scheduled maintenance) and the desktop (its rescan start and the box of
// automatic updates) share it: how far a rescan of recent sessions looks back, the files of the
// scheduled maintenance, and the one sentence that says when that maintenance acts next.
#pragma once

#include <string>

namespace quorvia::scan {

// Eight weeks: a session's papers are rescanned within that time after its day.
inline constexpr int RESCAN_LOOKBACK_DAYS = 56;

// The scheduled maintenance's state file under data/ and its log under logs/ (cron discards what
// the command prints).
inline constexpr const char* SCHEDULED_MAINTENANCE_STATE_NAME = "scheduled_maintenance_state.json";
inline constexpr const char* SCHEDULED_MAINTENANCE_LOG_NAME = "scheduled-maintenance.log";

// "Nächster Nachscan frühestens <rescan>, größerer Lauf <deep>, Linkprüfung <links>." with the
// three dates as they are written in the state file.
std::string next_maintenance_sentence(const std::string& rescan, const std::string& deep, const std::string& links);

}  // namespace quorvia::scan
