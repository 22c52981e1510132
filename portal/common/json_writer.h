// JSON text written the way the system's files expect, byte for byte: indent or
// none, separators ", " and ": " (or compact), non-ASCII kept (or \u-escaped),
// key order kept or sorted, optional "</" -> "<\/" for JSON inside HTML.
// Values are nlohmann::ordered_json; parse with nlohmann. Floats print as
// Python's shortest form ("1.0", "0.1", "1e+16").
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quorvia::text {

struct JsonStyle {
  int indent = 2;            // < 0: one line
  bool ensure_ascii = false;
  bool sort_keys = false;
  bool escape_slash_lt = false;  // "</" -> "<\/"
  std::string item_separator = ", ";  // with indent >= 0 lines end in "," regardless
  std::string key_separator = ": ";
};

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style = {});
std::string dump_json(const nlohmann::json& value, const JsonStyle& style = {});

}  // namespace quorvia::text
