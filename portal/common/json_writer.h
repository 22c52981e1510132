// JSON text written the way the system's files expect, byte for byte: indent or
// none, separators ", " and ": " (or compact), non-ASCII kept (or \u-escaped),
// key order kept or sorted, optional "</" -> "<\/" for JSON inside HTML.
// Values are nlohmann::ordered_json; parse with nlohmann. Floats print as
// Python's shortest form ("1.0", "0.1", "1e+16").
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace quorvia::text {

struct JsonStyle {
  int indent = 2;            // < 0: one line
  bool ensure_ascii = false;
  bool sort_keys = false;
  bool escape_slash_lt = false;      // "</" -> "<\/"
  bool escape_comment_open = false;  // "<!--" -> "\u003c!--"
  std::string item_separator = ", ";  // with indent >= 0 lines end in "," regardless
  std::string key_separator = ": ";
};

// How one JSON string literal is written. With both "<" rules no text can end a <script>
// element or switch the HTML parser into its escaped-script state.
struct JsonStringStyle {
  bool ensure_ascii = false;  // non-ASCII as \u escapes (UTF-16 pairs beyond U+FFFF), DEL too
  bool escape_slash_lt = false;
  bool escape_comment_open = false;
};

// Appends `value` as one JSON string literal; invalid UTF-8 is repaired first (U+FFFD).
void append_json_string(std::string& out, std::string_view value, const JsonStringStyle& style = {});

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style = {});
std::string dump_json(const nlohmann::json& value, const JsonStyle& style = {});

// The numbers as one compact JSON array, e.g. for one statement parameter read by
// `IN (SELECT value FROM json_each(?))` instead of a statement per list length.
std::string json_int_array(std::span<const std::int64_t> values);

}  // namespace quorvia::text
