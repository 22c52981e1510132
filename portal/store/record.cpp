// Row records from database rows, and the text and number readings of their values that
// orderings, display formats and list records share.
#include "portal/store/record.h"

#include <cmath>
#include <cstdint>

#include "portal/common/text.h"

namespace quorvia::portal {

Record record_value(const Value& value) {
  if (std::holds_alternative<std::int64_t>(value)) return std::get<std::int64_t>(value);
  if (std::holds_alternative<double>(value)) return std::get<double>(value);
  if (std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
  if (std::holds_alternative<Blob>(value)) return std::get<Blob>(value).bytes;
  return nullptr;
}

Record record_from_row(const Row& row) {
  // Starts as an object, so a row without columns gives an empty record instead of null.
  Record record = Record::object();
  const auto& columns = row.columns();
  // Columns that share a name, as in a join selecting two "id" columns, end up in one field: it
  // keeps the first position and the last value.
  for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
    const Value& value = row.at(i);
    if (std::holds_alternative<std::int64_t>(value)) {
      record[columns[i]] = std::get<std::int64_t>(value);
    } else if (std::holds_alternative<double>(value)) {
      record[columns[i]] = std::get<double>(value);
    } else if (std::holds_alternative<std::string>(value)) {
      record[columns[i]] = std::get<std::string>(value);
    } else if (std::holds_alternative<Blob>(value)) {
      record[columns[i]] = std::get<Blob>(value).bytes;
    } else {
      record[columns[i]] = nullptr;
    }
  }
  return record;
}

std::string record_value_text(const Record& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // The library counts unsigned numbers as integers too. They get their own branch, so values
  // above the signed 64-bit maximum keep their digits.
  if (value.is_number_integer() && !value.is_number_unsigned()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return text::python_float(value.get<double>());
  return value.dump();
}

// Flags need their own branch because the library does not count them as numbers. Texts reading as
// infinity or not-a-number are refused; a stored number is passed on unchecked.
std::optional<double> record_value_number(const Record& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    auto parsed = text::parse_double(value.get_ref<const std::string&>());
    if (parsed && std::isfinite(*parsed)) return parsed;
  }
  return std::nullopt;
}

// Zero, false, blank text and empty lists all count as values here.
bool record_value_empty(const Record* value) {
  if (!value || value->is_null()) return true;
  return value->is_string() && value->get_ref<const std::string&>().empty();
}

// The pointer leads into the row itself, so it holds only while the row lives and no fields are
// added or removed. Looking up a missing key does not create it.
const Record* record_field(const Record& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(std::string(key));
  return it == row.end() ? nullptr : &*it;
}

// A missing field and a null field both read as empty text; use record_field where the difference
// matters.
std::string record_text(const Record& row, std::string_view key) {
  const Record* value = record_field(row, key);
  return value ? record_value_text(*value) : std::string();
}

}  // namespace quorvia::portal
