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

int plain_text_width(std::string_view text) {
  return static_cast<int>(text::char_length(text)) * 7;
}

namespace {

// Greedy wrapping of the chunks of `text` to lines whose drawn width stays within `limit`;
// with `most_lines` above 0 it stops once it has that many lines.
std::vector<std::string> wrap_measured(std::string_view text, int limit,
                                       const std::function<int(const std::u32string&)>& width_of,
                                       std::size_t most_lines = 0) {
  std::vector<std::u32string> chunks = chunks_of(spaced(text::to_u32(text)));
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < chunks.size() && (most_lines == 0 || lines.size() < most_lines)) {
    std::vector<std::u32string> line;
    int used = 0;
    bool overlong = false;  // the chunk that ends the line is wider than a whole line
    if (blank_chunk(chunks[next]) && !lines.empty()) ++next;
    while (next < chunks.size()) {
      const int width = width_of(chunks[next]);
      if (used + width > limit) {
        overlong = width > limit;
        break;
      }
      used += width;
      line.push_back(std::move(chunks[next++]));
    }
    // A word longer than a whole line: as much as still fits, at its last hyphen if it has one.
    if (overlong) {
      std::u32string& word = chunks[next];
      std::size_t room = 0;
      while (room < word.size() && used + width_of(word.substr(0, room + 1)) <= limit) ++room;
      // A line holds at least one character, however narrow the column.
      if (room == 0 && line.empty()) room = 1;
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

// The cell text wrapped to lines within `limit`; of more than `max_lines`, the last kept line
// ends in "..." and still fits.
std::string wrapped_cell(const nlohmann::ordered_json& value, int limit, const TextWidth& measure,
                         std::size_t max_lines) {
  std::string text = value.is_string() ? value.get<std::string>() : pages::cell_text(value);
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) text = text::normalize_space(text);
  // One line more than is kept tells that the text goes on.
  std::vector<std::string> lines =
      wrap_measured(text, limit, [&measure](const std::u32string& chunk) { return measure(text::to_u8(chunk)); },
                    max_lines > 0 ? max_lines + 1 : 0);
  if (max_lines > 0 && lines.size() > max_lines) {
    lines.resize(max_lines);
    std::string last = without_trailing_stops(lines.back());
    while (!last.empty() && measure(last + "...") > limit)
      last = without_trailing_stops(text::char_prefix(last, text::char_length(last) - 1));
    lines.back() = last + "...";
  }
  return text::join(lines, "\n");
}

}  // namespace

std::vector<std::string> wrap_lines_to_width(std::string_view text, int max_width, const TextWidth& measure) {
  return wrap_measured(text, max_width,
                       [&measure](const std::u32string& chunk) { return measure(text::to_u8(chunk)); });
}

std::string wrap_table_value(const nlohmann::ordered_json& value, int width_px, const TextWidth& measure,
                             int padding_px, std::size_t max_lines) {
  const int limit = std::max(width_px - padding_px, measure("nnnnn"));
  return wrapped_cell(value, limit, measure, max_lines);
}

std::size_t line_count(std::string_view text) { return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

namespace {

constexpr int kNarrowest = 45;
constexpr int kWidestMinimum = 110;
constexpr int kWidestPreferred = 520;
constexpr std::size_t kMeasuredRows = 500;
constexpr std::size_t kFigureCharacters = 24;
constexpr std::size_t kCodeCharacters = 16;

// The text of a value as the width estimate reads it; nothing, an empty text, zero and false
// are the empty text.
std::string measured_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "True" : "";
  if (value.is_number()) return value.get<double>() == 0.0 ? std::string() : pages::cell_text(value);
  if (value.is_string()) return value.get<std::string>();
  return pages::cell_text(value);
}

}  // namespace

bool figure_value(const nlohmann::ordered_json& value) {
  if (value.is_number() || value.is_boolean()) return true;
  if (!value.is_string()) return false;
  const std::string text = single_line_table_value(value);
  return figure_text(text, text::char_length(text));
}

bool figure_text(std::string_view text, std::size_t length) {
  if (text.empty()) return false;
  if (length <= kFigureCharacters && std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return length <= kCodeCharacters && text.find(' ') == std::string_view::npos;
}

int column_minimum_width(std::string_view label, const TextWidth& measure) {
  return std::clamp(measure(label) + 24, kNarrowest, kWidestMinimum);
}

int column_minimum_width(const ColumnWidthRule& column, const TextWidth& measure) {
  return std::min(kWidestPreferred, std::max(column_minimum_width(column.label, measure), column.figures));
}

int column_preferred_width(const ColumnWidthRule& column, const std::vector<nlohmann::ordered_json>& rows,
                           const TextWidth& measure) {
  std::vector<int> widths;
  const std::size_t measured = std::min(rows.size(), kMeasuredRows);
  widths.reserve(measured);
  for (std::size_t i = 0; i < measured; ++i) {
    const auto& row = rows[i];
    auto it = row.is_object() ? row.find(column.key) : row.end();
    const std::string text = row.is_object() && it != row.end() ? measured_text(*it) : std::string();
    widths.push_back(text.empty() ? 0 : measure(text));
  }
  int content = 0;
  if (!widths.empty()) {
    std::sort(widths.begin(), widths.end());
    const std::size_t last = widths.size() - 1;
    content = widths[std::min(last, static_cast<std::size_t>(static_cast<double>(last) * 0.9))];
  }
  const int measured_px = std::max(measure(column.label) + 14, content) + 18;
  return std::clamp(std::max(column.width, measured_px), kNarrowest, kWidestPreferred);
}

std::map<std::string, int> distribute_column_widths(const std::vector<ColumnWidthRule>& columns,
                                                    const std::vector<nlohmann::ordered_json>& rows, int available_px,
                                                    const TextWidth& measure) {
  std::map<std::string, int> widths;
  if (columns.empty()) return widths;
  const auto n = static_cast<long long>(columns.size());
  const long long available = std::max<long long>(available_px, kNarrowest * n);
  std::vector<long long> width(columns.size()), demand(columns.size());
  long long used = 0, demanded = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    width[c] = column_minimum_width(columns[c], measure);
    demand[c] = std::max<long long>(1, column_preferred_width(columns[c], rows, measure) - width[c]);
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

namespace {

// Adds `pixels` to the columns in proportion to `weights` (rounded down), the pixels left by
// rounding one by one in order to the columns that have weight.
void share_out(std::vector<int>& widths, const std::vector<long long>& weights, long long pixels) {
  long long total = 0;
  for (long long weight : weights) total += weight;
  if (pixels <= 0 || total <= 0) return;
  long long given = 0;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const long long share = pixels * weights[c] / total;
    widths[c] += static_cast<int>(share);
    given += share;
  }
  for (std::size_t c = 0; given < pixels; c = (c + 1) % widths.size())
    if (weights[c] > 0) {
      ++widths[c];
      ++given;
    }
}

}  // namespace

std::vector<int> starting_column_widths(const std::vector<ColumnStart>& columns, int available_px) {
  std::vector<int> widths;
  long long used = 0;
  for (const ColumnStart& column : columns) {
    widths.push_back(std::max({kNarrowest, column.defined, column.whole}));
    used += widths.back();
  }
  long long free = available_px - used;
  if (free <= 0) return widths;
  // First the text that is cut, up to what it needs (at most 520 px a column).
  std::vector<long long> lacking(columns.size(), 0);
  long long lacked = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const int wish = std::min(columns[c].text, kWidestPreferred);
    if (columns[c].text > 0 && wish > widths[c]) lacking[c] = wish - widths[c];
    lacked += lacking[c];
  }
  if (lacked >= free) {
    share_out(widths, lacking, free);
    return widths;
  }
  for (std::size_t c = 0; c < columns.size(); ++c) widths[c] += static_cast<int>(lacking[c]);
  free -= lacked;
  // Then whatever is left, to every text column by its width.
  std::vector<long long> weights(columns.size(), 0);
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (columns[c].text > 0) weights[c] = widths[c];
  share_out(widths, weights, free);
  return widths;
}

}  // namespace quorvia::desktop
