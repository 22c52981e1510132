// JSON text byte for byte as Python's json.dumps writes it (indentation,
// separators, ensure_ascii, sort_keys, float repr), so files and pages written
// here equal those of earlier runs and of other tools reading them.

#include "portal/common/json_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "portal/common/text.h"

namespace quorvia::text {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(HEX[(unit >> 12) & 0xF]);
  out.push_back(HEX[(unit >> 8) & 0xF]);
  out.push_back(HEX[(unit >> 4) & 0xF]);
  out.push_back(HEX[unit & 0xF]);
}

// Writes the escape of value[i] when it needs one and returns true; `i` moves past a
// '/' that belongs to the escape.
bool append_ascii_escape(std::string& out, std::string_view value, std::size_t& i, const JsonStringStyle& style) {
  const char ch = value[i];
  switch (ch) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '<':
      if (style.escape_slash_lt && i + 1 < value.size() && value[i + 1] == '/') {
        out += "<\\/";
        ++i;
        return true;
      }
      if (style.escape_comment_open && value.substr(i, 4) == "<!--") {
        out += "\\u003c";
        return true;
      }
      return false;
    default: {
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0x20 && !(style.ensure_ascii && b == 0x7F)) return false;
      append_u_escape(out, b);
      return true;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view raw, const JsonStringStyle& style) {
  // Pages embed whole document texts as JSON strings, so well-formed text is written
  // in runs between the characters that need escaping, without a copy.
  std::string repaired;
  std::string_view value = raw;
  if (!is_valid_utf8(value)) {
    repaired = sanitize_utf8(raw);
    value = repaired;
  }
  out.push_back('"');
  out.reserve(out.size() + value.size() + 2);
  const std::size_t n = value.size();
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = value[i];
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      if (!style.ensure_ascii) continue;
      // Non-ASCII as \u escapes, beyond the BMP as a UTF-16 pair.
      out.append(value.data() + run, i - run);
      std::size_t end = i;
      while (end < n && static_cast<unsigned char>(value[end]) >= 0x80) ++end;
      for (char32_t c : to_u32(value.substr(i, end - i))) {
        if (c < 0x10000) {
          append_u_escape(out, static_cast<unsigned>(c));
        } else {
          const unsigned v = static_cast<unsigned>(c) - 0x10000;
          append_u_escape(out, 0xD800 | (v >> 10));
          append_u_escape(out, 0xDC00 | (v & 0x3FF));
        }
      }
      i = end - 1;
      run = end;
      continue;
    }
    if (b >= 0x20 && b != 0x7F && ch != '"' && ch != '\\' && ch != '<') continue;
    out.append(value.data() + run, i - run);
    run = i;  // a character that needs no escape stays in the next run
    if (append_ascii_escape(out, value, i, style)) run = i + 1;
  }
  out.append(value.data() + run, n - run);
  out.push_back('"');
}

namespace {

template <typename Json>
class Writer {
 public:
  explicit Writer(const JsonStyle& style) : style_(style) {
    // Python: with an indent, the item separator's trailing blanks would end up
    // before the line break; its lines end in "," whatever was asked for.
    item_separator_ = style.indent >= 0 ? std::string(",") : style.item_separator;
    string_style_ = {style.ensure_ascii, style.escape_slash_lt, style.escape_comment_open};
  }

  void write(std::string& out, const Json& value, int level) const {
    using T = nlohmann::detail::value_t;
    switch (value.type()) {
      case T::null: out += "null"; return;
      case T::boolean: out += value.template get<bool>() ? "true" : "false"; return;
      case T::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
      case T::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
      case T::number_float: write_float(out, value.template get<double>()); return;
      case T::string: append_json_string(out, value.template get_ref<const std::string&>(), string_style_); return;
      case T::array: write_array(out, value, level); return;
      case T::object: write_object(out, value, level); return;
      case T::binary: throw std::invalid_argument("Binärdaten lassen sich nicht als JSON schreiben.");
      case T::discarded: return;
    }
  }

 private:
  static void write_float(std::string& out, double v) {
    if (std::isnan(v)) out += "NaN";
    else if (std::isinf(v)) out += v < 0 ? "-Infinity" : "Infinity";
    else out += python_float(v);
  }

  void newline(std::string& out, int level) const {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(style_.indent) * static_cast<std::size_t>(level), ' ');
  }

  void write_array(std::string& out, const Json& value, int level) const {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += item_separator_;
      first = false;
      if (style_.indent >= 0) newline(out, level + 1);
      write(out, item, level + 1);
    }
    if (style_.indent >= 0) newline(out, level);
    out.push_back(']');
  }

  void write_object(std::string& out, const Json& value, int level) const {
    if (value.empty()) {
      out += "{}";
      return;
    }
    std::vector<std::pair<const std::string*, const Json*>> items;
    items.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(&it.key(), &it.value());
    if (style_.sort_keys) {
      // Python compares keys by code point, which is UTF-8 byte order.
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : items) {
      if (!first) out += item_separator_;
      first = false;
      if (style_.indent >= 0) newline(out, level + 1);
      append_json_string(out, *key, string_style_);
      out += style_.key_separator;
      write(out, *item, level + 1);
    }
    if (style_.indent >= 0) newline(out, level);
    out.push_back('}');
  }

  const JsonStyle& style_;
  std::string item_separator_;
  JsonStringStyle string_style_;
};

template <typename Json>
std::string dump(const Json& value, const JsonStyle& style) {
  std::string out;
  Writer<Json>(style).write(out, value, 0);
  return out;
}

}  // namespace

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style) { return dump(value, style); }
std::string dump_json(const nlohmann::json& value, const JsonStyle& style) { return dump(value, style); }

std::string json_int_array(std::span<const std::int64_t> values) {
  std::string json = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) json += ",";
    json += std::to_string(values[i]);
  }
  return json + "]";
}

}  // namespace quorvia::text
