// Connections to an SQLite database and the transaction contract every
// writer relies on (that of a classic database driver):
//   - after opening no transaction is open;
//   - before INSERT/UPDATE/DELETE/REPLACE a deferred BEGIN is issued when none is open;
//   - queries, DDL and pragmas run outside a transaction when none is open;
//   - commit()/rollback() end the open transaction;
//   - execute_script() first commits, then runs each statement on its own; a script that
//     would change nothing (guarded creations of existing objects) leaves the open
//     transaction alone, so a write that passes the schema hooks commits once;
//   - closing (destruction) without commit discards the open transaction.
// Statements are prepared once per connection and cached by their SQL text.
// A Connection belongs to the thread that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace quorvia::portal {

inline constexpr int SQLITE_TIMEOUT_SECONDS = 180;
inline constexpr int DB_SCHEMA_VERSION = 15;

// An SQLite failure; what() holds SQLite's message, code() its (extended) result code.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }
  // Another connection holds the lock this call needed (SQLITE_BUSY or SQLITE_LOCKED): trying
  // again later may succeed.
  bool busy() const noexcept;
  // The database file or the machine under it failed (disk full, a read or write error, a lock,
  // no permission, a damaged file, no memory), not one statement's rows: every further write
  // would meet it too.
  bool file_failure() const noexcept;

 private:
  int code_;
};

// The DatabaseError of the call on `db` that failed with `rc`: its extended code, the German
// sentence (failure_text.h) for a failure of the database file itself, naming the file, and
// SQLite's own text for an SQL error (callers tell some of those apart by their text).
DatabaseError database_error(sqlite3* db, int rc);

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One SQLite value: NULL, integer, real, text or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// Builds a Value from ordinary C++ values (optional -> NULL when empty).
struct Param {
  Value value;
  Param() = default;
  Param(std::nullptr_t) {}
  Param(std::monostate) {}
  Param(int v) : value(static_cast<std::int64_t>(v)) {}
  Param(long v) : value(static_cast<std::int64_t>(v)) {}
  Param(long long v) : value(static_cast<std::int64_t>(v)) {}
  Param(unsigned v) : value(static_cast<std::int64_t>(v)) {}
  Param(bool v) : value(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Param(double v) : value(v) {}
  Param(const char* v) : value(std::string(v)) {}
  Param(std::string v) : value(std::move(v)) {}
  Param(std::string_view v) : value(std::string(v)) {}
  Param(Blob v) : value(std::move(v)) {}
  Param(Value v) : value(std::move(v)) {}
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) *this = Param(*v);
  }
};
using Params = std::vector<Param>;
// Named parameters, ":name" in SQL, given without the colon.
// A distinct type (not a plain vector) so that a braced positional list never
// converts to it and calls like execute(sql, {id}) stay unambiguous.
struct NamedParams {
  std::vector<std::pair<std::string, Param>> items;
  NamedParams() = default;
  NamedParams(std::initializer_list<std::pair<std::string, Param>> values) : items(values) {}
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void emplace_back(std::string name, Param value) { items.emplace_back(std::move(name), std::move(value)); }
};

// One result row; values addressable by column name and position.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  const std::vector<std::string>& columns() const;
  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t index) const { return values_.at(index); }
  const Value& operator[](std::string_view column) const;  // throws std::out_of_range
  bool has(std::string_view column) const;
  int index_of(std::string_view column) const;  // -1 when missing

  bool is_null(std::string_view column) const;
  // Typed reads: nothing for NULL; numbers to text; an integer to a real, and a real (or a number
  // as text) to an integer only when it is a whole number within the 64-bit range, else nothing.
  std::optional<std::string> text(std::string_view column) const;
  std::optional<std::int64_t> integer(std::string_view column) const;
  std::optional<double> real(std::string_view column) const;
  std::string str(std::string_view column, std::string_view fallback = "") const;
  std::int64_t int_or(std::string_view column, std::int64_t fallback = 0) const;
  double real_or(std::string_view column, double fallback = 0.0) const;
  std::string str_at(std::size_t index, std::string_view fallback = "") const;
  std::int64_t int_at(std::size_t index, std::int64_t fallback = 0) const;
  const std::vector<Value>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

class Connection {
 public:
  // ReadOnlyOwnThread: read-only and only ever used by the thread that opened it, so
  // SQLite skips its locking around every call (a table walk makes millions of them).
  enum class Mode { ReadWrite, ReadOnly, ReadOnlyOwnThread };
  // Opens `path` (created when missing in ReadWrite mode) with the given busy timeout.
  // A plain connection: the project database's collations and functions come with its
  // openers (setup/database.h). No pragmas besides busy_timeout and an in-memory temp store.
  // A read-only connection that meets the journal of a writer interrupted inside a transaction
  // (as it opens, or later as a statement begins) plays it back as a writer would, on a short
  // writable connection that creates nothing, and reads on; where this process may not write
  // the file, that fails with the sentence for an unfinished write, not a write-protected file.
  Connection(const std::filesystem::path& path, double timeout_seconds, Mode mode = Mode::ReadWrite);
  ~Connection();  // rolls back an open transaction, then closes
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; DML opens a deferred transaction first when none is open.
  // Returns the number of changed rows (sqlite3_changes) for DML, else 0.
  std::int64_t execute(std::string_view sql, const Params& params = {});
  // Taken only for a value of type NamedParams, so a bare brace list such as {id}
  // always means positional parameters.
  template <class T, std::enable_if_t<std::is_same_v<T, NamedParams>, int> = 0>
  std::int64_t execute(std::string_view sql, const T& params) {
    return execute_named(sql, params);
  }
  // Runs one statement for every parameter list (one prepared statement).
  std::int64_t execute_many(std::string_view sql, const std::vector<Params>& rows);
  // Query returning all rows.
  std::vector<Row> query(std::string_view sql, const Params& params = {});
  template <class T, std::enable_if_t<std::is_same_v<T, NamedParams>, int> = 0>
  std::vector<Row> query(std::string_view sql, const T& params) {
    return query_named(sql, params);
  }
  std::int64_t execute_named(std::string_view sql, const NamedParams& params);
  std::vector<Row> query_named(std::string_view sql, const NamedParams& params);
  // First row or nothing.
  std::optional<Row> query_one(std::string_view sql, const Params& params = {});
  // First column of the first row; NULL (monostate) when there is no row.
  Value scalar(std::string_view sql, const Params& params = {});
  std::optional<std::int64_t> scalar_int(std::string_view sql, const Params& params = {});
  std::optional<std::string> scalar_text(std::string_view sql, const Params& params = {});
  // Streams rows to `fn`; return false from `fn` to stop early.
  void for_each(std::string_view sql, const Params& params, const std::function<bool(const Row&)>& fn);
  // Commits an open transaction, then runs every statement of `script` on its own; does
  // nothing at all when every statement is a guarded creation of an existing object.
  void execute_script(std::string_view script);

  void commit();
  void rollback();
  // Work that must follow the outcome of the open transaction (files of the document
  // store): `fn(con, true)` runs after its commit, `fn(con, false)` after its rollback,
  // including an implicit one (closing the connection, SQLite ending it after an error).
  // Needs an open transaction. A failure of `fn(con, true)` propagates out of commit();
  // the commit itself stands.
  void on_transaction_end(std::function<void(Connection& con, bool committed)> fn);
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  std::int64_t total_changes() const;
  bool read_only() const;
  // The database file as it was given when the connection was opened.
  const std::filesystem::path& file() const;
  void close();  // like the destructor; further use throws

  sqlite3* handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `fn(con)` and commits; rolls back and rethrows on an exception.
void with_transaction(Connection& con, const std::function<void(Connection&)>& fn);
// with_transaction for a write that must not be lost to another process keeping the database busy
// for a while (the end of a run): a busy database is rolled back and asked again every second until
// SQLITE_TIMEOUT_SECONDS after the first attempt; any other failure, and a busy one after that,
// propagates. The wait is no stop-aware pause: a stop must not keep the write from being made.
void with_transaction_while_busy(Connection& con, const std::function<void(Connection&)>& fn);

// --- schema questions ---
// Adds `column` with `definition` (e.g. "INTEGER NOT NULL DEFAULT 0") when the table lacks it.
void ensure_column(Connection& con, std::string_view table, std::string_view column,
                   std::string_view definition);
std::vector<std::string> table_columns(Connection& con, std::string_view table);
// Whether `table` has `column`, from the schema the connection holds (no statement; names
// compare as in SQL, without regard to ASCII case).
bool has_column(Connection& con, std::string_view table, std::string_view column);
bool table_exists(Connection& con, std::string_view table);
int database_schema_version(Connection& con);

}  // namespace quorvia::portal
