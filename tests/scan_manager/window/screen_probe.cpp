// The scan manager's window on a screen of a given size: started on Qt's offscreen platform with
// a screen configuration of the caller (QT_QPA_PLATFORM=offscreen:configfile=...; QUORVIA_HOME
// the project folder), it writes a history row of a running scan, so the next-action
// panel holds its longest message, opens the window as `ratssonde gui` does and prints, as it
// opened, maximised and at its minimum size (names ending in ".open", ".max" and ".min"):
//   "rect <name> <x> <y> <width> <height>" in global coordinates: "area" the screen's available
//   area, "frame" the window with its frame, "minframe" its minimum size with the frame at the
//   window's place, "log" the log pane, "panel" the next-action label;
//   "size <name> <width> <height>": "panelhint" the label's size hint, "panelneed" the height
//   its text needs at the label's width;
//   "cut <kind> <text>" for every label, button or check box whose text does not fit its widget.
// Usage: scan_window_screen_probe
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/scan_status.h"
#include "scan_manager/window/scan_manager_app.h"
#include "tests/support/probe_help.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::scan::ScanManagerApp;

namespace {

void print_rect(const std::string& name, const QRect& rect) {
  std::printf("rect %s %d %d %d %d\n", name.c_str(), rect.x(), rect.y(), rect.width(), rect.height());
}

QRect global_rect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// The newest history row names a running deep scan: the panel's message runs over two lines.
void write_running_row(const fs::path& root) {
  std::vector<std::string> names(portal::SCAN_STATUS_FIELDS.begin(), portal::SCAN_STATUS_FIELDS.end());
  std::vector<std::string> values(names.size(), "123456");
  values[0] = "2026-06-01T10:00:00+02:00";
  values[1] = "status";
  values[3] = "deep_scan";
  values[4] = "running";
  files::atomic_write(root / "reports" / "scan_status" / "scan_status.csv",
                      text::join(names, ";") + "\r\n" + text::join(values, ";") + "\r\n");
}

// The texts that do not fit the widgets that show them.
void print_cut(const QWidget& window, const std::string& suffix) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const bool cut = label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                       : label->sizeHint().width() > label->width() ||
                                             label->sizeHint().height() > label->height();
    if (cut) std::printf("cut%s label %s\n", suffix.c_str(), label->text().toStdString().c_str());
  }
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    // The text with the room the style puts beside it: the margin and frame of a push button,
    // the box of a check box.
    const QStyle* style = button->style();
    const int beside = qobject_cast<const QCheckBox*>(button)
                           ? style->pixelMetric(QStyle::PM_IndicatorWidth) +
                                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing)
                           : style->pixelMetric(QStyle::PM_ButtonMargin) +
                                 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QFontMetrics metrics = button->fontMetrics();
    if (metrics.horizontalAdvance(button->text()) + beside > button->width() || metrics.height() > button->height())
      std::printf("cut%s button %s\n", suffix.c_str(), button->text().toStdString().c_str());
  }
}

void print_state(const ScanManagerApp& window, const std::string& suffix) {
  const QSize frame = window.frameGeometry().size() - window.geometry().size();
  print_rect("area" + suffix, window.screen()->availableGeometry());
  print_rect("frame" + suffix, window.frameGeometry());
  print_rect("minframe" + suffix, QRect(window.frameGeometry().topLeft(), window.minimumSize() + frame));
  print_rect("log" + suffix, global_rect(window.log_pane()));
  const QLabel* panel = window.panel_label();
  print_rect("panel" + suffix, global_rect(panel));
  std::printf("size panelhint%s %d %d\n", suffix.c_str(), panel->sizeHint().width(), panel->sizeHint().height());
  std::printf("size panelneed%s %d %d\n", suffix.c_str(), panel->width(), panel->heightForWidth(panel->width()));
  print_cut(window, suffix);
}

// Lets the window's events (resize, the frame's arrival, the layout) run until its size stands;
// false when it still changed after 10 s.
bool settle(const QWidget& window) {
  QSize last;
  const bool stands = QTest::qWaitFor(
      [&] {
        const bool still = window.size() == last;
        last = window.size();
        return still;
      },
      10000);
  QTest::qWait(100);
  return stands;
}

}  // namespace

int main(int argc, char** argv) {
  if (quorvia::testing::answered_probe_help(argc, argv, "scan_window_screen_probe")) return 0;
  QApplication application(argc, argv);
  const char* home = std::getenv("QUORVIA_HOME");
  if (!home) return 2;
  const fs::path root = home;
  write_running_row(root);
  scan::WindowOptions options;
  options.project_root = root;
  options.child_program = "/bin/true";
  options.arm_timers = false;
  ScanManagerApp window(std::move(options));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 3;
  if (!window.important()) return 4;
  if (!settle(window)) return 5;
  print_state(window, ".open");

  window.showMaximized();
  if (!QTest::qWaitFor([&] { return window.isMaximized(); }, 10000)) return 6;
  if (!settle(window)) return 7;
  print_state(window, ".max");

  window.showNormal();
  if (!settle(window)) return 8;
  window.resize(window.minimumSize());
  if (!settle(window)) return 9;
  print_state(window, ".min");
  std::fflush(stdout);
  return 0;
}
