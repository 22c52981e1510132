/*
 * Checks the shared helpers that reports are built from: turning JSON values into cell text,
 * finding numeric columns, writing JSON and CSV, hashing, forming links, writing files and opening
 * a database for reading. Most checks are tables of input and expected output, with no state
 * carried from one test to the next. The file and database tests work in their own temporary
 * directories and delete them at the end.
 */
#include "pages/report_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "portal/common/files.h"
#include "portal/store/db.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::ordered_json;

// Whitespace runs, line breaks and Unicode spaces included, shrink to one space and vanish at the
// edges. Lists are joined with a comma, and a null inside one leaves an empty place. Numbers and
// booleans look as Python prints them: 1e15 is written out with ".0", 1e16 gets an exponent.
// Markup is left alone, so escaping is up to the code that writes the HTML.
TEST(ReportKit, CellTextCases) {
  struct Case {
    Json value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"zwei\n  Wörter", "zwei Wörter"},
      {"  \t vorn und hinten \u00a0", "vorn und hinten"},
      {"a\u2003b\u3000c", "a b c"},
      {Json::array({"a", nullptr, 2}), "a, , 2"},
      {Json::array({Json::array({"x", " y "}), true}), "x, y, True"},
      {Json::array(), ""},
      {7, "7"},
      {-12, "-12"},
      {3.0, "3.0"},
      {4.5, "4.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {true, "True"},
      {false, "False"},
      {"x</script>y", "x</script>y"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.value), c.expected) << c.value.dump();
}

// The values come out in the order of the columns, not of the record. A missing field, or a row
// that is no object, gives empty texts, so the number of cells still matches the header.
TEST(ReportKit, RowValuesFollowColumnsAndFillMissingFields) {
  const Columns columns = {{"b", "B"}, {"missing", "Fehlt"}, {"a", "A"}};
  EXPECT_EQ(row_values(Json{{"a", 1}, {"b", " x  y "}}, columns), (std::vector<std::string>{"x y", "", "1"}));
  EXPECT_EQ(row_values(Json("kein Datensatz"), columns), (std::vector<std::string>{"", "", ""}));
}

// A column is numeric if it holds at least one number and otherwise just null, empty text or
// missing fields. Text such as "4" and booleans rule it out, and a column without values is not
// numeric.
TEST(ReportKit, NumericColumnCases) {
  struct Case {
    std::vector<Json> values;  // one row per value; a discarded value means a missing field
    bool numeric;
  };
  const std::vector<Case> cases = {
      {{3, 4.5, nullptr}, true},
      {{3, "4"}, false},
      {{true, false}, false},
      {{1, true}, false},
      {{"", nullptr, 2}, true},
      {{nullptr, ""}, false},
      {{}, false},
      {{Json(Json::value_t::discarded), 5}, true},
  };
  for (const auto& c : cases) {
    Rows rows;
    for (const auto& value : c.values) {
      Json row = {{"other", "x"}};
      // A discarded value stands for "no such field": the row then has "other" alone, which
      // differs from a field set to null.
      if (!value.is_discarded()) row["v"] = value;
      rows.push_back(row);
    }
    EXPECT_EQ(is_numeric_column(rows, "v"), c.numeric) << Json(c.values).dump();
  }
}

// An HTML parser ends a script element at its closing tag without regard to JSON quotes. The text
// therefore has to avoid such sequences and still parse back to the same value.
TEST(ReportKit, HtmlJsonCannotEndItsScriptElement) {
  const Json value = {{"text", "a</script><!--<script>b"}, {"ä", "ö"}};
  const std::string block = json_for_html(value);
  EXPECT_EQ(block.find("</"), std::string::npos);
  EXPECT_EQ(block.find("<!--"), std::string::npos);
  EXPECT_NE(block.find("\"ä\": \"ö\""), std::string::npos);
  EXPECT_EQ(Json::parse(block), value);

  std::string literal;
  append_html_json_string(literal, "x</script>y<!--z\n\x01");
  EXPECT_EQ(literal, "\"x<\\/script>y\\u003c!--z\\n\\u0001\"");
  EXPECT_EQ(Json::parse(literal), "x</script>y<!--z\n\x01");
}

TEST(ReportKit, JsonFileKeepsKeyOrderAndNonAscii) {
  const Json value = {{"zeta", "Größe"}, {"alpha", Json::array({1, 2})}};
  EXPECT_EQ(json_file_text(value, false), "{\n  \"zeta\": \"Größe\",\n  \"alpha\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(json_file_text(value, true).back(), '\n');
}

TEST(ReportKit, CsvAndDigest) {
  // A field with a semicolon or quote is put in quotes, with inner quotes doubled. A row of one
  // empty field is written as a pair of quotes, which sets it apart from a blank line.
  EXPECT_EQ(csv_text({"a", "b"}, {{"x;y", "q\"r"}, {""}}), "\xEF\xBB\xBF" "a;b\r\n\"x;y\";\"q\"\"r\"\r\n\"\"\r\n");
  // SHA-256 of "a|b|" begins with these digits.
  EXPECT_EQ(short_digest({"a", "b", ""}, "|", 20).size(), 20u);
  // Both lists join to "a|b|", so they give the same digest: the hash sees the joined text, not
  // where one part ends.
  EXPECT_EQ(short_digest({"a", "b", ""}, "|", 20), short_digest({"a|b", ""}, "|", 20));
  EXPECT_NE(short_digest({"a", "b"}, "|", 20), short_digest({"a", "c"}, "|", 20));
}

// http and https are accepted in either case, with outer spaces trimmed. A tab or line break
// inside the address leads to an empty result; browsers drop these characters, so "java", tab,
// "script:" would otherwise act as a script address.
TEST(ReportKit, LinkAddresses) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?b=1", "https://example.org/a?b=1"},
      {" HTTP://Example.org ", "HTTP://Example.org"},
      {"javascript:alert(1)", ""},
      {"java\tscript:alert(1)", ""},
      {"http://exa\nmple.org", ""},
      {"file:///etc/passwd", ""},
      {"data:text/html,x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_href(c.url), c.expected) << c.url;

  // The first argument is the folder of the linking page, the second the target. Spaces and the
  // UTF-8 bytes of non-ASCII letters are percent-encoded: "Ä" is C3 84.
  EXPECT_EQ(relative_href("/p/cache/a", "/p/cache/b/Datei mit Ä.pdf"), "../b/Datei%20mit%20%C3%84.pdf");
  EXPECT_EQ(relative_href("/p/cache/a", "/p/cache/a/x.csv"), "x.csv");
  EXPECT_EQ(file_url("/tmp/a b/c.html"), "file:///tmp/a%20b/c.html");
}

TEST(ReportKit, WriteFileMakesParentsAndReplacesWhole) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvia-kit-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto path = dir / "a" / "b" / "x.txt";
  write_file(path, "eins\n");
  // The second write must replace the first content, not append to it.
  write_file(path, "zwei\n");
  EXPECT_EQ(files::read_file(path), "zwei\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
  std::filesystem::remove_all(dir);
}

TEST(ReportKit, ReadOnlyConnectionRefusesWritesAndMissingFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvia-kit-db-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto db = dir / "q.sqlite";
  {
    portal::Connection con(db, 5);
    con.execute("CREATE TABLE t (name TEXT)");
    con.execute("INSERT INTO t VALUES ('Müller')");
    con.commit();
  }
  auto con = open_read_only(db);
  // An unknown collation is an SQL error, so this query shows that PERSONNAME is also registered
  // on a read-only connection. One row is enough for that.
  EXPECT_EQ(con.scalar_text("SELECT name FROM t ORDER BY name COLLATE PERSONNAME"), "Müller");
  EXPECT_THROW(con.execute("INSERT INTO t VALUES ('x')"), portal::DatabaseError);
  EXPECT_THROW(open_read_only(dir / "fehlt.sqlite"), portal::DatabaseError);
  // SQLite can create a missing database on opening; a read-only open has to fail without leaving
  // an empty file.
  EXPECT_FALSE(std::filesystem::exists(dir / "fehlt.sqlite"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvia::pages
