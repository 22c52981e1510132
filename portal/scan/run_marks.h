// The marks by which other processes tell a run at work from one whose process is gone: a process
// working on a run holds a write lock on one byte of "<database>-runs.lock", at an offset that
// names the run. The scan runs take theirs at their ids (scan_runs.h), the scan manager's commands
// at offsets of their own (manager_runs.h). Only the locking lives here; which offset is whose,
// and what a row without a live mark means, is the callers'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvia::portal {

class Connection;

// Takes the mark at `offset` for this process until release_mark (or the end of the process, however
// it ends). Returns why it could not be taken, in one German sentence (empty when it was taken): a
// database without a file needs none and gets none. The file is never replaced to take a mark.
std::string hold_mark(Connection& con, std::int64_t offset);
// Lets go of the mark at `offset`, when this process holds it.
void release_mark(Connection& con, std::int64_t offset);

enum class MarkState { live, gone, unknown };
struct MarkProbe {
  std::vector<MarkState> states;  // one per offset asked for, in that order
  // Why the marks could not be read, in one German sentence (what to do included); empty when
  // they could. Then every state is `unknown`.
  std::string unreadable;
};
// Whether a process holds the mark at each of `offsets`: `live` when one does (this one too),
// `gone` when none does, `unknown` when the marks cannot be read (a link, a pipe, a second name of
// another file at the file's name; no file system locks). Without a marks file every mark is gone,
// since none was ever taken; a database without a file tells nothing.
MarkProbe probe_marks(Connection& con, const std::vector<std::int64_t>& offsets);

}  // namespace quorvia::portal
