// The text kit against Python's str semantics: UTF handling of broken bytes,
// character-based cuts, Unicode white space, case folding, normalisation,
// HTML references and the number formats stored in JSON and reports.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "portal/common/text.h"

namespace qt = quorvia::text;

namespace {

TEST(TextUtf, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  // A sequence that starts correctly and breaks off gives one replacement character for the whole
  // stump. Bytes that can't begin or continue a valid sequence are replaced one by one, so an
  // encoded surrogate gives three and a value above U+10FFFF gives four.
  const Case cases[] = {
      {"M\xC3\xBCller", U"Müller"},
      {"a\xFF" "b", U"a\uFFFDb"},
      {"\xC3", U"\uFFFD"},                         // truncated at the end
      {"\xE2\x82" "x", U"\uFFFDx"},                // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},     // encoded surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD"},               // overlong
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt::to_u32(c.bytes), c.expected) << c.bytes;
    // Cleaning bytes directly has to give the same result as decoding and encoding again.
    EXPECT_EQ(qt::sanitize_utf8(c.bytes), qt::to_u8(c.expected)) << c.bytes;
  }
  // The other direction has broken input too: a lone surrogate can't be encoded and is written as
  // U+FFFD.
  EXPECT_EQ(qt::to_u8(U"\xD800" "a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(qt::to_u8(char32_t{0xE4}), "\xC3\xA4");
  // A U+FFFD that is already in the text is valid and stays as it is.
  EXPECT_EQ(qt::sanitize_utf8("ok \xEF\xBF\xBD"), "ok \xEF\xBF\xBD");
}

TEST(TextUtf, CharacterCountsAndCuts) {
  EXPECT_EQ(qt::char_length("Größe"), 5u);
  EXPECT_EQ(qt::char_length(""), 0u);
  // Positions and lengths count characters, not bytes: g is character 4 here although the Ü takes
  // two bytes. A start beyond the end gives an empty text, and a length that is too large stops at
  // the end.
  EXPECT_EQ(qt::char_substr("Übergröße", 4, 3), "grö");
  EXPECT_EQ(qt::char_substr("Übergröße", 7), "ße");
  EXPECT_EQ(qt::char_substr("Übergröße", 20, 3), "");
  EXPECT_EQ(qt::char_substr("äöü", 1, 100), "öü");
  EXPECT_EQ(qt::char_prefix("Müller-Lüdenscheidt", 3), "Mül");
  EXPECT_EQ(qt::char_prefix("ä", 0), "");
}

TEST(TextClasses, MatchPythonStrPredicates) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x1C}, char32_t{0x1F}, char32_t{0x85},
                     char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                     char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}})
    EXPECT_TRUE(qt::is_space(c)) << static_cast<unsigned>(c);
  // The zero-width space, U+180E and the byte order mark look like blanks but are not white space
  // for str.isspace.
  for (char32_t c : {U'a', char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, U'_'})
    EXPECT_FALSE(qt::is_space(c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(qt::is_alpha(U'ß'));
  EXPECT_TRUE(qt::is_alpha(U'Ä'));
  EXPECT_FALSE(qt::is_alpha(U'1'));
  EXPECT_TRUE(qt::is_digit(U'٣'));
  EXPECT_FALSE(qt::is_digit(U'x'));
  // Decimal digits of any script have their value; other numbers (², Ⅻ) and letters none.
  const std::pair<char32_t, int> digits[] = {{U'0', 0}, {U'9', 9}, {U'a', -1}, {U'/', -1}, {U':', -1},
                                             {U'٣', 3}, {U'７', 7}, {U'²', -1}, {U'Ⅻ', -1}, {U'ä', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(qt::digit_value(c), value) << static_cast<unsigned>(c);
  // The superscript two counts as alphanumeric although it has no decimal value above; is_alnum
  // alone is therefore no test that a digit can be read.
  EXPECT_TRUE(qt::is_alnum(U'²'));
  EXPECT_TRUE(qt::is_alnum(U'é'));
  EXPECT_FALSE(qt::is_alnum(U'-'));
  EXPECT_TRUE(qt::is_upper(U'Ö'));
  EXPECT_FALSE(qt::is_upper(U'ö'));
  EXPECT_TRUE(qt::is_lower(U'ß'));
  EXPECT_FALSE(qt::is_lower(U'1'));
}

TEST(TextSpace, NormalizeAndStrip) {
  struct Case {
    std::string in, expected;
  };
  // Each run of white space of any kind becomes one blank, and runs at either end vanish. DEL is a
  // control character but not white space, so it stays.
  const Case cases[] = {
      {"Haupt-\t\n ausschuss", "Haupt- ausschuss"},
      {"\xC2\xA0 Bau\xC2\xA0\xC2\xA0und\r\nUmwelt \xE2\x80\xAF", "Bau und Umwelt"},
      {"   ", ""},
      {"", ""},
      {"a\x1f" "b", "a b"},
      {"eins\xE3\x80\x80zwei", "eins zwei"},
      // Plain ASCII: handed back as it is only when it is normalised already.
      {"Bau und Umwelt", "Bau und Umwelt"},
      {"Bau  und", "Bau und"},
      {" Bau", "Bau"},
      {"Bau ", "Bau"},
      {"Bau\x0bund", "Bau und"},
      {"Bau\x7f und", "Bau\x7f und"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt::normalize_space(c.in), c.expected) << c.in;
    // The UTF-32 overload has to agree with the UTF-8 one on the same cases.
    EXPECT_EQ(qt::to_u8(qt::normalize_space(qt::to_u32(c.in))), c.expected) << c.in;
  }
  EXPECT_EQ(qt::strip("\xC2\xA0 x y \n"), "x y");
  EXPECT_EQ(qt::lstrip("  x  "), "x  ");
  EXPECT_EQ(qt::rstrip("  x  "), "  x");
  // The second argument is a set of characters, not a prefix or suffix. It is compared by
  // character, so the two-byte ä is removed whole; an empty set removes nothing.
  EXPECT_EQ(qt::strip_chars("--äxä--", "-ä"), "x");
  EXPECT_EQ(qt::strip_chars("xyz", ""), "xyz");
}

TEST(TextCase, FoldingLoweringAndAccents) {
  // Full case folding may lengthen the text: ß becomes ss. Simple folding below maps one character
  // to one and keeps the ß, so keys made by the two functions do not compare equal.
  EXPECT_EQ(qt::casefold("Straße"), "strasse");
  EXPECT_EQ(qt::casefold("ÄRGER"), "ärger");
  EXPECT_EQ(qt::casefold("Bau-Ausschuss 12 [A]"), "bau-ausschuss 12 [a]");
  EXPECT_EQ(qt::casefold("KELSAND Straße"), "kelsand strasse");
  EXPECT_EQ(qt::casefold(std::u32string(U"GROSSE Straße")), U"grosse strasse");
  EXPECT_EQ(qt::simple_casefold("Straße"), "straße");
  EXPECT_EQ(qt::lower("ÜBER ẞ"), "über ß");
  EXPECT_EQ(qt::lower(std::u32string(U"ÄÖÜ")), U"äöü");
  EXPECT_EQ(qt::upper("straße"), "STRASSE");
  // Only A to Z are lowered; the Ä keeps its case.
  EXPECT_EQ(qt::ascii_lower("ÄBC Def"), "Äbc def");
  EXPECT_EQ(qt::strip_accents("Müller"), "Muller");
  // Æ and ø have no decomposition into a base letter and a mark, so they stay, while Ç and é lose
  // their marks.
  EXPECT_EQ(qt::strip_accents("Ærøskøbing Çé ß"), "Ærøskøbing Ce ß");
  EXPECT_EQ(qt::nfkd("ﬁ"), "fi");
  // The bytes CC 88 are the combining diaeresis U+0308. Composing joins it to the u, and
  // decomposing ä below splits it off again.
  EXPECT_EQ(qt::nfc("u\xCC\x88"), "ü");
  EXPECT_EQ(qt::nfkc("①"), "1");
  EXPECT_EQ(qt::nfkd("ä"), "a\xCC\x88");
  // Broken bytes do not stop the folding; they come out as U+FFFD.
  EXPECT_EQ(qt::casefold("a\xFF"), "a\xEF\xBF\xBD");
}

// Latin-1 text folds (and ASCII lowers and uppers) without ICU; every character of
// the range must come out as ICU maps it (a character outside the range sends the whole text
// to ICU).
TEST(TextCase, Latin1FoldsAsIcuDoes) {
  // This character is appended to force the route through ICU, and its folded form is what that
  // route adds to the result.
  const std::string outside = "\xC4\x80";        // U+0100, folds to U+0101
  const std::string outside_folded = "\xC4\x81";
  for (char32_t c = 1; c <= 0xFF; ++c) {
    const std::string one = qt::to_u8(std::u32string(1, c));
    // The left side folds the character alone, the right side folds it together with the outside
    // character. Appending the folded partner on the left makes both comparable, so a difference
    // can only come from the character under test.
    EXPECT_EQ(qt::casefold(one) + outside_folded, qt::casefold(one + outside)) << static_cast<unsigned>(c);
    // ASCII is lowered and uppered without ICU as well.
    EXPECT_EQ(qt::lower(one) + outside_folded, qt::lower(one + outside)) << static_cast<unsigned>(c);
    // For upper casing the pair is swapped, because U+0101 is the one that changes, into U+0100.
    EXPECT_EQ(qt::upper(one) + outside, qt::upper(one + outside_folded)) << static_cast<unsigned>(c);
  }
  // The micro sign folds to the Greek mu, which lies outside Latin-1, and the signs × and ÷ sit
  // among the letters but have no case. Ÿ is U+0178, so this text as a whole takes the ICU route.
  EXPECT_EQ(qt::casefold("ÄÖÜ äöü ß µ × ÷ Ÿ ÿ"), "äöü äöü ss μ × ÷ ÿ ÿ");
  // Broken sequences around Latin-1 letters become U+FFFD, as everywhere in the text kit.
  EXPECT_EQ(qt::casefold("Ä\xC3"), "ä\xEF\xBF\xBD");
  // C3 announces a second byte, but the bracket is not one. Only the C3 is replaced; the bracket
  // is read again as a character of its own.
  EXPECT_EQ(qt::casefold("\xC3(Ä"), "\xEF\xBF\xBD(ä");
  // Normalising: ASCII as it is, long expansions and reordered marks.
  EXPECT_EQ(qt::nfkd("Haushalt 2026"), "Haushalt 2026");
  // One character expands to eighteen here, so an output buffer sized by the input length would be
  // too small.
  EXPECT_EQ(qt::nfkd("\uFDFA"), "\xD8\xB5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x84\xD9\x87 "
                                 "\xD8\xB9\xD9\x84\xD9\x8A\xD9\x87 \xD9\x88\xD8\xB3\xD9\x84\xD9\x85");
  // The cedilla sorts before the acute accent in canonical order although it was typed after it.
  // It therefore joins the e as U+0229, and the accent stays separate.
  EXPECT_EQ(qt::nfc("e\u0301\u0327"), "\u0229\u0301");
  EXPECT_EQ(qt::nfc("Ä\xFF"), "Ä\xEF\xBF\xBD");
}

TEST(TextSplit, PythonSplitting) {
  using V = std::vector<std::string>;
  // Splitting on a separator keeps empty fields, also after the last separator, and an empty text
  // gives one empty field. Splitting on white space further down drops them and gives an empty
  // list for blanks alone.
  EXPECT_EQ(qt::split("a;;b;", ";"), (V{"a", "", "b", ""}));
  EXPECT_EQ(qt::split("", ";"), (V{""}));
  EXPECT_EQ(qt::split("a--b", "--"), (V{"a", "b"}));
  // An empty separator has no meaning and throws.
  EXPECT_THROW(qt::split("a", ""), std::invalid_argument);
  EXPECT_EQ(qt::split_whitespace("  a\xC2\xA0 b\tc  "), (V{"a", "b", "c"}));
  EXPECT_EQ(qt::split_whitespace("   "), V{});
  // Besides LF, CR and CRLF, the vertical tab, form feed, U+001C, U+0085, U+2028 and U+2029 also
  // end a line. CRLF counts as one break, or an empty line would appear after b.
  EXPECT_EQ(qt::splitlines("a\nb\r\nc\rd\x0b" "e\x0c" "f\x1cg\xC2\x85h\xE2\x80\xA8i\xE2\x80\xA9j"),
            (V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  // A line break at the end closes the last line and does not open an empty one, unlike split with
  // the same separator.
  EXPECT_EQ(qt::splitlines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(qt::splitlines(""), V{});
  EXPECT_EQ(qt::splitlines("\n"), (V{""}));
  EXPECT_EQ(qt::join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(qt::join({}, ", "), "");
  EXPECT_TRUE(qt::starts_with("Über", "Ü"));
  EXPECT_TRUE(qt::ends_with("Über", "er"));
  EXPECT_FALSE(qt::ends_with("r", "er"));
  EXPECT_EQ(qt::replace_all("a.b.c", ".", "::"), "a::b::c");
  // Matches are taken from the left without overlap: the first two letters become b and the third
  // is left over.
  EXPECT_EQ(qt::replace_all("aaa", "aa", "b"), "ba");
  // An empty search text inserts the replacement before each character and at the end, but not
  // between the two bytes of the ä.
  EXPECT_EQ(qt::replace_all("äb", "", "-"), "-ä-b-");
}

TEST(TextHtml, EscapeAndUnescape) {
  EXPECT_EQ(qt::html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
  // With false as second argument both kinds of quotes stay as they are, which fits text outside
  // attributes.
  EXPECT_EQ(qt::html_escape("\"<'", false), "\"&lt;'");
  struct Case {
    std::string in, expected;
  };
  // These are the HTML5 rules as Python's html.unescape applies them. Old names work without a
  // semicolon and by longest prefix, so "&aumlx;" gives ä and keeps "x;", while an unknown name is
  // left untouched. Among the numbers, zero, surrogates and values that are too large give U+FFFD,
  // a control character such as 1 gives nothing, and one name stands for two code points.
  const Case cases[] = {
      {"&auml;&#228;&#xE4;&amp;", "äää&"},
      {"&Auml;rger &uuml;ber &szlig;", "Ärger über ß"},
      {"&nbsp;", "\xC2\xA0"},
      {"&euro; &ndash; &hellip;", "€ – …"},
      {"&auml", "ä"},                  // legacy name without semicolon
      {"&aumlx;", "äx;"},              // longest known prefix
      {"&unknown; & &;", "&unknown; & &;"},
      {"&#150;", "–"},                 // Windows-1252 range
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#1;x", "x"},
      {"&#99999999999;", "\xEF\xBF\xBD"},
      {"&#X41;&#65", "AA"},
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
  };
  for (const auto& c : cases) EXPECT_EQ(qt::html_unescape(c.in), c.expected) << c.in;
}

TEST(TextDigest, Sha256) {
  // The published digests of the empty text and of "abc", in lower-case hex.
  EXPECT_EQ(qt::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qt::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TextNumbers, PythonFloatRepr) {
  struct Case {
    double value;
    const char* expected;
  };
  // The text is the shortest that reads back as the same double, and whole numbers keep ".0".
  // Exponents start at 1e16 and below 0.0001: 1e15 is still written out and 0.00001 becomes 1e-05.
  // The sign of negative zero is kept.
  const Case cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},          {-2.5, "-2.5"},           {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},                {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e-7, "1.5e-07"},  {0.0001, "0.0001"},    {0.00001, "1e-05"},       {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},    {0.0, "0.0"},          {-0.0, "-0.0"},           {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},                   {12.5, "12.5"},
      {100.0, "100.0"},     {2.675, "2.675"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(qt::python_float(c.value), c.expected) << c.expected;
}

TEST(TextNumbers, RoundHalfEven) {
  struct Case {
    double value;
    int digits;
    double expected;
  };
  // Rounding follows the exact binary value, not the decimal spelling. 2.675 is stored slightly
  // below the middle and gives 2.67, whereas 0.125 is an exact tie and goes to the even 0.12.
  // Negative digits round to tens and hundreds: 1250 is a tie and gives 1200, 1250.5 is above it
  // and gives 1300.
  const Case cases[] = {
      {2.675, 2, 2.67}, {0.5, 0, 0.0},       {1.5, 0, 2.0},      {2.5, 0, 2.0},     {-2.5, 0, -2.0},
      {-0.5, 0, -0.0},  {0.125, 2, 0.12},    {0.375, 2, 0.38},   {1.005, 2, 1.0},   {12.345, 1, 12.3},
      {33.35, 1, 33.4}, {1234.5, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0},
      {1250.5, -2, 1300.0}, {-1250.0, -2, -1200.0}, {49.0, -2, 0.0}, {50.0, -2, 0.0}, {51.0, -2, 100.0},
      {950.0, -3, 1000.0}, {0.0, 2, 0.0},    {7.0, 400, 7.0},    {66.66666, 1, 66.7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt::round_half_even(c.value, c.digits), c.expected) << c.value << " " << c.digits;
    // The values 0.0 and -0.0 compare equal, so the sign needs its own check; -0.5 has to round to
    // -0.0.
    EXPECT_EQ(std::signbit(qt::round_half_even(c.value, c.digits)), std::signbit(c.expected))
        << c.value << " " << c.digits;
  }
  EXPECT_TRUE(std::isnan(qt::round_half_even(std::nan(""), 2)));
}

TEST(TextNumbers, ParsingAndGrouping) {
  EXPECT_EQ(qt::parse_int(" 42 "), 42);
  EXPECT_EQ(qt::parse_int("-7"), -7);
  EXPECT_EQ(qt::parse_int("+7"), 7);
  // The smallest number is accepted although its digits without the sign do not fit a signed
  // 64-bit integer. The same digits without the minus overflow and give no value, not a clamped
  // one.
  EXPECT_EQ(qt::parse_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(qt::parse_int("9223372036854775808"), std::nullopt);
  for (const char* bad : {"", " ", "4 2", "1.0", "x1", "--1", "+", "0x10", "1e3"})
    EXPECT_EQ(qt::parse_int(bad), std::nullopt) << bad;
  EXPECT_EQ(qt::parse_double(" 1.5 "), 1.5);
  EXPECT_EQ(qt::parse_double("-.5"), -0.5);
  EXPECT_EQ(qt::parse_double("5."), 5.0);
  EXPECT_EQ(qt::parse_double("1e3"), 1000.0);
  // A double that is too large becomes infinity, as with Python's float, whereas parse_int gives
  // no value on overflow.
  EXPECT_EQ(qt::parse_double("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(qt::parse_double("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*qt::parse_double("nan")));
  // Hex floats are rejected although strtod would read them, and so is the decimal comma; a German
  // amount has to be converted before it gets here.
  for (const char* bad : {"", "1,5", "0x1p3", "abc", "1.5x", "+-1", "e5"})
    EXPECT_EQ(qt::parse_double(bad), std::nullopt) << bad;
  EXPECT_EQ(qt::group_thousands(-1234567, "."), "-1.234.567");
  EXPECT_EQ(qt::group_thousands(999, "."), "999");
  EXPECT_EQ(qt::group_thousands(1000, ","), "1,000");
  EXPECT_EQ(qt::group_thousands(0, "."), "0");
  // The smallest number can't simply be negated to group its digits, because its positive
  // counterpart does not fit the type.
  EXPECT_EQ(qt::group_thousands(std::numeric_limits<std::int64_t>::min(), "."), "-9.223.372.036.854.775.808");
}

}  // namespace
