// German amounts as the credit parser reads them: the OCR repairs of extracted
// finance text, the amount reader (a dot is always a thousands mark, a comma the
// decimal mark), the amount tokens of a line, compacted passages and the rule that
// stores a figure with its evidence. Also the prepared document text shared by the
// credit_*.cpp readers.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/credit_analysis/credit_text.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

int confidence_rank(std::string_view label) {
  for (const auto& level : CONFIDENCE_RANK) {
    if (level.label == label) return level.rank;
  }
  return 0;
}

namespace credit::detail {

bool is_digit(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  return text::is_digit(c);
}

// Line breaks count as space here, so the repairs in normalize_text32 can join an amount across
// two lines when they get a text of several lines.
bool is_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
  return text::is_space(c);
}

bool is_word(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
  return text::is_alnum(c);
}

namespace {

bool is_line_break(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0b: case 0x0c: case 0x1c: case 0x1d: case 0x1e:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

int digit_value(char32_t c) {
  return text::digit_value(c);
}

std::size_t digit_run(std::u32string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  return j - i;
}

std::size_t space_run_end(std::u32string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

bool digits_at(std::u32string_view s, std::size_t i, std::size_t count) {
  if (i + count > s.size()) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (!is_digit(s[i + k])) return false;
  }
  return true;
}

// Amount token starting at `pos`: [-+]?(?:\d{1,3}(?:\.\d{3})+|\d+)(?:,\d{1,2})?
// Returns its end, or npos. `grouped` tells whether it holds a dot or a comma.
std::size_t text_amount_token(std::u32string_view s, std::size_t pos, bool& grouped) {
  std::size_t i = pos;
  grouped = false;
  if (i < s.size() && (s[i] == U'-' || s[i] == U'+')) ++i;
  const std::size_t run = digit_run(s, i);
  if (run == 0) return std::u32string_view::npos;
  std::size_t q = i + run;
  // Dot groups may follow only a first group of one to three digits: «12.345» is read whole, while
  // in «1234.567» the token ends after 1234.
  if (run <= 3) {
    while (q < s.size() && s[q] == U'.' && digits_at(s, q + 1, 3)) {
      q += 4;
      grouped = true;
    }
  }
  if (q + 1 < s.size() && s[q] == U',' && is_digit(s[q + 1])) {
    q += 2;
    if (q < s.size() && is_digit(s[q])) ++q;
    grouped = true;
  }
  return q;
}

// Reads a token that matched the amount form (ASCII or other decimal digits).
double token_value(std::u32string_view token) {
  // The token is turned into the form from_chars reads: «-1.234,56» becomes «-1234.56». A plus
  // sign has to go because from_chars rejects it. Other characters are taken as digits, so the
  // caller must have checked the form first. If the conversion fails, 0.0 is returned.
  std::string ascii;
  ascii.reserve(token.size());
  for (char32_t c : token) {
    if (c == U'-') ascii.push_back('-');
    else if (c == U',') ascii.push_back('.');
    else if (c == U'.' || c == U'+') continue;
    else ascii.push_back(static_cast<char>('0' + digit_value(c)));
  }
  double value = 0.0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return value;
}

}  // namespace

// The caller guarantees digits only and a value that fits an int; the loan rows pass four-digit
// years. Empty input gives 0.
int whole_number(std::u32string_view digits) {
  int value = 0;
  for (char32_t c : digits) value = value * 10 + digit_value(c);
  return value;
}

// Lines are half-open ranges without their break. Breaks are overwritten in place, so the length
// and all offsets stay as they were. «a\r\nb» gives the lines [0,1) and [3,4): the pair counts as
// one break, though both characters stay in the text.
CreditText::CreditText(std::u32string text) : text_(std::move(text)) {
  std::size_t begin = 0;
  const std::size_t n = text_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text_[i];
    if (!is_line_break(c)) continue;
    begins_.push_back(begin);
    ends_.push_back(i);
    text_[i] = U'\n';
    if (c == U'\r' && i + 1 < n && text_[i + 1] == U'\n') ++i;
    begin = i + 1;
  }
  if (begin < n) {
    begins_.push_back(begin);
    ends_.push_back(n);
  }
}

CreditText::CreditText(std::string_view utf8) : CreditText(text::to_u32(utf8)) {}

// Results are cached under the address of the pattern, so a Regex passed here must live as long as
// this object; the loan readers use function-local statics. The list is ascending and may hold too
// many lines: a hit in the whole text can run over a line break and fail on the line alone.
const std::vector<std::size_t>& CreditText::candidate_lines(const text::Regex& pattern) const {
  for (const auto& [known, lines] : candidates_) {
    if (known == &pattern) return lines;
  }
  // A match inside a line is also a match of the whole text that starts in that line
  // or in the line break before it, so the scan may go on at the end of each hit line.
  std::vector<std::size_t> lines;
  std::size_t pos = 0;
  while (pos <= text_.size()) {
    const auto hit = pattern.search(text_, pos);
    if (!hit) break;
    const std::size_t start = hit->start();
    // The first line end beyond the hit names its line, so a hit that starts on a break counts for
    // the next line. The found end is greater than the start of the hit, which moves `pos` forward
    // on each round.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), start);
    if (it == ends_.end()) break;
    const auto index = static_cast<std::size_t>(it - ends_.begin());
    lines.push_back(index);
    pos = ends_[index];
  }
  candidates_.emplace_back(&pattern, std::move(lines));
  return candidates_.back().second;
}

std::size_t CreditText::next_matching_line(const text::Regex& pattern, std::size_t from) const {
  const std::vector<std::size_t>& lines = candidate_lines(pattern);
  // Starts at `from` itself, so callers pass the last hit plus one to go on. The second search
  // drops candidates whose match needed text outside the line.
  for (auto it = std::lower_bound(lines.begin(), lines.end(), from); it != lines.end(); ++it) {
    if (pattern.search(line(*it))) return *it;
  }
  return NO_LINE;
}

// Amounts are read on first use and kept, since overlapping sections in balanced_schedule_triples
// ask for the same lines again. `i` must be below line_count().
const std::vector<double>& CreditText::line_amounts(std::size_t i) const {
  if (line_amounts_.empty()) line_amounts_.resize(line_count());
  if (!line_amounts_[i]) line_amounts_[i] = amounts32(line(i));
  return *line_amounts_[i];
}

// The repairs run as separate passes, each reading the result of the one before. No-break spaces
// become blanks first because the last pass collapses just blanks and tabs.
std::u32string normalize_text32(std::u32string_view value) {
  std::u32string s(value);
  for (char32_t& c : s) {
    if (c == 0x00a0) c = U' ';
  }
  std::u32string out;
  out.reserve(s.size() + 16);

  // «1 .234» -> «1.234»
  for (std::size_t i = 0, n = s.size(); i < n;) {
    if (i > 0 && is_space(s[i]) && is_digit(s[i - 1])) {
      const std::size_t j = space_run_end(s, i);
      if (j + 1 < n && s[j] == U'.' && is_digit(s[j + 1])) {
        out.push_back(U'.');
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  s.swap(out);
  out.clear();

  // «1. 234,56» -> «1.234,56»
  for (std::size_t i = 0, n = s.size(); i < n;) {
    // The dot or comma required after the three digits tells an amount from an ordinal or a
    // sentence end: «am 3. 120 Gäste» keeps its blank.
    if (i >= 2 && is_space(s[i]) && s[i - 1] == U'.' && is_digit(s[i - 2])) {
      const std::size_t j = space_run_end(s, i);
      if (digits_at(s, j, 3) && j + 3 < n && (s[j + 3] == U'.' || s[j + 3] == U',')) {
        i = j;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  s.swap(out);
  out.clear();

  // «234, 56» -> «234,56»
  for (std::size_t i = 0, n = s.size(); i < n;) {
    // Two digits must follow, ended by a non-word character or the end of the text, so the list
    // «12, 345» is left as it is.
    if (s[i] == U',' && i > 0 && is_digit(s[i - 1]) && i + 1 < n && is_space(s[i + 1])) {
      const std::size_t j = space_run_end(s, i + 1);
      if (digits_at(s, j, 2) && (j + 2 == n || !is_word(s[j + 2]))) {
        out.push_back(U',');
        i = j;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  s.swap(out);
  out.clear();

  // «1.234,567.890,12» -> «1.234,56 7.890,12»: two amounts glued after their cents
  for (std::size_t i = 0, n = s.size(); i < n; ++i) {
    // A sign starts a second amount only when a digit follows it: «1,50-2,00» becomes «1,50
    // -2,00», while the trailing minus of «1,50-» stays attached.
    if (i >= 3 && s[i - 3] == U',' && is_digit(s[i - 2]) && is_digit(s[i - 1]) &&
        (is_digit(s[i]) || ((s[i] == U'-' || s[i] == U'+') && i + 1 < n && is_digit(s[i + 1])))) {
      out.push_back(U' ');
    }
    out.push_back(s[i]);
  }
  s.swap(out);
  out.clear();

  for (std::size_t i = 0, n = s.size(); i < n;) {
    if (s[i] == U' ' || s[i] == U'\t') {
      while (i < n && (s[i] == U' ' || s[i] == U'\t')) ++i;
      out.push_back(U' ');
      continue;
    }
    out.push_back(s[i++]);
  }
  std::size_t first = 0;
  std::size_t last = out.size();
  while (first < last && is_space(out[first])) ++first;
  while (last > first && is_space(out[last - 1])) --last;
  return out.substr(first, last - first);
}

// `limit` counts characters, not bytes. One place is kept for the ellipsis, and blanks before it
// are dropped: with limit 6, «abcd efg» is cut to «abcd » and ends as «abcd…».
std::string compact32(std::u32string_view value, std::size_t limit) {
  std::u32string collapsed = text::normalize_space(value);
  if (collapsed.size() <= limit) return text::to_u8(collapsed);
  collapsed.resize(limit > 0 ? limit - 1 : 0);
  while (!collapsed.empty() && is_space(collapsed.back())) collapsed.pop_back();
  collapsed.push_back(U'…');
  return text::to_u8(collapsed);
}

// The whole text has to be one amount, unlike in amounts_normalized, which picks amounts out of a
// line. «1.234,-- €» loses its blank and currency, becomes «1.234,00» and gives 1234.0.
std::optional<double> parse_amount32(std::u32string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  std::u32string s = text::replace_all(text.substr(first, last - first), U" ", U"");
  s = text::replace_all(s, U"€", U"");
  s = text::replace_all(s, U"EUR", U"");
  s = text::replace_all(s, U",--", U",00");
  std::u32string_view v(s);
  std::size_t i = 0;
  if (i < v.size() && (v[i] == U'-' || v[i] == U'+')) ++i;
  const std::size_t run = digit_run(v, i);
  if (run == 0) return std::nullopt;
  std::size_t q = i + run;
  if (run <= 3) {
    while (q < v.size() && v[q] == U'.' && digits_at(v, q + 1, 3)) q += 4;
  }
  if (q < v.size() && v[q] == U',') {
    const std::size_t decimals = digit_run(v, q + 1);
    if (decimals < 1 || decimals > 2) return std::nullopt;
    q += 1 + decimals;
  }
  // Leftover characters reject the text: «12.34» stops at the dot, because a thousands group needs
  // three digits.
  if (q != v.size()) return std::nullopt;
  return token_value(v);
}

std::vector<double> amounts_normalized(std::u32string_view s) {
  std::vector<double> values;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = s[i];
    const bool can_start = is_digit(c) || c == U'-' || c == U'+';
    // A token must not start behind a dot or a digit, so the parts of «31.12.2023» after the first
    // dot are skipped. In «2019-2024» the hyphen follows a digit and is not taken as a minus.
    if (!can_start || (i > 0 && (s[i - 1] == U'.' || is_digit(s[i - 1])))) {
      ++i;
      continue;
    }
    bool grouped = false;
    const std::size_t end = text_amount_token(s, i, grouped);
    if (end == std::u32string_view::npos) {
      ++i;
      continue;
    }
    bool counts = grouped;
    if (!counts) {
      // A bare whole number is a year, an account or a row number unless a currency follows.
      const std::size_t window_end = std::min(n, end + 6);
      std::size_t k = end;
      while (k < window_end && is_space(s[k])) ++k;
      if (k < window_end && s[k] == U'€') counts = true;
      else if (k + 3 <= window_end && s[k] == U'E' && s[k + 1] == U'U' && s[k + 2] == U'R') counts = true;
    }
    if (counts) values.push_back(token_value(s.substr(i, end - i)));
    i = end;
  }
  return values;
}

std::vector<double> amounts32(std::u32string_view line) { return amounts_normalized(normalize_text32(line)); }

}  // namespace credit::detail

namespace credit {

std::string normalize_text(std::string_view value) {
  return text::to_u8(detail::normalize_text32(text::to_u32(value)));
}

std::string compact(std::string_view value, std::size_t limit) {
  return detail::compact32(text::to_u32(value), limit);
}

std::optional<double> parse_amount(std::string_view text) { return detail::parse_amount32(text::to_u32(text)); }

std::vector<double> amounts(std::string_view line) { return detail::amounts32(text::to_u32(line)); }

// A later call for the same key replaces the earlier figure and its evidence together, so the
// order of calls decides which rule wins. The sign is dropped; a figure that may be negative has
// to be written to the maps directly, as parse_credit_document does for net borrowing.
void put_metric(CreditMetrics& metrics, CreditEvidenceMap& evidence, std::string_view key,
                std::optional<double> value, std::string_view passage, std::string_view confidence) {
  if (!value) return;
  const std::string name(key);
  metrics[name] = text::round_half_even(std::abs(*value), 2);
  evidence[name] = CreditEvidence{compact(passage), std::string(confidence)};
}

}  // namespace credit
}  // namespace quorvia::analysis
