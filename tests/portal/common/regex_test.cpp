// Regex against Python's re: Unicode classes and boundaries with umlauts and ß,
// character positions, named groups, finditer/sub/split with empty matches,
// replacement templates and the Python-only pattern spellings.

#include <gtest/gtest.h>

#include <thread>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace qt = quorvia::text;
using qt::Regex;

namespace {

// Collects the text of one group from each match as UTF-8; group 0 is the whole match.
std::vector<std::string> all(const Regex& re, std::string_view text, int group = 0) {
  return re.find_all_u8(text, group);
}

TEST(Regex, PositionsAreCharacterPositionsAndNamedGroupsWork) {
  const Regex re(R"((?P<tag>\d{1,2})\.\s*(?P<monat>[A-Za-zäöüÄÖÜß]+))");
  const std::u32string text = U"Sitzung am Dönerstag, 3. März über Größe";
  const auto m = re.search(text);
  ASSERT_TRUE(m);
  // The day starts at character 22. Counted in UTF-8 bytes it would be 23, because of the ö before
  // it.
  EXPECT_EQ(m->start(), 22u);
  EXPECT_EQ(m->end(), 29u);
  EXPECT_EQ(m->group("tag"), "3");
  EXPECT_EQ(m->group("monat"), "März");
  EXPECT_EQ(m->start("monat"), 25u);
  EXPECT_EQ(m->group32(2), U"März");
  EXPECT_EQ(re.group_count(), 2);
  EXPECT_EQ(re.group_index("monat"), 2);
  // An unknown name gives -1 here, but asking a match for that group throws.
  EXPECT_EQ(re.group_index("jahr"), -1);
  EXPECT_THROW(m->group("jahr"), std::invalid_argument);
}

TEST(Regex, UnicodeClassesAndCaseInsensitivity) {
  EXPECT_EQ(all(Regex(R"(\w+)"), "Straße, Größe_1 Ärger"), (std::vector<std::string>{"Straße", "Größe_1", "Ärger"}));
  EXPECT_EQ(all(Regex(R"(\bÄ\w*)"), "Ärger Mängel Äste"), (std::vector<std::string>{"Ärger", "Äste"}));
  // Only the first and last words count: "großes" goes on after the ß, and in "Fußgroß" the ß
  // before the g is a word character, so there is no boundary between them.
  EXPECT_EQ(all(Regex(R"(\bgroß\b)"), "groß großes Fußgroß groß."), (std::vector<std::string>{"groß", "groß"}));
  // The bytes are U+00A0. The literal is split before the b because a hex escape would otherwise
  // take the b as another digit.
  EXPECT_TRUE(Regex(R"(a\sb)").contains("a\xC2\xA0" "b"));
  EXPECT_TRUE(Regex(R"(a\s+b)").contains("a\xE2\x80\xAF\t b"));
  EXPECT_FALSE(Regex(R"(a\Sb)").contains("a\xC2\xA0" "b"));
  // \s is exactly str.isspace: information separators yes, U+180E no; also inside classes.
  EXPECT_TRUE(Regex(R"(a\sb)").contains("a\x1f" "b"));
  // The bytes E1 A0 8E are U+180E, which \s rejects and \S on the next line therefore accepts.
  EXPECT_FALSE(Regex(R"(a\sb)").contains("a\xE1\xA0\x8E" "b"));
  EXPECT_TRUE(Regex(R"(a\Sb)").contains("a\xE1\xA0\x8E" "b"));
  EXPECT_TRUE(Regex(R"(a[\s,]b)").contains("a\xC2\x85" "b"));
  EXPECT_FALSE(Regex(R"(a[^\s]b)").contains("a\xE3\x80\x80" "b"));
  // In the pattern the first backslash escapes the second, so the s is a plain letter and not part
  // of a space class.
  EXPECT_TRUE(Regex(R"(a\\sb)").contains("a\\sb"));
  EXPECT_TRUE(Regex(R"(\d)").contains("٣"));
  EXPECT_TRUE(Regex("ärger", Regex::IGNORECASE).contains("ÄRGER"));
  EXPECT_TRUE(Regex("ÜBER", Regex::IGNORECASE).contains("über"));
  EXPECT_FALSE(Regex("ärger").contains("ÄRGER"));
  EXPECT_TRUE(Regex(R"(^b$)", Regex::MULTILINE).contains("a\nb\nc"));
  EXPECT_FALSE(Regex(R"(^b$)").contains("a\nb\nc"));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).contains("a\nb"));
  EXPECT_FALSE(Regex("a.b").contains("a\nb"));
  // In verbose mode the blanks, the comment and the line break drop out, which leaves a\db.
  EXPECT_TRUE(Regex(" a \\d # Kommentar\n b", Regex::VERBOSE).contains("a1b"));
}

TEST(Regex, PythonSpellings) {
  EXPECT_TRUE(Regex(R"(abc\Z)").contains("abc"));
  EXPECT_FALSE(Regex(R"(abc\Z)").contains("abc\n"));  // Python's \Z is the very end
  EXPECT_TRUE(Regex(R"(abc$)").contains("abc\n"));
  EXPECT_TRUE(Regex(R"(\u00e4\U0001F600)").contains("ä😀"));
  // A missing lower bound means zero, so x{,2} takes "xx", then "x", then an empty match at the
  // end of the text.
  EXPECT_EQ(all(Regex(R"(x{,2})"), "xxx"), (std::vector<std::string>{"xx", "x", ""}));
  EXPECT_TRUE(Regex(R"((?P<a>ab)(?P=a))").contains("abab"));
  // Inside a character class the brace and comma are ordinary characters, not the start of a
  // repeat count.
  EXPECT_TRUE(Regex(R"([{,]x)").contains("{x"));
  // In multiline mode ^ matches at 0 and again at 2, after the final line break, even though no
  // text follows.
  EXPECT_EQ(all(Regex("(?m)^"), "a\n"), (std::vector<std::string>{"", ""}));
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, SearchMatchFullmatchWithPositions) {
  const Regex re(R"(\d+)");
  const std::u32string text = U"ä12 345";
  EXPECT_EQ(re.search(text)->start(), 1u);
  // The optional arguments are start and end positions in characters. From 3 the search skips the
  // blank and finds "345"; with an end of 2 the number is cut to "1".
  EXPECT_EQ(re.search(text, 3)->group(), "345");
  EXPECT_FALSE(re.search(text, 4, 4));
  EXPECT_EQ(re.search(text, 0, 2)->group(), "1");
  EXPECT_FALSE(re.match(text));
  // Unlike search, match has to succeed exactly at the start position: at 0 there is the ä, at 1
  // it reads "12", at 2 only "2".
  EXPECT_EQ(re.match(text, 1)->group(), "12");
  EXPECT_EQ(re.match(text, 2)->group(), "2");
  EXPECT_FALSE(re.fullmatch(text));
  EXPECT_TRUE(re.fullmatch(U"0815"));
  EXPECT_TRUE(Regex("a|ab").fullmatch(U"ab"));  // backtracks into the second alternative
  EXPECT_FALSE(Regex("^a").search(U"ba", 1));  // ^ stays the start of the text
  // A start position does not hide the text before it, so the lookbehind still sees the b at 0.
  EXPECT_TRUE(Regex("(?<=b)a").search(U"ba", 1));
  // Python clamps a start beyond the end to the end.
  EXPECT_EQ(Regex("").search(U"abc", 10)->start(), 3u);
  EXPECT_EQ(Regex("$").match(U"abc", 10)->start(), 3u);
  EXPECT_EQ(Regex("").find_all(U"abc", 10).size(), 1u);
  // A start beyond the given end finds nothing, not even with an empty pattern.
  EXPECT_FALSE(Regex("").search(U"abc", 3, 2));
}

TEST(Regex, OptionalGroups) {
  const Regex re(R"((a)?(b)?c)");
  const auto m = re.search(U"xbc");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->matched(1));
  EXPECT_TRUE(m->matched(2));
  // A group that took no part has the start npos and an empty text. Since a group can also match
  // an empty text, only matched and group_opt tell the two cases apart.
  EXPECT_EQ(m->start(1), qt::Match::npos);
  EXPECT_EQ(m->group(1), "");
  EXPECT_EQ(m->group_opt(1), std::nullopt);
  EXPECT_EQ(m->group_opt(2), "b");
  EXPECT_EQ(m->group_count(), 2);
}

TEST(Regex, FinditerWithEmptyMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<std::string> expected;
  };
  // Expected lists are re.findall results of Python 3.7+.
  const Case cases[] = {
      {"x*", "abxd", {"", "", "x", "", ""}},
      {"", "äb", {"", "", ""}},
      {R"(\b)", "ab cd", {"", "", "", ""}},
      {"a|", "baa", {"", "a", "a", ""}},
      {"ß+", "ßßaß", {"ßß", "ß"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(Regex(c.pattern), c.text), c.expected) << c.pattern;
  const Regex re("x*");
  std::vector<std::size_t> starts;
  for (const auto& m : re.find_all(U"abxd")) starts.push_back(m.start());
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  int seen = 0;
  // The callback returns whether to go on. It returns false at the second letter, so the third is
  // not visited.
  Regex(R"(\w)").for_each(U"abc", [&](const qt::Match&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST(Regex, SubWithTemplateAndCallback) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* repl;
    std::size_t count;
    const char* expected;
  };
  // A count of 0 replaces every match. In templates \11 is group eleven while \101, with three
  // octal digits, is the character A; a group that did not match inserts nothing, and a backslash
  // before punctuation such as & is kept.
  const Case cases[] = {
      {"x*", "abxd", "-", 0, "-a-b--d-"},
      {R"((\d+)\.(\d+))", "am 3.5. und 12.10.", R"(\2/\1)", 0, "am 5/3. und 10/12."},
      {R"((?P<t>\d+)\.)", "3. und 4.", R"(<\g<t>>\g<1>)", 0, "<3>3 und <4>4"},
      {"ä", "äää", "ae", 2, "aeaeä"},
      {R"(\s+)", "a \xC2\xA0" "b", R"(\n\t\\)", 0, "a\n\t\\b"},
      {"(a)|b", "ab", R"([\1])", 0, "[a][]"},
      {"a", "a", R"(\&)", 0, "\\&"},
      {"a", "a", R"(\101)", 0, "A"},
      {R"((\w)(\w)(\w)(\w)(\w)(\w)(\w)(\w)(\w)(\w)(\w))", "abcdefghijk", R"(\11\10)", 0, "kj"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).sub_u8(c.text, c.repl, c.count), c.expected) << c.pattern << " " << c.repl;
  }
  // Rejected templates: a group number beyond the two groups, an unknown name, an unclosed \g<, an
  // unknown letter escape and a lone backslash at the end.
  for (const char* bad : {R"(\3)", R"(\g<x>)", R"(\g<1)", R"(\q)", "\\"})
    EXPECT_THROW(Regex("(a)(b)").sub_u8("ab", bad), std::invalid_argument) << bad;

  const Regex words(R"(\w+)");
  // The callback's result is inserted as it is and may change the length: ß grows to SS. The limit
  // of 2 leaves the third word alone.
  const std::u32string out =
      words.sub(U"groß und klein", [](const qt::Match& m) { return qt::to_u32(qt::upper(m.group())); }, 2);
  EXPECT_EQ(out, U"GROSS UND klein");
}

TEST(Regex, SplitKeepsGroups) {
  using V = std::vector<std::u32string>;
  EXPECT_EQ(Regex(R"(\s*;\s*)").split(U"a ; b;c"), (V{U"a", U"b", U"c"}));
  EXPECT_EQ(Regex(R"((;))").split(U"a;b"), (V{U"a", U";", U"b"}));
  // Each group adds one entry per separator, so the pieces keep a fixed pattern; a group that did
  // not match adds an empty string.
  EXPECT_EQ(Regex(R"((;)|(,))").split(U"a,b"), (V{U"a", U"", U",", U"b"}));
  EXPECT_EQ(Regex(";").split(U"a;b;c", 1), (V{U"a", U"b;c"}));
  EXPECT_EQ(Regex(R"(\b)").split(U"ä b"), (V{U"", U"ä", U" ", U"b", U""}));
  // Empty matches split too: the pieces are cut at 0, around the x, then at 2, 3 and 4, which
  // gives the empty entries at both ends and after the x.
  EXPECT_EQ(Regex("x*").split(U"axbc"), (V{U"", U"a", U"", U"b", U"c", U""}));
  EXPECT_EQ(Regex(";").split(U""), (V{U""}));
}

TEST(Regex, EscapeAndHelpers) {
  const std::string literal = "1.000,00 € (Soll) [a-z]* ^$|?+\\";
  // Escaping has to cover all the special characters in the literal, since the anchors allow only
  // an exact match of the whole text.
  EXPECT_TRUE(Regex("^" + qt::regex_escape(literal) + "$").contains(literal));
  EXPECT_EQ(qt::regex_escape("a.b"), "a\\.b");
  EXPECT_EQ(qt::regex_escape("äß"), "äß");
  EXPECT_EQ(Regex(R"(\d+)").search_u8("Nr. 42a", 0), "42");
  EXPECT_EQ(Regex(R"(N(r))").search_u8("Nr. 42a", 1), "r");
  EXPECT_EQ(Regex(R"(\d+)").search_u8("keine"), std::nullopt);
  EXPECT_EQ(Regex(R"(\d+)").pattern(), R"(\d+)");
  Regex moved(Regex("b"));
  EXPECT_TRUE(moved.contains("abc"));
}

TEST(Regex, InvalidUtf32AndLimits) {
  std::u32string text = U"a?b";
  // The surrogate is assigned afterwards because a character literal may not name one. It still
  // counts as one character, so the match ends at 3.
  text[1] = static_cast<char32_t>(0xD800);
  const auto m = Regex("a.b").search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end(), 3u);
  // Catastrophic backtracking ends as "no match" rather than an exception.
  const std::u32string hard = std::u32string(40, U'a') + U"!";
  EXPECT_FALSE(Regex("(a|aa)*(a|aa)*(a|aa)*$x").search(hard));
  EXPECT_FALSE(Regex("^(a+)+$").search(hard));
  // a match deeper than the JIT's first small stack finds the same as any other.
  std::u32string deep;
  for (int i = 0; i < 50000; ++i) deep += U"ab";
  deep += U"c!";
  // The text is 100002 characters long and the match ends before the "!". Group 1 keeps its last
  // value from the final "ab", at 99998, although the last round of the loop took the b branch.
  const auto whole = Regex("(?:(a)|b)*c").search(deep);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->start(), 0u);
  EXPECT_EQ(whole->end(), deep.size() - 1);
  EXPECT_EQ(whole->start(1), deep.size() - 4);
}

TEST(Regex, SharedBetweenThreads) {
  // One compiled pattern is used by four threads at once without a lock, so matching must not
  // change shared state in the Regex.
  const Regex re(R"((\w+)@(\w+))");
  const std::u32string text = U"anna@rat, bernd@amt, cäcilie@gemeinde";
  std::vector<std::thread> threads;
  std::vector<int> counts(4);
  for (int t = 0; t < 4; ++t) {
    // Each thread adds only to its own slot, and the vector has its full size before the threads
    // start. Three matches in 500 rounds give 1500; the slots are read only after all threads are
    // joined.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 500; ++k) counts[static_cast<std::size_t>(t)] += static_cast<int>(re.find_all(text).size());
    });
  }
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 1500);
}

}  // namespace
