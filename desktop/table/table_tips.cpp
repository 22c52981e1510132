// Tips follow the pointer over the table's cells and headings through event filters on the
// two viewports; the cell and the heading under the pointer are found as the table shows them
// (hidden columns skipped, moved ones where they now stand).
#include "desktop/table/table_tips.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "desktop/table/table_view.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

constexpr int kShowDelayMs = 350;
constexpr int kCellWrap = 720;
constexpr int kHeadingWrap = 620;

QRect screen_for(const QPoint& global) {
  QScreen* screen = QGuiApplication::screenAt(global);
  // No screen holds the point when it lies in a gap between monitors, so the primary screen stands
  // in. The fixed rectangle serves only when there is no screen at all, which keeps place()
  // working with a real size.
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

}  // namespace

HoverTip::HoverTip(QObject* parent, int wrap_width) : QObject(parent), wrap_width_(wrap_width) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kShowDelayMs);
  connect(timer_, &QTimer::timeout, this, [this] { show_now(); });
}

HoverTip::~HoverTip() { hide(); }

// A tip already open or waiting is dropped first, so one HoverTip shows at most one window and the
// delay starts anew with each call.
void HoverTip::schedule(std::function<QString()> text, const QPoint& global_pointer) {
  hide();
  text_ = std::move(text);
  pointer_ = global_pointer;
  timer_->start();
}

void HoverTip::hide() {
  timer_->stop();
  if (tip_) {
    tip_->hide();
    // The label is deleted through the event loop because hide() can run inside an event handler.
    // tip_ is cleared at once, so show_now() no longer counts the old window as open.
    tip_->deleteLater();
    tip_ = nullptr;
  }
}

void HoverTip::show_now() {
  timer_->stop();
  if (tip_ || !text_) return;
  const QString text = text_();
  if (text.isEmpty()) return;
  QLabel* tip = ui::tip_window(text, wrap_width_);
  tip->move(place(pointer_, tip->size(), screen_for(pointer_)));
  tip->show();
  tip_ = tip;
}

// The lower bounds are applied last, so a tip larger than the screen still begins 4 pixels inside
// its left and top edges. Example: pointer (1900, 1060), tip 300 x 40, screen 1920 x 1080 at the
// origin gives x = min(1916, 1608) = 1608 and y = min(1080, 996) = 996.
QPoint HoverTip::place(const QPoint& pointer, const QSize& size, const QRect& screen) {
  int x = pointer.x() + 16;
  int y = pointer.y() + 20;
  x = std::min(x, screen.x() + screen.width() - size.width() - 12);
  y = std::min(y, screen.y() + screen.height() - size.height() - 44);
  return {std::max(x, screen.x() + 4), std::max(y, screen.y() + 4)};
}

TableTips::TableTips(TableView& table) : QObject(&table), table_(table) {
  cell_ = new HoverTip(this, kCellWrap);
  heading_ = new HoverTip(this, kHeadingWrap);
  table.viewport()->setMouseTracking(true);
  table.viewport()->installEventFilter(this);
  table.horizontalHeader()->viewport()->setMouseTracking(true);
  table.horizontalHeader()->viewport()->installEventFilter(this);
}

QString TableTips::heading_text(const std::string& column_key) const {
  for (const auto& column : table_.definitions()) {
    if (column.key != column_key) continue;
    const QString label = column.label.isEmpty() ? QString::fromStdString(column.key) : column.label;
    return heading_explanation(column.key, label) + " Ein Klick sortiert die Tabelle auf- oder absteigend.";
  }
  return {};
}

// The filter only watches: it passes the base class's result on, so the view still receives its
// clicks and moves. Whatever is not the table's own viewport is taken as the heading's.
bool TableTips::eventFilter(QObject* watched, QEvent* event) {
  const bool cells = watched == table_.viewport();
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      if (cells)
        cell_motion(move->position().toPoint(), move->globalPosition().toPoint());
      else
        heading_motion(move->position().toPoint(), move->globalPosition().toPoint());
      break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Hide:
      if (cells)
        forget_cell();
      else
        forget_heading();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// The pointer's place is passed on at every move, but a tip is scheduled only when row or column
// changes. Moving within one cell therefore does not restart the delay, and the tip opens where
// the pointer stands by then. A press or leaving resets the remembered cell, so the next move
// there schedules again.
void TableTips::cell_motion(const QPoint& position, const QPoint& global) {
  cell_->move_pointer(global);
  const QModelIndex index = table_.indexAt(position);
  const int row = index.isValid() ? index.row() : -1;
  const std::string column = index.isValid() ? table_.column_key_at(position.x()) : std::string();
  if (row == cell_row_ && column == cell_column_) return;
  forget_cell();
  cell_row_ = row;
  cell_column_ = column;
  if (row < 0 || column.empty() || !table_.cell_tooltip()) return;
  // Row number and column key are captured by value because the page can be replaced during the
  // delay. The bounds are checked again when the tip shows.
  auto text = [this, row, column]() -> QString {
    const auto& rows = table_.rows();
    if (row < 0 || row >= static_cast<int>(rows.size()) || !table_.cell_tooltip()) return {};
    return table_.cell_tooltip()(rows[static_cast<std::size_t>(row)], column);
  };
  // The text is made once here just to learn whether there is any, so a cell without a tip starts
  // no timer.
  if (!text().isEmpty()) cell_->schedule(text, global);
}

void TableTips::heading_motion(const QPoint& position, const QPoint& global) {
  heading_->move_pointer(global);
  const std::string column = table_.column_key_at(position.x());
  if (column == heading_column_) return;
  forget_heading();
  heading_column_ = column;
  if (column.empty()) return;
  heading_->schedule([this, column] { return heading_text(column); }, global);
}

void TableTips::forget_cell() {
  cell_->hide();
  cell_row_ = -1;
  cell_column_.clear();
}

void TableTips::forget_heading() {
  heading_->hide();
  heading_column_.clear();
}

}  // namespace quorvia::desktop
