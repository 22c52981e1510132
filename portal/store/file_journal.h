// Files of the document store change together with the rows that name them. While a
// transaction is open, new files wait in a staging folder and moves (archiving and
// renaming stored files) are only planned; each planned step is a journal row written
// in the same transaction and carried out after its commit, or dropped with its
// rollback. A process killed between commit and steps leaves committed rows behind,
// which the next writer carries out first. The planned view tells the store what will
// lie at a path once the open transaction commits, so one transaction may archive and
// replace the same file more than once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::portal {

class Connection;

// <documents folder of the project at `root`>/.staging: new files before their commit.
std::filesystem::path staging_dir(const std::filesystem::path& root);

// The journal table (created by init_db and by recover_document_store).
void ensure_file_journal(Connection& con);

// Where the bytes are now that will lie at `path` once the open transaction commits:
// the path itself, a staged file, or the place a planned move takes them from. Nothing
// when no regular file will lie there, or only a link leading out of the project
// (present_stored_file).
std::optional<std::filesystem::path> planned_file(Connection& con, const std::filesystem::path& path);

// A file on its way in (a download): written piece by piece to a file without a name in
// the staging folder, hashed on the way, and never held in memory. Until it is staged it
// belongs to this process alone: the system removes it with the process, so a writer
// killed mid-download leaves nothing behind and no recovery elsewhere can take it away.
class IncomingFile {
 public:
  // In the staging folder of the project at `project_root` (the one of the connection that will
  // stage it). Throws (German text) when the staging folder cannot take a file.
  explicit IncomingFile(const std::filesystem::path& project_root);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  void append(std::string_view bytes);
  // Empty again, for a new attempt.
  void clear();
  std::uint64_t size() const;
  // Lower-case hex SHA-256 of the bytes; no append after it.
  const std::string& sha256();

 private:
  friend std::filesystem::path stage_received_file(Connection&, std::int64_t, IncomingFile&,
                                                   const std::filesystem::path&);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Stages the received file (made for the project of `con`): it moves to `target` after the
// commit. Returns the staged file (to read the new bytes from before then). No file may be
// planned at `target`. Opens a transaction when none is open. The journal's steps and the
// staging folder are those of the project whose database `con` is open on.
std::filesystem::path stage_received_file(Connection& con, std::int64_t doc_id, IncomingFile& file,
                                          const std::filesystem::path& target);
// The same for bytes at hand.
std::filesystem::path stage_file(Connection& con, std::int64_t doc_id, std::string_view content,
                                 const std::filesystem::path& target);

// Whether a committed step still waits to be carried out: its file still lies at its
// source (a writer was killed between a commit and its file steps). Reads only, so any
// connection, a read-only one too, may ask.
bool document_steps_pending(Connection& con);

// Plans moving the file that will lie at `from` to `to`, where none will lie.
void plan_move(Connection& con, const std::filesystem::path& from, const std::filesystem::path& to);

// Carries out journal steps that an interrupted process committed but did not finish
// and, with `sweep`, removes staged files that no step names (left by a killed writer;
// a writer with an open transaction holds the write lock this waits for). Does nothing
// while this connection has a transaction open.
void recover_document_store(Connection& con, bool sweep = true);

// Test hook: with QUORVIA_TEST_KILL_AT=<point>[@<n>] in the environment the process
// kills itself (SIGKILL) the n-th time (default 1) it reaches the named point.
void kill_point(std::string_view point);

}  // namespace quorvia::portal
