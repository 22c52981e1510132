// The writing runs of the scan manager as users are told of them: the German name of the run
// behind a writer lock's record and the one sentence that says a run was not started because
// another holds the lock. The scan manager's own refusal line quotes the lock file's record as
// it stands (a JSON object with the holder's pid, action and start in ISO form), which a user
// of the command line reads as it is; the desktop's dashboard and banner, and the scheduled
// maintenance's log and state file, say the same in German. The names live here once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::scan {

// The writer lock file's record as its holder wrote it ({"pid": …, "action": "…", "started_at":
// "…"}): each field empty (pid 0) where the text is no JSON object or lacks it as its type.
struct LockRecord {
  std::int64_t pid = 0;
  std::string action;
  std::string started_at;
};
LockRecord read_lock_record(std::string_view text);

// How a run of a scan-manager subcommand that takes the writer lock is named, as the lock file's
// record gives it (`action`): `known` for a subcommand with a label ("Erstabruf", "Tiefenscan",
// "Wartung", ...); one of no known name is its name as typed, when it reads as one (a subcommand
// of a newer scan manager). Nothing for anything else.
struct WriterRunName {
  std::string label;
  bool known = false;
};
std::optional<WriterRunName> writer_run_name(const std::string& action);

// Whether the scan-manager subcommand `subcommand` (as typed) begins a project where none is
// (store/project_folder.h): the first load `bootstrap` and the deep scan under its three names.
// Every other subcommand needs its project folder.
bool begins_project(std::string_view subcommand);

// The start of a writing run as its record gives it (ISO 8601 with offset), in local time as the
// programs write times for users: DD.MM.YYYY HH:MM:SS; nothing when it is no time.
std::optional<std::string> writer_run_start_text(std::string_view started_at);

// "Es läuft bereits ein schreibender Quorvia-Abruf (<run>, gestartet <DD.MM.YYYY HH:MM:SS>);
// dieser Lauf wurde deshalb nicht gestartet." for the holder of the lock named by its record's
// action and start; what the record does not tell (an empty or unreadable field, an action of
// no known name) is left out of the brackets, and the brackets with it when nothing is left.
std::string writer_lock_refusal_sentence(const std::string& holder_action, std::string_view holder_started_at);

// The same sentence for a refusal line of the scan manager (anywhere in `line`, after the
// program's title or not), from the record the line quotes. Nothing for any other line.
std::optional<std::string> writer_lock_refusal_text(std::string_view line);

// "Die Sperrdatei <path> kann nicht geöffnet werden: <reason>; bitte die Datei entfernen, wenn
// kein Scan läuft." for a lock file (the writer lock, the run marks) that cannot be opened as one:
// a link, a second name of another file, a pipe or a folder at its name, a file this user may not
// write. The programs never replace a lock file, since a holder's lock on what stood there would
// then go unseen; the user removes it when nothing can hold it. Where removing it would not help
// (a read-only or full disk), the sentence ends after the reason.
std::string lock_file_refusal(const std::filesystem::path& path, int error);

}  // namespace quorvia::scan
