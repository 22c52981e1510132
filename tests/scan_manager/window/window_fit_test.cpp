// The window on screens of laptop size: on Qt's offscreen platform with a configured screen of
// 1280×720, 1366×768 and, for comparison, 1600×1000, the window with its frame lies on the
// screen as it opens, maximised and at its smallest size; so do its minimum size and its log
// pane, and the next-action panel, holding its two-line message, and every label, button and
// check box show their whole text.
#include <gtest/gtest.h>

#include <QRect>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/offscreen_screen.h"

namespace {

struct Probed {
  std::map<std::string, QRect> rects;
  std::map<std::string, QSize> sizes;
  std::vector<std::string> cut;
};

Probed parse(const std::string& output) {
  Probed probed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    int x = 0, y = 0, w = 0, h = 0;
    if (kind == "rect" && words >> x >> y >> w >> h) probed.rects[name] = QRect(x, y, w, h);
    if (kind == "size" && words >> w >> h) probed.sizes[name] = QSize(w, h);
    if (kind.rfind("cut", 0) == 0) probed.cut.push_back(line);
  }
  return probed;
}

TEST(WindowFit, TheWindowItsLogAndItsTextsFitTheScreen) {
  struct Case {
    int width, height;
    QSize opened;  // the window without its frame (the offscreen frame adds 2 px on each side)
  };
  for (const Case& c : {Case{1280, 720, {980, 716}}, Case{1366, 768, {980, 764}}, Case{1600, 1000, {980, 780}}}) {
    const std::string screen = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(screen);
    const auto run = quorvia::test_support::run_on_offscreen_screen("scan_window_screen_probe", c.width, c.height);
    ASSERT_EQ(run.status, 0) << run.output;
    Probed probed = parse(run.output);
    EXPECT_TRUE(probed.cut.empty()) << run.output;
    EXPECT_EQ(probed.rects["frame.open"].size() - QSize(4, 4), c.opened) << run.output;
    for (const char* state : {".open", ".max", ".min"}) {
      SCOPED_TRACE(state);
      const std::string s = state;
      for (const char* name : {"area", "frame", "minframe", "log", "panel"})
        ASSERT_TRUE(probed.rects.count(name + s)) << name << "\n" << run.output;
      const QRect area = probed.rects.at("area" + s);
      EXPECT_EQ(area, QRect(0, 0, c.width, c.height));
      const QRect frame = probed.rects.at("frame" + s);
      EXPECT_TRUE(area.contains(frame)) << run.output;
      EXPECT_TRUE(area.contains(probed.rects.at("minframe" + s))) << run.output;
      const QRect log = probed.rects.at("log" + s);
      EXPECT_TRUE(frame.contains(log)) << run.output;
      // At least a few lines of the log are in view.
      EXPECT_GE(log.height(), 60) << run.output;
      const QRect panel = probed.rects.at("panel" + s);
      EXPECT_TRUE(frame.contains(panel)) << run.output;
      EXPECT_LE(probed.sizes["panelneed" + s].height(), panel.height()) << run.output;
      EXPECT_LE(probed.sizes["panelhint" + s].height(), panel.height()) << run.output;
      // The message runs over two lines at least: the test shows what it claims.
      EXPECT_GE(probed.sizes["panelneed" + s].height(), 2 * 14) << run.output;
    }
  }
}

}  // namespace
