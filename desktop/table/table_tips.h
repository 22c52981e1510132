// The hover tips of a table: one for the cell under the pointer (its text from the tab's cell
// tooltip) and one for the heading under the pointer (what the column holds and that a click
// sorts). Both look like the buttons' tooltips, appear 350 ms after the pointer came to rest
// on a new cell or heading near the pointer, stay on the screen, and go on leaving, a button
// press or a move to another cell.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class QTimer;

namespace quorvia::desktop {

class TableView;

// One scheduled tip: shown `delay` ms after schedule() unless hidden before, at the pointer
// plus (16, 20), held on the screen, its lines wrapped at `wrap_width` pixels.
class HoverTip : public QObject {
 public:
  HoverTip(QObject* parent, int wrap_width);
  ~HoverTip() override;
  // `text` is asked again when the tip shows; empty shows nothing.
  void schedule(std::function<QString()> text, const QPoint& global_pointer);
  void move_pointer(const QPoint& global_pointer) { pointer_ = global_pointer; }
  void hide();
  void show_now();
  QLabel* window() const { return tip_; }

  // Where a tip of `size` goes for the pointer at `pointer` on a screen of `screen` geometry.
  static QPoint place(const QPoint& pointer, const QSize& size, const QRect& screen);

 private:
  int wrap_width_;
  QTimer* timer_ = nullptr;
  std::function<QString()> text_;
  QPoint pointer_;
  QPointer<QLabel> tip_;
};

class TableTips : public QObject {
 public:
  explicit TableTips(TableView& table);
  HoverTip& cell_tip() { return *cell_; }
  HoverTip& heading_tip() { return *heading_; }
  // The heading tip's text for the column key (empty for none).
  QString heading_text(const std::string& column_key) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cell_motion(const QPoint& viewport_position, const QPoint& global);
  void heading_motion(const QPoint& header_position, const QPoint& global);
  void forget_cell();
  void forget_heading();

  TableView& table_;
  HoverTip* cell_ = nullptr;
  HoverTip* heading_ = nullptr;
  int cell_row_ = -1;
  std::string cell_column_;
  std::string heading_column_;
};

}  // namespace quorvia::desktop
