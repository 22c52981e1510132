// The desktop program's constants, in one place: titles, version, policy ages and
// the scan defaults that the shell and the views share.
#pragma once

#include "portal/scan/maintenance_rhythm.h"

namespace quorvia::desktop {

inline constexpr const char* APP_TITLE = "Sichtwerk der Bürgerinformationen";
inline constexpr const char* APP_SUBTITLE = "Keine Zusammenarbeit mit dem Amt";
inline constexpr const char* APP_VERSION = "0.1.42";
// Product page and contact of this private build; no update server is contacted from them.
inline constexpr const char* APP_WEBSITE = "https://quorvia.invalid/";
inline constexpr const char* APP_UPDATE_MANIFEST = "https://quorvia.invalid/update.json";
inline constexpr const char* APP_CONTACT = "kontakt@quorvia.invalid";
inline constexpr int UPDATE_POLICY_DAYS = 7;
using scan::RESCAN_LOOKBACK_DAYS;
inline constexpr int PRESCAN_RETRY_MS = 60000;
inline constexpr int PRESCAN_DAILY_CHECK_MS = 3600000;
inline constexpr const char* DEFAULT_YEARS = "auto";
inline constexpr const char* DEFAULT_DELAY = "0.1";
inline constexpr const char* ALL_OPTION = "Alle";
inline constexpr const char* TASK_PATH = "\\KelsandSoftware\\";
inline constexpr const char* TASK_NAME = "Quorvia Wartungsplan 3T-3W-3M";

}  // namespace quorvia::desktop
