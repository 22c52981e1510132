// One prepared statement stepped row by row on the connection's own handle, for
// table walks where a row object per row would cost more than the query itself.
#include "portal/read/row_scan.h"

#include <sqlite3.h>

namespace quorvia::portal {

namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  throw database_error(db, code);
}

}  // namespace

RowScan::RowScan(Connection& con, std::string_view sql, const Params& params) : con_(&con) {
  sqlite3* db = con.handle();
  if (!db) throw DatabaseError(SQLITE_MISUSE, "Die Datenbankverbindung ist geschlossen.");
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
  if (sqlite3_bind_parameter_count(statement_) != static_cast<int>(params.size())) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw DatabaseError(SQLITE_RANGE, "Falsche Anzahl von SQL-Parametern.");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Value& value = params[i].value;
    const int index = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_, index, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement_, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
      rc = sqlite3_bind_blob64(statement_, index, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement_, index);
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
      fail(db, rc);
    }
  }
  // Held while the scan lives (a connection serves one thread at a time anyway).
  mutex_ = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex_);
}

RowScan::~RowScan() { finish(); }

void RowScan::finish() {
  // Left first: finalizing the last statement of a connection closed meanwhile frees it.
  sqlite3_mutex_leave(mutex_);
  mutex_ = nullptr;
  sqlite3_finalize(statement_);
  statement_ = nullptr;
}

bool RowScan::next() {
  if (!statement_) return false;
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    finish();
    return false;
  }
  DatabaseError error = database_error(con_->handle(), rc);
  finish();
  throw error;
}

// The scan holds the connection's mutex, so the row's values may be read directly: one
// call per column instead of two that each take and leave the mutex. SQLite gives no
// pointer for a NULL; the empty view then points at a literal, since the walks hand
// views to memcmp and memcpy, which must not see a null pointer even for no bytes.
std::string_view RowScan::text(int column) const {
  sqlite3_value* value = sqlite3_column_value(statement_, column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!data) return std::string_view("", 0);
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::int64_t RowScan::integer(int column) const { return sqlite3_value_int64(sqlite3_column_value(statement_, column)); }

bool RowScan::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Value RowScan::value(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement_, column);
    case SQLITE_FLOAT: return sqlite3_column_double(statement_, column);
    case SQLITE_TEXT: return std::string(text(column));
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
      return Blob{data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                       : std::string()};
    }
    default: return std::monostate{};
  }
}

int RowScan::column_count() const { return statement_ ? sqlite3_column_count(statement_) : 0; }

std::string RowScan::column_name(int column) const {
  const char* name = statement_ ? sqlite3_column_name(statement_, column) : nullptr;
  return name ? name : "";
}

}  // namespace quorvia::portal
