// The table view's pure parts: the page size a box text stands for, the paging line, the two
// cell-text forms (one line, wrapped for a column width) and where a hover tip goes.

#include <gtest/gtest.h>

#include <QRect>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/table/table_layout.h"
#include "desktop/table/table_tips.h"
#include "desktop/table/table_view.h"
#include "portal/common/text.h"

using namespace quorvia::desktop;
using Json = nlohmann::ordered_json;

namespace {

TEST(TableView, PageSizeFromTheBoxText) {
  const std::vector<std::pair<QString, int>> cases = {
      {"abc", 200}, {"0", 1}, {"9000", 5000}, {"500", 500}, {" 100 ", 100}, {"", 200}, {"-3", 1}, {"2,5", 200}};
  for (const auto& [text, limit] : cases) EXPECT_EQ(current_limit(text), limit) << text.toStdString();
}

TEST(TableView, PagingLine) {
  struct Case {
    PageRecord page;
    int limit;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{.offset = 0, .has_more = false, .count = 120, .total_count = 120, .total_known = true}, 200,
       "Einträge 1-120"},
      {{.offset = 200, .has_more = true, .count = 200, .total_count = 450, .total_known = true}, 200,
       "Einträge 201-400 von 450 Einträgen | Es werden nur 200 Einträge pro Seite angezeigt. Weitere Treffer sind "
       "über Weiter erreichbar."},
      {{.offset = 400, .has_more = false, .count = 50, .total_count = 450, .total_known = true}, 200,
       "Einträge 401-450 von 450 Einträgen"},
      {{.offset = 0, .has_more = false, .count = 0, .total_count = 0, .total_known = true}, 2000,
       "Keine Einträge | Warnung: 2.000 oder mehr Einträge je Seite können die Tabelle spürbar verlangsamen."},
      {{.offset = 0, .has_more = false, .count = 0}, 5000,
       "Keine Einträge | Warnung: 2.000 oder mehr Einträge je Seite können die Tabelle spürbar verlangsamen."},
      // More rows follow but nobody counted them: no total, and the hint rather than the warning.
      {{.offset = 1000, .has_more = true, .count = 2000}, 2000,
       "Einträge 1.001-3.000 | Es werden nur 2.000 Einträge pro Seite angezeigt. Weitere Treffer sind über Weiter "
       "erreichbar."},
      {{.offset = 12000, .has_more = false, .count = 345, .total_count = 12345, .total_known = true}, 1000,
       "Einträge 12.001-12.345 von 12.345 Einträgen"},
  };
  for (const auto& c : cases) EXPECT_EQ(paging_line(c.page, c.limit).toStdString(), c.line);
}

TEST(TableLayout, OneLineCells) {
  EXPECT_EQ(single_line_table_value(Json("a\n\tb  c ")), "a b c");
  EXPECT_EQ(single_line_table_value(Json(nullptr)), "");
  EXPECT_EQ(single_line_table_value(Json(12)), "12");
  EXPECT_EQ(single_line_table_value(Json::array({"x", 2})), "x, 2");
  const std::string long_text(700, 'x');
  EXPECT_EQ(single_line_table_value(Json(long_text)), long_text) << "never shortened";
}

// Cells in a font of 7 px per character, with 16 px of margins.
std::string wrapped_plain(const Json& value, int width) { return wrap_table_value(value, width, plain_text_width, 16); }

TEST(TableLayout, WrappedCellsFitTheirColumn) {
  // (width - 16) / 7 characters a line, at least five.
  EXPECT_EQ(wrapped_plain(Json(std::string(23, 'x') + " y"), 180), std::string(23, 'x') + "\ny");
  EXPECT_EQ(wrapped_plain(Json("abcdefg"), 40), "abcde\nfg");

  // 500 characters of words, and 500 without a blank: three lines of at most 23 characters,
  // the third ending in "...".
  std::string words;
  for (int i = 0; words.size() < 500; ++i) words += std::string(static_cast<std::size_t>(3 + i % 9), 'w') + " ";
  words.resize(500);
  for (const std::string& value : {words, std::string(500, 'z')}) {
    const auto lines = quorvia::text::split(wrapped_plain(Json(value), 180), "\n");
    ASSERT_EQ(lines.size(), 3u) << value;
    for (const auto& line : lines) EXPECT_LE(quorvia::text::char_length(line), 23u) << line;
    EXPECT_TRUE(quorvia::text::ends_with(lines[2], "...")) << lines[2];
  }

  struct Case {
    std::string value;
    int width;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a\n\tb  c ", 180, "a b c"},  // a value with a line break is one line first
      {"", 180, ""},
      {"a\tb", 300, "a       b"},  // tabs to the next multiple of eight
      {"Bebauungsplan-Entwurf Nord", 130, "Bebauungsplan-\nEntwurf Nord"},  // 16 characters a line
      {"Bebauungsplan-Entwurf", 100, "Bebauungspla\nn-Entwurf"},  // a hyphen beyond the line does not help
      {"x-abcdefghijklmnopqrstuvw", 100, "x-\nabcdefghijkl\nmnopqrstuvw"},  // a long word breaks at its hyphen
      {"Überörtliche Straßenplanung", 100, "Überörtliche\nStraßenplanu\nng"},
      {"  eingerückt", 300, "  eingerückt"},  // the first line keeps its leading blanks
      {"Satz eins.   Satz zwei ist lang genug für mehr Zeilen. Und noch ein Satz.", 72, "Satz\neins.\nSatz..."},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped_plain(Json(c.value), c.width), c.shown) << c.value;
  EXPECT_EQ(wrapped_plain(Json(1234.5), 180), "1234.5");
}

TEST(TableLayout, WrappedCellsFollowTheDrawnWidth) {
  // A font in which digits take 6 px and everything else 9 px.
  const TextWidth drawn = [](std::string_view text) {
    int width = 0;
    for (char32_t c : quorvia::text::to_u32(text)) width += (c >= U'0' && c <= U'9') || c == U'-' ? 6 : 9;
    return width;
  };
  // A date of 60 px stays on one line in 82 px (with 8 px of margins); the plain rule breaks it.
  EXPECT_EQ(wrap_table_value(Json("2025-12-01"), 82, drawn, 8), "2025-12-01");
  EXPECT_EQ(wrapped_plain(Json("2025-12-01"), 82), "2025-12-\n01");
  // Words to lines of at most 74 px; of more than three lines the third ends in "..." and fits.
  const std::string value = "Aufstellung eines Bebauungsplans für das Gewerbegebiet Nord an der Landesstraße";
  const auto lines = quorvia::text::split(wrap_table_value(Json(value), 82, drawn, 8), "\n");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_LE(drawn(line), 74) << line;
  EXPECT_TRUE(quorvia::text::ends_with(lines[2], "...")) << lines[2];
  // However narrow the column, every line holds at least one character.
  EXPECT_EQ(wrap_lines_to_width("abc", 1, drawn), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TableTips, TipsStayOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  EXPECT_EQ(HoverTip::place({100, 100}, {200, 50}, screen), QPoint(116, 120));
  EXPECT_EQ(HoverTip::place({1250, 780}, {200, 50}, screen), QPoint(1280 - 200 - 12, 800 - 50 - 44));
  EXPECT_EQ(HoverTip::place({-50, -50}, {2000, 900}, screen), QPoint(4, 4));
}

TEST(TableView, HeadingExplanations) {
  EXPECT_EQ(heading_explanation("changed_at", "Zeit"),
            "Zeitpunkt, zu dem die lokale Datenbank diese echte Änderung erfasst hat.");
  EXPECT_EQ(heading_explanation("filename", "Datei"), "Datei: gespeicherter oder abgeleiteter Wert dieser Spalte.");
  EXPECT_EQ(RIGHT_ALIGNED_COLUMNS.size(), 34u);
  EXPECT_EQ(default_sorts().size(), 23u);
  EXPECT_EQ(default_sorts().at("deadlines"), (SortRecord{"implementation_due_date", "asc"}));
}

}  // namespace
