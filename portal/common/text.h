// The shared text kit: Python-like text semantics for every subsystem.
// Lengths, cuts and windows count Unicode characters (UTF-32 code points);
// white space is Unicode white space (no-break space included); case folding is
// ICU's full folding (ß -> ss); rounding is half to even. Regular expressions
// live in regex.h, the JSON/CSV writers and atomic writes in their own headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::text {

// --- UTF-8 <-> UTF-32 (invalid bytes become U+FFFD) ---
std::u32string to_u32(std::string_view utf8);
// The same into `out`, whose memory is reused: for loops over many large texts.
void to_u32(std::string_view utf8, std::u32string& out);
std::string to_u8(std::u32string_view text);
std::string to_u8(char32_t c);
// Replaces invalid UTF-8 sequences by U+FFFD (reading portal bytes "as UTF-8 whatever they declare").
std::string sanitize_utf8(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (what sanitize_utf8 would return unchanged).
bool is_valid_utf8(std::string_view bytes);
// Number of characters (code points) in UTF-8 text.
std::size_t char_length(std::string_view utf8);
// Python's s[start:start+count] on characters; clamps to the text.
std::string char_substr(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);
// Python's s[:n]
std::string char_prefix(std::string_view utf8, std::size_t n);

// --- character classes (Unicode) ---
bool is_space(char32_t c);     // Python str.isspace()
bool is_alpha(char32_t c);     // letters incl. umlauts and ß
bool is_alnum(char32_t c);
bool is_digit(char32_t c);     // Unicode decimal digits
int digit_value(char32_t c);   // a Unicode decimal digit's value (0-9), else -1
bool is_upper(char32_t c);
bool is_lower(char32_t c);

// --- white space and trimming ---
// Every run of white space -> one blank, no white space at either end.
std::string normalize_space(std::string_view value);
std::u32string normalize_space(std::u32string_view value);
std::string strip(std::string_view value);                 // Python str.strip()
std::string strip_chars(std::string_view value, std::string_view chars);  // str.strip(chars), chars as UTF-8 set
std::string lstrip(std::string_view value);
std::string rstrip(std::string_view value);

// --- case (ICU) ---
std::string casefold(std::string_view utf8);         // full case folding, Python str.casefold()
std::string simple_casefold(std::string_view utf8);  // simple (1:1) case folding
std::string lower(std::string_view utf8);            // Python str.lower()
std::string upper(std::string_view utf8);            // Python str.upper()
std::u32string casefold(std::u32string_view text);
std::u32string lower(std::u32string_view text);
std::string ascii_lower(std::string_view value);     // A-Z only, like SQLite NOCASE
// --- normalisation (ICU) ---
std::string nfkd(std::string_view utf8);
std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);
// NFKD, then drop combining marks (category Mn).
std::string strip_accents(std::string_view utf8);

// --- splitting / joining ---
std::vector<std::string> split(std::string_view value, std::string_view sep);  // Python str.split(sep)
std::vector<std::string> split_whitespace(std::string_view value);             // Python str.split()
// Python str.splitlines(): every Unicode line break (\n \r \r\n \v \f \x1c-\x1e \x85 \u2028 \u2029).
std::vector<std::string> splitlines(std::string_view value);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view value, std::string_view prefix);
bool ends_with(std::string_view value, std::string_view suffix);
std::string replace_all(std::string_view value, std::string_view from, std::string_view to);
std::u32string replace_all(std::u32string_view value, std::u32string_view from, std::u32string_view to);
// A reason as the end of a sentence: a full stop added unless it ends in ".", "!" or "?" (reports may
// end in a bracket or a path).
std::string as_sentence(std::string reason);

// --- HTML ---
// Python html.escape(value, quote): & < > and, with quote, " and '.
std::string html_escape(std::string_view value, bool quote = true);
// Python html.unescape: named (HTML5 common set) and numeric character references.
std::string html_unescape(std::string_view value);

// --- digests ---
std::string sha256_hex(std::string_view data);

// --- numbers ---
// round(value, digits) with half-to-even on the decimal value Python would use.
double round_half_even(double value, int digits = 0);
// Python repr(float): shortest text that reads back the same ("1.0", "0.1", "1e+16", "inf", "nan").
std::string python_float(double value);
// Parses a decimal integer; nothing when the whole text is not one (blanks around are allowed).
std::optional<std::int64_t> parse_int(std::string_view value);
std::optional<double> parse_double(std::string_view value);
// "1.234" style grouping with `sep` (e.g. "." for German counts, "," for status lines).
std::string group_thousands(std::int64_t value, std::string_view sep);

}  // namespace quorvia::text
