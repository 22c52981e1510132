// Row records: the form in which every list, report and page hands a database row on, an
// ordered JSON object (column order kept, null for absent values). The read layer, the
// analyses and the page builders all build and read them with these few helpers.
// This header carries nlohmann/json; keep it out of widely included headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "portal/store/db.h"

namespace quorvia::portal {

// One row record: field name -> text, number, flag, list, nested record or null.
using Record = nlohmann::ordered_json;

// The row's columns in order; NULL becomes null, blobs their bytes as text.
Record record_from_row(const Row& row);
// A database value as record value (NULL null, blobs their bytes as text).
Record record_value(const Value& value);
// Text of a field: empty for a missing or null field; numbers in decimal.
std::string record_text(const Record& row, std::string_view key);

// Text of one value: empty for null, whole numbers in decimal, fractions in their shortest
// round-trip form, flags as "True"/"False", lists and records as JSON.
std::string record_value_text(const Record& value);
// Number of one value: flags as 1 and 0, numbers as they are, texts that read as a finite
// number; nothing otherwise.
std::optional<double> record_value_number(const Record& value);
// True for a missing field (nullptr), null and the empty text.
bool record_value_empty(const Record* value);
// The field `key` of a record; nullptr when the row is no record or lacks it.
const Record* record_field(const Record& row, std::string_view key);

}  // namespace quorvia::portal
