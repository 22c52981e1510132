// The hover tooltip of both programs' push buttons and tab buttons: a borderless yellowish tip
// below the widget, shown at once on entering and closed on leaving or any mouse press. Its
// text can be replaced at any time; the next showing uses the new text. The tip stays on the
// screen: moved left at the right edge, and above the widget where there is no room below.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

namespace quorvia::ui {

class ToolTip : public QObject {
 public:
  ToolTip(QWidget* widget, const QString& text);
  ~ToolTip() override;

  void set_text(const QString& text) { text_ = text; }
  const QString& text() const { return text_; }
  // The tip window while one is shown (for tests).
  QLabel* tip_window() const { return tip_; }
  void show_tip();
  void hide_tip();

  // Where a tip of `tip` size shows for a widget at `widget` (global coordinates) on a screen
  // whose available area is `area`: 24 px right of its left edge and 8 px below it, moved to
  // stay within the area, above the widget when the area ends below it.
  static QPoint place(const QRect& widget, const QSize& tip, const QRect& area);

  // The tooltip attached to `widget`, or null.
  static ToolTip* of(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> widget_;
  QString text_;
  QPointer<QLabel> tip_;
};

// The borderless tip window every hover tip of both programs shows: `text` left-justified on
// #fff8dc in #242625, a 1 px solid border, 8 px inner space left and right and 6 px above and
// below, lines wrapped at `wrap_width` pixels. Unparented and not yet shown; the caller places,
// shows and destroys it.
QLabel* tip_window(const QString& text, int wrap_width);

// A push button that runs `command` when clicked and carries a ToolTip with `tooltip`; the tip
// stays reachable through ToolTip::of, so its text can be replaced later.
QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command, const QString& tooltip);

}  // namespace quorvia::ui
