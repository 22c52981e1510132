// One finance document's text prepared once for the credit parser: UTF-32, its
// lines, and a copy in which every line break is a plain LF so that a pattern can
// be looked for in the whole text before single lines are searched. Private to
// the credit_*.cpp files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/credit_analysis.h"
#include "portal/regex.h"

namespace quorvia::analysis::credit::detail {

inline constexpr std::size_t NO_LINE = static_cast<std::size_t>(-1);

class CreditText {
 public:
  explicit CreditText(std::u32string text);
  explicit CreditText(std::string_view utf8);

  const std::u32string& text() const { return text_; }
  std::size_t line_count() const { return begins_.size(); }
  std::u32string_view line(std::size_t i) const {
    return std::u32string_view(text_).substr(begins_[i], ends_[i] - begins_[i]);
  }
  // The first line at or after `from` in which `pattern` finds a match, or NO_LINE.
  // Only the lines where the whole text has a match are searched on their own.
  std::size_t next_matching_line(const text::Regex& pattern, std::size_t from) const;
  // The text normalised and collapsed into one line (built on first use).
  const std::u32string& flat() const;

 private:
  std::u32string text_;
  std::u32string scan_;  // text_ with every line break character replaced by LF
  std::vector<std::size_t> begins_;
  std::vector<std::size_t> ends_;
  mutable std::optional<std::u32string> flat_;
};

inline constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_digit(char32_t c);
bool is_space(char32_t c);
bool is_word(char32_t c);
// Value of a run of decimal digits of any script.
int whole_number(std::u32string_view digits);

// Python str.splitlines() on UTF-32 text.
std::vector<std::u32string_view> split_lines32(std::u32string_view value);

std::u32string normalize_text32(std::u32string_view value);
std::u32string collapse32(std::u32string_view value);
std::string compact32(std::u32string_view value, std::size_t limit = 420);
std::optional<double> parse_amount32(std::u32string_view text);
// Amounts of a text that is already normalised.
std::vector<double> amounts_normalized(std::u32string_view normalized);
std::vector<double> amounts32(std::u32string_view line);

AmountPassage line_block(const CreditText& doc, const text::Regex& pattern, std::size_t max_lines);
FoundAmount explicit_amount(const CreditText& doc, const text::Regex& label);
FiscalYear fiscal_year(std::string_view title, const CreditText& doc, std::string_view subtype,
                       std::string_view session_date);
std::string unit_label(std::string_view title, const CreditText& doc, std::string_view subtype);
CreditFigures parse_annual_account(const CreditText& doc);
CreditFigures parse_business_plan(const CreditText& doc);
std::vector<LoanProfile> detailed_loan_schedule(const CreditText& doc, std::optional<int> fiscal_year);
std::vector<LoanProfile> balanced_schedule_triples(const CreditText& doc, std::optional<int> fiscal_year);
FoundAmount operating_revenue(const CreditText& doc);

// Case-insensitive pattern with the Unicode classes.
text::Regex ci(std::string_view pattern);

}  // namespace quorvia::analysis::credit::detail
