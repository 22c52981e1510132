// The window on a screen of a given size: started on Qt's offscreen platform with a screen
// configuration of the caller (QT_QPA_PLATFORM=offscreen:configfile=...; QUORVIA_HOME and
// APPDATA from the caller), it opens the main window as the program does, shows the tooltip of
// the right-most tab button, the help window and a review dialog of the largest size, and prints
// one line per thing: "<name> <x> <y> <width> <height>" in global coordinates ("area" the
// screen's available area, "frame" the main window with its frame, "status" the status line,
// "tip" the tooltip, "help" and "review" the two dialogs with their frames).
// Usage: desktop_screen_probe
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "desktop/portal_desktop_app.h"
#include "desktop/tab_bar.h"
#include "desktop/tabs/review_dialog.h"
#include "ui_kit/tooltip.h"
#include "tests/support/probe_help.h"

using namespace quorvia::desktop;

namespace {

void print(const char* name, const QRect& rect) {
  std::printf("%s %d %d %d %d\n", name, rect.x(), rect.y(), rect.width(), rect.height());
}

QRect global_rect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Prints the frame of the modal dialog `show` opens, then closes it.
void print_modal(const char* name, const std::function<void()>& show) {
  QTimer::singleShot(0, [name] {
    QWidget* dialog = nullptr;
    const bool open = QTest::qWaitFor([&dialog] {
      dialog = QApplication::activeModalWidget();
      return dialog && dialog->isVisible();
    });
    if (!open) return;
    // The frame is fitted when the dialog shows; its events have been handled once it stands.
    QTest::qWait(50);
    print(name, dialog->frameGeometry());
    dialog->close();
  });
  show();
}

}  // namespace

int main(int argc, char** argv) {
  if (quorvia::testing::answered_probe_help(argc, argv, "desktop_screen_probe")) return 0;
  QApplication application(argc, argv);
  AppOptions options;
  options.arm_timers = false;
  options.refresh_all = [] {};
  PortalDesktopApp app(options);
  QMainWindow* window = app.window();
  app.show_initial_window();
  if (!QTest::qWaitForWindowExposed(window)) return 3;
  QTest::qWait(100);
  print("area", window->screen()->availableGeometry());
  print("frame", window->frameGeometry());
  auto* status = window->findChild<QLabel*>("status_line");
  if (!status) return 4;
  print("status", global_rect(status));

  QPushButton* rightmost = nullptr;
  for (QPushButton* button : app.tabs().tab_buttons())
    if (button->isVisible() && (!rightmost || global_rect(button).right() > global_rect(rightmost).right()))
      rightmost = button;
  if (!rightmost) return 5;
  auto* tip = quorvia::ui::ToolTip::of(rightmost);
  tip->show_tip();
  if (!tip->tip_window()) return 6;
  print("tip", tip->tip_window()->frameGeometry());
  tip->hide_tip();

  print_modal("help", [&app] { app.show_help(); });
  print_modal("review", [window] {
    ReviewDialogShape shape;
    shape.title = "Logischen Widerspruch prüfen";
    shape.size = {900, 650};
    shape.minimum = {700, 520};
    shape.wrap_width = 860;
    shape.heading = "Widerspruch";
    shape.decisions = {"Bestätigt", "Fehlalarm"};
    shape.decision = "Bestätigt";
    ReviewDialog dialog(window, shape);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.exec();
  });
  std::fflush(stdout);
  return 0;
}
