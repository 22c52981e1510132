// Connections to an SQLite database file: opening, the cached prepared statements and
// the transaction rules that every writer of the system relies on (a deferred BEGIN
// before the first row change, everything else outside a transaction, scripts commit
// first, close discards). Which file is the project database, and the collations and
// functions its connections carry, belong to the setup layer (setup/database.h).
#include "portal/store/db.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "portal/common/failure_text.h"
#include "portal/store/journal_vfs.h"
#include "portal/store/schema_script.h"

namespace quorvia::portal {

namespace {

// The database file's name for the failure sentences; `fallback` while no handle is open.
std::string database_file_name(sqlite3* db, const std::string& fallback) {
  if (db) {
    const char* name = sqlite3_db_filename(db, "main");
    if (name && *name) return name;
  }
  return fallback;
}

[[noreturn]] void throw_sqlite(sqlite3* db, int rc) {
  throw database_error(db, rc);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw_sqlite(db, rc);
}

// Skips white space and SQL comments.
std::size_t skip_blank(std::string_view sql, std::size_t pos) {
  while (pos < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[pos]);
    if (std::isspace(c)) {
      ++pos;
    } else if (sql.compare(pos, 2, "--") == 0) {
      auto end = sql.find('\n', pos);
      pos = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.compare(pos, 2, "/*") == 0) {
      auto end = sql.find("*/", pos + 2);
      pos = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return pos;
}

std::string first_keyword(std::string_view sql) {
  std::size_t pos = skip_blank(sql, 0);
  std::string word;
  while (pos < sql.size() && std::isalpha(static_cast<unsigned char>(sql[pos]))) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[pos]))));
    ++pos;
  }
  return word;
}

bool only_blank_left(std::string_view tail) {
  std::size_t pos = 0;
  while (true) {
    pos = skip_blank(tail, pos);
    if (pos < tail.size() && tail[pos] == ';') {
      ++pos;
      continue;
    }
    return pos >= tail.size();
  }
}

// A statement changes rows when it starts with INSERT/UPDATE/DELETE/REPLACE, or when a
// WITH clause leads into one of those (SQLite then reports it as not read-only).
bool changes_rows(std::string_view sql, sqlite3_stmt* stmt) {
  std::string word = first_keyword(sql);
  if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE") return true;
  if (word == "WITH") return sqlite3_stmt_readonly(stmt) == 0;
  return false;
}

std::string format_real(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (std::isfinite(value) && text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// The integer a real is read as, its fraction cut off: nothing for a NaN, an infinity or one beyond
// the 64-bit range (a count that grew past 2^63 - 1 in SQL becomes such a real), whose conversion
// would be undefined.
std::optional<std::int64_t> integer_of_real(double real) {
  // 2^63 is a double exactly; every double below it and at or above -2^63 converts.
  constexpr double LIMIT = 9223372036854775808.0;
  if (!(real >= -LIMIT && real < LIMIT)) return std::nullopt;
  return static_cast<std::int64_t>(real);
}

std::optional<std::int64_t> parse_integer_text(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return std::nullopt;
  std::int64_t value = 0;
  auto r = std::from_chars(text.data() + b, text.data() + e, value);
  if (r.ec == std::errc() && r.ptr == text.data() + e) return value;
  double real = 0;
  auto rr = std::from_chars(text.data() + b, text.data() + e, real);
  if (rr.ec == std::errc() && rr.ptr == text.data() + e) return integer_of_real(real);
  return std::nullopt;
}

std::optional<double> parse_real_text(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return std::nullopt;
  double real = 0;
  auto r = std::from_chars(text.data() + b, text.data() + e, real);
  if (r.ec == std::errc() && r.ptr == text.data() + e) return real;
  return std::nullopt;
}

Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      return std::string(p ? p : "", static_cast<std::size_t>(n));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      return Blob{std::string(p ? p : "", static_cast<std::size_t>(n))};
    }
    default:
      return std::monostate{};
  }
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt, index, *d);
  } else if (auto* s = std::get_if<std::string>(&value)) {
    rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (auto* b = std::get_if<Blob>(&value)) {
    rc = b->bytes.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                          : sqlite3_bind_blob64(stmt, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
  }
  check(db, rc);
}

std::string uri_escape_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Row

const std::vector<std::string>& Row::columns() const {
  static const std::vector<std::string> empty;
  return columns_ ? *columns_ : empty;
}

int Row::index_of(std::string_view column) const {
  if (!columns_) return -1;
  for (std::size_t i = 0; i < columns_->size(); ++i)
    if ((*columns_)[i] == column) return static_cast<int>(i);
  return -1;
}

bool Row::has(std::string_view column) const { return index_of(column) >= 0; }

const Value& Row::operator[](std::string_view column) const {
  int i = index_of(column);
  if (i < 0) throw std::out_of_range("Spalte fehlt im Ergebnis: " + std::string(column));
  return values_.at(static_cast<std::size_t>(i));
}

bool Row::is_null(std::string_view column) const {
  return std::holds_alternative<std::monostate>((*this)[column]);
}

namespace {

std::optional<std::string> value_text(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return format_real(*d);
  if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
  return std::nullopt;
}

std::optional<std::int64_t> value_integer(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return integer_of_real(*d);
  if (auto* s = std::get_if<std::string>(&v)) return parse_integer_text(*s);
  return std::nullopt;
}

std::optional<double> value_real(const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) return parse_real_text(*s);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Row::text(std::string_view column) const { return value_text((*this)[column]); }
std::optional<std::int64_t> Row::integer(std::string_view column) const { return value_integer((*this)[column]); }
std::optional<double> Row::real(std::string_view column) const { return value_real((*this)[column]); }

std::string Row::str(std::string_view column, std::string_view fallback) const {
  auto v = text(column);
  return v ? *v : std::string(fallback);
}

std::int64_t Row::int_or(std::string_view column, std::int64_t fallback) const {
  return integer(column).value_or(fallback);
}

double Row::real_or(std::string_view column, double fallback) const { return real(column).value_or(fallback); }

std::string Row::str_at(std::size_t index, std::string_view fallback) const {
  auto v = value_text(values_.at(index));
  return v ? *v : std::string(fallback);
}

std::int64_t Row::int_at(std::size_t index, std::int64_t fallback) const {
  return value_integer(values_.at(index)).value_or(fallback);
}

// ---------------------------------------------------------------- Connection

namespace {

// The objects a guarded creation would find: those of the main schema, and the temporary
// tables, which take an index or trigger on their name away from the main schema's table.
class ExistingSchema {
 public:
  explicit ExistingSchema(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    check(db, sqlite3_prepare_v2(db,
                                 "SELECT 0, type, name, tbl_name FROM main.sqlite_master "
                                 "UNION ALL SELECT 1, type, name, tbl_name FROM temp.sqlite_master WHERE type = 'table'",
                                 -1, &stmt, nullptr));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const std::string type = column_string(stmt, 1);
      std::string name = lower(column_string(stmt, 2));
      if (sqlite3_column_int(stmt, 0) == 1) {
        temp_tables_.insert(std::move(name));
      } else if (type == "table" || type == "view") {
        objects_.emplace(std::make_pair(SchemaSpace::Table, std::move(name)), std::string());
      } else if (type == "index" || type == "trigger") {
        objects_.emplace(std::make_pair(type == "index" ? SchemaSpace::Index : SchemaSpace::Trigger, std::move(name)),
                         lower(column_string(stmt, 3)));
      }
    }
    if (rc != SQLITE_DONE) throw_sqlite(db, rc);
  }

  // Whether SQLite would find the object and do nothing: the same name in the same name
  // space, and for an index or trigger on the same table of the main schema.
  bool holds(const GuardedCreate& create) const {
    auto it = objects_.find({create.space, create.name});
    if (it == objects_.end()) return false;
    return create.space == SchemaSpace::Table || (it->second == create.table && !temp_tables_.contains(create.table));
  }

 private:
  static std::string column_string(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? text : "";
  }
  // SQLite compares names in ASCII lower case.
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::map<std::pair<SchemaSpace, std::string>, std::string> objects_;
  std::set<std::string> temp_tables_;
};

}  // namespace

// The connection's state, reachable from the helpers below.
struct ConnectionState {
  sqlite3* db = nullptr;
  bool read_only = false;
  double timeout_seconds = 0;
  std::filesystem::path file;
  std::unordered_map<std::string, sqlite3_stmt*> cache;
  // Registered by on_transaction_end for the open transaction.
  std::vector<std::function<void(Connection&, bool)>> at_end;
  // The schema objects as execute_script last read them, and the cookies they belong to.
  std::optional<ExistingSchema> schema_names;
  std::pair<std::int64_t, std::int64_t> schema_names_cookies{-1, -1};

  ConnectionState() = default;
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;
  ~ConnectionState() { shutdown(); }

  void shutdown() noexcept {
    if (!db) return;
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);

    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
    sqlite3_close_v2(db);
    db = nullptr;
  }

  void exec_plain(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      const int code = sqlite3_extended_errcode(db);
      throw DatabaseError(code,
                          database_failure_text(code, sqlite3_system_errno(db), database_file_name(db, ""), message));
    }
  }
};

struct Connection::Impl : ConnectionState {};

bool DatabaseError::busy() const noexcept {
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool DatabaseError::file_failure() const noexcept {
  switch (code_ & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

DatabaseError database_error(sqlite3* db, int rc) {
  // The handle's own code when it tells of this failure; a step of the backup interface
  // returns codes the handle does not (yet) carry.
  const bool handle_tells = db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff);
  const int code = handle_tells ? sqlite3_extended_errcode(db) : rc;
  const char* message = handle_tells ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int system_error = db ? sqlite3_system_errno(db) : 0;
  return DatabaseError(
      code, database_failure_text(code, system_error, database_file_name(db, ""), message ? message : "SQLite-Fehler"));
}

namespace {

// A writer that ended inside a transaction (killed, the power lost, its folder moved away so
// that its journal could not be removed) leaves its rollback journal beside the database, and
// until a connection that may write plays it back, SQLite refuses every read of a connection
// opened read-only with these codes (SQLITE_READONLY_RECOVERY for a write-ahead log).
bool interrupted_write(int code) { return code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY; }

// Plays back what an interrupted writer left, as every writer does before its first read: a
// read on a writable connection of its own that waits the connection's busy timeout for the
// other connections to let go. Opened without SQLITE_OPEN_CREATE, so a database that went away
// meanwhile is not made anew. Where this process may not write the file (a write-protected
// medium or file), SQLite opens it read-only and the read fails with the same code, whose
// sentence says what waits (failure_text.h); nothing else is touched then.
void finish_interrupted_write(const ConnectionState& impl) {
  const char* name = sqlite3_db_filename(impl.db, "main");
  const std::string file = name && *name ? std::string(name) : impl.file.string();
  sqlite3* writer = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(writer, 1);
    sqlite3_busy_timeout(writer, static_cast<int>(std::lround(impl.timeout_seconds * 1000.0)));
    rc = sqlite3_exec(writer, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    DatabaseError error = writer ? database_error(writer, rc)
                                 : DatabaseError(rc, database_failure_text(rc, 0, file, sqlite3_errstr(rc)));
    sqlite3_close_v2(writer);
    throw error;
  }
  sqlite3_close_v2(writer);
}

// Runs the work registered for the transaction that just ended. Rollback work must not
// stop the rest; the first failure of commit work is passed on after all have run.
void finish_transaction(ConnectionState& impl, Connection& con, bool committed) {
  if (impl.at_end.empty()) return;
  auto callbacks = std::move(impl.at_end);
  impl.at_end.clear();
  std::exception_ptr failure;
  for (auto& fn : callbacks) {
    try {
      fn(con, committed);
    } catch (...) {
      if (committed && !failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

namespace {

// Callers that build SQL text with values in it would otherwise grow the cache without end.
constexpr std::size_t kStatementCacheLimit = 256;

void evict_idle(std::unordered_map<std::string, sqlite3_stmt*>& cache) {
  for (auto it = cache.begin(); it != cache.end();) {
    if (sqlite3_stmt_busy(it->second)) {
      ++it;
    } else {
      sqlite3_finalize(it->second);
      it = cache.erase(it);
    }
  }
}

// A prepared statement borrowed for one run: the cached one when it is free, a
// private one when an outer loop still steps through the cached one.
class Borrowed {
 public:
  Borrowed(sqlite3* db, std::unordered_map<std::string, sqlite3_stmt*>& cache, std::string_view sql) {
    std::string key(sql);
    auto it = cache.find(key);
    if (it != cache.end() && !sqlite3_stmt_busy(it->second)) {
      stmt_ = it->second;
      return;
    }
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                it == cache.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      throw_sqlite(db, rc);
    }
    if (tail && !only_blank_left(std::string_view(tail, sql.data() + sql.size() - tail))) {
      sqlite3_finalize(stmt_);
      throw DatabaseError(SQLITE_MISUSE, "Es kann nur eine SQL-Anweisung auf einmal ausgeführt werden.");
    }
    if (it == cache.end() && stmt_) {
      if (cache.size() >= kStatementCacheLimit) evict_idle(cache);
      cache.emplace(std::move(key), stmt_);
    } else {
      owned_ = true;
    }
  }
  ~Borrowed() {
    if (!stmt_) return;
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = false;
};

using Binder = std::function<void(sqlite3*, sqlite3_stmt*)>;

Binder positional(const Params& params) {
  return [&params](sqlite3* db, sqlite3_stmt* stmt) {
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size()))
      throw DatabaseError(SQLITE_RANGE, "Falsche Anzahl von SQL-Parametern: erwartet " + std::to_string(expected) +
                                            ", übergeben " + std::to_string(params.size()) + ".");
    for (std::size_t i = 0; i < params.size(); ++i) bind_value(db, stmt, static_cast<int>(i + 1), params[i].value);
  };
}

Binder named(const NamedParams& params) {
  return [&params](sqlite3* db, sqlite3_stmt* stmt) {
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(stmt, i);
      if (!name) throw DatabaseError(SQLITE_RANGE, "SQL-Parameter ohne Namen bei benannten Parametern.");
      std::string_view bare(name + 1);
      const Param* found = nullptr;
      for (const auto& [key, value] : params)
        if (key == bare) found = &value;
      if (!found) throw DatabaseError(SQLITE_RANGE, "SQL-Parameter fehlt: " + std::string(name));
      bind_value(db, stmt, i, found->value);
    }
  };
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, double timeout_seconds, Mode mode)
    : impl_(std::make_unique<Impl>()) {
  impl_->read_only = mode != Mode::ReadWrite;
  impl_->file = path;
  int rc;
  if (mode != Mode::ReadWrite) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string uri = "file:" + uri_escape_path((ec ? path : absolute).generic_string()) + "?mode=ro";
    const int threading = mode == Mode::ReadOnlyOwnThread ? SQLITE_OPEN_NOMUTEX : 0;
    rc = sqlite3_open_v2(uri.c_str(), &impl_->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | threading, nullptr);
  } else {
    rc = sqlite3_open_v2(path.string().c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                         journal_buffering_vfs());
  }
  if (rc != SQLITE_OK) {
    std::string message = impl_->db ? sqlite3_errmsg(impl_->db) : sqlite3_errstr(rc);
    const int code = impl_->db ? sqlite3_extended_errcode(impl_->db) : rc;
    const int system_error = impl_->db ? sqlite3_system_errno(impl_->db) : 0;
    sqlite3_close_v2(impl_->db);
    impl_->db = nullptr;
    std::string text = database_failure_text(code, system_error, path.string(), message);
    throw DatabaseError(code, text == message ? message + ": " + path.string() : text);
  }
  sqlite3_extended_result_codes(impl_->db, 1);
  impl_->timeout_seconds = timeout_seconds;
  // A reader meets the journal of an interrupted writer as it opens, not only at its first
  // statement: some read the file through SQLite's own calls (schema questions, backups). The
  // look waits for no lock: a writer at work holds one and leaves no such journal, and the
  // first statement waits for it as always.
  if (impl_->read_only && interrupted_write(sqlite3_exec(impl_->db, "PRAGMA schema_version", nullptr, nullptr, nullptr)))
    finish_interrupted_write(*impl_);
  sqlite3_busy_timeout(impl_->db, static_cast<int>(std::lround(timeout_seconds * 1000.0)));
  // Statements that fire triggers keep a statement journal; in a temporary file each
  // such write would create, write and delete a file (about 2 ms per document row).
  check(impl_->db, sqlite3_exec(impl_->db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr));
}

Connection::~Connection() { close(); }
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

namespace {

ConnectionState& open_impl(ConnectionState* impl) {
  if (!impl || !impl->db) throw DatabaseError(SQLITE_MISUSE, "Die Datenbankverbindung ist geschlossen.");
  return *impl;
}

// Runs one statement: binds, opens the implicit transaction for row changes, steps
// through every row. Returns sqlite3_changes for row changes, else 0.
std::int64_t run_statement(ConnectionState& impl, Connection& con, std::string_view sql, const Binder& bind,
                           const std::function<bool(const Row&)>& on_row) {
  Borrowed stmt(impl.db, impl.cache, sql);
  if (!stmt.get()) return 0;  // only comments or blanks
  bind(impl.db, stmt.get());
  bool dml = changes_rows(sql, stmt.get());
  if (dml && sqlite3_get_autocommit(impl.db)) {
    // Work still registered belongs to a transaction SQLite ended by itself.
    finish_transaction(impl, con, false);
    impl.exec_plain("BEGIN");
  }
  std::shared_ptr<std::vector<std::string>> columns;
  bool wants_rows = static_cast<bool>(on_row);
  while (true) {
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_sqlite(impl.db, rc);
    if (!wants_rows) continue;
    int n = sqlite3_column_count(stmt.get());
    if (!columns) {
      columns = std::make_shared<std::vector<std::string>>();
      columns->reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        columns->emplace_back(name ? name : "");
      }
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column_value(stmt.get(), i));
    if (!on_row(Row(columns, std::move(values)))) break;
  }
  return dml ? static_cast<std::int64_t>(sqlite3_changes64(impl.db)) : 0;
}

// run_statement, and on a read-only connection that meets the journal of a writer interrupted
// since it opened (a reader kept open, as the local web server keeps its own), the statement
// once more after that journal was played back. SQLite checks for such a journal only as a
// statement begins to read, before it hands out a row, so nothing is read twice.
std::int64_t run(ConnectionState& impl, Connection& con, std::string_view sql, const Binder& bind,
                 const std::function<bool(const Row&)>& on_row) {
  if (!impl.read_only) return run_statement(impl, con, sql, bind, on_row);
  try {
    return run_statement(impl, con, sql, bind, on_row);
  } catch (const DatabaseError& error) {
    if (!interrupted_write(error.code())) throw;
  }
  finish_interrupted_write(impl);
  return run_statement(impl, con, sql, bind, on_row);
}

}  // namespace

std::int64_t Connection::execute(std::string_view sql, const Params& params) {
  return run(open_impl(impl_.get()), *this, sql, positional(params), {});
}

std::int64_t Connection::execute_named(std::string_view sql, const NamedParams& params) {
  return run(open_impl(impl_.get()), *this, sql, named(params), {});
}

std::int64_t Connection::execute_many(std::string_view sql, const std::vector<Params>& rows) {
  ConnectionState& impl = open_impl(impl_.get());
  std::int64_t total = 0;
  for (const auto& params : rows) total += run(impl, *this, sql, positional(params), {});
  return total;
}

std::vector<Row> Connection::query(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  run(open_impl(impl_.get()), *this, sql, positional(params), [&rows](const Row& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

std::vector<Row> Connection::query_named(std::string_view sql, const NamedParams& params) {
  std::vector<Row> rows;
  run(open_impl(impl_.get()), *this, sql, named(params), [&rows](const Row& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
  std::optional<Row> first;
  run(open_impl(impl_.get()), *this, sql, positional(params), [&first](const Row& row) {
    first = row;
    return false;
  });
  return first;
}

// Scalars are often whole document texts: the value is taken from the first row
// without copying the row, and scalar_text moves it on.
Value Connection::scalar(std::string_view sql, const Params& params) {
  Value first;
  run(open_impl(impl_.get()), *this, sql, positional(params), [&first](const Row& row) {
    if (row.size() > 0) first = row.at(0);
    return false;
  });
  return first;
}

std::optional<std::int64_t> Connection::scalar_int(std::string_view sql, const Params& params) {
  return value_integer(scalar(sql, params));
}

std::optional<std::string> Connection::scalar_text(std::string_view sql, const Params& params) {
  Value value = scalar(sql, params);
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return value_text(value);
}

void Connection::for_each(std::string_view sql, const Params& params, const std::function<bool(const Row&)>& fn) {
  run(open_impl(impl_.get()), *this, sql, positional(params), fn ? fn : [](const Row&) { return true; });
}

namespace {

// The schema cookies of the main and the temporary schema: every change of a schema (this
// connection's, another's, or a rollback of one) changes its cookie. The two statements stay
// with the connection's others: every module's schema step asks.
std::pair<std::int64_t, std::int64_t> schema_cookies(ConnectionState& impl) {
  auto read = [&impl](std::string_view sql) {
    Borrowed stmt(impl.db, impl.cache, sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) throw_sqlite(impl.db, rc);
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
  };
  return {read("PRAGMA main.schema_version"), read("PRAGMA temp.schema_version")};
}

// Brings the names of the schema objects up to date: read again only when a cookie moved.
// Returns whether they were read now.
bool refresh_schema_names(ConnectionState& impl) {
  const auto cookies = schema_cookies(impl);
  if (impl.schema_names && impl.schema_names_cookies == cookies) return false;
  impl.schema_names.emplace(impl.db);
  impl.schema_names_cookies = cookies;
  return true;
}

// Whether every statement is a guarded creation whose object exists: such a script would
// change nothing. Names read inside an open transaction may hold its uncommitted objects
// and are not kept past the check.
bool changes_nothing(ConnectionState& impl, const std::vector<std::string_view>& statements) {
  std::vector<GuardedCreate> creates;
  for (std::string_view statement : statements) {
    std::optional<GuardedCreate> create = guarded_create(statement);
    if (!create) return false;
    creates.push_back(std::move(*create));
  }
  if (creates.empty()) return true;
  const bool read_now = refresh_schema_names(impl);
  bool held = true;
  for (const GuardedCreate& create : creates) held = held && impl.schema_names->holds(create);
  if (read_now && !sqlite3_get_autocommit(impl.db)) impl.schema_names.reset();
  return held;
}

}  // namespace

void Connection::execute_script(std::string_view script) {
  ConnectionState& impl = open_impl(impl_.get());
  const std::vector<std::string_view> statements = split_statements(script);
  // The schema hooks of every module run at each step of a write (storing one document
  // normalises and classifies it through four of them). On a current file their scripts
  // change nothing, and committing there would split the write: a process killed in
  // between would leave a document without its derived rows, or half a session, for good.
  if (changes_nothing(impl, statements)) return;
  commit();
  // Every command brings the schema of all modules up to date, and on a current file each
  // CREATE ... IF NOT EXISTS would be parsed only to find its object and do nothing: those
  // are left out, on the names of the schema objects (read again only when a schema cookie
  // moved). A statement other than a CREATE may drop or rename objects, or roll creations
  // back to a cookie the names were already read at, so the names are read again after it;
  // names read inside a transaction the script leaves open are not kept past it. A CREATE
  // run here only adds an object the names may lack, whose guarded twin then runs as a no-op.
  bool checked = false;
  for (std::string_view statement : statements) {
    if (const std::optional<GuardedCreate> create = guarded_create(statement)) {
      if (!checked) refresh_schema_names(impl);
      checked = true;
      if (impl.schema_names->holds(*create)) continue;
    } else if (first_keyword(statement) != "CREATE") {
      impl.schema_names.reset();
      checked = false;
    }
    impl.exec_plain(std::string(statement).c_str());
  }
  if (!sqlite3_get_autocommit(impl.db)) impl.schema_names.reset();
}

void Connection::commit() {
  ConnectionState& impl = open_impl(impl_.get());
  // Without an open transaction, work still registered belongs to one that SQLite
  // rolled back by itself after an error.
  const bool open = !sqlite3_get_autocommit(impl.db);
  if (open) impl.exec_plain("COMMIT");
  finish_transaction(impl, *this, open);
}

void Connection::rollback() {
  ConnectionState& impl = open_impl(impl_.get());
  if (!sqlite3_get_autocommit(impl.db)) impl.exec_plain("ROLLBACK");
  finish_transaction(impl, *this, false);
}

void Connection::on_transaction_end(std::function<void(Connection& con, bool committed)> fn) {
  ConnectionState& impl = open_impl(impl_.get());
  if (sqlite3_get_autocommit(impl.db)) throw std::logic_error("on_transaction_end needs an open transaction");
  impl.at_end.push_back(std::move(fn));
}

const std::filesystem::path& Connection::file() const { return open_impl(impl_.get()).file; }

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(open_impl(impl_.get()).db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(open_impl(impl_.get()).db); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(open_impl(impl_.get()).db); }

bool Connection::read_only() const { return open_impl(impl_.get()).read_only; }

void Connection::close() {
  if (!impl_ || !impl_->db) return;
  // Closing discards the open transaction; the work registered for it learns so first.
  try {
    rollback();
  } catch (...) {
  }
  impl_->shutdown();
}

sqlite3* Connection::handle() const { return open_impl(impl_.get()).db; }

void with_transaction(Connection& con, const std::function<void(Connection&)>& fn) {
  try {
    fn(con);
    con.commit();
  } catch (...) {
    try {
      con.rollback();
    } catch (...) {
    }
    throw;
  }
}

void with_transaction_while_busy(Connection& con, const std::function<void(Connection&)>& fn) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SQLITE_TIMEOUT_SECONDS);
  for (;;) {
    try {
      fn(con);
      con.commit();
      return;
    } catch (const DatabaseError& error) {
      try {
        con.rollback();
      } catch (const DatabaseError&) {
        // The rollback of a failed commit may find nothing to roll back.
      }
      if (!error.busy() || std::chrono::steady_clock::now() >= deadline) throw;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (...) {
      try {
        con.rollback();
      } catch (...) {
      }
      throw;
    }
  }
}

namespace {

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::vector<std::string> table_columns(Connection& con, std::string_view table) {
  std::vector<std::string> names;
  for (const auto& row : con.query("PRAGMA table_info(" + quote_identifier(table) + ")"))
    names.push_back(row.str("name"));
  return names;
}

// From the schema the connection holds: every command checks the columns that older files
// lack, and a statement per table cost more than the rest of that check.
bool has_column(Connection& con, std::string_view table, std::string_view column) {
  const std::string table_name(table);
  const std::string column_name(column);
  return sqlite3_table_column_metadata(con.handle(), nullptr, table_name.c_str(), column_name.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void ensure_column(Connection& con, std::string_view table, std::string_view column, std::string_view definition) {
  if (has_column(con, table, column)) return;
  con.execute("ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " + quote_identifier(column) + " " +
              std::string(definition));
}

// From the main schema the connection holds (no statement): the read layer asks for the
// optional tables on every query and every command for the file journal. Views are no tables.
bool table_exists(Connection& con, std::string_view table) {
  const std::string table_name(table);
  return sqlite3_table_column_metadata(con.handle(), "main", table_name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
}

int database_schema_version(Connection& con) {
  return static_cast<int>(con.scalar_int("PRAGMA user_version").value_or(0));
}

}  // namespace quorvia::portal
