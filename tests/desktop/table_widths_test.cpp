// The tables as the user reads them, in the window's own font: on a project with something in
// every tab, each tab's first page shows its numbers, dates and percentages and its headings
// whole, leaves no width unused while a text is cut, and gives the wrapped lines above its
// table the height their text needs, at 1280 x 820 and at 1600 x 1000. The hover tips of the
// headings and cells wrap at their widths.
//
// With QUORVIA_SCREENSHOT_DIR set, the window is saved as a picture per tab and size there
// (run under Xvfb with QT_QPA_PLATFORM=xcb to see the system's fonts).

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/tab_bar.h"
#include "desktop/table/table_tips.h"
#include "desktop/tabs/tab_list.h"
#include "desktop_window_fixture.h"
#include "planted_project.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "ui_kit/tooltip.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::desktop::testing::DesktopWindow;
using Json = nlohmann::ordered_json;

namespace {

// A number, a date, a time, an amount, a percentage or a period: digits with their separators.
bool numeric_or_date(const Json& value) {
  if (value.is_number()) return true;
  if (!value.is_string()) return false;
  static const quorvia::text::Regex figure(R"(\s*[-+]?\d[\d\s.,:/%€+-]*)");
  return figure.fullmatch(quorvia::text::to_u32(value.get<std::string>())).has_value();
}

class TableWidths : public DesktopWindow {
 protected:
  // What the user sees of a cell: Qt cuts a text drawn wider than the cell minus the item
  // view's text margins.
  static bool elided(TableView& table, int column, const QString& text) {
    const int margin = table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
    const int room = table.columnWidth(column) - 2 * margin;
    return QFontMetrics(table.font()).elidedText(text, Qt::ElideRight, room) != text;
  }

  // Every page of every table in the window, and what a user would find wrong with it.
  std::vector<std::string> faults(TableView& table, const std::string& label) {
    std::vector<std::string> found;
    const auto keys = table.column_keys();
    int shown_width = 0;
    for (int c = 0; c < static_cast<int>(keys.size()); ++c)
      if (!table.isColumnHidden(c)) shown_width += table.columnWidth(c);
    const bool free_width = shown_width < table.viewport()->width();
    QHeaderView* header = table.horizontalHeader();
    for (int c = 0; c < static_cast<int>(keys.size()); ++c) {
      if (table.isColumnHidden(c)) continue;
      if (header->sectionSize(c) < header->sectionSizeHint(c))
        found.push_back(label + ": Überschrift " + table.definitions()[c].label.toStdString() + " abgeschnitten (" +
                        std::to_string(header->sectionSize(c)) + " < " + std::to_string(header->sectionSizeHint(c)) +
                        ", " + (table.automatic_widths() ? "auto" : "fest") + ")");
      for (int row = 0; row < table.model()->rowCount(); ++row) {
        const Json& value = table.rows()[static_cast<std::size_t>(row)].value(keys[c], Json());
        const QString text = table.model()->data(table.model()->index(row, c)).toString();
        if (text.isEmpty() || !elided(table, c, text)) continue;
        if (numeric_or_date(value))
          found.push_back(label + ": " + keys[c] + " '" + text.toStdString() + "' abgeschnitten");
        else if (free_width)
          found.push_back(label + ": " + keys[c] + " abgeschnitten, obwohl rechts Platz frei bleibt");
      }
    }
    return found;
  }

  // The wrapped lines between the filters and the table: each as high as its text at its width.
  static std::vector<std::string> cut_lines(QWidget* page, const std::string& label) {
    std::vector<std::string> found;
    for (QLabel* line : page->findChildren<QLabel*>()) {
      if (!line->isVisible() || !line->wordWrap() || line->text().isEmpty()) continue;
      const QRect room = line->contentsRect();
      const int needed = QFontMetrics(line->font())
                             .boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, line->text())
                             .height();
      if (needed > room.height())
        found.push_back(label + ": Zeile '" + line->text().left(40).toStdString() + "…' braucht " +
                        std::to_string(needed) + " px, hat " + std::to_string(room.height()));
    }
    return found;
  }

  void save_picture(const std::string& size, const std::string& label) {
    const char* folder = std::getenv("QUORVIA_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    std::string name = size + "-" + label + ".png";
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    fs::create_directories(folder);
    app_->window()->grab().save(QString::fromStdString((fs::path(folder) / name).string()));
  }
};

TEST_F(TableWidths, EveryFirstPageShowsItsFiguresWholeAtBothSizes) {
  {
    auto con = database();
    quorvia::desktop::testing::plant_reading_project(con, root_);
  }
  open_window();
  app_->flags().subject_refresh_complete = true;
  QMainWindow* window = app_->window();
  window->resize(1280, 820);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  std::vector<std::pair<std::string, std::string>> tabs;  // label, table key
  for (const std::string& label : tab_labels())
    if (const std::string key = tab_key_for_label(label); !key.empty() && family().tables().table(key))
      tabs.emplace_back(label, key);
  ASSERT_GE(tabs.size(), 23u);

  std::vector<std::string> found;
  for (const auto& [width, height] : {std::pair{1280, 820}, std::pair{1600, 1000}}) {
    window->resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const auto& tab_entry : tabs) {
      const std::string& label = tab_entry.first;
      const std::string& key = tab_entry.second;
      TableView& view = table(key);
      if (view.rows().empty() && view.page().count == 0 && width == 1280)
        ASSERT_TRUE(shown_page(view, [&] { show_tab(label); })) << label;
      else
        show_tab(label);
      QApplication::processEvents();
      QTest::qWait(20);
      EXPECT_FALSE(view.rows().empty()) << label << " zeigt keine Zeilen";
      for (auto& fault : faults(view, label + " " + size)) found.push_back(fault);
      for (auto& fault : cut_lines(tab(key).page(), label + " " + size)) found.push_back(fault);
      save_picture(size, label);
    }
  }
  EXPECT_TRUE(found.empty()) << quorvia::text::join(found, "\n");
}

TEST_F(TableWidths, WidthsFollowTheWindowUntilTheUserSetsThem) {
  {
    auto con = database();
    quorvia::desktop::testing::plant_reading_project(con, root_);
  }
  open_window();
  QMainWindow* window = app_->window();
  window->resize(1280, 820);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  TableView& votes = shown_tab("Abstimmungen", "votes");
  auto total = [&] {
    int sum = 0;
    for (int c = 0; c < votes.model()->columnCount(); ++c) sum += votes.columnWidth(c);
    return sum;
  };
  const auto keys = votes.column_keys();
  const int topic = static_cast<int>(std::find(keys.begin(), keys.end(), "topic_core") - keys.begin());
  const int yes = static_cast<int>(std::find(keys.begin(), keys.end(), "yes_votes") - keys.begin());
  // Wider: the text columns take the new width, the figures keep theirs.
  const int narrow_topic = votes.columnWidth(topic), narrow_yes = votes.columnWidth(yes);
  window->resize(2400, 1000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return votes.columnWidth(topic) > narrow_topic; }, 5000));
  EXPECT_EQ(votes.columnWidth(yes), narrow_yes);
  EXPECT_EQ(total(), votes.viewport()->width()) << "no width left unused while text is cut";

  // A width the user dragged stays, also when the window changes.
  const int wide_topic = votes.columnWidth(topic);
  votes.horizontalHeader()->resizeSection(topic, 150);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(votes.horizontalHeader()->viewport(), &release);
  EXPECT_FALSE(votes.automatic_widths());
  window->resize(2500, 1000);
  QTest::qWait(50);
  EXPECT_EQ(votes.columnWidth(topic), 150);

  // "Zurücksetzen" measures again.
  window->resize(2400, 1000);
  QTest::qWait(50);
  votes.reset_tree_layout();
  EXPECT_TRUE(votes.automatic_widths());
  EXPECT_EQ(votes.columnWidth(topic), wide_topic);

  // "Fit" in the window's font: a date stays on one line of its column.
  votes.fit_tree_columns();
  const int date = static_cast<int>(std::find(keys.begin(), keys.end(), "session_date") - keys.begin());
  for (int row = 0; row < votes.model()->rowCount(); ++row)
    EXPECT_FALSE(votes.model()->data(votes.model()->index(row, date)).toString().trimmed().contains('\n')) << row;
}

TEST_F(TableWidths, TipsUseTheirWrapWidthOnlyWhenTheTextNeedsIt) {
  const QString long_text = QString("Ein Wort ").repeated(34).left(300);
  QLabel* wide = quorvia::ui::tip_window(long_text, 620);
  EXPECT_GE(wide->width(), 500) << "a long heading tip uses its width";
  EXPECT_LE(wide->width(), 620 + 18);
  EXPECT_GE(wide->height(),
            QFontMetrics(wide->font()).boundingRect(QRect(0, 0, 620, 100000), Qt::TextWordWrap, long_text).height());
  QLabel* cell = quorvia::ui::tip_window(QString("Beleg ").repeated(200), 720);
  EXPECT_GE(cell->width(), 650);
  EXPECT_LE(cell->width(), 720 + 18);
  QLabel* short_tip = quorvia::ui::tip_window("Datum der Sitzung.", 620);
  EXPECT_LT(short_tip->width(), 200) << "a short tip stays narrow";
  EXPECT_EQ(short_tip->height(), short_tip->sizeHint().height());
  delete wide;
  delete cell;
  delete short_tip;

  // The heading tip of the window's own tables.
  database();
  open_window();
  TableView& documents = table("documents");
  const auto keys = documents.column_keys();
  const int published = static_cast<int>(std::find(keys.begin(), keys.end(), "publication_date") - keys.begin());
  ASSERT_LT(published, static_cast<int>(keys.size()));
  HoverTip& tip = documents.tips().heading_tip();
  tip.schedule([&] { return documents.tips().heading_text("publication_date"); }, QPoint(100, 100));
  tip.show_now();
  ASSERT_NE(tip.window(), nullptr);
  EXPECT_LE(tip.window()->height(), 3 * QFontMetrics(tip.window()->font()).lineSpacing() + 14)
      << "two lines at most, not five";
  tip.hide();
}

}  // namespace
