// The line of the scan dashboard that names what the project lacks: the sessions whose page no
// scan could read yet (store/unread_sessions.h), each with when it was last tried, and for those
// that seem gone for good when the automatic passes try them again. A dashboard's end names the
// sessions of one run; this line stays while any session is unread, whichever run tried it last.
// The readiness check reads the rows with its summary; this unit only words them.
#pragma once

#include <string>
#include <vector>

namespace quorvia::portal {
struct UnreadSession;
}

namespace quorvia::desktop {

// At most this many sessions are named on the line; the tip names every one.
inline constexpr std::size_t UNREAD_LINE_SESSIONS = 10;

struct UnreadSessionsLine {
  std::string text;  // empty when no session is unread
  std::string tip;   // each session with its reason, first and last failure, and in how many
                     // runs on how many days it failed, one per line
};

// "Nicht lesbare Sitzungen (2): Sitzung 5007 (zuletzt versucht am 15.12.2026 10:02; nicht mehr im
// Sitzungskalender, automatische Läufe nur noch alle 4 Wochen, wieder ab 12.01.2027), Sitzung 5009
// (zuletzt versucht am 17.12.2026 09:15). Ein Vorscan oder Nachscan, den Sie starten, versucht
// jede erneut."
UnreadSessionsLine unread_sessions_line(const std::vector<portal::UnreadSession>& sessions);

}  // namespace quorvia::desktop
