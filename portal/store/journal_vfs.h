// The SQLite file layer the project's connections open their databases with: the
// system's default layer, except that the rollback journal's small sequential
// writes are gathered in memory and handed to the system in large blocks.
// What is durable when, and the order of journal and database writes, stay as
// SQLite asks for them; only the number of system calls changes.
#pragma once

namespace quorvia::portal {

// Name of the file layer to pass to sqlite3_open_v2; registered on first use.
const char* journal_buffering_vfs();

}  // namespace quorvia::portal
