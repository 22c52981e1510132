// Lenient HTML parsing and the element queries: the page-text rule, selectors by
// class token, descendant, child and attribute, first heading and title, and the
// rule that a page is read as UTF-8 whatever charset it declares.

#include <gtest/gtest.h>

#include "portal/common/html.h"

namespace html = quorvia::portal::html;

namespace {

// Parses small pages and checks the text, titles and elements found in them. Three of the tests
// read this one page, so its parts are counted together: another paragraph, cell or link changes
// the expected numbers and indexes further down. Its flaws are deliberate, among them unclosed
// cells and paragraphs, uneven blanks and a false charset. The remaining tests bring their own
// snippets for nesting, refused selectors and encoding.
const char* PAGE = R"(<!DOCTYPE html><html><head><meta charset="iso-8859-1">
<title>  SessionNet |
  Gemeinderat&nbsp;- 05.03.2024 </title>
<style>.x { content: "versteckt"; }</style>
<script>var a = "<b>kein Text</b>"; if (a < b) {}</script></head>
<body>
<div id="main" class="smc-table  smccontenttable extra">
  <div class="smc-table-row"><div class="smc-table-cell smc-cell-head">Datum:</div><div class="smc-table-cell">05.03.2024</div></div>
  <div class="smc-table-row"><div class="smc-table-cell">Raum</div><div class="smc-table-cell">Rathaus,<br>Gro&szlig;er&nbsp;Saal</div></div>
  <div class="smc-table-rowx"><div class="smc-table-cell">nicht gemeint</div></div>
</div>
<template><p>Vorlage im Template</p></template>
<!-- Kommentar -->
<p>Erster   Absatz <b>fett</b>und<i>kursiv</i></p>
<table class="smctablesitzung"><tr><td class="tofnum">Ö 1</td><td><a href="to0050.php?__ktonr=5" data-x="a'b">Thema</a></td></tr>
<tr><td>2</td><td><a href="getfile.php?id=7&amp;type=do">Datei</a>
</table>
<p>Unclosed <div>nested
</body></html>)";

TEST(HtmlText, PageTextRuleSkipsScriptsStylesTemplatesComments) {
  auto doc = html::Document::parse(PAGE);
  std::string text = doc.text();
  // The words stand between <b> tags inside a script string; script content is raw text, so they
  // must not become an element with text.
  EXPECT_EQ(text.find("kein Text"), std::string::npos);
  EXPECT_EQ(text.find("versteckt"), std::string::npos);
  EXPECT_EQ(text.find("Template"), std::string::npos);
  EXPECT_EQ(text.find("Kommentar"), std::string::npos);
  // Pieces are joined with one blank: "fett" and "und" become separate words.
  EXPECT_NE(text.find("Erster Absatz fett und kursiv"), std::string::npos);
  EXPECT_NE(text.find("Rathaus, Großer Saal"), std::string::npos);  // no-break space collapsed
  // The template's paragraph is still an element of the tree; only its text is left out.
  ASSERT_EQ(doc.select("p").size(), 3u);
  // Index 1, because the template's paragraph comes first in document order. strings() trims each
  // piece but keeps the three blanks inside "Erster   Absatz", which text() reduces to one.
  EXPECT_EQ(doc.select("p")[1].strings(), (std::vector<std::string>{"Erster   Absatz", "fett", "und", "kursiv"}));
  EXPECT_EQ(doc.select_one("style").content(), ".x { content: \"versteckt\"; }");
  // The rule that leaves out styles holds for text gathered from further up; asked directly, the
  // style element gives its content.
  EXPECT_EQ(doc.select_one("style").text(), ".x { content: \"versteckt\"; }");
}

TEST(HtmlText, TitleAndFirstHeading) {
  auto doc = html::Document::parse(PAGE);
  // The line break, the double blanks and the no-break space in the title each come out as one
  // blank.
  EXPECT_EQ(doc.title(), "SessionNet | Gemeinderat - 05.03.2024");
  EXPECT_FALSE(doc.first_heading());
  auto bare = html::Document::parse("<p>ohne Titel</p><h1> Kopf </h1><h1>zweiter</h1>");
  // A missing title is told apart from an empty one.
  EXPECT_EQ(bare.title(), std::nullopt);
  EXPECT_EQ(bare.first_heading().text(), "Kopf");
  auto empty = html::Document::parse("");
  EXPECT_EQ(empty.text(), "");
  EXPECT_TRUE(empty.select("a").empty());
}

TEST(HtmlSelect, ClassTokensDescendantsChildrenAttributes) {
  auto doc = html::Document::parse(PAGE);
  struct Case {
    const char* css;
    std::size_t count;
  };
  // The counts follow from the page: two rows with two cells each make 4, the cell in
  // "smc-table-rowx" staying out. Cells are grandchildren of #main, so the child selector finds 0.
  // "td.tofnum, a" adds one cell and two links to 3, and "TD" matches whatever its case.
  const Case cases[] = {
      {".smccontenttable .smc-table-row", 2},  // token match: "smc-table-rowx" is not "smc-table-row"
      {".smc-table-row .smc-table-cell", 4},
      {"div.smc-table.extra", 1},
      {"#main > .smc-table-row", 2},
      {"#main > .smc-table-cell", 0},
      {"table.smctablesitzung tr", 2},
      {"a[href]", 2},
      {"a[href*='getfile.php']", 1},
      {"a[href^=to0050]", 1},
      {"a[href$=\"type=do\"]", 1},
      {"a[data-x=\"a'b\"]", 1},
      {"td.tofnum, a", 3},
      {"*[class~=smc-cell-head]", 1},
      {"TD", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.select(c.css).size(), c.count) << c.css;
  auto rows = doc.select(".smccontenttable .smc-table-row");
  auto cells = rows[1].select(".smc-table-cell");
  // Stops the test here, as cells[1] below would otherwise read past the end.
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].text(), "Rathaus, Großer Saal");
  auto link = doc.select_one("table.smctablesitzung a[href*='getfile.php']");
  EXPECT_EQ(link.attr("href"), "getfile.php?id=7&type=do");  // entity decoded
  EXPECT_EQ(link.attr("title"), std::nullopt);
  EXPECT_EQ(link.tag(), "a");
  EXPECT_TRUE(doc.select_one("#main").has_class("smccontenttable"));
  // "smc" only begins the class names; a class has to match as a whole token.
  EXPECT_FALSE(doc.select_one("#main").has_class("smc"));
  // Only the three row elements count, not the blanks and line breaks between them.
  EXPECT_EQ(doc.select_one("#main").children().size(), 3u);
  EXPECT_EQ(doc.select_one("td.tofnum").next_element().text(), "Thema");
  EXPECT_EQ(doc.select_one("td.tofnum").parent().tag(), "tr");
}

TEST(HtmlSelect, RelativeSelectionFindsOnlyDescendants) {
  auto doc = html::Document::parse("<div class='a'><div class='a'><span>x</span></div></div>");
  auto outer = doc.select_one("div.a");
  // The outer div matches "div.a" too but is not its own descendant, so only the inner one is
  // found.
  EXPECT_EQ(outer.select("div.a").size(), 1u);
  EXPECT_EQ(doc.select("div.a span").size(), 1u);  // no duplicates from two matching ancestors
}

TEST(HtmlSelect, UnsupportedSelectorsAreRefused) {
  for (const char* css : {"", "a:hover", "a + b", "div >", "[x", ".", "a,,b"}) {
    // The constructor itself throws, so a mistyped or unsupported selector cannot pass for one
    // that finds nothing.
    EXPECT_THROW(html::Selector{css}, std::invalid_argument) << css;
  }
}

TEST(HtmlParse, DeclaredCharsetIsIgnoredAndBadBytesReplaced) {
  // C3 BC and C3 9F are "ü" and "ß" in UTF-8 and would be two characters each under the declared
  // ISO-8859-1. FF never occurs in UTF-8 and becomes one U+FFFD. The literal is split before "e"
  // because that is a hex digit and would be drawn into the escape.
  std::string bytes =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head>"
      "<body><p>Gr\xC3\xBC\xC3\x9F" "e \xFF Ende</p></body></html>";
  auto doc = html::Document::parse(bytes);
  EXPECT_EQ(doc.select_one("p").text(), "Grüße \uFFFD Ende");
}

}  // namespace
