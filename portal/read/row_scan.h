// Streaming reads for the queries that walk whole tables on every call (the
// attendance and membership views read hundreds of thousands of rows): values are
// looked at in place, without building a row object per row. Statements and
// transactions stay the connection's business; this only steps one statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "portal/store/db.h"

struct sqlite3_stmt;
struct sqlite3_mutex;

namespace quorvia::portal {

class RowScan {
 public:
  RowScan(Connection& con, std::string_view sql, const Params& params = {});
  ~RowScan();
  RowScan(const RowScan&) = delete;
  RowScan& operator=(const RowScan&) = delete;

  // Moves to the next row; false at the end.
  bool next();
  // Values of the current row; a NULL reads as empty text or 0. Views live until next();
  // a text view's data() is never null, also for NULL or empty text.
  std::string_view text(int column) const;
  std::string str(int column) const { return std::string(text(column)); }
  std::int64_t integer(int column) const;
  bool is_null(int column) const;
  // The value with its storage class (NULL, integer, real, text, blob).
  Value value(int column) const;
  int column_count() const;
  std::string column_name(int column) const;

 private:
  void finish();
  sqlite3_stmt* statement_ = nullptr;
  sqlite3_mutex* mutex_ = nullptr;  // the connection's, held while the scan lives
  Connection* con_ = nullptr;
};

}  // namespace quorvia::portal
