// The scan manager's refusal of a run because another one holds the project's writer lock, as the
// dashboard tells it. The scan manager's line quotes the lock file's record as it stands (a JSON
// object with the holder's pid, action and start in ISO form), which the command line's user
// reads as it is; the dashboard says the same in one German sentence. The log keeps the line.
// The names of the writing runs live here once; the banner names a run outside the window with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::desktop {

// How the desktop names the run of a scan-manager subcommand that takes the writer lock, as the
// lock file's record gives it (`action`): `known` for a subcommand the desktop has a label for
// ("Erstabruf", "Tiefenscan", "Wartung", ...); one of no known name is its name as typed, when it
// reads as one (a subcommand of a newer scan manager). Nothing for anything else.
struct WriterRunName {
  std::string label;
  bool known = false;
};
std::optional<WriterRunName> writer_run_name(const std::string& action);

// The start of a writing run as its record gives it (ISO 8601 with offset), in local time as the
// desktop writes times: DD.MM.YYYY HH:MM:SS; nothing when it is no time.
std::optional<std::string> writer_run_start_text(std::string_view started_at);

// For a refusal line (anywhere in `line`, after the program's title or not): "Es läuft bereits
// ein schreibender Quorvia-Abruf (<run>, gestartet <DD.MM.YYYY HH:MM:SS>); dieser Lauf wurde
// deshalb nicht gestartet." with the running run named as the desktop names its runs and its
// start in local time; what the record does not tell (no record, an unreadable one, an action
// of no known name) is left out of the brackets. Nothing for any other line.
std::optional<std::string> writer_lock_refusal_text(std::string_view line);

}  // namespace quorvia::desktop
