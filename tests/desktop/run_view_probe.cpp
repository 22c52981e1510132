// A run started in the window on a screen of a given size: started on Qt's offscreen platform
// with a screen configuration of the caller (QT_QPA_PLATFORM=offscreen:configfile=...;
// QUORVIA_HOME and APPDATA from the caller, the working folder a scratch folder), it opens the
// main window as the program does on a fresh project, lets the readiness check make the
// database, puts a stand-in scan manager (it sleeps until stopped) in "bin" of the working
// folder, and then:
//   1. scrolls the tab "Update / Scan" to its top and clicks "Erstdaten abrufen / fortsetzen";
//   2. clicks "Status" while that run goes and waits for the check;
//   3. stops the run and waits for the check after its end;
//   4. shows the tab "Dokumente", scrolls "Update / Scan" to its top and clicks "Alle jetzt
//      laden" there, as the user may before the page was ever shown again.
// It prints "rect <name> <x> <y> <width> <height>" for the scroll area's viewport and the
// dashboard's summary line and bar in the viewport's coordinates, for the page ("page"), the
// button "Prozess stoppen" ("stop") and the part of that button nothing cuts off ("stopseen")
// in the page's coordinates, and "text <name> <text>" for
// the banner, the status line and the tab in front, each name with the step's number
// ("summary.0" before the first click, "top.4" the summary line before the last one). Boxes
// the window shows are printed as "box <text>". A wait that does not see what it waits for ends
// the probe with a code of its own, its stand-in scan manager killed first.
// Usage: desktop_run_view_probe
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/portal_desktop_app.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "portal/common/files.h"
#include "tests/support/probe_help.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

void print_rect(const std::string& name, const QRect& rect) {
  std::printf("rect %s %d %d %d %d\n", name.c_str(), rect.x(), rect.y(), rect.width(), rect.height());
}
void print_text(const std::string& name, const QString& text) {
  std::printf("text %s %s\n", name.c_str(), text.toStdString().c_str());
}

// `widget`'s rectangle in the coordinates of `viewport`, one of its parents (or the page).
QRect in_viewport(const QWidget* widget, const QWidget* viewport) {
  return QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
}

struct Probe {
  PortalDesktopApp& app;
  QWidget* page = app.tabs().tab_page("Update / Scan");
  QScrollArea* area = page->findChild<QScrollArea*>();
  QLabel* summary = page->findChild<QLabel*>("transfer_text");
  QProgressBar* bar = page->findChild<QProgressBar*>("transfer_percent");
  QPushButton* stop = button("Prozess stoppen");
  int runs_ended = 0;

  QPushButton* button(const QString& label) const {
    for (QPushButton* button : page->findChildren<QPushButton*>())
      if (button->text() == label) return button;
    return nullptr;
  }
  bool in_view(const QWidget* widget) const {
    return widget->isVisible() && area->viewport()->rect().contains(in_viewport(widget, area->viewport()));
  }
  // The part of `widget` that the page shows, wherever it stands: clipped by every widget it
  // lies in, the scroll area's viewport among them when it scrolls.
  QRect seen_on_page(const QWidget* widget) const {
    return widget->visibleRegion().boundingRect().translated(widget->mapTo(page, QPoint(0, 0)));
  }
  bool stop_in_view() const {
    const QRect rect = in_viewport(stop, page);
    return stop->isVisible() && seen_on_page(stop) == rect && page->rect().contains(rect);
  }
  bool check_done() const { return !app.flags().database_busy && !app.readiness().summary_pending(); }
  void print(int step) {
    const std::string n = "." + std::to_string(step);
    print_rect("viewport" + n, area->viewport()->rect());
    print_rect("summary" + n, in_viewport(summary, area->viewport()));
    print_rect("bar" + n, in_viewport(bar, area->viewport()));
    print_rect("page" + n, page->rect());
    print_rect("stop" + n, in_viewport(stop, page));
    print_rect("stopseen" + n, seen_on_page(stop));
    print_text("banner" + n, app.policy_text());
    print_text("status" + n, app.status_text());
    auto* notebook = app.window()->findChild<QTabWidget*>();
    print_text("tab" + n, notebook->tabText(notebook->currentIndex()));
  }
  void click(const QString& label) {
    if (QPushButton* found = button(label)) found->click();
    else std::printf("box no button %s\n", label.toStdString().c_str());
  }
  // Waits until the run has started and its dashboard line and its stop are in view; false when
  // that did not come within 20 s.
  bool wait_in_view() {
    return QTest::qWaitFor(
        [this] { return app.scans().is_gui_process_running() && in_view(summary) && stop_in_view(); }, 20000);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (quorvia::testing::answered_probe_help(argc, argv, "desktop_run_view_probe")) return 0;
  QApplication application(argc, argv);
  const fs::path bin = fs::current_path() / "bin";
  fs::create_directories(bin);
  quorvia::files::atomic_write(bin / "ratssonde-cli", "#!/bin/sh\nexec sleep 300\n");
  fs::permissions(bin / "ratssonde-cli", fs::perms::owner_all);
  set_executable_dir_for_tests(bin);

  AppOptions options;
  options.arm_timers = false;
  auto box = [](QWidget*, const QString& text) { std::printf("box %s\n", text.toStdString().c_str()); };
  options.prompts.information = box;
  options.prompts.warning = box;
  options.prompts.error_box = box;
  PortalDesktopApp app(options);
  QMainWindow* window = app.window();
  app.show_initial_window();
  if (!QTest::qWaitForWindowExposed(window)) return 3;
  Probe probe{app};
  if (!probe.area || !probe.summary || !probe.bar || !probe.stop) return 4;
  // However the probe ends, no stand-in scan manager outlives it (it would sleep on, holding
  // whatever the probe's caller handed down).
  struct KillChildAtExit {
    PortalDesktopApp& app;
    ~KillChildAtExit() {
      if (const std::optional<int> child = app.scans().child_pid()) ::kill(-*child, SIGKILL);
    }
  } kill_child_at_exit{app};
  app.scans().add_run_ended_listener([&probe] { ++probe.runs_ended; });

  app.refresh_all();
  if (!QTest::qWaitFor([&probe] { return probe.check_done(); }, 60000)) return 5;
  probe.area->verticalScrollBar()->setValue(0);
  probe.print(0);

  probe.click("Erstdaten abrufen / fortsetzen");
  if (!probe.wait_in_view()) return 6;
  probe.print(1);

  app.refresh_all();
  if (!QTest::qWaitFor([&probe] { return probe.check_done(); }, 60000)) return 7;
  probe.print(2);

  app.scans().stop_process();
  if (!QTest::qWaitFor(
          [&] {
            app.scans().drain_process_output();
            return probe.runs_ended == 1 && probe.check_done();
          },
          60000))
    return 8;
  probe.print(3);

  app.tabs().select_tab(app.tabs().tab_page("Dokumente"));
  probe.area->verticalScrollBar()->setValue(0);
  print_rect("top.4", in_viewport(probe.summary, probe.area->viewport()));
  probe.click("Alle jetzt laden");
  if (!probe.wait_in_view()) return 9;
  probe.print(4);
  app.scans().stop_process();
  if (!QTest::qWaitFor(
          [&] {
            app.scans().drain_process_output();
            return probe.runs_ended == 2;
          },
          60000))
    return 10;
  std::fflush(stdout);
  return 0;
}
