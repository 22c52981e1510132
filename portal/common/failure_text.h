// What a failure says to the user, in German: one sentence for every failure of the system
// beneath the programs (the file system's and SQLite's), naming the path it concerns. Every
// program shows a failure through failure_text, so no English text of a library reaches a
// message box, a status line, a log a user reads or a command's error output. The wording of
// an errno value and of a failed file-system call lives in files.h; this unit adds SQLite's
// result codes and picks the sentence for any exception.
#pragma once

#include <exception>
#include <string>

namespace quorvia {

// The sentence for SQLite's (extended) result `code` on the database file `path` (empty: the
// database is named without a path). `system_error` is the errno SQLite met (0 when none) and
// adds its reason where it says more; `message` is SQLite's own text. Failures of the file
// itself (disk full, no database, damaged, a missing table, read-only, removed or moved while open
// (with its folder: files::folder_gone_text), the journal of an interrupted writer that only a
// writer can play back, cannot be opened, I/O, no permission, locked, out of memory) get their
// German sentence; anything else (an SQL error that callers tell apart by its text) keeps
// `message`.
std::string database_failure_text(int code, int system_error, const std::string& path, const std::string& message);

// The German sentence a user reads for `error`: a folder gone while in use by its own sentence
// (files::FolderGone), a failed file-system call by files::failure_text,
// a failed system call by its errno's reason, memory and JSON failures by their own sentence,
// and every other failure by its own text (the system's own failures already carry German).
std::string failure_text(const std::exception& error);
// The same for a failure handed on as exception_ptr; "Unbekannter Fehler" for one that is no
// std::exception, the empty text for none.
std::string failure_text(std::exception_ptr failure);

}  // namespace quorvia
