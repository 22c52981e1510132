// The line of unread sessions under the scan dashboard on a screen of a given size: started on
// Qt's offscreen platform with a screen configuration of the caller (or on an X display, for a
// picture), with QUORVIA_HOME and APPDATA from the caller, it plants a loaded project whose
// database names `<count>` sessions no scan could read (default 9, half of them resting), opens
// the main window as the program does, and then, with the tab "Update / Scan" in front and the
// dashboard scrolled into view:
//   1. as the window opened afresh shows it after its readiness check;
//   2. after "Status";
//   3. after a pre-scan's end wrote long lines into the dashboard, and the check after it.
// For each it prints "line <step> <name> <width> <height> <needed> <lines> <visible>" for the
// line and the dashboard's two text lines above it ("transfer_text", "transfer_detail",
// "unread_sessions"): the width and height of the line, the height its text needs wrapped at that
// width, how many lines that is, and the height of the part of it the page shows; and
// "text <step> <text>" for the line of unread sessions. With a file
// name as its argument it saves a picture of the screen (of the window on the offscreen
// platform) after each step, as <name>-<step>.png.
// Usage: desktop_unread_line_probe [<count> [<picture name>]]
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "desktop/portal_desktop_app.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tab_bar.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "tests/support/probe_help.h"

using namespace quorvia::desktop;

namespace {

// A loaded project (a first load that ended ok) whose database names `count` unread sessions;
// every other one left its calendar, so the automatic passes let it rest and the line says until
// when.
void plant_project(int count) {
  const char* home = std::getenv("QUORVIA_HOME");
  if (!home) return;
  quorvia::portal::set_project_root(home);
  std::filesystem::create_directories(std::filesystem::path(home) / "data");
  quorvia::portal::Connection con = quorvia::portal::connect(5);
  quorvia::portal::init_db(con);
  con.execute(
      "INSERT INTO scrape_runs(started_at, finished_at, mode, status, note) VALUES (?, ?, 'seed-scan', 'ok', "
      "'60 Seed-Sitzungen verarbeitet')",
      {quorvia::portal::now_iso(), quorvia::portal::now_iso()});
  for (int i = 0; i < count; ++i) {
    const std::int64_t id = 5003 + 2 * i;
    const std::string url = "https://sessionnet.ostrel-kelsand.invalid/bi/si0057.php?__ksinr=" + std::to_string(id);
    quorvia::portal::record_unread_session(con, id, url, "HTTP-Fehler 404 bei " + url, 1, "2026-11");
  }
  // The calendar of that month lists only the first, third, ... of them.
  std::set<std::int64_t> listed;
  for (int i = 0; i < count; i += 2) listed.insert(5003 + 2 * i);
  quorvia::portal::note_calendar_month(con, "2026-11", listed);
  con.commit();
}

struct Probe {
  PortalDesktopApp& app;
  std::string picture;
  QWidget* page = app.tabs().tab_page("Update / Scan");
  QScrollArea* area = page->findChild<QScrollArea*>();
  QLabel* line = page->findChild<QLabel*>("unread_sessions");

  bool check_done() const { return !app.flags().database_busy && !app.readiness().summary_pending(); }
  void check() {
    app.refresh_all();
    if (!QTest::qWaitFor([this] { return check_done(); }, 60000)) std::printf("box readiness check did not end\n");
  }
  void show_dashboard() {
    app.tabs().select_tab(page);
    app.scan_panel().bring_dashboard_into_view();
    // The page lays its rows out once its events are handled; the scroll follows.
    QTest::qWait(200);
  }
  void print(int step) {
    for (const char* name : {"transfer_text", "transfer_detail", "unread_sessions"}) {
      const QLabel* label = page->findChild<QLabel*>(name);
      const int needed = label->heightForWidth(label->width());
      const int spacing = label->fontMetrics().lineSpacing();
      const int lines = spacing > 0 ? (needed - 2 * label->margin()) / spacing : 0;
      const int visible = label->visibleRegion().boundingRect().height();
      std::printf("line %d %s %d %d %d %d %d\n", step, name, label->width(), label->height(), needed, lines, visible);
    }
    std::printf("text %d %s\n", step, line->text().toStdString().c_str());
    if (picture.empty()) return;
    const QString file = QString::fromStdString(picture + "-" + std::to_string(step) + ".png");
    const bool on_screen = QGuiApplication::platformName() == "xcb";
    const QPixmap shot = on_screen ? app.window()->screen()->grabWindow(0) : app.window()->grab();
    if (!shot.save(file)) std::printf("box picture not saved: %s\n", file.toStdString().c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (quorvia::testing::answered_probe_help(argc, argv, "desktop_unread_line_probe [Anzahl der Sitzungen]")) return 0;
  QApplication application(argc, argv);
  plant_project(argc > 1 ? std::atoi(argv[1]) : 9);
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
  Probe probe{app, argc > 2 ? argv[2] : ""};
  if (!probe.area || !probe.line) return 4;

  probe.check();
  probe.show_dashboard();
  probe.print(1);

  probe.check();  // "Status"
  probe.show_dashboard();
  probe.print(2);

  ScanPanel& panel = app.scan_panel();
  panel.set_transfer_percent(100.0);
  panel.set_transfer_text("Vorscan: 12 von 14 Zukunftssitzungen gelesen; 0 Sitzungen, 3 Dokumente und 5 Zuordnungen "
                          "neu; 9 bisher nicht lesbare Sitzungen erneut versucht, 0 davon gelesen | beendet, 2 "
                          "Sitzungen nicht lesbar");
  panel.set_transfer_detail(
      "Beendet 17.12.2026 09:15:02 | Laufzeit 3 Min. | Status: beendet, 2 Sitzungen nicht lesbar | Nicht lesbar: "
      "Sitzung 5003, 5005; ein Vorscan oder Nachscan, den Sie starten, versucht sie erneut, ein automatischer Lauf "
      "Sitzung 5003 schon beim nächsten Mal, Sitzung 5005 erst ab 14.01.2027");
  probe.check();
  probe.show_dashboard();
  probe.print(3);
  std::fflush(stdout);
  return 0;
}
