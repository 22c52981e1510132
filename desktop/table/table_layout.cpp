// Cell texts of the desktop tables and the widths of fitted columns. Wrapping and widths count
// characters (code points), not bytes; wrapping follows the usual greedy rules of a text
// wrapper: whole words where they fit, long words broken, hyphenated words breakable after
// the hyphen.
#include "desktop/table/table_layout.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "pages/report_kit.h"
#include "portal/common/text.h"

namespace quorvia::desktop {

namespace {

// The white space a wrapper splits at and turns into blanks (ASCII, as in the table pages'
// own wrapping); other white space stays part of its word.
bool wrap_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r'; }

bool letter(char32_t c) { return c == U'_' || (text::is_alpha(c) && !text::is_digit(c)); }

bool blank_chunk(const std::u32string& chunk) {
  return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return c == U' '; });
}

// Tabs to the next multiple of eight columns (columns restart after a line break), then every
// white-space character one blank.
std::u32string spaced(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (char32_t c : text) {
    if (c == U'\t') {
      const std::size_t spaces = 8 - column % 8;
      out.append(spaces, U' ');
      column += spaces;
      continue;
    }
    column = (c == U'\n' || c == U'\r') ? 0 : column + 1;
    out.push_back(wrap_space(c) ? U' ' : c);
  }
  return out;
}

// After the hyphen at `i` a word may break: two letters (or letter, hyphen, letter) before it,
// a letter (and, after an optional hyphen, another letter) after it.
bool break_after_hyphen(const std::u32string& word, std::size_t i) {
  if (word[i] != U'-' || i < 2) return false;
  const bool before = (letter(word[i - 1]) && letter(word[i - 2])) ||
                      (i >= 3 && letter(word[i - 1]) && word[i - 2] == U'-' && letter(word[i - 3]));
  if (!before || i + 1 >= word.size() || !letter(word[i + 1])) return false;
  if (i + 2 < word.size() && letter(word[i + 2])) return true;
  return i + 3 < word.size() && word[i + 2] == U'-' && letter(word[i + 3]);
}

// Runs of blanks and words, words split after their breakable hyphens.
std::vector<std::u32string> chunks_of(const std::u32string& text) {
  std::vector<std::u32string> chunks;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    const bool blank = text[i] == U' ';
    while (j < text.size() && (text[j] == U' ') == blank) ++j;
    if (blank) {
      chunks.emplace_back(text.substr(i, j - i));
    } else {
      const std::u32string word = text.substr(i, j - i);
      std::size_t start = 0;
      for (std::size_t k = 0; k < word.size(); ++k) {
        if (!break_after_hyphen(word, k)) continue;
        chunks.emplace_back(word.substr(start, k + 1 - start));
        start = k + 1;
      }
      chunks.emplace_back(word.substr(start));
    }
    i = j;
  }
  return chunks;
}

// The text without blanks and full stops at its end.
std::string without_trailing_stops(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '.')) --end;
  return std::string(line.substr(0, end));
}

}  // namespace

std::string single_line_table_value(const nlohmann::ordered_json& value) { return pages::cell_text(value); }

std::size_t wrap_line_length(int width_px) { return static_cast<std::size_t>(std::max(5, (width_px - 16) / 7)); }

std::vector<std::string> wrap_lines(std::string_view text, std::size_t line_length) {
  const std::size_t width = std::max<std::size_t>(1, line_length);
  std::vector<std::u32string> chunks = chunks_of(spaced(text::to_u32(text)));
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < chunks.size()) {
    std::vector<std::u32string> line;
    std::size_t used = 0;
    if (blank_chunk(chunks[next]) && !lines.empty()) ++next;
    while (next < chunks.size() && used + chunks[next].size() <= width) {
      used += chunks[next].size();
      line.push_back(std::move(chunks[next++]));
    }
    // A word longer than a whole line: as much as still fits, at its last hyphen if it has one.
    if (next < chunks.size() && chunks[next].size() > width) {
      std::u32string& word = chunks[next];
      const std::size_t room = width - used;
      std::size_t end = room;
      if (room > 0) {
        const std::size_t hyphen = word.rfind(U'-', room - 1);
        if (hyphen != std::u32string::npos && hyphen > 0 &&
            std::any_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(hyphen),
                        [](char32_t c) { return c != U'-'; }))
          end = hyphen + 1;
      }
      line.push_back(word.substr(0, end));
      word.erase(0, end);
    }
    if (!line.empty() && blank_chunk(line.back())) line.pop_back();
    if (line.empty()) continue;
    std::u32string joined;
    for (const auto& piece : line) joined += piece;
    lines.push_back(text::to_u8(joined));
  }
  return lines;
}

std::string wrap_table_value(const nlohmann::ordered_json& value, int width_px, std::size_t max_lines) {
  std::string text = value.is_string() ? value.get<std::string>() : pages::cell_text(value);
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) text = text::normalize_space(text);
  const std::size_t length = wrap_line_length(width_px);
  std::vector<std::string> lines = wrap_lines(text, length);
  if (max_lines > 0 && lines.size() > max_lines) {
    lines.resize(max_lines);
    // The mark that more follows still fits the column.
    std::string last = without_trailing_stops(lines.back());
    if (text::char_length(last) + 3 > length) last = without_trailing_stops(text::char_prefix(last, length - 3));
    lines.back() = last + "...";
  }
  return text::join(lines, "\n");
}

std::size_t line_count(std::string_view text) { return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

namespace {

constexpr int kPixelsPerCharacter = 7;
constexpr int kNarrowest = 45;
constexpr int kWidestMinimum = 110;
constexpr int kWidestPreferred = 520;
constexpr std::size_t kMeasuredRows = 500;

// The length of a value as text; nothing, an empty text, zero and false count as 0.
std::size_t value_length(const nlohmann::ordered_json& value) {
  if (value.is_null()) return 0;
  if (value.is_boolean()) return value.get<bool>() ? 4 : 0;  // "True"
  if (value.is_number()) {
    if (value.get<double>() == 0.0) return 0;
    return text::char_length(pages::cell_text(value));
  }
  if (value.is_string()) return text::char_length(value.get_ref<const std::string&>());
  return text::char_length(pages::cell_text(value));
}

}  // namespace

int column_minimum_width(std::string_view label) {
  const auto length = static_cast<int>(text::char_length(label));
  return std::clamp(length * kPixelsPerCharacter + 24, kNarrowest, kWidestMinimum);
}

int column_preferred_width(const ColumnWidthRule& column, const std::vector<nlohmann::ordered_json>& rows) {
  std::vector<std::size_t> lengths;
  const std::size_t measured = std::min(rows.size(), kMeasuredRows);
  lengths.reserve(measured);
  for (std::size_t i = 0; i < measured; ++i) {
    const auto& row = rows[i];
    if (!row.is_object()) {
      lengths.push_back(0);
      continue;
    }
    auto it = row.find(column.key);
    lengths.push_back(it == row.end() ? 0 : value_length(*it));
  }
  std::size_t content = 0;
  if (!lengths.empty()) {
    std::sort(lengths.begin(), lengths.end());
    const std::size_t last = lengths.size() - 1;
    content = lengths[std::min(last, static_cast<std::size_t>(static_cast<double>(last) * 0.9))];
  }
  const std::size_t label = text::char_length(column.label) + 2;
  const int measured_px = static_cast<int>(std::max(label, content)) * kPixelsPerCharacter + 18;
  return std::clamp(std::max(column.width, measured_px), kNarrowest, kWidestPreferred);
}

std::map<std::string, int> distribute_column_widths(const std::vector<ColumnWidthRule>& columns,
                                                    const std::vector<nlohmann::ordered_json>& rows,
                                                    int available_px) {
  std::map<std::string, int> widths;
  if (columns.empty()) return widths;
  const auto n = static_cast<long long>(columns.size());
  const long long available = std::max<long long>(available_px, kNarrowest * n);
  std::vector<long long> width(columns.size()), demand(columns.size());
  long long used = 0, demanded = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    width[c] = column_minimum_width(columns[c].label);
    demand[c] = std::max<long long>(1, column_preferred_width(columns[c], rows) - width[c]);
    used += width[c];
    demanded += demand[c];
  }
  const long long rest = available - used;
  if (rest > 0) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const long long share = rest * demand[c] / demanded;
      width[c] += share;
      used += share;
    }
    for (std::size_t c = 0; used < available; c = (c + 1) % columns.size()) {
      ++width[c];
      ++used;
    }
  }
  for (std::size_t c = 0; c < columns.size(); ++c) widths[columns[c].key] = static_cast<int>(width[c]);
  return widths;
}

}  // namespace quorvia::desktop
