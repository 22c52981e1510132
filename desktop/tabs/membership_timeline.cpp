// The timeline's geometry, its SVG text and its raster picture. The raster picture is drawn
// with Qt's painter in the application's default font (no font file), so its text runs wider
// or narrower than the SVG's 12 px "Segoe UI"; it carries no links.
#include "desktop/tabs/membership_timeline.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cstdio>

#include "analysis/calendar_consistency/calendar_dates.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/election_periods.h"

namespace quorvia::desktop {

namespace {

// Free space left and right of a bar within its column. The 4 px minimum length relies on it: a
// bar that begins on the last day of a period starts 149 px into the span and ends 4 px later,
// still within the 8 px on the right.
constexpr int kColumnInset = 8;
constexpr int kBarSpan = TIMELINE_PERIOD_WIDTH - 2 * kColumnInset;  // 149
constexpr double kMinimumBar = 4.0;
constexpr int kBarWidth = 7;
constexpr int kMarkerRadius = 3;
constexpr std::size_t kLabelCharacters = 75;
constexpr int kJpegMaxHeight = 65535;

const char* const kBackground = "#ffffff";
const char* const kHeadingBand = "#f2f0eb";
const char* const kText = "#202020";
const char* const kColumnLine = "#cbc6bc";
const char* const kStripe = "#faf9f6";
const char* const kHeading = "Person / Gremium / Rolle";

// Turns a date that cannot be read into a UserError quoting the text, so the bad value itself
// reaches the message. The geometry gets its dates through here, which is why a drawing with a
// broken date fails as a whole.
analysis::CalendarDate iso_date(const std::string& text) {
  if (auto date = analysis::read_iso_date(text)) return *date;
  throw UserError("Kein gültiges ISO-Datum (JJJJ-MM-TT): \"" + text + "\"");
}

// The five columns of timeline_periods() give 330 + 5 * 165 + 20 = 1175 px.
int width_of(std::size_t periods) {
  return TIMELINE_LABEL_WIDTH + TIMELINE_PERIOD_WIDTH * static_cast<int>(periods) + 20;
}

// Counted in 64 bits because the number of rows is open-ended; three rows give 44 + 3 * 34 + 20 =
// 166 px. The JPEG limit is checked against this value before it is narrowed to int for the image.
std::int64_t height_of(std::size_t rows) {
  return TIMELINE_HEADER_HEIGHT + TIMELINE_ROW_HEIGHT * static_cast<std::int64_t>(rows) + 20;
}

int column_x(std::size_t position) { return TIMELINE_LABEL_WIDTH + TIMELINE_PERIOD_WIDTH * static_cast<int>(position); }

std::int64_t row_y(std::size_t row) {
  return TIMELINE_HEADER_HEIGHT + TIMELINE_ROW_HEIGHT * static_cast<std::int64_t>(row);
}

// The cut comes after joining, so a long name or committee takes room from the role at the end.
// The result is plain text; svg_text escapes it afterwards, which keeps the cut from splitting an
// entity such as "&amp;".
std::string row_label(const TimelineRow& row) {
  return text::char_prefix(row.person_name + " | " + row.committee + " | " + row.role, kLabelCharacters);
}

// Coordinates in the SVG have one digit after the point, so 412.5 stays "412.5". snprintf is given
// the buffer size and would shorten a longer text instead of writing past the end.
std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// What one bar of the drawing is: its column, row middle line, ends and colour.
struct Bar {
  std::size_t row;
  std::size_t column;
  double x1;
  double x2;  // already at least x1 + 4
  // Points into the caller's rows. Those rows must stay alive and unchanged for as long as the
  // bars are used.
  const TimelineSegment* segment;
};

// Every bar in drawing order: rows top down, each row's segments in order, each segment in
// every column whose label equals its period (a period no column shows is not drawn).
std::vector<Bar> bars_of(const std::vector<TimelineRow>& rows, const std::vector<TimelinePeriod>& periods) {
  std::vector<Bar> bars;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const TimelineSegment& segment : rows[r].segments)
      for (std::size_t c = 0; c < periods.size(); ++c) {
        // Only the label decides here. The dates of a segment without a column are not read, so
        // they cannot make the drawing fail.
        if (periods[c].label != segment.period) continue;
        const auto [x1, x2] = segment_x(segment, periods[c], static_cast<int>(c));
        // A membership that begins and ends on the same day has x1 equal to x2 and would be
        // invisible; it becomes a 4 px bar starting at x1.
        bars.push_back(Bar{r, c, x1, std::max(x1 + kMinimumBar, x2), &segment});
      }
  return bars;
}

// Makes "Bild.JPG" compare as ".jpg". A path without an extension gives an empty text, which
// export_timeline rejects as unsupported.
std::string lower_suffix(const std::filesystem::path& path) { return text::lower(path.extension().string()); }

// The picture drawn in memory and encoded; nothing touches the file system here.
QByteArray raster_bytes(const std::vector<TimelineRow>& rows, const std::vector<TimelinePeriod>& periods,
                        const char* format, int quality, const std::vector<Bar>& bars) {
  const int width = width_of(periods.size());
  const std::int64_t height = height_of(rows.size());
  // RGB32 takes 4 bytes per pixel, so five periods and 1000 rows (1175 × 34064 px) need about 160
  // MB. An image that cannot be allocated comes back null, and that must be tested before a
  // painter is opened on it.
  QImage image(width, static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull())
    throw UserError("Die Grafik mit " + text::group_thousands(width, ".") + " × " + text::group_thousands(height, ".") +
                    " Pixeln konnte nicht im Speicher angelegt werden.");
  // A new QImage has undefined pixels, so the whole area needs a colour first.
  image.fill(QColor(kBackground));
  {
    // The inner block ends the painter before the image is handed to the encoder.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(kText);
    // Texts are placed by their top-left corner.
    auto draw_text = [&painter, &ink](int x, std::int64_t y, const std::string& value) {
      // The pen is set for each text because the column lines, drawn in turn with the headings,
      // change it.
      painter.setPen(ink);
      // The rectangle is far wider than a label, so the text is neither wrapped nor cut at its
      // right edge.
      painter.drawText(QRect(x, static_cast<int>(y), 100000, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QString::fromStdString(value));
    };
    painter.fillRect(QRect(0, 0, width, TIMELINE_HEADER_HEIGHT), QColor(kHeadingBand));
    draw_text(10, 16, kHeading);
    for (std::size_t c = 0; c < periods.size(); ++c) {
      const int x = column_x(c);
      painter.setPen(QPen(QColor(kColumnLine), 1));
      painter.drawLine(x, 0, x, static_cast<int>(height));
      // A fixed offset from the column's left edge, as the text is not measured; the SVG centres
      // the same heading with text-anchor instead.
      draw_text(x + 48, 16, periods[c].label);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::int64_t y = row_y(r);
      // Stripes are opaque and come after the column lines, so they cover those lines in the odd
      // rows. svg_text emits its elements in the same order.
      if (r % 2 == 1) painter.fillRect(QRect(0, static_cast<int>(y), width, TIMELINE_ROW_HEIGHT), QColor(kStripe));
      draw_text(10, y + 11, row_label(rows[r]));
    }
    // Bars need a loop of their own after the rows, otherwise a stripe could be painted over them.
    for (const Bar& bar : bars) {
      // The colour follows the column's position, and 5 is the length of the palette: a sixth
      // column would start again with the first colour.
      const QColor colour(TIMELINE_PALETTE[bar.column % 5]);
      const double middle = static_cast<double>(row_y(bar.row) + TIMELINE_ROW_HEIGHT / 2);
      QPen pen(colour, kBarWidth);
      // Qt's default square cap would lengthen a 7 px line by 3.5 px at both ends; the flat cap
      // ends it exactly at x1 and x2, as SVG does by default.
      pen.setCapStyle(Qt::FlatCap);
      painter.setPen(pen);
      painter.drawLine(QPointF(bar.x1, middle), QPointF(bar.x2, middle));
      if (bar.segment->historical) {
        // A thin pen is needed here, since the bar's 7 px pen would fill the small circle with its
        // outline.
        painter.setPen(QPen(colour, 1));
        painter.setBrush(QColor(kBackground));
        painter.drawEllipse(QRectF(bar.x1 - kMarkerRadius, middle - kMarkerRadius, 2 * kMarkerRadius, 2 * kMarkerRadius));
        painter.setBrush(Qt::NoBrush);
      }
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // Only JPEG passes a quality; -1 leaves the encoder at its own default.
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image))
    throw UserError("Die Grafik konnte nicht als " + text::upper(format) +
                    " geschrieben werden: " + writer.errorString().toStdString());
  return bytes;
}

}  // namespace

std::vector<TimelinePeriod> timeline_periods() {
  std::vector<TimelinePeriod> periods;
  for (const auto& period : portal::ELECTION_PERIODS)
    periods.push_back({std::string(period.label), std::string(period.date_from), std::string(period.date_to)});
  // The portal's table runs from newest to oldest, so it is reversed to put the oldest period into
  // column 0.
  std::reverse(periods.begin(), periods.end());
  return periods;
}

// Places the dates in proportion to the days of the period. With a period of 1000 days in column
// 0, a membership from day 250 to day 500 starts at 338 + 0.25 * 149 = 375.25 and ends at 338 +
// 0.5 * 149 = 412.5.
std::pair<double, double> segment_x(const TimelineSegment& segment, const TimelinePeriod& period, int position) {
  const auto period_start = iso_date(period.date_from);
  const auto period_end = iso_date(period.date_to);
  const auto from = iso_date(segment.date_from);
  const auto to = iso_date(segment.date_to);
  // At least 1, so a period that starts and ends on the same day does not divide by zero.
  const double length = static_cast<double>(std::max<std::int64_t>(1, analysis::days_between(period_start, period_end)));
  // A membership reaching beyond the period is cut to it; its remaining part belongs to the
  // segments of other periods.
  const auto start = std::max(period_start, from);
  const auto end = std::min(period_end, to);
  const double left = column_x(static_cast<std::size_t>(position)) + kColumnInset;
  const double x1 = left + static_cast<double>(analysis::days_between(period_start, start)) / length * kBarSpan;
  const double x2 = left + static_cast<double>(analysis::days_between(period_start, end)) / length * kBarSpan;
  return {x1, x2};
}

std::string svg_text(const std::vector<TimelineRow>& rows, const std::vector<TimelinePeriod>& periods) {
  // Computing the bars first means an unreadable date throws before any text is built.
  const std::vector<Bar> bars = bars_of(rows, periods);
  const int width = width_of(periods.size());
  const std::string height = std::to_string(height_of(rows.size()));
  const std::string w = std::to_string(width);
  std::vector<std::string> lines;
  lines.push_back("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + height +
                  "\" viewBox=\"0 0 " + w + " " + height + "\">");
  lines.push_back(std::string("<rect width=\"100%\" height=\"100%\" fill=\"") + kBackground + "\"/>");
  lines.push_back("<rect width=\"100%\" height=\"" + std::to_string(TIMELINE_HEADER_HEIGHT) + "\" fill=\"" +
                  kHeadingBand + "\"/>");
  lines.push_back(std::string("<g font-family=\"Segoe UI,Arial,sans-serif\" font-size=\"12\" fill=\"") + kText + "\">");
  lines.push_back(std::string("<text x=\"10\" y=\"27\" font-weight=\"bold\">") + kHeading + "</text>");
  for (std::size_t c = 0; c < periods.size(); ++c) {
    const std::string x = std::to_string(column_x(c));
    lines.push_back("<line x1=\"" + x + "\" y1=\"0\" x2=\"" + x + "\" y2=\"" + height + "\" stroke=\"" + kColumnLine +
                    "\"/>");
    // The middle of the column, 330 + 82.5 = 412.5 for the first one; dividing by 2.0 keeps the
    // half pixel.
    lines.push_back("<text x=\"" + one_decimal(column_x(c) + TIMELINE_PERIOD_WIDTH / 2.0) +
                    "\" y=\"27\" text-anchor=\"middle\" font-weight=\"bold\">" + text::html_escape(periods[c].label) +
                    "</text>");
  }
  // One cursor runs through all bars while the rows advance. This works only because bars_of
  // returns them sorted by row; in another order the cursor would stop at the first bar that does
  // not match and the rest would be missing.
  std::size_t next_bar = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::int64_t y = row_y(r);
    if (r % 2 == 1)
      lines.push_back("<rect x=\"0\" y=\"" + std::to_string(y) + "\" width=\"" + w + "\" height=\"" +
                      std::to_string(TIMELINE_ROW_HEIGHT) + "\" fill=\"" + kStripe + "\"/>");
    lines.push_back("<text x=\"10\" y=\"" + std::to_string(y + 21) + "\">" + text::html_escape(row_label(rows[r])) +
                    "</text>");
    for (; next_bar < bars.size() && bars[next_bar].row == r; ++next_bar) {
      const Bar& bar = bars[next_bar];
      const std::string colour = TIMELINE_PALETTE[bar.column % 5];
      const std::string middle = one_decimal(static_cast<double>(y + TIMELINE_ROW_HEIGHT / 2));
      const std::string x1 = one_decimal(bar.x1);
      // A scraped address that is not http(s) (javascript:, file:) never becomes a link.
      const std::string href = text::web_link_href(bar.segment->source_url);
      // The link encloses the bar and its marker, so both can be clicked. The address is escaped
      // because an "&" in its query would make the SVG invalid XML.
      if (!href.empty()) lines.push_back("<a href=\"" + text::html_escape(href) + "\" target=\"_blank\">");
      lines.push_back("<line x1=\"" + x1 + "\" y1=\"" + middle + "\" x2=\"" + one_decimal(bar.x2) + "\" y2=\"" + middle +
                      "\" stroke=\"" + colour + "\" stroke-width=\"" + std::to_string(kBarWidth) + "\"/>");
      // The circle follows the line so that it lies on top of the bar's left end.
      if (bar.segment->historical)
        lines.push_back("<circle cx=\"" + x1 + "\" cy=\"" + middle + "\" r=\"" + std::to_string(kMarkerRadius) +
                        "\" fill=\"" + kBackground + "\" stroke=\"" + colour + "\"/>");
      if (!href.empty()) lines.push_back("</a>");
    }
  }
  lines.push_back("</g>");
  lines.push_back("</svg>");
  return text::join(lines, "\n");
}

void export_timeline(const std::filesystem::path& path, const std::vector<TimelineRow>& rows,
                     const std::vector<TimelinePeriod>& periods) {
  const std::string suffix = lower_suffix(path);
  if (suffix == ".svg") {
    files::atomic_write(path, svg_text(rows, periods));
    return;
  }
  // The quality doubles as the mark for JPEG: it stays -1 for PNG and BMP, and the height check
  // below relies on that.
  const char* format = nullptr;
  int quality = -1;
  if (suffix == ".png") {
    format = "png";
  } else if (suffix == ".jpg" || suffix == ".jpeg") {
    format = "jpeg";
    quality = 95;
  } else if (suffix == ".bmp") {
    format = "bmp";
  } else {
    throw UserError("Nicht unterstütztes Grafikformat: " + suffix);
  }
  // 1925 rows give 65,514 px and still fit a JPEG; 1926 rows give 65,548 px and are refused before
  // any memory is taken for the picture.
  const std::int64_t height = height_of(rows.size());
  // The JPEG format stores the height in 16 bits.
  if (quality >= 0 && height > kJpegMaxHeight)
    throw UserError("Ein JPEG-Bild kann höchstens 65.535 Pixel hoch sein; diese Grafik hätte " +
                    text::group_thousands(height, ".") + " Pixel. Bitte als SVG oder PNG exportieren.");
  // Dates are checked before anything is drawn.
  const std::vector<Bar> bars = bars_of(rows, periods);
  const QByteArray bytes = raster_bytes(rows, periods, format, quality, bars);
  // The view refers to the memory of `bytes`, which therefore has to live until the write returns.
  files::atomic_write(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace quorvia::desktop
