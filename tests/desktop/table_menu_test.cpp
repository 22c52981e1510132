// The heading menu of the desktop tables: the width distribution and export names as pure
// functions, then in the window fitting, wrapping, hiding columns, resetting, exporting the page
// shown and copying selected rows.

#include "desktop/table/table_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "desktop/table/table_layout.h"
#include "desktop/tabs/tab_list.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"
#include "portal/common/text.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using Json = nlohmann::ordered_json;

namespace {

// Makes table rows with a single column: the key "n" with the values "" and 0 gives two rows,
// {"n": ""} and {"n": 0}.
std::vector<Json> rows_of(const std::string& key, const std::vector<Json>& values) {
  std::vector<Json> rows;
  for (const auto& value : values) rows.push_back(Json{{key, value}});
  return rows;
}

// The numbers fit 7 px per character plus 24, held between 45 and 110: "Ort" gives 45, "Text" 52,
// and the 14 characters of "Veröffentlicht" would give 122 and are cut to 110. "Zwölf Zeich" has
// 11 characters but 12 bytes; its 101 shows that characters are counted.
TEST(TableLayout, ColumnMinimumsGrowWithTheLabelUpTo110) {
  for (const auto& [label, minimum] : std::vector<std::pair<std::string, int>>{
           {"", 45}, {"Ort", 45}, {"Text", 52}, {"Veröffentlicht", 110}, {"Dokumentbestand", 110},
           {"Zwanzig Zeichen lang", 110}, {"Zwölf Zeich", 101}})
    EXPECT_EQ(column_minimum_width(label), minimum) << label;
}

TEST(TableLayout, PreferredWidthsReadTheNinetyPercentPosition) {
  // Nine values of 10 characters and one of 400: the width of 10 characters, not of 400.
  std::vector<Json> values(9, Json("0123456789"));
  // The one long value makes up the last tenth of the ten, so it lies beyond the position that is
  // read.
  values.push_back(std::string(400, 'x'));
  // 88 px: ten characters at 7 px plus 18. The label "Titel" would need (5 + 2) * 7 + 18 = 67 and
  // does not decide.
  EXPECT_EQ(column_preferred_width({"title", "Titel", 45}, rows_of("title", values)), 10 * 7 + 18);
  // The third member is a lower bound; here it exceeds the 88 px that the content asks for.
  EXPECT_EQ(column_preferred_width({"title", "Titel", 300}, rows_of("title", values)), 300) << "the defined width";
  // Nothing, empty texts, zero and false count 0: the label decides.
  EXPECT_EQ(column_preferred_width({"n", "Anzahl", 45}, rows_of("n", {nullptr, "", 0, false, 0.0})), (6 + 2) * 7 + 18);
  EXPECT_EQ(column_preferred_width({"n", "Anzahl", 45}, {}), (6 + 2) * 7 + 18) << "no rows";
  // 200 characters would ask for 200 * 7 + 18 = 1418 px.
  EXPECT_EQ(column_preferred_width({"n", "Anzahl", 45}, rows_of("n", {std::string(200, 'a')})), 520) << "held to 520";
  // "Ärger" has 5 characters in 6 bytes: 53 px, where counting bytes would give 60. The label asks
  // for 39 and the definition for 45, so the content decides.
  EXPECT_EQ(column_preferred_width({"n", "Ä", 45}, rows_of("n", {"Ärger"})), 5 * 7 + 18) << "characters, not bytes";
  // Only the first 500 rows count.
  std::vector<Json> long_tail(500, Json("kurz"));
  // Were these rows read too, the result would be 60 * 7 + 18 = 438 px instead of 46.
  for (int i = 0; i < 500; ++i) long_tail.push_back(std::string(60, 'y'));
  EXPECT_EQ(column_preferred_width({"t", "T", 45}, rows_of("t", long_tail)), 4 * 7 + 18);
}

TEST(TableLayout, WidthsShareTheTableOrKeepTheirMinimums) {
  EXPECT_TRUE(distribute_column_widths({}, {}, 800).empty());

  // 20 columns in 600 px: every one at its minimum; the table becomes wider than its window.
  std::vector<ColumnWidthRule> twenty;
  // The numbers start at 10 so that all labels have nine characters and the same minimum of 9 * 7
  // + 24 = 87 px. Twenty of them need 1740 px, far more than 600, and the defined 100 px are not
  // kept either.
  for (int i = 0; i < 20; ++i) twenty.push_back({"c" + std::to_string(i), "Spalte " + std::to_string(10 + i), 100});
  const auto narrow = distribute_column_widths(twenty, {}, 600);
  for (const auto& column : twenty) EXPECT_EQ(narrow.at(column.key), column_minimum_width(column.label)) << column.key;

  // Room to share: the sum is the width, every column at least its minimum, the longer content
  // gets more, and rounding leftovers go to the first columns.
  const std::vector<ColumnWidthRule> three{{"a", "Kurz", 45}, {"b", "Lang", 45}, {"c", "Leer", 45}};
  // A single row. Its values are short in the first column, 60 characters long in the second and
  // missing in the third.
  std::vector<Json> rows{{{"a", "abc"}, {"b", std::string(60, 'b')}, {"c", nullptr}}};
  // An uneven width, so that sharing it out can leave a remainder for the rounding rule to place.
  const auto shared = distribute_column_widths(three, rows, 1001);
  EXPECT_EQ(shared.at("a") + shared.at("b") + shared.at("c"), 1001);
  // 52 px is the minimum for a label of four characters, which all three columns have.
  for (const auto& column : three) EXPECT_GE(shared.at(column.key), 52);
  EXPECT_GT(shared.at("b"), shared.at("a") + 400);
  // Both columns want the same width, since their labels of four characters outweigh the content:
  // (4 + 2) * 7 + 18 = 60. A difference can come from rounding alone and then favours the first
  // column.
  EXPECT_GE(shared.at("a"), shared.at("c"));

  // The available width is at least 45 per column.
  const auto tiny = distribute_column_widths({{"x", "", 45}, {"y", "", 45}}, {}, 10);
  // The 10 px asked for are raised to 2 * 45 = 90 before they are shared out.
  EXPECT_EQ(tiny.at("x") + tiny.at("y"), 90);
}

TEST(TableLayout, FiguresAreShortNumbersDatesAndCodes) {
  // Numbers and booleans count by their type, texts by their form: dates, amounts with a unit,
  // spans of years, short single words and reference codes.
  for (const Json& figure :
       {Json(12), Json(0.5), Json(true), Json("2025-01-15"), Json("100,0 %"), Json("12.345,67 €"), Json("2003-2008"),
        Json("in 12 Tagen"), Json("Hoch"), Json("Bestätigt"), Json("GV/2024/03")})
    EXPECT_TRUE(figure_value(figure)) << figure.dump();
  // Digits alone do not make a figure: the plan title and the web address contain some and are
  // still text. Null, the empty text and arrays are no figures either.
  for (const Json& text : {Json(nullptr), Json(""), Json("Gemeinde Ostrel"), Json("Historische Wahlperiodenseite"),
                           Json("https://portal.example/si0057.php?__ksinr=1"),
                           Json("Bebauungsplan Nr. 12 der Gemeinde Ostrel, 2. Änderung"), Json::array({1, 2})})
    EXPECT_FALSE(figure_value(text)) << text.dump();
}

TEST(TableLayout, FittedColumnsKeepTheirFiguresWhole) {
  // A date column: its figures need 80 px, more than its label's minimum.
  const ColumnWidthRule dates{"d", "Datum", 82, 80};
  // The label "Datum" alone would come to 5 * 7 + 24 = 59 px, so the fourth member, the width the
  // figures need, decides.
  EXPECT_EQ(column_minimum_width(dates), 80);
  EXPECT_EQ(column_minimum_width(ColumnWidthRule{"d", "Datum", 82, 900}), 520) << "held to 520";
  std::vector<ColumnWidthRule> crowded;
  // Twelve columns of 80 px need 960 px. With 600 available there is nothing to share, and each
  // stays at what its figures need.
  for (int i = 0; i < 12; ++i) crowded.push_back({"c" + std::to_string(i), "Datum", 82, 80});
  for (const auto& [key, width] : distribute_column_widths(crowded, {}, 600)) EXPECT_EQ(width, 80) << key;
  // A measure of its own: 5 px per character.
  const TextWidth narrow = [](std::string_view text) { return static_cast<int>(quorvia::text::char_length(text)) * 5; };
  // Four characters at 5 px are narrower than with the default measure, and the lower limit of 45
  // px takes over.
  EXPECT_EQ(column_minimum_width("Text", narrow), 45);
  // The measure replaces the 7 px per character, while the 18 px around the text stay: 168 px.
  EXPECT_EQ(column_preferred_width({"t", "Titel", 45}, rows_of("t", {std::string(30, 'x')}), narrow), 30 * 5 + 18);
}

TEST(TableLayout, StartingWidthsKeepFiguresWholeAndGiveTheRestToText) {
  // No room: every column at its defined width or what its heading and figures need; the
  // table scrolls.
  EXPECT_EQ(starting_column_widths({{88, 70, 0}, {48, 90, 0}, {220, 60, 900}}, 300), (std::vector<int>{88, 90, 220}));
  // Room for all the text lacks: the cut text gets it, the rest goes to the text columns by width.
  const auto roomy = starting_column_widths({{88, 70, 0}, {100, 60, 150}, {100, 60, 300}}, 688);
  EXPECT_EQ(roomy[0], 88) << "a figure column keeps its width";
  // The defined widths take 288 of the 688 px. Of the 400 px left, the text columns first get the
  // 50 and 200 they lack; the remaining 150 are shared by width. No pixel may be lost or added on
  // the way.
  EXPECT_EQ(roomy[0] + roomy[1] + roomy[2], 688);
  EXPECT_GE(roomy[1], 150);
  EXPECT_GE(roomy[2], 300);
  // Less room than the text lacks: shared by what each lacks.
  const auto tight = starting_column_widths({{88, 70, 0}, {100, 60, 200}, {100, 60, 400}}, 488);
  // The defined widths take 288 of 488 px, which leaves 200. The two texts lack 100 and 300, so
  // they get a quarter and three quarters of it: 50 and 150.
  EXPECT_EQ(tight, (std::vector<int>{88, 100 + 50, 100 + 150}));
  // Text that asks for more than 520 px lacks only up to 520.
  const auto capped = starting_column_widths({{100, 60, 5000}, {100, 60, 300}}, 1000);
  EXPECT_EQ(capped[0] + capped[1], 1000);
  // The texts reach 520 and 300 first, which leaves 180 of the 1000 px. The share of the first is
  // 180 * 520 / 820, about 114, so it ends near 634; the tolerance of 1 is for rounding.
  EXPECT_NEAR(capped[0], 520 + 180 * 520 / 820, 1) << "520, then its share of the rest by width";
  EXPECT_GE(capped[1], 300);
  // Figures only: the space stays free.
  EXPECT_EQ(starting_column_widths({{88, 70, 0}, {48, 40, 0}}, 1000), (std::vector<int>{88, 48}));
  EXPECT_TRUE(starting_column_widths({}, 1000).empty());
}

TEST(TableExportNames, KeepLettersDigitsAndUmlauts) {
  // Filled by hand to keep the stamp fixed. The year counts from 1900 and the month from 0, so 2
  // is March and the name carries 20260314.
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 2;
  at.tm_mday = 14;
  at.tm_hour = 9;
  at.tm_min = 5;
  at.tm_sec = 27;
  EXPECT_EQ(table_export_file_name(table_export_titles().at("logical_contradictions"), at, ".html"),
            "Logische-Widersprüche-20260314-090527.html");
  EXPECT_EQ(table_export_file_name(table_export_titles().at("deadlines"), at, ".csv"), "Fristen-Cockpit-20260314-090527.csv");
  // The report is an HTML file like the plain table, so its ending brings the word "Bericht"
  // along, which then stands after the time stamp.
  EXPECT_EQ(table_export_file_name(table_export_titles().at("documents"), at, table_export_mode("report")->ending),
            "Dokumente-20260314-090527-Bericht.html");
  // Each run of other characters becomes one hyphen: " & " and ": " both shrink to "-", and those
  // at the start and end of the title disappear.
  EXPECT_EQ(table_export_file_name(" ?Haushalt & Finanzen: 2024! ", at, ".ods"), "Haushalt-Finanzen-2024-20260314-090527.ods");
  // Fixed totals, so a table or a format added to the program has to be added here knowingly.
  EXPECT_EQ(table_export_titles().size(), 23u);
  EXPECT_EQ(TABLE_EXPORT_MODES.size(), 8u);
}

using quorvia::desktop::testing::DesktopWindow;

// Adds documents and menu helpers to the shared window fixture. The tests call make_documents
// before open_window, so that the table finds the rows when it first loads.
class TableMenu : public DesktopWindow {
 protected:
  // Creates documents with the ids 1 to count, all belonging to one session of the mandant "Amt
  // A". Titles and file names carry the id, so rows can be told apart.
  void make_documents(int count) {
    auto con = database();
    const std::string seen = "2026-01-10T10:00:00+01:00";
    con.execute(
        "INSERT INTO sessions (id, url, title, mandant, committee, session_date, first_seen_at, last_seen_at) "
        "VALUES (1, 'https://portal.example/si0057.php?__ksinr=1', 'Sitzung', 'Amt A', 'Bauausschuss', '2024-03-01', "
        "?, ?)",
        {seen, seen});
    for (int id = 1; id <= count; ++id) {
      con.execute(
          "INSERT INTO documents (id, url, title, filename, publication_date, status, first_seen_at, last_seen_at) "
          "VALUES (?, ?, ?, ?, '2024-03-01', 'active', ?, ?)",
          {id, "https://portal.example/getfile.php?id=" + std::to_string(id), "Vorlage " + std::to_string(id),
           "vorlage_" + std::to_string(id) + ".pdf", seen, seen});
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
          "first_seen_at, last_seen_at) VALUES (?, ?, 1, 'Vorlage', 'Vorlage', 'u', ?, ?)",
          {std::to_string(id) + ":1", id, seen, seen});
    }
    // One commit for all the rows, which keeps the test with 5000 documents from paying for a
    // transaction per row.
    con.commit();
  }

  // Searches depth first and returns the first entry with the text, comparing an entry before
  // looking into its submenu. The tests can thus name an entry without saying where it sits;
  // nullptr means there is none.
  static QAction* action(QMenu* menu, const QString& text) {
    for (QAction* entry : menu->actions()) {
      if (entry->text() == text) return entry;
      if (entry->menu())
        if (QAction* inner = action(entry->menu(), text)) return inner;
    }
    return nullptr;
  }
  // Builds the menu afresh for each call, so its ticks match the state of the table at that
  // moment, and deletes it after use. Column entries are switches: triggering one twice brings the
  // column back.
  static void trigger(TableView& table, const QString& text) {
    QMenu* menu = table.build_tree_header_menu();
    QAction* entry = action(menu, text);
    ASSERT_NE(entry, nullptr) << text.toStdString();
    entry->trigger();
    delete menu;
  }
  // Covers all columns of the model. Qt reports 0 for a hidden section, so the result also tells
  // which columns are hidden.
  static std::vector<int> widths(TableView& table) {
    std::vector<int> sizes;
    for (int c = 0; c < table.model()->columnCount(); ++c) sizes.push_back(table.horizontalHeader()->sectionSize(c));
    return sizes;
  }
  // Reads the text from the model, with the line breaks put in by wrapping. The column is found by
  // its key, so the tests do not depend on its position.
  QString cell(TableView& table, int row, const std::string& key) {
    const auto keys = table.column_keys();
    const int column = static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    return table.model()->data(table.model()->index(row, column)).toString();
  }
};

TEST_F(TableMenu, TheMenuHoldsItsEntriesInOrder) {
  make_documents(3);
  open_window();
  // The menu is built but not opened, so its entries can be read without an event loop of its own.
  QMenu* menu = table("documents").build_tree_header_menu();
  std::vector<std::string> entries;
  for (QAction* entry : menu->actions()) entries.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Spalten optimal auf Tabellenbreite verteilen",
                                               "Spalten ein- oder ausblenden", "-", "Umbruch",
                                               "An: Lange Inhalte werden mehrzeilig angezeigt.",
                                               "Aus: Inhalte bleiben einzeilig und werden abgeschnitten.", "-",
                                               "Sichtbare Tabelle exportieren", "Ausgewählte Zeilen kopieren (Strg+C)",
                                               "-", "Auf Anfangseinstellung zurücksetzen"}));
  // The two lines under "Umbruch" explain the switch and cannot be chosen.
  EXPECT_FALSE(action(menu, "An: Lange Inhalte werden mehrzeilig angezeigt.")->isEnabled());
  std::vector<std::string> exports;
  for (QAction* entry : action(menu, "Sichtbare Tabelle exportieren")->menu()->actions())
    exports.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
  EXPECT_EQ(exports, (std::vector<std::string>{"Als HTML-Tabelle", "Als Textdatei", "Als Bericht (jede Zeile ein Absatz)",
                                               "-", "Als CSV-Datei", "Als JSON-Datei", "Als XML-Datei",
                                               "Als ODS-Tabelle", "Als Excel-kompatible XLS-Tabelle"}));
  // One entry for each of the eleven columns of the documents table.
  EXPECT_EQ(action(menu, "Spalten ein- oder ausblenden")->menu()->actions().size(), 11);
  delete menu;
}

TEST_F(TableMenu, FitHideAndReset) {
  make_documents(30);
  open_window();
  // Fitting works with the real width of the table, which is settled once the window is on screen.
  app_->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
  TableView& documents = table("documents");
  // Taken before anything is changed, as the state that the reset has to bring back.
  const std::vector<int> defined = widths(documents);

  trigger(documents, "Spalten optimal auf Tabellenbreite verteilen");
  EXPECT_TRUE(documents.wrapping());
  // Fitting turns wrapping on as well, and the rows grow from 22 to 58 px to hold several lines.
  EXPECT_EQ(documents.rowHeight(0), 58);
  // Measured in the table's font, each column at least as wide as its figures need.
  const auto expected = distribute_column_widths(documents.width_rules(), documents.rows(),
                                                 std::max(200, documents.width() - 4), documents.text_width());
  for (int c = 0; c < documents.model()->columnCount(); ++c)
    EXPECT_EQ(documents.horizontalHeader()->sectionSize(c), expected.at(documents.definitions()[c].key)) << c;
  // Wrapping puts line breaks into the cell text itself, so the model shows whether it ran. After
  // the reset the same cell reads "active" again.
  EXPECT_TRUE(cell(documents, 0, "status").contains('\n')) << "cells are wrapped";

  // Unticking every column: the last one stays, with its message.
  for (const auto& column : documents.definitions()) trigger(documents, column.label);
  EXPECT_EQ(app_->status_text(), "Mindestens eine Tabellenspalte muss sichtbar bleiben.");
  // The loop unticks the columns in their defined order, so the refusal meets the last one,
  // "last_seen_at".
  ASSERT_EQ(documents.visible_definitions().size(), 1u);
  EXPECT_EQ(documents.visible_definitions()[0].key, "last_seen_at");
  // The refused column must keep its switch on, or the menu would show it as hidden while it is
  // still in the table.
  EXPECT_TRUE(documents.column_switch("last_seen_at"));

  trigger(documents, "Auf Anfangseinstellung zurücksetzen");
  EXPECT_FALSE(documents.wrapping());
  EXPECT_EQ(documents.rowHeight(0), 22);
  EXPECT_EQ(documents.visible_definitions().size(), documents.definitions().size());
  EXPECT_EQ(widths(documents), defined);
  EXPECT_EQ(cell(documents, 0, "status"), "active");

  // "Umbruch" flips the switch and applies it.
  trigger(documents, "Umbruch");
  EXPECT_TRUE(documents.wrapping());
  EXPECT_EQ(documents.rowHeight(0), 58);
}

TEST_F(TableMenu, TwentyColumnsIn600PixelsKeepTheirMinimumsAndScroll) {
  make_documents(1);
  open_window();
  std::vector<ColumnDescription> columns;
  for (int i = 0; i < 20; ++i) columns.push_back({"c" + std::to_string(i), QString("Spalte %1").arg(10 + i), 100});
  // Declared before the table on purpose: locals are destroyed in reverse order, so the table
  // leaves its parent first. The other way round, the parent would delete a child that lives on
  // the stack.
  QWidget holder;
  TableView wide(family().tables(), "twenty", columns, &holder);
  wide.resize(600, 300);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  wide.fit_tree_columns();
  // The minimum is measured with the table's own font, not with the default of 7 px per character.
  for (int c = 0; c < 20; ++c)
    EXPECT_EQ(wide.horizontalHeader()->sectionSize(c),
              column_minimum_width(columns[c].label.toStdString(), wide.text_width()));
  // The range of the scroll bar is brought up to date through the event loop, so pending events
  // have to run before it is read.
  QApplication::processEvents();
  EXPECT_GT(wide.horizontalScrollBar()->maximum(), 0) << "the table scrolls horizontally";
}

TEST_F(TableMenu, DraggedWidthsRewrapWhenTheButtonIsReleased) {
  make_documents(3);
  {
    auto con = database();
    // A title long enough for several lines. The short ones, such as "Vorlage 1", could look the
    // same before and after a change of width.
    con.execute("UPDATE documents SET title = ? WHERE id = 3",
                {std::string("Beschlussvorlage zur Aufstellung eines Bebauungsplans für das Gewerbegebiet Nord")});
    con.commit();
  }
  open_window();
  TableView& documents = table("documents");
  documents.set_wrapping(true);
  const auto keys = documents.column_keys();
  const int title = static_cast<int>(std::find(keys.begin(), keys.end(), "title") - keys.begin());
  int row = 0;
  while (row < 3 && documents.rows()[row].at("id") != 3) ++row;
  const QString before = cell(documents, row, "title");
  // Stands for the dragging: the header reports the new width just as it does while a user pulls
  // the edge.
  documents.horizontalHeader()->resizeSection(title, 120);
  EXPECT_EQ(cell(documents, row, "title"), before) << "no re-wrapping while the button is held";
  // Only the release is simulated. It goes to the header's viewport, because that is the widget in
  // a scroll area that receives the mouse events.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(documents.horizontalHeader()->viewport(), &release);
  // The new wrapping comes through the event loop after the release, not within sendEvent.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell(documents, row, "title") != before; }, 5000));
  const TextWidth drawn = documents.text_width();
  // Every line has to fit into the new 120 px less the padding, measured with the font the table
  // draws with.
  for (const auto& line : cell(documents, row, "title").split('\n'))
    EXPECT_LE(drawn(line.toStdString()), 120 - documents.cell_padding()) << line.toStdString();
}

TEST_F(TableMenu, ExportWritesThePageShownWithItsVisibleColumns) {
  make_documents(5000);
  open_window();
  TableView& documents = table("documents");
  // The page holds 200 of the 5000 documents, which is what makes an export of the page differ
  // from one of the whole result.
  ASSERT_EQ(documents.rows().size(), 200u);

  trigger(documents, "Als HTML-Tabelle");
  ASSERT_EQ(save_dialogs_.size(), 1u);
  EXPECT_EQ(save_dialogs_[0].title, "Dokumente exportieren");
  EXPECT_EQ(save_dialogs_[0].filter, "HTML-Tabelle (*.html);;Alle Dateien (*.*)");
  // With no answer set by the test the suggested path is taken, so the file lies where the dialog
  // would have started.
  const fs::path html = save_dialogs_[0].start;
  EXPECT_EQ(html.parent_path(), root_ / "reports" / "table_exports");
  EXPECT_TRUE(std::regex_match(html.filename().string(), std::regex(R"(Dokumente-\d{8}-\d{6}\.html)")))
      << html.filename();
  EXPECT_TRUE(fs::is_regular_file(html));
  EXPECT_EQ(app_->status_text().toStdString(), "200 sichtbare Einträge mit Exportdatum gespeichert: " + html.string());

  // Hidden columns stay out; a name typed without an ending gets the format's.
  trigger(documents, "Datei");  // its visibility entry, labelled with the heading
  // Answers the dialog with a name that has no ending; the file is then expected as auswahl.csv.
  save_answer_ = [this](const QString&) { return QString::fromStdString((base_ / "auswahl").string()); };
  trigger(documents, "Als CSV-Datei");
  const std::string csv = quorvia::files::read_file(base_ / "auswahl.csv");
  std::vector<std::string> lines;
  // Collects the lines that end in CR LF. The file has to close its last row that way too, or the
  // count below would be one short.
  for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(csv.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u + 200u) << "stamp, title, blank line, headings, the rows shown";
  // Ten of the eleven headings: "Datei" is missing because its column was hidden just before.
  EXPECT_EQ(lines[3],
            "Arbeitsliste;Status;Veröffentlicht;Sitzungstag;Mandant;Dokumentart;Sitzung;Titel;Text;Zuletzt gesehen");
  EXPECT_TRUE(app_->status_text().startsWith("200 sichtbare Einträge mit Exportdatum gespeichert: "));

  // Cancelled: nothing written, nothing said.
  save_answer_ = [](const QString&) { return std::nullopt; };
  // Keeps the message of the CSV export, which has to survive the cancelled dialog.
  const QString status = app_->status_text();
  trigger(documents, "Als JSON-Datei");
  EXPECT_EQ(app_->status_text(), status);

  // A file that cannot be written is reported.
  save_answer_ = [this](const QString&) { return QString::fromStdString((root_ / "data" / "quorvia.sqlite" / "x.json").string()); };
  trigger(documents, "Als JSON-Datei");
  // The target lies below the database file, which therefore would have to be a folder. The
  // message names that file and not the export path.
  EXPECT_EQ(app_->status_text().toStdString(), "Fehler Tabellenexport: Dateisystemfehler bei " +
                                                  (root_ / "data" / "quorvia.sqlite").string() +
                                                  ": ein Teil des Pfades ist kein Ordner.");

  // An empty page is not exported.
  tab("documents").controls().text_field("filename")->setText("nichts");
  // The file names all start with "vorlage_", so this filter matches none and the page comes back
  // empty.
  ASSERT_TRUE(shown_page(documents, [&] { documents.reset_and_load(); }));
  const std::size_t dialogs = save_dialogs_.size();
  trigger(documents, "Als ODS-Tabelle");
  // The check for rows comes before the dialog, so the user is not asked for a name in vain.
  EXPECT_EQ(save_dialogs_.size(), dialogs);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "In der sichtbaren Tabelle sind keine Einträge vorhanden.");
}

TEST_F(TableMenu, CtrlCCopiesTheSelectedRowsAsShown) {
  make_documents(5);
  open_window();
  TableView& documents = table("documents");
  // Opening the window may already have selected a row, and the message expected here is the one
  // for no selection.
  documents.clearSelection();
  QTest::keyClick(&documents, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(app_->status_text(), "Zum Kopieren zuerst mindestens eine Tabellenzeile markieren.");

  documents.setColumnHidden(0, true);  // as the menu hides a column
  // The menu changes two things when it hides a column, the view and the switch, so the test has
  // to set both.
  documents.set_column_switch("worklist_status", false);
  // Picked as a user picks them: a click on row 3, then a Ctrl+click on row 1; the lines follow
  // that order, not the table's.
  const auto keys = documents.column_keys();
  const int title = static_cast<int>(std::find(keys.begin(), keys.end(), "title") - keys.begin());
  auto click = [&documents, title](int row, Qt::KeyboardModifiers modifiers) {
    // Scrolls first, since a row outside the viewport has no place where a click could land.
    documents.scrollTo(documents.model()->index(row, title));
    const QRect cell = documents.visualRect(documents.model()->index(row, title));
    QTest::mouseClick(documents.viewport(), Qt::LeftButton, modifiers, cell.center());
  };
  click(3, Qt::NoModifier);
  click(1, Qt::ControlModifier);
  QTest::keyClick(&documents, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(app_->status_text(), "2 Tabellenzeilen in die Zwischenablage kopiert.");
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  // The headings and the two chosen rows.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "Status\tVeröffentlicht\tSitzungstag\tMandant\tDokumentart\tSitzung\tTitel\tDatei\tText\t"
                      "Zuletzt gesehen");
  // With "Arbeitsliste" hidden the title is the seventh field, at index 6. Row 3 comes first
  // because it was clicked first.
  EXPECT_EQ(lines[1].split('\t')[6], cell(documents, 3, "title"));
  EXPECT_EQ(lines[2].split('\t')[6], cell(documents, 1, "title"));
}

}  // namespace
