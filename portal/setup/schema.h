// The core schema of the project database and `init_db`, which brings any older
// file up to the current format (creating what is missing, adding columns older
// files lack, running the analyses' schema hooks and the one-time migrations).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvia::portal {

class Connection;

struct CoreTable {
  const char* name;
  const char* label;       // German label for status listings
  const char* create_sql;  // CREATE TABLE IF NOT EXISTS ...
};

struct CoreIndex {
  const char* name;
  const char* table;
  const char* column;
  // Index over a column that older files gain only when init_db adds it,
  // so it is created after the columns are checked.
  bool over_added_column;
  // The rows a partial index holds, or none for every row.
  const char* where = nullptr;
};

// The 23 core tables in creation order.
const std::vector<CoreTable>& core_tables();
// The 38 core indexes.
const std::vector<CoreIndex>& core_indexes();
// Indexes beyond the core ones that the document search needs at scale: the
// mandant filter and its count read appearances by session and sessions by
// mandant from the indexes alone. Created by init_db after the core indexes.
const std::vector<CoreIndex>& performance_indexes();
// The two full-text tables.
const std::vector<std::string>& fts_table_names();

// Brings the database of `con` to format DB_SCHEMA_VERSION. `progress`, when
// given, receives one German text per step. Throws quorvia::DatabaseFormatError
// for a file of a newer format, before anything is changed.
void init_db(Connection& con, const std::function<void(const std::string&)>& progress = {});
// The refusal of a file in format `stored`, newer than DB_SCHEMA_VERSION.
std::string newer_format_text(int stored);

}  // namespace quorvia::portal
