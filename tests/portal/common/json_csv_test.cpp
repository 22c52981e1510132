// JSON and CSV writers compared byte for byte with what Python's json.dumps and
// the report CSV conventions produce.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "portal/common/csv_writer.h"
#include "portal/common/json_writer.h"

namespace qt = quorvia::text;
using nlohmann::ordered_json;

namespace {

// The value tree that three of the tests write out under different styles. Its keys are added out
// of alphabetical order, so keeping the order and sorting give different text, and it holds an
// empty object, an empty array and a "</" to show how each style treats them.
ordered_json sample() {
  ordered_json v = ordered_json::object();
  v["name"] = "Müller";
  // The int 1 and the double 2.0 differ in JSON type, and the writers have to keep that visible as
  // 1 and 2.0. The inner braces become an object because each pair starts with a string.
  v["b"] = ordered_json::array({1, 2.0, 0.1, ordered_json{{"x", nullptr}, {"y", true}}});
  v["leer"] = ordered_json::object();
  v["liste"] = ordered_json::array();
  v["html"] = "</script>";
  v["z"] = 1e16;
  v["neg"] = -3;
  return v;
}

// Without a style argument the writer indents by two spaces, keeps insertion order and leaves ü as
// raw UTF-8. Empty containers stay on one line as {} and [].
TEST(JsonWriter, IndentedKeepsOrderAndNonAscii) {
  EXPECT_EQ(qt::dump_json(sample()),
            "{\n  \"name\": \"Müller\",\n  \"b\": [\n    1,\n    2.0,\n    0.1,\n    {\n      \"x\": null,\n"
            "      \"y\": true\n    }\n  ],\n  \"leer\": {},\n  \"liste\": [],\n  \"html\": \"</script>\",\n"
            "  \"z\": 1e+16,\n  \"neg\": -3\n}");
}

TEST(JsonWriter, OneLineSortedAscii) {
  qt::JsonStyle style;
  style.indent = -1;
  style.ensure_ascii = true;
  style.sort_keys = true;
  EXPECT_EQ(qt::dump_json(sample(), style),
            "{\"b\": [1, 2.0, 0.1, {\"x\": null, \"y\": true}], \"html\": \"</script>\", \"leer\": {}, "
            "\"liste\": [], \"name\": \"M\\u00fcller\", \"neg\": -3, \"z\": 1e+16}");
}

TEST(JsonWriter, CompactSeparatorsAndScriptEscape) {
  qt::JsonStyle style;
  style.indent = -1;
  style.item_separator = ",";
  style.key_separator = ":";
  // Only the slash after "<" gets a backslash. A JSON reader turns "<\/" back into "</", so the
  // value itself is unchanged.
  style.escape_slash_lt = true;
  EXPECT_EQ(qt::dump_json(sample(), style),
            "{\"name\":\"Müller\",\"b\":[1,2.0,0.1,{\"x\":null,\"y\":true}],\"leer\":{},\"liste\":[],"
            "\"html\":\"<\\/script>\",\"z\":1e+16,\"neg\":-3}");
}

TEST(JsonWriter, StringEscapes) {
  // One string with a control character, DEL, a line separator, an emoji and the characters that
  // have short escapes. DEL and U+2028 pass through raw until ensure_ascii is set.
  const ordered_json v = ordered_json::array({"\x01\x7f\u2028😀\"\\\n\t"});
  qt::JsonStyle style;
  style.indent = -1;
  EXPECT_EQ(qt::dump_json(v, style), "[\"\\u0001\x7f\u2028😀\\\"\\\\\\n\\t\"]");
  style.ensure_ascii = true;
  // A character above U+FFFF needs a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which splits
  // into d83d and de00.
  EXPECT_EQ(qt::dump_json(v, style), "[\"\\u0001\\u007f\\u2028\\ud83d\\ude00\\\"\\\\\\n\\t\"]");
  // Broken UTF-8 in a value is written as U+FFFD, never as invalid JSON text.
  EXPECT_EQ(qt::dump_json(ordered_json("a\xFF"), style), "\"a\\ufffd\"");
}

TEST(JsonWriter, StringStylesTable) {
  struct Case {
    const char* value;
    const char* file;    // no option
    const char* script;  // "</" and "<!--" guarded, as in pages
    const char* ascii;   // ensure_ascii
  };
  const Case cases[] = {
      {"</script>", "\"</script>\"", "\"<\\/script>\"", "\"</script>\""},
      {"<!-- x", "\"<!-- x\"", "\"\\u003c!-- x\"", "\"<!-- x\""},
      {"<</", "\"<</\"", "\"<<\\/\"", "\"<</\""},
      {"a<b", "\"a<b\"", "\"a<b\"", "\"a<b\""},
      {"<", "\"<\"", "\"<\"", "\"<\""},
      {"<!-", "\"<!-\"", "\"<!-\"", "\"<!-\""},
      {"ä\x7f\x1f", "\"ä\x7f\\u001f\"", "\"ä\x7f\\u001f\"", "\"\\u00e4\\u007f\\u001f\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\"", "\"a\xEF\xBF\xBD\"", "\"a\\ufffd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string file, script, ascii;
    qt::append_json_string(file, c.value);
    // The two guards are separate options, so a caller that wants both has to set both.
    qt::append_json_string(script, c.value, {.escape_slash_lt = true, .escape_comment_open = true});
    qt::append_json_string(ascii, c.value, {.ensure_ascii = true});
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(script, c.script);
    EXPECT_EQ(ascii, c.ascii);
    // A whole document takes the same rules for its strings.
    qt::JsonStyle style;
    style.escape_slash_lt = true;
    style.escape_comment_open = true;
    EXPECT_EQ(qt::dump_json(ordered_json(c.value), style), c.script);
  }
}

TEST(JsonWriter, SortedNestedUnorderedJsonAndSpecialFloats) {
  // This JSON type already holds its keys sorted, unlike ordered_json, so the writer is checked
  // with both types.
  const nlohmann::json v = nlohmann::json::parse(R"({"b":1,"a":{"d":[],"c":2}})");
  qt::JsonStyle style;
  style.sort_keys = true;
  EXPECT_EQ(qt::dump_json(v, style), "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": []\n  },\n  \"b\": 1\n}");
  style.indent = -1;
  const ordered_json floats = ordered_json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                                                   -std::numeric_limits<double>::infinity(), 1.5e-7});
  // NaN and the infinities use the spellings of json.dumps, which strict JSON parsers reject. The
  // exponent has at least two digits, as in 1.5e-07.
  EXPECT_EQ(qt::dump_json(floats, style), "[NaN, Infinity, -Infinity, 1.5e-07]");
  EXPECT_EQ(qt::dump_json(ordered_json::object()), "{}");
  EXPECT_EQ(qt::dump_json(ordered_json::array()), "[]");
  // The largest unsigned 64-bit number; going through a signed type would print -1.
  EXPECT_EQ(qt::dump_json(ordered_json(18446744073709551615ull)), "18446744073709551615");
}

TEST(CsvWriter, QuotingBomAndLineEnds) {
  struct Case {
    std::string in, expected;
  };
  // A field is quoted for the separator, a quote, CR or LF, and inner quotes are doubled. The
  // default separator is a semicolon, so "a,b" stays bare until a comma is passed as separator;
  // outer blanks do not cause quoting.
  const Case cases[] = {
      {"plain", "plain"},        {"a;b", "\"a;b\""},         {"sagt \"ja\"", "\"sagt \"\"ja\"\"\""},
      {"zwei\nZeilen", "\"zwei\nZeilen\""},                 {"cr\r", "\"cr\r\""},
      {"a,b", "a,b"},            {"", ""},                   {" Leer ", " Leer "},
  };
  for (const auto& c : cases) EXPECT_EQ(qt::csv_field(c.in), c.expected) << c.in;
  EXPECT_EQ(qt::csv_field("a,b", ','), "\"a,b\"");
  EXPECT_EQ(qt::csv_line({"1", "Müller; Hans", ""}), "1;\"Müller; Hans\";\r\n");
  // A row with one empty field is written as "" so that it differs from a row with no fields,
  // which is just the line end.
  EXPECT_EQ(qt::csv_line({""}), "\"\"\r\n");
  EXPECT_EQ(qt::csv_line({}), "\r\n");
  // The byte order mark comes once, before the header, and each row including the last ends in
  // CRLF.
  EXPECT_EQ(qt::csv_document({"id", "name"}, {{"1", "Ä"}, {"2", "x\"y"}}),
            "\xEF\xBB\xBFid;name\r\n1;Ä\r\n2;\"x\"\"y\"\r\n");
}

}  // namespace
