// Tip windows are top-level labels owned by nobody but this object, so they never outlive it.
#include "ui_kit/tooltip.h"

#include <QEvent>
#include <QPushButton>
#include <algorithm>

#include "ui_kit/screen_fit.h"

namespace quorvia::ui {

ToolTip::ToolTip(QWidget* widget, const QString& text) : QObject(widget), widget_(widget), text_(text) {
  widget->installEventFilter(this);
  widget->setProperty("quorvia_tooltip", QVariant::fromValue(static_cast<QObject*>(this)));
}

ToolTip::~ToolTip() { hide_tip(); }

ToolTip* ToolTip::of(QWidget* widget) {
  if (!widget) return nullptr;
  return dynamic_cast<ToolTip*>(widget->property("quorvia_tooltip").value<QObject*>());
}

void ToolTip::show_tip() {
  if (tip_ || text_.isEmpty() || !widget_) return;
  // Entering a child sends no Leave to its parent: the parent's tip would stay beside this one.
  for (QWidget* parent = widget_->parentWidget(); parent; parent = parent->parentWidget())
    if (ToolTip* outer = ToolTip::of(parent)) outer->hide_tip();
  QLabel* tip = ui::tip_window(text_, 520);
  const QRect widget(widget_->mapToGlobal(QPoint(0, 0)), widget_->size());
  tip->move(place(widget, tip->size(), available_area(widget_)));
  tip->show();
  tip_ = tip;
}

QPoint ToolTip::place(const QRect& widget, const QSize& tip, const QRect& area) {
  QRect placed(QPoint(widget.left() + 24, widget.top() + widget.height() + 8), tip);
  // Below the widget where there is room, else above it where there is.
  const int above = widget.top() - 8 - tip.height();
  if (placed.bottom() > area.bottom() && above >= area.top()) placed.moveTop(above);
  return kept_within(placed, area).topLeft();
}

void ToolTip::hide_tip() {
  if (tip_) {
    tip_->hide();
    tip_->deleteLater();
    tip_ = nullptr;
  }
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter:
        show_tip();
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        hide_tip();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

QLabel* tip_window(const QString& text, int wrap_width) {
  auto* tip = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  tip->setAttribute(Qt::WA_ShowWithoutActivating);
  tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Scraped texts are shown as they are, never read as markup.
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  tip->setText(text);
  tip->setStyleSheet(
      "QLabel { background: #fff8dc; color: #242625; border: 1px solid #242625; padding: 6px 8px; }");
  tip->ensurePolished();
  // As wide as its longest line, up to the wrap width; then as high as the text wrapped at that
  // width. A word-wrapped label left to choose its own width picks a narrow one.
  const QFontMetrics metrics(tip->font());
  int longest = 0;
  for (const QString& line : text.split('\n')) longest = std::max(longest, metrics.horizontalAdvance(line));
  // The border and the inner space come on top of the text.
  const int width = std::min(longest + 1, wrap_width) + 18;
  tip->setFixedWidth(width);
  tip->setFixedHeight(tip->heightForWidth(width));
  return tip;
}

QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command, const QString& tooltip) {
  auto* push = new QPushButton(text, parent);
  QObject::connect(push, &QPushButton::clicked, push, [command = std::move(command)] {
    if (command) command();
  });
  new ToolTip(push, tooltip);
  return push;
}

}  // namespace quorvia::ui
