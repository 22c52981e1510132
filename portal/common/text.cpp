// UTF-8/UTF-32 conversion, character classes, white space, splitting and the
// number helpers of the text kit. Everything here follows Python's str
// semantics, because stored data and reports must match what the portal's
// earlier tooling produced character for character.

#include "portal/common/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>

#include "portal/common/icu_library.h"

namespace quorvia::text {

namespace {

// Converts between UTF-8 and UTF-32 and builds trimming, splitting, replacing and number parsing
// or printing on top. Work on characters goes through decode_one, which turns ill-formed bytes
// into U+FFFD instead of failing, and text is written back by append_utf8 or by the pair
// utf8_length and encode_utf8. ASCII is answered inline in the class tests; other characters are
// looked up through icu(), except in the white space and line break tables. Functions keep no
// state between calls, apart from one C locale that parse_double creates on first need. Parsers
// report bad input as an empty optional, while split throws on an empty separator.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one character at `i`; on an ill-formed sequence consumes its maximal
// valid prefix (at least one byte) and yields U+FFFD, like Python's
// errors="replace".
inline char32_t decode_one(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(), since this read is unchecked. At least one byte is
  // consumed on every path, which is what makes the callers' loops end.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte only and are narrowed below for four lead bytes. E0 and
  // F0 would otherwise admit overlong forms, ED the surrogates U+D800 to U+DFFF, and F4 values
  // beyond U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Lands here for stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to
    // FF. None can begin a character, so each counts as one U+FFFD.
    ++i;
    return REPLACEMENT;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return REPLACEMENT;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < lo || b > hi) {
      // The offending byte stays unread because it may start the next character: E2 82 41 gives
      // U+FFFD and then "A".
      i = j;
      return REPLACEMENT;
    }
    // From the third byte on the full continuation range holds again. Each round adds six bits:
    // for E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Surrogates have no UTF-8 form. U+FFFD lies in the same three-byte range, so the writes below
    // serve it unchanged.
    if (c >= 0xD800 && c <= 0xDFFF) c = REPLACEMENT;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    append_utf8(out, REPLACEMENT);
  }
}

// Bytes append_utf8 writes for `c` (U+FFFD, three bytes, for a surrogate or beyond U+10FFFF).
inline std::size_t utf8_length(char32_t c) {
  // Must agree with encode_utf8 for every value, because to_u8 allocates exactly this many bytes
  // and encode_utf8 does no bounds check.
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000 || c > 0x10FFFF) return 3;
  return 4;
}

// append_utf8 into a buffer sized by utf8_length; returns the end of what was written.
inline char* encode_utf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000 || c > 0x10FFFF) {
    // Values beyond U+10FFFF share this branch so that they take the three bytes utf8_length
    // counted for them.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT;
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Byte offset of character `n` (or the end); on the way invalid bytes count as one character each run.
std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) decode_one(s, i);
  return i;
}

// Decodes without building output, so sanitize_utf8 can copy well-formed text in one go and
// rebuild only the rest.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t before = i;
    // decode_one returns U+FFFD both for broken input and for that character really being in the
    // text. The length alone cannot tell them apart, since a cut-off F0 9F 98 also consumes three
    // bytes, hence the comparison of the bytes themselves.
    if (decode_one(s, i) == REPLACEMENT) {
      // A genuine U+FFFD is three bytes EF BF BD.
      if (i - before != 3 || s.compare(before, 3, "\xEF\xBF\xBD") != 0) return false;
    }
  }
  return true;
}

// One forward pass records where the first kept character starts and where the last kept one ends;
// the flags then decide which of the two cuts applies. For "  a b " these are 2 and 5, so strip
// gives "a b" and lstrip "a b ". Ill-formed bytes reach the predicate as U+FFFD.
template <typename Pred>
std::string strip_impl(std::string_view value, bool left, bool right, Pred is_stripped) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < value.size()) {
    const std::size_t at = i;
    if (!is_stripped(decode_one(value, i))) {
      if (!seen) begin = at;
      seen = true;
      end = i;
    }
  }
  // With nothing kept the result is empty whichever side was asked for; begin and end are still 0
  // and would otherwise bring the text back for one-sided calls.
  if (!seen) return {};
  if (!left) begin = 0;
  if (!right) end = value.size();
  return sanitize_utf8(value.substr(begin, end - begin));
}

// Narrower than is_space: U+001F, tab and the blanks separate words but do not end a line.
bool is_line_break(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- UTF

// Both directions run over whole minutes and PDF texts many times a second: the
// result is sized once and written in place, ASCII without a call (push_back per
// character cost more than the decoding).
void to_u32(std::string_view utf8, std::u32string& out) {
  out.resize(utf8.size());  // never more characters than bytes
  char32_t* const first = out.data();
  char32_t* p = first;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      *p++ = b;
      ++i;
    } else {
      *p++ = decode_one(utf8, i);
    }
  }
  // Only ever shrinks, so the characters written through the pointer stay in place and the
  // buffer's capacity remains for the next call.
  out.resize(static_cast<std::size_t>(p - first));
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  to_u32(utf8, out);
  return out;
}

std::string to_u8(std::u32string_view text) {
  // First pass measures, second writes. Both must see the same text, as the write pointer is never
  // checked against the end.
  std::size_t bytes = 0;
  for (char32_t c : text) bytes += utf8_length(c);
  std::string out(bytes, '\0');
  char* p = out.data();
  for (char32_t c : text) p = encode_utf8(p, c);
  return out;
}

std::string to_u8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8(bytes); }

std::string sanitize_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, so the string may
  // still have to grow.
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) append_utf8(out, decode_one(bytes, i));
  return out;
}

// Counts an ill-formed run as one character, so the result equals the size of to_u32 for the same
// bytes.
std::size_t char_length(std::string_view utf8) {
  std::size_t n = 0, i = 0;
  while (i < utf8.size()) {
    decode_one(utf8, i);
    ++n;
  }
  return n;
}

std::string char_substr(std::string_view utf8, std::size_t start, std::size_t count) {
  // A start past the end yields the text's size, which substr accepts, giving an empty result. For
  // "äbc" with start 1 and count 1, b is 2 because ä takes two bytes, and the second search then
  // moves one byte to return "b".
  const std::size_t b = byte_offset_of_char(utf8, start);
  const std::string_view rest = utf8.substr(b);
  // With npos the rest is taken whole, which saves decoding it merely to find its end.
  const std::size_t e = count == std::string::npos ? rest.size() : byte_offset_of_char(rest, count);
  return sanitize_utf8(rest.substr(0, e));
}

std::string char_prefix(std::string_view utf8, std::size_t n) { return char_substr(utf8, 0, n); }

// ---------------------------------------------------------------- character classes

bool is_space(char32_t c) {
  // The separators 0x1C to 0x1F count as white space here, as in Python, though C's isspace leaves
  // them out. The UTF-8 normalize_space repeats this ASCII test inline, so the two must change
  // together.
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alpha(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return icu().is_alpha(static_cast<UChar32>(c));
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return icu().is_digit(static_cast<UChar32>(c));
}

// ASCII digits without opening ICU; ICU gives a value to decimal digits (Nd) alone.
int digit_value(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : -1;
  return icu().char_digit_value(static_cast<UChar32>(c));
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return is_alpha(c) || is_digit(c);
  // Python's isalnum: letters and everything with a numeric value (², ½, Roman numerals).
  return icu().is_alpha(static_cast<UChar32>(c)) ||
         icu().int_property_value(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return icu().is_uppercase(static_cast<UChar32>(c));
}

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return icu().is_lowercase(static_cast<UChar32>(c));
}

// ---------------------------------------------------------------- white space

std::u32string normalize_space(std::u32string_view value) {
  std::u32string out;
  out.reserve(value.size());
  bool pending = false;
  for (char32_t c : value) {
    if (is_space(c)) {
      // White space is only remembered, and only once something has been written. Leading runs
      // therefore vanish, and a trailing run is never flushed because no character follows it.
      pending = !out.empty();
      continue;
    }
    if (pending) {
      out.push_back(U' ');
      pending = false;
    }
    out.push_back(c);
  }
  return out;
}

namespace {

// Printable ASCII with single blanks between words: already what normalize_space makes.
bool is_normalised_ascii(std::string_view value) {
  // Empty text counts as normalised, a blank at either end does not. The loop therefore starts on
  // a non-blank character.
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return value.empty();
  char previous = 0;
  for (char c : value) {
    // Bytes of 0x80 and above fail whether char is signed (below 0x21) or unsigned (above 0x7E),
    // so non-ASCII text takes the decoding path.
    if ((c < 0x21 || c > 0x7E) && !(c == ' ' && previous != ' ')) return false;
    previous = c;
  }
  return true;
}

}  // namespace

std::string normalize_space(std::string_view value) {
  // Most stored texts are normalised already; read lists call this per row.
  if (is_normalised_ascii(value)) return std::string(value);
  std::string out;
  out.reserve(value.size());
  bool pending = false;
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b < 0x80) {
      ++i;
      if (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) {
        pending = !out.empty();
        continue;
      }
      if (pending) {
        out.push_back(' ');
        pending = false;
      }
      out.push_back(static_cast<char>(b));
      continue;
    }
    const char32_t c = decode_one(value, i);
    if (is_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) {
      out.push_back(' ');
      pending = false;
    }
    // Re-encoding the decoded character also turns ill-formed bytes into U+FFFD, so this path
    // returns well-formed UTF-8.
    append_utf8(out, c);
  }
  return out;
}

std::string strip(std::string_view value) { return strip_impl(value, true, true, is_space); }
std::string lstrip(std::string_view value) { return strip_impl(value, true, false, is_space); }
std::string rstrip(std::string_view value) { return strip_impl(value, false, true, is_space); }

std::string strip_chars(std::string_view value, std::string_view chars) {
  // The characters form a set, not a prefix or suffix: stripping "=-" from "-=a-b=" leaves "a-b".
  // Decoding first keeps a multi-byte character from being matched byte by byte.
  const std::u32string set = to_u32(chars);
  return strip_impl(value, true, true,
                    [&set](char32_t c) { return set.find(c) != std::u32string::npos; });
}

// ---------------------------------------------------------------- case (ASCII only)

std::string ascii_lower(std::string_view value) {
  std::string out(value);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// ---------------------------------------------------------------- splitting / joining

std::vector<std::string> split(std::string_view value, std::string_view sep) {
  // An empty separator would be found at start again and again without advancing, so the loop
  // below would never end.
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = value.find(sep, start);
    if (hit == std::string_view::npos) {
      // The remainder is pushed even when empty, so n separators give n + 1 parts: "a,,b," becomes
      // "a", "", "b", "" and an empty text gives one empty part.
      parts.emplace_back(value.substr(start));
      return parts;
    }
    parts.emplace_back(value.substr(start, hit - start));
    start = hit + sep.size();
  }
}

std::vector<std::string> split_whitespace(std::string_view value) {
  std::vector<std::string> parts;
  const std::u32string u = to_u32(value);
  std::size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && is_space(u[i])) ++i;
    // Reached after trailing white space; without it an empty last word would be added. Blank or
    // empty input gives no parts at all, unlike split.
    if (i >= u.size()) break;
    const std::size_t b = i;
    while (i < u.size() && !is_space(u[i])) ++i;
    parts.push_back(to_u8(std::u32string_view(u).substr(b, i - b)));
  }
  return parts;
}

std::vector<std::string> splitlines(std::string_view value) {
  std::vector<std::string> lines;
  const std::u32string u = to_u32(value);
  std::size_t b = 0, i = 0;
  while (i < u.size()) {
    const char32_t c = u[i];
    if (!is_line_break(c)) {
      ++i;
      continue;
    }
    lines.push_back(to_u8(std::u32string_view(u).substr(b, i - b)));
    ++i;
    // A carriage return and line feed together are one break; otherwise an empty line would appear
    // between them.
    if (c == U'\r' && i < u.size() && u[i] == U'\n') ++i;
    b = i;
  }
  // Text after the last break is a line only if there is some: "a\n" gives just "a", while "a\n\n"
  // gives "a" and "".
  if (b < u.size()) lines.push_back(to_u8(std::u32string_view(u).substr(b)));
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size() + sep.size();
  out.reserve(total);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.append(sep);
    out.append(parts[k]);
  }
  return out;
}

bool starts_with(std::string_view value, std::string_view prefix) { return value.starts_with(prefix); }
bool ends_with(std::string_view value, std::string_view suffix) { return value.ends_with(suffix); }

std::string as_sentence(std::string reason) {
  // The emptiness test must come first, as back() needs at least one character. An empty reason
  // becomes ".".
  if (reason.empty() || (reason.back() != '.' && reason.back() != '!' && reason.back() != '?')) reason += ".";
  return reason;
}

std::string replace_all(std::string_view value, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // Python inserts the replacement around every character.
    std::size_t i = 0;
    out.append(to);
    while (i < value.size()) {
      const std::size_t b = i;
      // Used only to find the character's end; the original bytes are copied, so ill-formed ones
      // stay as they are. "ab" with "-" gives "-a-b-".
      decode_one(value, i);
      out.append(value.substr(b, i - b));
      out.append(to);
    }
    return out;
  }
  out.reserve(value.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = value.find(from, start);
    if (hit == std::string_view::npos) break;
    out.append(value.substr(start, hit - start));
    out.append(to);
    // Resumes behind the match in the source, so inserted text is never searched again and matches
    // do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    start = hit + from.size();
  }
  out.append(value.substr(start));
  return out;
}

std::u32string replace_all(std::u32string_view value, std::u32string_view from, std::u32string_view to) {
  // Differs from the UTF-8 overload, which inserts around every character: here an empty search
  // text leaves the value unchanged.
  if (from.empty()) return std::u32string(value);
  std::u32string out;
  out.reserve(value.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = value.find(from, start);
    if (hit == std::u32string_view::npos) break;
    out.append(value.substr(start, hit - start));
    out.append(to);
    start = hit + from.size();
  }
  out.append(value.substr(start));
  return out;
}

// ---------------------------------------------------------------- numbers

std::string python_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then Python's layout rules.
  std::array<char, 64> buf{};
  // Without a precision argument to_chars yields the fewest digits that read back to the same
  // double. The scientific form then splits cleanly: 1234.5 prints as 1.2345e+03, so digits is
  // "12345" and exp is 3.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos))
    if (ch != '.') digits.push_back(ch);
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  // Plain notation covers exponents from -4 to 15; 1e16 is the first power of ten written with an
  // exponent.
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      // The leading digit sits at place -exp after the point, so one zero fewer goes before it:
      // 0.00015 has exp -4 and digits "15", giving "0." + "000" + "15".
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
      return out;
    }
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    // Too few digits to reach the point are filled with zeros: 100 has digits "1" and int_len 3,
    // which gives "100.0". With 1234.5 the else branch cuts after four digits instead.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  const int aexp = exp < 0 ? -exp : exp;
  // The exponent has at least two digits, as in "1.5e-07".
  if (aexp < 10) out += '0';
  out += std::to_string(aexp);
  return out;
}

double round_half_even(double value, int digits) {
  if (!std::isfinite(value) || value == 0) return value;
  // Rounding this far out moves a value by less than half the gap between neighbouring doubles,
  // even the smallest ones, so the value is its own result. The limit also bounds the buffer
  // below.
  if (digits > 340) return value;
  if (digits >= 0) {
    // glibc prints the exact binary value correctly rounded, ties to even: this is Python's round().
    // (to_chars/from_chars: exact and independent of the process locale.)
    std::vector<char> buf(static_cast<std::size_t>(digits) + 340);
    // The buffer holds the sign, up to 309 integer digits, the point and the requested places.
    // Working from the exact value matters: 2.675 is stored slightly below that number, so two
    // places give 2.67, while 2.5 is a true tie and gives 2 at zero places.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
    double rounded = 0;
    std::from_chars(buf.data(), res.ptr, rounded);
    return rounded;
  }
  // Negative digits: round the exact integer part at 10^-digits; the fraction only breaks ties.
  if (digits < -330) return std::copysign(0.0, value);
  const double whole = std::trunc(value);
  const bool has_fraction = whole != value;
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(whole), std::chars_format::fixed, 0);
  std::string num(buf.data(), res.ptr);
  // At least 1 and at most 330 here, given the checks above, so negating is harmless and tail
  // below is never empty.
  const auto cut = static_cast<std::size_t>(-digits);
  if (num.size() < cut) {
    // Only a value of at least half the unit could round up; below that the result is zero.
    const std::string padded = std::string(cut - num.size(), '0') + num;
    num = padded;
  }
  // Splits the digits into those kept and those rounded off: 1250 at -2 gives head "12" and tail
  // "50". Head is empty when the number has no more digits than are cut.
  const std::size_t keep = num.size() - cut;
  std::string head = num.substr(0, keep);
  const std::string tail = num.substr(keep);
  bool up = false;
  if (tail[0] > '5') {
    up = true;
  } else if (tail[0] == '5') {
    // An exact half needs a 5, only zeros after it and no fraction. At -2, 250 is a tie and goes
    // to 200, 350 goes to 400, and 250.5 is above the half and goes to 300.
    const bool rest_zero = tail.find_first_not_of('0', 1) == std::string::npos && !has_fraction;
    if (!rest_zero) {
      up = true;
    } else {
      // An empty head stands for zero, which is even, so 50 at -2 becomes 0.
      const int last = head.empty() ? 0 : head.back() - '0';
      up = (last % 2) == 1;
    }
  }
  if (head.empty()) head = "0";
  if (up) {
    // Nines turn to zero while the carry moves left, and a carry out of the front adds a digit:
    // 996 at -1 has head "99", which becomes "100" and with the cut zero 1000.
    int i = static_cast<int>(head.size()) - 1;
    while (i >= 0 && head[static_cast<std::size_t>(i)] == '9') head[static_cast<std::size_t>(i--)] = '0';
    if (i < 0)
      head.insert(head.begin(), '1');
    else
      ++head[static_cast<std::size_t>(i)];
  }
  std::string result = head + std::string(cut, '0');
  double magnitude = 0;
  std::from_chars(result.data(), result.data() + result.size(), magnitude);
  // The digits were taken from the absolute value, so the sign returns here; -4 at -1 gives -0.0.
  return std::copysign(magnitude, value);
}

std::optional<std::int64_t> parse_int(std::string_view value) {
  const std::string s = strip(value);
  // A view into s, which must therefore outlive it.
  std::string_view v(s);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // Just one sign is allowed, so "", "+" and "+-5" all give nothing.
  if (v.empty() || v[0] < '0' || v[0] > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(v.data(), v.data() + v.size(), magnitude);
  // Refuses both a magnitude beyond 64 bits and trailing text such as the "x" in "12x".
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive. Its magnitude 9223372036854775808
    // does not fit std::int64_t before negation, so that case returns the minimum directly.
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view value) {
  const std::string s = strip(value);
  std::string_view v(s);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // from_chars takes a minus sign itself, so without this test "+-5" would pass as -5.
  if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
  const std::string lowered = ascii_lower(v);
  double result = 0;
  if (lowered == "inf" || lowered == "infinity") {
    result = std::numeric_limits<double>::infinity();
  } else if (lowered == "nan") {
    result = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Digits with an optional point and exponent only (no hex, no "nan(...)").
    for (char ch : v)
      if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-'))
        return std::nullopt;
    const auto res = std::from_chars(v.data(), v.data() + v.size(), result, std::chars_format::general);
    // Catches what the character filter lets through: "1e" stops before the "e" and "1.2.3" before
    // the second point.
    if (res.ptr != v.data() + v.size()) return std::nullopt;
    // from_chars leaves result untouched when out of range and does not say in which direction.
    // strtod_l does tell them apart, so "1e999" becomes infinity, and the C locale keeps the point
    // as decimal sign whatever the process uses.
    if (res.ec == std::errc::result_out_of_range) {
      // Python reads overflow as inf and underflow as 0.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
      const std::string copy(v);
      result = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (res.ec != std::errc()) {
      return std::nullopt;
    }
  }
  // Negating at the end also carries the sign to infinity and zero, so "-0" gives -0.0.
  return negative ? -result : result;
}

std::string group_thousands(std::int64_t value, std::string_view sep) {
  const bool negative = value < 0;
  // Negation happens in unsigned arithmetic because the smallest std::int64_t has no positive
  // counterpart.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  if (negative) out.push_back('-');
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A separator goes wherever the digits still to come form whole groups of three: in 1234567
    // before index 1 (six left) and index 4 (three left), giving "1.234.567" with ".".
    if (k > 0 && (digits.size() - k) % 3 == 0) out.append(sep);
    out.push_back(digits[k]);
  }
  return out;
}

}  // namespace quorvia::text
