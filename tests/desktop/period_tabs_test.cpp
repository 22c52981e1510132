// Wahlperioden and Mandatshistorie in the window: the summary line, the segment choice and the
// session list a double click opens for the chosen segment's dates, the data-source filter,
// the timeline export through the save dialog in every format, refused formats and sizes, and
// Ctrl+C, which copies the timeline picture as SVG.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMainWindow>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "desktop/table/choice_box.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tabs/membership_timeline.h"
#include "desktop/tabs/period_tabs.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"
#include "support/read_rows.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;
using quorvia::test_support::add_membership;
using quorvia::test_support::add_session;

namespace {

class PeriodTabs : public quorvia::desktop::testing::DesktopWindow {
 protected:
  // Hans Meier in the Bauausschuss from 2016 to 2019 (two periods), Anna Schmidt from a
  // historical page of 2018-2023; a Bauausschuss session in each of the two periods.
  void make_memberships() {
    Connection con = database();
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .source_url = "https://portal.example/meier",
                         .committee = "Bauausschuss", .date_from = "2016-01-01", .date_to = "2019-12-31"});
    add_membership(con, {.person_key = "2", .person_name = "Anna Schmidt",
                         .source_url = "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=2&__cwpnr=4",
                         .committee = "Hauptausschuss", .date_from = "2018-06-01", .date_to = "2023-05-31",
                         .election_period_id = "4", .source_kind = "historical"});
    add_session(con, {.id = 1, .committee = "Bauausschuss", .session_date = "2017-03-01", .session_label = "S2017"});
    add_session(con, {.id = 2, .committee = "Bauausschuss", .session_date = "2019-03-01", .session_label = "S2019"});
    con.commit();
  }
  void make_many(int count) {
    Connection con = database();
    for (int i = 0; i < count; ++i)
      add_membership(con, {.person_key = std::to_string(i), .person_name = "Person " + std::to_string(10000 + i),
                           .date_from = "2019-01-01", .date_to = "2021-12-31"});
    con.commit();
  }
  QLabel* label(const std::string& name) { return app_->window()->findChild<QLabel*>(QString::fromStdString(name)); }
  QPushButton* button(const std::string& key, const QString& text) {
    for (QPushButton* push : tab(key).page()->findChildren<QPushButton*>())
      if (push->text() == text) return push;
    return nullptr;
  }
  // Exports the page shown under `name` in the reports folder; the status line afterwards.
  std::string export_as(const std::string& name) {
    save_answer_ = [this, name](const QString&) { return QString::fromStdString((root_ / "reports" / name).string()); };
    button("election_periods", "Grafik exportieren")->click();
    return app_->status_text().toStdString();
  }
  std::string read(const std::string& name) { return quorvia::files::read_file(root_ / "reports" / name); }
};

TEST_F(PeriodTabs, SegmentChoiceOpensTheSessionListForItsDates) {
  make_memberships();
  open_window();
  TableView& periods = shown_tab("Wahlperioden", "election_periods");
  ASSERT_EQ(periods.rows().size(), 2u);
  EXPECT_EQ(tab("election_periods").summary_line()->text(),
            "2 sichtbare Mitgliedschaften | 1 Abschnitte durch historische Wahlperiodenseiten belegt | "
            "Mehrfachzeiträume sind über die Auswahlliste erreichbar");
  ChoiceBox* segments = tab("election_periods").page()->findChild<ChoiceBox*>("election_period_segments");
  ASSERT_NE(segments, nullptr);
  EXPECT_EQ(segments->value(), "Person auswählen");
  EXPECT_FALSE(segments->isEnabled());

  // Anna Schmidt (ordered by surname): one historical segment, shown but not to choose.
  periods.selectRow(1);
  EXPECT_EQ(segments->value(), "2018-2023 | 2018-06-01 bis 2023-05-31 | historisch belegt");
  EXPECT_FALSE(segments->isEnabled());

  periods.selectRow(0);
  ASSERT_EQ(segments->choices().size(), 2u);
  EXPECT_TRUE(segments->isEnabled());
  EXPECT_EQ(segments->value(), "2018-2023 | 2018-06-01 bis 2019-12-31 | aktueller Datenstand");
  choose(segments, "2013-2018 | 2016-01-01 bis 2018-05-31 | aktueller Datenstand");
  EXPECT_EQ(cell(periods, 0, "periods"), "2013-2018");
  EXPECT_EQ(cell(periods, 0, "date_from"), "2016-01-01");
  EXPECT_EQ(cell(periods, 0, "date_to"), "2018-05-31");
  EXPECT_EQ(cell(periods, 0, "source_url"), "https://portal.example/meier");
  double_click(periods, 0);
  ASSERT_TRUE(opened(1));
  const std::string page = quorvia::files::read_file(opened_files_[0]);
  EXPECT_NE(page.find("S2017"), std::string::npos);
  EXPECT_EQ(page.find("S2019"), std::string::npos) << "the session of the other period is left out";
  EXPECT_TRUE(QTest::qWaitFor([this] { return app_->status_text().startsWith("Lokale Sitzungsliste für Hans Meier · "
                                                                             "Bauausschuss geöffnet: "); },
                              5000))
      << app_->status_text().toStdString();

  // Mandatshistorie: every stored record, filtered by the kind of page.
  TableView& history = shown_tab("Mandatshistorie", "membership_history");
  EXPECT_EQ(history.rows().size(), 2u);
  ASSERT_TRUE(shown_page(history, [&] {
    choose(tab("membership_history").controls().box("source_kind"), "Historische Wahlperiodenseite");
  }));
  ASSERT_EQ(history.rows().size(), 1u);
  EXPECT_EQ(cell(history, 0, "source_label"), "Historische Wahlperiodenseite");
  EXPECT_TRUE(label("coverage:membership_history")->text().startsWith("Gefundene Mandate je Wahlperiode | 2003-2008: "));
}

// The public crawl stores a membership from the person page, the membership crawl the same
// one from the all-mandants page: two records in "Mandatshistorie", its count two, one office
// holder and one timeline row.
TEST_F(PeriodTabs, AMembershipFromTwoPagesIsTwoHistoryRecordsAndOneOfficeHolder) {
  {
    Connection con = database();
    add_membership(con, {.source_url = "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&__cmandant=2"});
    add_membership(con, {.source_url = "https://portal.example/sessionnet/bi/kp0050.php?__cmandant=2&__kpenr=1&__cselect=0"});
    con.commit();
  }
  open_window();
  TableView& history = shown_tab("Mandatshistorie", "membership_history");
  EXPECT_EQ(history.rows().size(), 2u);
  EXPECT_EQ(app_->tabs().tab_count("membership_history"), 2);
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(cell(history, row, "source_label"), "Aktuelle Personenseite (Zeitraum aus Wahlperiode)");
  EXPECT_EQ(shown_tab("Mandatsträger", "entities").rows().size(), 1u);
  EXPECT_EQ(shown_tab("Wahlperioden", "election_periods").rows().size(), 1u);
}

TEST_F(PeriodTabs, TheExportWritesEachFormatThroughTheSaveDialog) {
  make_memberships();
  open_window();
  TableView& periods = shown_tab("Wahlperioden", "election_periods");
  ASSERT_TRUE(search("election_periods", "q", "Meier"));
  ASSERT_EQ(periods.rows().size(), 1u);

  EXPECT_EQ(export_as("zeit.JPG"), "Wahlperioden-Grafik gespeichert: " + (root_ / "reports" / "zeit.JPG").string());
  ASSERT_EQ(save_dialogs_.size(), 1u);
  EXPECT_EQ(save_dialogs_[0].title, "Wahlperioden-Grafik exportieren");
  EXPECT_EQ(save_dialogs_[0].start, (root_ / "reports" / "wahlperioden.svg").string());
  EXPECT_EQ(save_dialogs_[0].filter, "SVG (*.svg);;PNG (*.png);;JPEG (*.jpg);;Bitmap (*.bmp)");
  EXPECT_EQ(read("zeit.JPG").substr(0, 3), "\xFF\xD8\xFF");

  export_as("zeit.png");
  const std::string png = read("zeit.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\x00\x00\x04\x97\x00\x00\x00\x62", 8));  // 1175 x 98

  export_as("zeit.bmp");
  EXPECT_EQ(read("zeit.bmp").substr(0, 2), "BM");

  // The segment choice changes what the row shows, not what the picture draws.
  periods.selectRow(0);
  choose(tab("election_periods").page()->findChild<ChoiceBox*>("election_period_segments"),
         "2013-2018 | 2016-01-01 bis 2018-05-31 | aktueller Datenstand");
  export_as("zeit");
  const std::string svg = read("zeit.svg");
  // One row label and two bars with their links.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') + 1, 17 + 1 + 2 * 3) << svg;

  EXPECT_EQ(export_as("zeit.gif"), "Fehler Grafikexport: Nicht unterstütztes Grafikformat: .gif");
  EXPECT_FALSE(fs::exists(root_ / "reports" / "zeit.gif"));
  EXPECT_TRUE(app_->scan_panel().log_text().contains("Fehler Grafikexport: Nicht unterstütztes Grafikformat: .gif"));

  // Cancelled: nothing happens. Nothing shown: a box, no dialog.
  const auto dialogs = save_dialogs_.size();
  save_answer_ = [](const QString&) { return std::optional<QString>(); };
  button("election_periods", "Grafik exportieren")->click();
  EXPECT_EQ(save_dialogs_.size(), dialogs + 1);
  ASSERT_TRUE(search("election_periods", "q", "Niemand"));
  button("election_periods", "Grafik exportieren")->click();
  EXPECT_EQ(save_dialogs_.size(), dialogs + 1);
  EXPECT_EQ(boxes_.back().text, "Es sind keine sichtbaren Daten zum Export vorhanden.");
}

TEST_F(PeriodTabs, CtrlCCopiesTheTimelineOfTheSelectedRowsAsSvg) {
  make_memberships();
  open_window();
  TableView& periods = shown_tab("Wahlperioden", "election_periods");
  ASSERT_EQ(periods.rows().size(), 2u);
  auto copied = [] { return QGuiApplication::clipboard()->text().toStdString(); };

  // Anna Schmidt only (second row, ordered by surname): her picture, drawn as the export draws it.
  periods.selectRow(1);
  QGuiApplication::clipboard()->setText("vorher");
  QTest::keyClick(&periods, Qt::Key_C, Qt::ControlModifier);
  const std::string anna = copied();
  EXPECT_EQ(anna.rfind("<svg ", 0), 0u) << anna;
  EXPECT_NE(anna.find("Anna Schmidt | Hauptausschuss"), std::string::npos) << anna;
  EXPECT_EQ(anna.find("Hans Meier"), std::string::npos) << anna;
  EXPECT_EQ(anna, svg_text(timeline_rows_of({periods.rows()[1]}), timeline_periods()));
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/svg+xml").toStdString(), anna);
  EXPECT_EQ(app_->status_text(), "Wahlperioden-Grafik mit 1 Zeilen als SVG in die Zwischenablage kopiert.");

  // No row selected: every row of the page, in the table's order, as the export writes them.
  periods.clearSelection();
  QTest::keyClick(&periods, Qt::Key_C, Qt::ControlModifier);
  const std::string both = copied();
  const auto meier = both.find("Hans Meier | Bauausschuss");
  const auto schmidt = both.find("Anna Schmidt | Hauptausschuss");
  ASSERT_NE(meier, std::string::npos) << both;
  ASSERT_NE(schmidt, std::string::npos) << both;
  EXPECT_LT(meier, schmidt);
  EXPECT_EQ(export_as("kopie.svg"), "Wahlperioden-Grafik gespeichert: " + (root_ / "reports" / "kopie.svg").string());
  EXPECT_EQ(both, read("kopie.svg"));

  // Both selected, bottom one first: still the table's order.
  periods.selectionModel()->select(periods.model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  periods.selectionModel()->select(periods.model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(&periods, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copied(), both);

  // The header menu's entry copies the rows as text, in the order picked, and does not claim
  // Ctrl+C, which copies the picture here.
  QMenu* menu = periods.build_tree_header_menu();
  QAction* as_text = nullptr;
  for (QAction* entry : menu->actions()) {
    EXPECT_NE(entry->text(), "Ausgewählte Zeilen kopieren (Strg+C)");
    if (entry->text() == "Ausgewählte Zeilen als Text kopieren") as_text = entry;
  }
  ASSERT_NE(as_text, nullptr);
  as_text->trigger();
  delete menu;
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_EQ(lines.size(), 3) << copied();
  EXPECT_TRUE(lines[1].startsWith("Anna Schmidt\t")) << copied();
  EXPECT_TRUE(lines[2].startsWith("Hans Meier\t")) << copied();

  // Other tables still copy their selected rows as text.
  TableView& history = shown_tab("Mandatshistorie", "membership_history");
  history.selectRow(0);
  QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copied().rfind("Name\tMandant\t", 0), 0u) << copied();

  // Nothing shown: nothing copied, the status line says so.
  show_tab("Wahlperioden");
  ASSERT_TRUE(search("election_periods", "q", "Niemand"));
  QGuiApplication::clipboard()->setText("vorher");
  QTest::keyClick(&periods, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copied(), "vorher");
  EXPECT_EQ(app_->status_text(), "Es sind keine sichtbaren Daten zum Kopieren vorhanden.");
}

TEST_F(PeriodTabs, PagesOf200And2000Rows) {
  make_many(2000);
  open_window();
  TableView& periods = shown_tab("Wahlperioden", "election_periods");
  ASSERT_EQ(periods.rows().size(), 200u);
  export_as("seite.png");
  EXPECT_EQ(QImage(QString::fromStdString((root_ / "reports" / "seite.png").string())).height(), 6864);

  ASSERT_TRUE(shown_page(periods, [&] { choose(tab("election_periods").paging_bar().page_size_box(), "2000"); }));
  ASSERT_EQ(periods.rows().size(), 2000u);
  EXPECT_EQ(export_as("alle.jpg"),
            "Fehler Grafikexport: Ein JPEG-Bild kann höchstens 65.535 Pixel hoch sein; diese Grafik hätte 68.064 "
            "Pixel. Bitte als SVG oder PNG exportieren.");
  EXPECT_FALSE(fs::exists(root_ / "reports" / "alle.jpg"));
}

}  // namespace
