// One finance document's text prepared once for the credit parser: UTF-32 with
// plain LF line breaks, its lines, and the lines where a pattern can match, found
// by one search of the whole text. Private to the credit_*.cpp files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/common/regex.h"

namespace quorvia::analysis::credit::detail {

inline constexpr std::size_t NO_LINE = static_cast<std::size_t>(-1);

class CreditText {
 public:
  explicit CreditText(std::u32string text);
  explicit CreditText(std::string_view utf8);

  // The text with every line break character turned into LF (a CR LF pair into two):
  // lines, white space and positions stay as they were, and every search of the
  // whole text runs on this one subject.
  const std::u32string& text() const { return text_; }
  std::size_t line_count() const { return begins_.size(); }
  std::size_t line_begin(std::size_t i) const { return begins_[i]; }
  std::size_t line_end(std::size_t i) const { return ends_[i]; }
  const std::vector<std::size_t>& line_ends() const { return ends_; }
  std::u32string_view line(std::size_t i) const {
    return std::u32string_view(text_).substr(begins_[i], ends_[i] - begins_[i]);
  }
  // The first line at or after `from` in which `pattern` finds a match, or NO_LINE.
  std::size_t next_matching_line(const text::Regex& pattern, std::size_t from) const;
  // The amounts of one whole line (remembered).
  const std::vector<double>& line_amounts(std::size_t i) const;

 private:
  // Lines where a whole-text match of `pattern` starts (or in whose preceding line
  // break it starts): every line with a match of its own is among them.
  const std::vector<std::size_t>& candidate_lines(const text::Regex& pattern) const;

  std::u32string text_;
  std::vector<std::size_t> begins_;
  std::vector<std::size_t> ends_;
  mutable std::vector<std::pair<const text::Regex*, std::vector<std::size_t>>> candidates_;
  mutable std::vector<std::optional<std::vector<double>>> line_amounts_;
};

inline constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_digit(char32_t c);
bool is_space(char32_t c);
bool is_word(char32_t c);
// Value of a run of decimal digits of any script.
int whole_number(std::u32string_view digits);

std::u32string normalize_text32(std::u32string_view value);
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
