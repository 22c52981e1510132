// The membership timeline without a window: bar geometry, the SVG text (empty drawing, the
// example bar, one-day bars, historical markers with links, refused link schemes, labels cut
// before escaping) and the picture files by suffix.
#include "desktop/tabs/membership_timeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"

namespace fs = std::filesystem;
using namespace quorvia;
using namespace quorvia::desktop;

namespace {

std::vector<std::string> lines_of(const std::string& svg) { return text::split(svg, "\n"); }

// Compares whole lines, so a match needs the complete element as svg_text wrote it, on a line of
// its own; a fragment inside a longer line does not count.
bool has_line(const std::string& svg, const std::string& line) {
  for (const auto& each : lines_of(svg))
    if (each == line) return true;
  return false;
}

TimelineRow row_with(TimelineSegment segment, std::string name = "Hans Meier") {
  return TimelineRow{std::move(name), "Gemeindevertretung", "Mitglied", {std::move(segment)}};
}

// Gives each file test an empty directory of its own and deletes it afterwards, which is what lets
// a test count the files an export left behind.
class TimelineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the path, so it is cleared before use as well as after.
    dir_ = fs::temp_directory_path() / ("quorvia_timeline_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Rows with an even index are historical, starting with row 0, so the single row of rows(1)
// carries a marker and a link besides its bar.
std::vector<TimelineRow> rows(int count) {
  std::vector<TimelineRow> out;
  for (int i = 0; i < count; ++i)
    out.push_back(row_with({"2018-2023", "2019-01-01", "2021-12-31", i % 2 == 0, "https://portal.example/p"},
                           "Person " + std::to_string(i)));
  return out;
}

}  // namespace

TEST(Timeline, EmptyDrawingHasTheHeadingAndOneColumnPerPeriodOldestFirst) {
  const std::string svg = svg_text({}, timeline_periods());
  const auto lines = lines_of(svg);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1175\" height=\"64\" viewBox=\"0 0 1175 64\">");
  EXPECT_EQ(lines.back(), "</svg>");
  EXPECT_EQ(svg.back(), '>');  // no final line break
  EXPECT_TRUE(has_line(svg, "<text x=\"10\" y=\"27\" font-weight=\"bold\">Person / Gremium / Rolle</text>"));
  const char* labels[] = {"2003-2008", "2008-2013", "2013-2018", "2018-2023", "2023-2028"};
  const char* xs[] = {"412.5", "577.5", "742.5", "907.5", "1072.5"};
  for (int i = 0; i < 5; ++i) {
    // Labels take the first 330 pixels and each period 165, so column 3 starts at 330 + 3 * 165 =
    // 825 and its centre, as listed in xs, is 825 + 82.5 = 907.5. The last column ends at 1155,
    // which leaves 20 pixels to the full width of 1175.
    const std::string x = std::to_string(330 + 165 * i);
    EXPECT_TRUE(has_line(svg, "<line x1=\"" + x + "\" y1=\"0\" x2=\"" + x + "\" y2=\"64\" stroke=\"#cbc6bc\"/>")) << x;
    EXPECT_TRUE(has_line(svg, std::string("<text x=\"") + xs[i] +
                                  "\" y=\"27\" text-anchor=\"middle\" font-weight=\"bold\">" + labels[i] + "</text>"))
        << labels[i];
  }
  EXPECT_EQ(svg.find("<a "), std::string::npos);
  // Ten of the 17 lines are the separator and the heading of the five periods; an extra element in
  // the empty drawing breaks this count.
  EXPECT_EQ(lines.size(), 5u + 10u + 2u);
}

TEST(Timeline, BarsAreClippedToTheirPeriodAndAtLeastFourPixelsLong) {
  const auto periods = timeline_periods();
  // Periods run oldest first, so index 3 is 2018-2023. The same 3 is passed to segment_x as the
  // column, and the two must agree for the expected pixels to hold.
  const TimelinePeriod& p2018 = periods[3];
  struct Case {
    const char* from;
    const char* to;
    double x1, x2;
  };
  // The drawable part of column 3 runs from 833 to 982, 8 pixels inside its edges at 825 and 990.
  // Its 149 pixels stand for the 1825 days from 2018-06-01 to 2023-05-31. 2020-01-01 is day 579,
  // so the bar starts at 833 + 149 * 579 / 1825 = 880.27.
  for (const Case& c : {Case{"2020-01-01", "2023-05-31", 880.27, 982.0},  // the example
                        Case{"2010-01-01", "2030-01-01", 833.0, 982.0},   // the whole period
                        Case{"2018-06-01", "2018-06-01", 833.0, 833.0}}) {  // one day: 4 px when drawn
    const auto [x1, x2] = segment_x({"2018-2023", c.from, c.to, false, ""}, p2018, 3);
    EXPECT_NEAR(x1, c.x1, 0.01) << c.from;
    EXPECT_NEAR(x2, c.x2, 0.01) << c.from;
  }
  const std::string example = svg_text({row_with({"2018-2023", "2020-01-01", "2023-05-31", false, ""})}, periods);
  EXPECT_TRUE(has_line(example,
                       "<line x1=\"880.3\" y1=\"61.0\" x2=\"982.0\" y2=\"61.0\" stroke=\"#8f4b65\" stroke-width=\"7\"/>"));
  // For the same dates segment_x returns 833 twice; the minimum length is added only in the
  // drawing, which ends the bar at 837.
  const std::string one_day = svg_text({row_with({"2018-2023", "2018-06-01", "2018-06-01", false, ""})}, periods);
  EXPECT_TRUE(has_line(one_day,
                       "<line x1=\"833.0\" y1=\"61.0\" x2=\"837.0\" y2=\"61.0\" stroke=\"#8f4b65\" stroke-width=\"7\"/>"));
  // Outside its period: a 4-pixel stub at the clipped start (2,040 days after the period's).
  const std::string outside = svg_text({row_with({"2018-2023", "2024-01-01", "2024-02-01", false, ""})}, periods);
  // The start is not held back at the column's end: 833 + 149 * 2040 / 1825 = 999.6, which already
  // lies in the next column, and the stub ends 4 pixels further on.
  EXPECT_TRUE(has_line(outside,
                       "<line x1=\"999.6\" y1=\"61.0\" x2=\"1003.6\" y2=\"61.0\" stroke=\"#8f4b65\" stroke-width=\"7\"/>"))
      << outside;
  // A period no column shows is not drawn.
  EXPECT_EQ(svg_text({row_with({"1998-2003", "2000-01-01", "2001-01-01", false, ""})}, periods).find("stroke-width"),
            std::string::npos);
  // A month out of range, a day-first date and an empty text must each raise UserError rather than
  // yield a position. The end date is valid, so the start alone causes the error.
  for (const char* bad : {"2020-13-01", "01.01.2020", ""})
    EXPECT_THROW(segment_x({"2018-2023", bad, "2021-01-01", false, ""}, p2018, 3), UserError) << bad;
}

TEST(Timeline, HistoricalSegmentWithWebLinkIsOneLinkAroundBarAndMarker) {
  const std::string svg = svg_text(
      {row_with({"2023-2028", "2023-06-01", "2024-01-01", true, "https://portal.example/kp0050.php?a=1&b=2"})},
      timeline_periods());
  const auto lines = lines_of(svg);
  auto at = std::find(lines.begin(), lines.end(),
                      "<a href=\"https://portal.example/kp0050.php?a=1&amp;b=2\" target=\"_blank\">");
  ASSERT_NE(at, lines.end()) << svg;
  // The checks below index up to at[3], so four lines must remain from the link's opening tag
  // onwards.
  ASSERT_GE(lines.end() - at, 4);
  // Only the beginning of the line is compared: the bar starts at 990 + 8 = 998, the inner left
  // edge of column 4, and its end is left open here.
  EXPECT_EQ(at[1].rfind("<line x1=\"998.0\" y1=\"61.0\"", 0), 0u) << at[1];
  EXPECT_EQ(at[2], "<circle cx=\"998.0\" cy=\"61.0\" r=\"3\" fill=\"#ffffff\" stroke=\"#52713c\"/>");
  EXPECT_EQ(at[3], "</a>");

  // A scraped address that is no web address is drawn without a link.
  for (const char* address : {"javascript:alert(1)", "JAVASCRIPT:alert(1)", "file:///etc/passwd", "data:text/html,x"}) {
    // The upper-case address makes sure that the scheme is not let through because of its
    // spelling. Bar and marker stay, only the link is dropped.
    const std::string plain = svg_text({row_with({"2023-2028", "2023-06-01", "2024-01-01", true, address})},
                                       timeline_periods());
    EXPECT_EQ(plain.find("<a "), std::string::npos) << address;
    EXPECT_NE(plain.find("<circle"), std::string::npos) << address;
  }
}

TEST(Timeline, RowLabelsAreCutBeforeTheyAreEscapedAndOddRowsAreStriped) {
  // A label whose 75th character is "&".
  const std::string name = std::string(74, 'x') + "&";
  // The cut keeps 75 characters, here 74 x and the "&", which then becomes "&amp;". Escaping first
  // would let the cut split the entity and leave a bare "&" in the SVG.
  const std::string svg = svg_text({TimelineRow{name, "<Gremium>", "Rolle", {}}, TimelineRow{"B", "C", "D", {}}},
                                   timeline_periods());
  EXPECT_TRUE(has_line(svg, "<text x=\"10\" y=\"65\">" + std::string(74, 'x') + "&amp;</text>")) << svg;
  // The heading takes 44 pixels and each row 34, so the second row starts at 78. With 20 pixels
  // below the rows, two rows give a height of 44 + 68 + 20 = 132.
  EXPECT_TRUE(has_line(svg, "<rect x=\"0\" y=\"78\" width=\"1175\" height=\"34\" fill=\"#faf9f6\"/>"));
  EXPECT_TRUE(has_line(svg, "<text x=\"10\" y=\"99\">B | C | D</text>"));
  EXPECT_EQ(svg.find("y=\"44\" width"), std::string::npos);  // the first row is not striped
  EXPECT_NE(svg.find("height=\"132\""), std::string::npos);

  const std::string umlauts = svg_text({TimelineRow{std::string(80, 'a') + "ä", "", "", {}}}, timeline_periods());
  EXPECT_TRUE(has_line(umlauts, "<text x=\"10\" y=\"65\">" + std::string(75, 'a') + "</text>"));
}

TEST_F(TimelineFiles, EachSuffixWritesItsFormatAndOthersWriteNothing) {
  const auto periods = timeline_periods();
  const auto one = rows(1);
  export_timeline(dir_ / "a.svg", one, periods);
  EXPECT_EQ(files::read_file(dir_ / "a.svg"), svg_text(one, periods));

  // The upper-case suffix must select the same format as the lower-case one. The leading bytes are
  // compared so that the content, not just the file name, shows the format.
  export_timeline(dir_ / "a.JPG", one, periods);
  EXPECT_EQ(files::read_file(dir_ / "a.JPG").substr(0, 3), "\xFF\xD8\xFF");
  export_timeline(dir_ / "a.jpeg", one, periods);
  EXPECT_EQ(files::read_file(dir_ / "a.jpeg").substr(0, 3), "\xFF\xD8\xFF");
  export_timeline(dir_ / "a.bmp", one, periods);
  EXPECT_EQ(files::read_file(dir_ / "a.bmp").substr(0, 2), "BM");
  export_timeline(dir_ / "a.png", one, periods);
  // Reading the file back proves that it decodes: an image that fails to load is null and has
  // width 0.
  QImage png(QString::fromStdString((dir_ / "a.png").string()));
  EXPECT_EQ(png.width(), 1175);
  EXPECT_EQ(png.height(), 98);
  // White background, heading band, the bar of the first row in the colour of column 3.
  EXPECT_EQ(png.pixelColor(1170, 90).name(), "#ffffff");
  EXPECT_EQ(png.pixelColor(1170, 5).name(), "#f2f0eb");
  // The bar of this row runs from about 850 to 940 and is centred on y 61, so x 900 lies well
  // inside it and clear of the marker at its start.
  EXPECT_EQ(png.pixelColor(900, 61).name(), "#8f4b65");

  // Only the last suffix counts: a.svg.txt is refused as .txt although .svg occurs in its name.
  for (const char* name : {"a.gif", "ohne", "a.svg.txt"}) {
    const fs::path path = dir_ / name;
    try {
      export_timeline(path, one, periods);
      ADD_FAILURE() << name;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), "Nicht unterstütztes Grafikformat: " + text::lower(path.extension().string()));
    }
    EXPECT_FALSE(fs::exists(path)) << name;
  }
  std::size_t files_written = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files_written;
  // The five are the svg, JPG, jpeg, bmp and png files written above; the refused names must add
  // nothing.
  EXPECT_EQ(files_written, 5u);  // no temporary file left
}

TEST_F(TimelineFiles, TallJpegIsRefusedBeforeDrawingAndTallPngIsWritten) {
  const auto periods = timeline_periods();
  try {
    // 2000 rows need 44 + 2000 * 34 + 20 = 68064 pixels, more than the 65535 a JPEG can hold. The
    // message has to name both numbers, and no file may be left.
    export_timeline(dir_ / "lang.jpg", rows(2000), periods);
    ADD_FAILURE();
  } catch (const UserError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Ein JPEG-Bild kann höchstens 65.535 Pixel hoch sein; diese Grafik hätte 68.064 Pixel. Bitte als SVG "
              "oder PNG exportieren.");
  }
  EXPECT_FALSE(fs::exists(dir_ / "lang.jpg"));
  export_timeline(dir_ / "200.png", rows(200), periods);
  EXPECT_EQ(QImage(QString::fromStdString((dir_ / "200.png").string())).height(), 6864);
}
