// Schema scripts split into their statements, and the guarded creations among them
// (CREATE ... IF NOT EXISTS on a plain name), which Connection::execute_script leaves out
// when their object already exists. Running such scripts stays with Connection; this unit
// only reads the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

// The statements of `script` in order, each with its closing semicolon (SQLite's own test
// of a complete statement, so semicolons in strings, comments and trigger bodies stay
// inside); text after the last complete statement comes as it stands.
std::vector<std::string_view> split_statements(std::string_view script);

// Tables, views and virtual tables share one name space; indexes and triggers have their own.
enum class SchemaSpace { Table, Index, Trigger };

struct GuardedCreate {
  SchemaSpace space = SchemaSpace::Table;
  std::string name;   // as SQLite compares names: ASCII lower case
  std::string table;  // an index's or trigger's table (lower case); empty for the table space
};

// `CREATE [UNIQUE] INDEX | TABLE | VIRTUAL TABLE | TRIGGER | VIEW IF NOT EXISTS name` on an
// unquoted, unqualified name in the main schema (for an index or trigger with its table);
// nothing for every other statement, including temporary objects and quoted names.
std::optional<GuardedCreate> guarded_create(std::string_view statement);

}  // namespace quorvia::portal
