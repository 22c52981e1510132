// The election-period timeline of committee memberships: one line per person, committee and
// role, one column per election period (oldest at the left), and in each column a bar for the
// part of the period in which the membership held. Written as SVG text, or drawn and saved as
// a PNG, JPEG or BMP picture. Knows nothing of the database or the window: rows and periods
// come in as plain records.
//
// Geometry for P periods and R rows: width 330 + 165 P + 20, height 44 + 34 R + 20; column i
// starts at x 330 + 165 i, row r at y 44 + 34 r, its middle line at y + 17. A bar stays 8 px
// inside its column, a whole period spans 149 px and every bar is at least 4 px long.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::desktop {

// One part of a membership within one election period.
struct TimelineSegment {
  std::string period;     // the period's label, "2018-2023"
  std::string date_from;  // ISO dates
  std::string date_to;
  bool historical = false;  // taken from a historical election-period page
  std::string source_url;   // may be empty
};

struct TimelineRow {
  std::string person_name;
  std::string committee;
  std::string role;
  std::vector<TimelineSegment> segments;
};

struct TimelinePeriod {
  std::string label;
  std::string date_from;  // ISO dates, both inclusive
  std::string date_to;
};

inline constexpr int TIMELINE_LABEL_WIDTH = 330;
inline constexpr int TIMELINE_PERIOD_WIDTH = 165;
inline constexpr int TIMELINE_ROW_HEIGHT = 34;
inline constexpr int TIMELINE_HEADER_HEIGHT = 44;
// Bar colours by column position modulo 5.
inline constexpr const char* TIMELINE_PALETTE[] = {"#0b766e", "#31689e", "#a56a13", "#8f4b65", "#52713c"};

// The five election periods of the portal, oldest first: the drawing's columns.
std::vector<TimelinePeriod> timeline_periods();

// Left and right x of the bar of `segment` in the column of `period` at `position` (from 0),
// before the 4 px minimum. Throws UserError when a date is no ISO date.
std::pair<double, double> segment_x(const TimelineSegment& segment, const TimelinePeriod& period, int position);

// The drawing as SVG text: one element per line, no final line break. Links of segments go
// in only for http and https addresses.
std::string svg_text(const std::vector<TimelineRow>& rows, const std::vector<TimelinePeriod>& periods);

// Writes the drawing to `path` in the format its suffix names (any letter case): .svg, .png,
// .jpg/.jpeg (quality 95), .bmp. The picture is made in memory and written whole; on any
// failure (another suffix: "Nicht unterstütztes Grafikformat: <suffix>"; a JPEG higher than
// 65,535 px; an encoder failure) nothing is written and UserError or the file system's error
// is thrown.
void export_timeline(const std::filesystem::path& path, const std::vector<TimelineRow>& rows,
                     const std::vector<TimelinePeriod>& periods);

}  // namespace quorvia::desktop
