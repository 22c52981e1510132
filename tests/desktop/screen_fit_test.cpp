// Windows and tips on screens of several sizes: the pure rules (a rectangle kept within the
// screen's available area, a window's size held to it, a tooltip below or above its widget),
// then the real window on Qt's offscreen platform with a configured screen of 1280×720 and one
// of 1600×1000 (the offscreen platform takes its screens from a configuration file and adds a
// frame of 2 px around every window): the main window's frame and its status line, the tooltip
// of the right-most tab, the help window and the largest review dialog all lie on the screen;
// a run started on a screen of 1280×720 or 1366×768 brings the scan dashboard and its stop into
// view, and the line of unread sessions under it shows whole.

#include <gtest/gtest.h>

#include <QRect>
#include <map>
#include <sstream>
#include <string>

#include "support/offscreen_screen.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"

using quorvia::ui::ToolTip;

namespace {

TEST(ScreenFit, RectanglesAndSizesStayWithinTheArea) {
  const QRect area(0, 0, 1280, 690);  // a screen of 1280×720 with a panel of 30 px at its foot
  struct Case {
    QRect rect;
    QRect kept;
  };
  for (const Case& c : {Case{{100, 100, 200, 50}, {100, 100, 200, 50}},
                        Case{{1200, 100, 200, 50}, {1080, 100, 200, 50}},
                        Case{{-30, -10, 200, 50}, {0, 0, 200, 50}},
                        Case{{100, 680, 200, 50}, {100, 640, 200, 50}},
                        Case{{50, 50, 1400, 800}, {0, 0, 1400, 800}}})  // larger: kept at the top left
    EXPECT_EQ(quorvia::ui::kept_within(c.rect, area), c.kept) << c.rect.x() << "," << c.rect.y();

  struct Size {
    QSize wanted, frame, fitted;
  };
  for (const Size& c : {Size{{1280, 820}, {0, 0}, {1280, 690}}, Size{{1280, 820}, {4, 30}, {1276, 660}},
                        Size{{760, 640}, {4, 30}, {760, 640}}, Size{{900, 650}, {4, 44}, {900, 646}}})
    EXPECT_EQ(quorvia::ui::fitted_size(c.wanted, c.frame, area), c.fitted) << c.wanted.width();
}

TEST(ScreenFit, TooltipsShowBelowTheirWidgetOnTheScreen) {
  const QRect area(0, 0, 1280, 720);
  struct Case {
    const char* what;
    QRect widget;
    QSize tip;
    QPoint at;
  };
  for (const Case& c : {
           Case{"room below", {100, 100, 80, 30}, {300, 50}, {124, 138}},
           Case{"right-hand tab at 1280 px", {1180, 100, 90, 30}, {536, 49}, {744, 138}},
           Case{"at the foot: above the widget", {100, 690, 80, 30}, {300, 50}, {124, 632}},
           Case{"no room above either: kept on the screen", {100, 20, 80, 690}, {300, 50}, {124, 670}},
       })
    EXPECT_EQ(ToolTip::place(c.widget, c.tip, area), c.at) << c.what;
}

struct Placed {
  std::map<std::string, QRect> rects;
  std::string output;
  int status = -1;
};

// `probe` on an offscreen screen of `width`×`height`, in a scratch folder with a project and
// settings of its own: its output and exit status.
Placed run_on_screen(const std::string& probe, int width, int height) {
  const quorvia::test_support::ScreenRun run = quorvia::test_support::run_on_offscreen_screen(probe, width, height);
  Placed placed;
  placed.output = run.output;
  placed.status = run.status;
  return placed;
}

// The window on an offscreen screen of `width`×`height`, as the screen probe reports it.
Placed open_on_screen(int width, int height) {
  Placed placed = run_on_screen("desktop_screen_probe", width, height);
  std::istringstream lines(placed.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
    if (words >> name >> x >> y >> w >> h) placed.rects[name] = QRect(x, y, w, h);
  }
  return placed;
}

TEST(ScreenFit, TheWindowItsTipsAndDialogsLieOnTheScreen) {
  struct Case {
    int width, height;
    QSize window;  // the main window without its frame
  };
  for (const Case& c : {Case{1280, 720, {1276, 716}}, Case{1600, 1000, {1280, 820}}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Placed placed = open_on_screen(c.width, c.height);
    ASSERT_EQ(placed.status, 0) << placed.output;
    for (const char* name : {"area", "frame", "status", "tip", "help", "review"})
      ASSERT_TRUE(placed.rects.count(name)) << name << "\n" << placed.output;
    const QRect area = placed.rects.at("area");
    EXPECT_EQ(area, QRect(0, 0, c.width, c.height));
    const QRect frame = placed.rects.at("frame");
    EXPECT_TRUE(area.contains(frame)) << placed.output;
    // The window's full size where the screen holds it, else all the screen has.
    EXPECT_EQ(frame.size() - QSize(4, 4), c.window) << placed.output;
    const QRect status = placed.rects.at("status");
    EXPECT_TRUE(frame.contains(status)) << placed.output;
    EXPECT_GT(status.height(), 0);
    for (const char* name : {"tip", "help", "review"}) EXPECT_TRUE(area.contains(placed.rects.at(name))) << name << "\n" << placed.output;
  }
}

// A run the user starts on a screen of `width`×`height` is seen at once, and so is its stop. The
// dashboard lies below the fold of the tab "Update / Scan"; after "Erstdaten abrufen /
// fortsetzen" its summary line and bar and the button "Prozess stoppen" lie in the visible part
// of the tab, the status line names the run as running and the banner names it instead of
// asking for the first load, also after "Status" during the run. Once it ended the banner asks
// for the first load again. A start on the page while another tab was in front brings the tab
// back and scrolls it as well.
void check_started_run(int width, int height) {
  const Placed run = run_on_screen("desktop_run_view_probe", width, height);
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, QRect> rects;
  std::map<std::string, std::string> texts;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    int x = 0, y = 0, w = 0, h = 0;
    if (kind == "rect" && words >> x >> y >> w >> h) rects[name] = QRect(x, y, w, h);
    if (kind == "text") texts[name] = line.size() > 6 + name.size() ? line.substr(6 + name.size()) : "";
    EXPECT_NE(kind, "box") << line;
  }
  for (const char* name : {"viewport.0", "summary.0", "viewport.1", "summary.1", "bar.1", "stop.1", "viewport.2",
                           "summary.2", "bar.2", "stop.2", "top.4", "viewport.4", "summary.4", "bar.4", "stop.4", "page.1",
                           "page.2", "page.4", "stopseen.1", "stopseen.2", "stopseen.4"})
    ASSERT_TRUE(rects.count(name)) << name << "\n" << run.output;
  // Without scrolling the dashboard is out of view, or the test shows nothing.
  EXPECT_FALSE(rects.at("viewport.0").contains(rects.at("summary.0"))) << run.output;
  EXPECT_FALSE(rects.at("viewport.0").contains(rects.at("top.4"))) << run.output;

  const std::string first_load =
      "Der Lauf 'Erstabruf' läuft; seinen Fortschritt zeigt der Tab Update / Scan unter "
      "'Scanfortschritt'.";
  struct Step {
    const char* n;
    std::string banner;
    std::string run;  // the status line's run
  };
  for (const Step& step : {Step{"1", first_load, "Lauf Erstabruf läuft"}, Step{"2", first_load, "Lauf Erstabruf läuft"},
                           Step{"4",
                                "Der Lauf 'Dokumentbestand aller Mandanten' läuft; seinen Fortschritt zeigt der Tab "
                                "Update / Scan unter 'Scanfortschritt'.",
                                "Lauf Dokumentbestand aller Mandanten läuft"}}) {
    SCOPED_TRACE(step.n);
    const std::string n = std::string(".") + step.n;
    EXPECT_EQ(texts["banner" + n], step.banner);
    EXPECT_NE(texts["status" + n].find("| " + step.run + " |"), std::string::npos) << texts["status" + n];
    EXPECT_EQ(texts["tab" + n], "Update / Scan");
    EXPECT_TRUE(rects.at("viewport" + n).contains(rects.at("summary" + n))) << run.output;
    EXPECT_TRUE(rects.at("viewport" + n).contains(rects.at("bar" + n))) << run.output;
    // Its stop lies on the page and nothing cuts it off, whether it scrolls with the page or not.
    EXPECT_FALSE(rects.at("stop" + n).isEmpty()) << run.output;
    EXPECT_TRUE(rects.at("page" + n).contains(rects.at("stop" + n))) << run.output;
    EXPECT_EQ(rects.at("stopseen" + n), rects.at("stop" + n)) << run.output;
  }
  EXPECT_EQ(texts["banner.3"],
            "WICHTIG: Kein erfolgreicher Datenabruf bekannt. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen "
            "starten.");
  EXPECT_NE(texts["status.3"].find("| Lauf -/- |"), std::string::npos) << texts["status.3"];
}

// The line of unread sessions under the dashboard, and the dashboard's lines above it, on screens
// of 1280×720 and 1366×768: a list long enough to wrap to several lines is shown whole, every line
// of it in full height and in view, as the window opened afresh shows it, after "Status" and after
// a run's end (before, once it wrapped to a third line its first and third lines were cut in
// half; the page's layout took the log's least height from the rows above it).
TEST(ScreenFit, TheLineOfUnreadSessionsIsShownWhole) {
  for (const QSize& screen : {QSize(1280, 720), QSize(1366, 768)}) {
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    const Placed run = run_on_screen("desktop_unread_line_probe", screen.width(), screen.height());
    ASSERT_EQ(run.status, 0) << run.output;
    int seen = 0;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, name;
      int step = 0, width = 0, height = 0, needed = 0, count = 0, visible = 0;
      words >> kind;
      EXPECT_NE(kind, "box") << line;
      if (kind != "line" || !(words >> step >> name >> width >> height >> needed >> count >> visible)) continue;
      ++seen;
      SCOPED_TRACE(line);
      EXPECT_GE(height, needed);
      EXPECT_EQ(visible, height);
      if (name == "unread_sessions") {
        EXPECT_GE(count, 3);  // it wraps, or the test shows nothing
      }
    }
    EXPECT_EQ(seen, 9) << run.output;
  }
}

TEST(ScreenFit, AStartedRunIsInViewAndNamed) {
  for (const QSize& screen : {QSize(1280, 720), QSize(1366, 768)}) {
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    check_started_run(screen.width(), screen.height());
  }
}

}  // namespace
