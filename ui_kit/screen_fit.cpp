// The fitting of a window runs twice: at once, when only the screen is known, and again from the
// window's own events once it is shown, when the window manager has put its frame around it
// (on X11 the frame's size arrives some moments after the window was mapped).
#include "ui_kit/screen_fit.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quorvia::ui {

namespace {

// How long after a showing the window's moves and resizes are still the window manager's
// placing rather than the user's.
constexpr qint64 SETTLE_MS = 2000;

class WindowFit : public QObject {
 public:
  explicit WindowFit(QWidget* window) : QObject(window), window_(window) {
    setObjectName(NAME);
    window->installEventFilter(this);
  }

  static constexpr const char* NAME = "quorvia_window_fit";

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      switch (event->type()) {
        case QEvent::Show:
          shown_.start();
          fit();
          break;
        case QEvent::Move:
        case QEvent::Resize:
          // Only the frame's arrival asks for a new fitting: what the program or the user does
          // with the window afterwards is theirs.
          if (shown_.isValid() && shown_.elapsed() < SETTLE_MS && frame_extra() != extra_) fit();
          break;
        default:
          break;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void fit() {
    // The resize and move below come back here as events; by then the window fits.
    if (busy_ || !window_ || !window_->isWindow()) return;
    if (window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    busy_ = true;
    const QRect area = available_area(window_);
    const QRect frame = window_->frameGeometry();
    const QSize extra = frame_extra();
    extra_ = extra;
    const QSize size = fitted_size(window_->size(), extra, area);
    if (size != window_->size()) {
      window_->setMinimumSize(window_->minimumSize().boundedTo(size));
      window_->resize(size);
    }
    const QRect framed(frame.topLeft(), size + extra);
    const QRect kept = kept_within(framed, area);
    // A top-level window's position is that of its frame.
    if (kept.topLeft() != framed.topLeft()) window_->move(kept.topLeft());
    busy_ = false;
  }

  // What the window manager's frame adds to the window's size.
  QSize frame_extra() const { return window_->frameGeometry().size() - window_->geometry().size(); }

  QPointer<QWidget> window_;
  QElapsedTimer shown_;
  QSize extra_;  // the frame of the last fitting
  bool busy_ = false;
};

}  // namespace

QRect available_area(const QWidget* widget) {
  QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

QRect kept_within(const QRect& rect, const QRect& area) {
  QRect kept = rect;
  if (kept.right() > area.right()) kept.moveRight(area.right());
  if (kept.bottom() > area.bottom()) kept.moveBottom(area.bottom());
  if (kept.left() < area.left()) kept.moveLeft(area.left());
  if (kept.top() < area.top()) kept.moveTop(area.top());
  return kept;
}

QSize fitted_size(const QSize& wanted, const QSize& frame, const QRect& area) {
  return QSize(std::max(1, std::min(wanted.width(), area.width() - frame.width())),
               std::max(1, std::min(wanted.height(), area.height() - frame.height())));
}

void fit_window(QWidget* window, const QSize& wanted, const QSize& minimum) {
  // Before the first showing no frame is known; the window's own events correct for it later.
  const QSize size = fitted_size(wanted, QSize(0, 0), available_area(window));
  window->setMinimumSize(minimum.boundedTo(size));
  window->resize(size);
  if (!window->findChild<WindowFit*>(WindowFit::NAME, Qt::FindDirectChildrenOnly)) new WindowFit(window);
}

}  // namespace quorvia::ui
