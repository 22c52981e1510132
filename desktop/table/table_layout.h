// The two forms a value takes in a desktop table cell (one line, or wrapped into at most a few
// lines for the column's width), the widths a table's columns start with, and the widths the
// "fit" command gives them. Pure functions; the table view calls them with the width its font
// draws a text in, the plain rules count 7 px per character.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::desktop {

// The cell text of a value on one line: every run of white space (line breaks and tabs
// included) becomes one blank, both ends trimmed, nothing shortened. The cell text of the
// table pages and exports, so a copied or exported cell reads as the table shows it.
std::string single_line_table_value(const nlohmann::ordered_json& value);

// How wide a text is drawn, in pixels.
using TextWidth = std::function<int(std::string_view text)>;
// The plain measure: 7 px per character.
int plain_text_width(std::string_view text);

// Greedy wrapping of `text` to lines at most `max_width` px wide as `measure` draws them: tabs
// expanded to the next multiple of eight columns, other white space counting as one blank each,
// words longer than a line broken (a line holds at least one character), hyphenated words
// breakable after a hyphen, white space dropped at the end of every line and at the start of
// every line but the first. No line for a text of white space only.
std::vector<std::string> wrap_lines_to_width(std::string_view text, int max_width, const TextWidth& measure);

// The cell text of a value wrapped for a column `width_px` wide whose text `measure` draws and
// whose cells keep `padding_px` of the width for their margins (lines as wide as the rest, at
// least five characters), in at most `max_lines` lines joined by line breaks. A value that is
// empty or holds a line break is first made one line. When more lines would be needed, the
// last kept line ends in "..." (its trailing blanks and full stops dropped, and shortened so
// that it still fits the line).
std::string wrap_table_value(const nlohmann::ordered_json& value, int width_px, const TextWidth& measure,
                             int padding_px, std::size_t max_lines = 3);

// The number of lines of a cell text.
std::size_t line_count(std::string_view text);

// A value that must be shown whole rather than cut: a number, a date, a time, a percentage, an
// amount (any text of at most 24 characters holding a digit) or a short code (one word of at
// most 16 characters). Everything else (titles, topics, names, addresses) is running text.
bool figure_value(const nlohmann::ordered_json& value);
// The same for a value's cell text on one line (single_line_table_value) of `length` characters.
bool figure_text(std::string_view single_line, std::size_t length);

// A column as the width distribution sees it: field key, heading label, defined width (px),
// and the width its figures need to stay whole (0: none).
struct ColumnWidthRule {
  std::string key;
  std::string label;
  int width = 100;
  int figures = 0;
};

// The narrowest a fitted column gets: its label's width plus 24, held to 45..110, but never
// narrower than its figures need.
int column_minimum_width(std::string_view label, const TextWidth& measure = plain_text_width);
int column_minimum_width(const ColumnWidthRule& column, const TextWidth& measure = plain_text_width);
// The width a column's content asks for: the 90 % position of its values' widths among the
// first 500 rows (so a few very long values do not widen it), at least its label plus 14 px,
// plus 18; never below the defined width; held to 45..520.
int column_preferred_width(const ColumnWidthRule& column, const std::vector<nlohmann::ordered_json>& rows,
                           const TextWidth& measure = plain_text_width);

// Widths for `columns` sharing `available_px`: every column gets its minimum, the rest is
// shared in proportion to how much more each column asks for, and pixels left by rounding go
// one by one to the columns in order. When the minimums alone do not fit, the columns keep
// them and the table becomes wider than its window.
std::map<std::string, int> distribute_column_widths(const std::vector<ColumnWidthRule>& columns,
                                                    const std::vector<nlohmann::ordered_json>& rows, int available_px,
                                                    const TextWidth& measure = plain_text_width);

// What one shown column asks for when a page is shown: its defined width (the floor), what its
// heading and its widest figure need to stay whole, and, for a column of running text, what
// its widest text would take on one line (0 for a column of figures only).
struct ColumnStart {
  int defined = 100;
  int whole = 0;
  int text = 0;
};

// The widths a table's shown columns start with in a viewport `available_px` wide. Every column
// gets its defined width or what its heading and figures need, whichever is more; the table may
// become wider than the viewport (it scrolls) but never cuts a figure. Width left over goes to
// the columns of running text: first to those whose text is cut, in proportion to what they
// lack (up to 520 px each), then to all of them in proportion to their widths, so no row ends
// in empty space while a text is cut. A table without text columns keeps the space free.
std::vector<int> starting_column_widths(const std::vector<ColumnStart>& columns, int available_px);

}  // namespace quorvia::desktop
