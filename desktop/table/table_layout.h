// The two forms a value takes in a desktop table cell (one line, or wrapped into at most a few
// lines for the column's width) and the widths the "fit" command gives a table's columns. Pure
// functions; the table view calls them.
#pragma once

#include <cstddef>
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

// Characters per line in a column `width_px` wide: (width - 16) / 7, at least 5.
std::size_t wrap_line_length(int width_px);

// Greedy wrapping of `text` to lines of at most `line_length` characters: tabs expanded to
// the next multiple of eight columns, other white space counting as one blank each, words
// longer than a line broken, hyphenated words breakable after a hyphen, white space dropped at
// the end of every line and at the start of every line but the first. No line for a text of
// white space only.
std::vector<std::string> wrap_lines(std::string_view text, std::size_t line_length);

// The cell text of a value wrapped for a column `width_px` wide, in at most `max_lines` lines
// joined by line breaks. A value that is empty or holds a line break is first made one line.
// When more lines would be needed, the last kept line ends in "..." (its trailing blanks and
// full stops dropped, and shortened so that it still fits the line length).
std::string wrap_table_value(const nlohmann::ordered_json& value, int width_px, std::size_t max_lines = 3);

// The number of lines of a cell text.
std::size_t line_count(std::string_view text);

// A column as the width distribution sees it: field key, heading label, defined width (px).
struct ColumnWidthRule {
  std::string key;
  std::string label;
  int width = 100;
};

// The narrowest a fitted column gets: 7 px per label character plus 24, held to 45..110.
int column_minimum_width(std::string_view label);
// The width a column's content asks for: the 90 % position of its value lengths among the
// first 500 rows (so a few very long values do not widen it), at least its label plus two
// characters, at 7 px per character plus 18; never below the defined width; held to 45..520.
int column_preferred_width(const ColumnWidthRule& column, const std::vector<nlohmann::ordered_json>& rows);

// Widths for `columns` sharing `available_px`: every column gets its minimum, the rest is
// shared in proportion to how much more each column asks for, and pixels left by rounding go
// one by one to the columns in order. When the minimums alone do not fit, the columns keep
// them and the table becomes wider than its window.
std::map<std::string, int> distribute_column_widths(const std::vector<ColumnWidthRule>& columns,
                                                    const std::vector<nlohmann::ordered_json>& rows,
                                                    int available_px);

}  // namespace quorvia::desktop
