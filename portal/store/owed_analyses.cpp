// The marks of owed batch analyses: one row per flow in `owed_analyses`, written and cleared
// inside the caller's transactions.
#include "portal/store/owed_analyses.h"

#include <string>

#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

constexpr const char* TABLE = "owed_analyses";

}  // namespace

void ensure_owed_analyses(Connection& con) {
  if (table_exists(con, TABLE)) return;
  con.execute(
      "CREATE TABLE IF NOT EXISTS owed_analyses (flow TEXT PRIMARY KEY, owed_since TEXT NOT NULL)");
}

void owe_analyses(Connection& con, std::string_view flow) {
  con.execute("INSERT OR IGNORE INTO owed_analyses (flow, owed_since) VALUES (?, ?)",
              {std::string(flow), now_iso()});
}

bool analyses_owed(Connection& con, std::string_view flow) {
  if (!table_exists(con, TABLE)) return false;
  return con.scalar_int("SELECT COUNT(*) FROM owed_analyses WHERE flow = ?", {std::string(flow)}).value_or(0) > 0;
}

void settle_analyses(Connection& con, std::string_view flow) {
  if (!table_exists(con, TABLE)) return;
  con.execute("DELETE FROM owed_analyses WHERE flow = ?", {std::string(flow)});
}

}  // namespace quorvia::portal
