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

void write_string(std::string& out, const std::string& raw, bool ensure_ascii) {
  // Pages embed whole document texts as JSON strings, so well-formed text is written
  // in runs between the characters that need escaping, without a copy.
  std::string repaired;
  std::string_view value = raw;
  if (!is_valid_utf8(value)) {
    repaired = sanitize_utf8(raw);
    value = repaired;
  }
  out.push_back('"');
  if (!ensure_ascii) {
    out.reserve(out.size() + value.size() + 2);
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char ch = value[i];
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0x20 && ch != '"' && ch != '\\') continue;
      out.append(value.data() + run, i - run);
      run = i + 1;
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: append_u_escape(out, b);
      }
    }
    out.append(value.data() + run, value.size() - run);
  } else {
    for (char32_t c : to_u32(value)) {
      switch (c) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        default:
          if (c >= 0x20 && c <= 0x7E) {
            out.push_back(static_cast<char>(c));
          } else if (c < 0x10000) {
            append_u_escape(out, static_cast<unsigned>(c));
          } else {
            const unsigned v = static_cast<unsigned>(c) - 0x10000;
            append_u_escape(out, 0xD800 | (v >> 10));
            append_u_escape(out, 0xDC00 | (v & 0x3FF));
          }
      }
    }
  }
  out.push_back('"');
}

template <typename Json>
class Writer {
 public:
  explicit Writer(const JsonStyle& style) : style_(style) {
    // Python: with an indent, the item separator's trailing blanks would end up
    // before the line break; its lines end in "," whatever was asked for.
    item_separator_ = style.indent >= 0 ? std::string(",") : style.item_separator;
  }

  void write(std::string& out, const Json& value, int level) const {
    using T = nlohmann::detail::value_t;
    switch (value.type()) {
      case T::null: out += "null"; return;
      case T::boolean: out += value.template get<bool>() ? "true" : "false"; return;
      case T::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
      case T::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
      case T::number_float: write_float(out, value.template get<double>()); return;
      case T::string: write_string(out, value.template get_ref<const std::string&>(), style_.ensure_ascii); return;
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
      write_string(out, *key, style_.ensure_ascii);
      out += style_.key_separator;
      write(out, *item, level + 1);
    }
    if (style_.indent >= 0) newline(out, level);
    out.push_back('}');
  }

  const JsonStyle& style_;
  std::string item_separator_;
};

template <typename Json>
std::string dump(const Json& value, const JsonStyle& style) {
  std::string out;
  Writer<Json>(style).write(out, value, 0);
  // "<" only occurs inside strings, so the whole text can be rewritten.
  if (style.escape_slash_lt) out = replace_all(out, "</", "<\\/");
  return out;
}

}  // namespace

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style) { return dump(value, style); }
std::string dump_json(const nlohmann::json& value, const JsonStyle& style) { return dump(value, style); }

}  // namespace quorvia::text
