// The scan dashboard's readings of absurd progress lines, built with the undefined-behaviour
// sanitizer (every finding ends the program): a total near the largest 64-bit number, a minute
// into its phase, gives figures and a duration text, and nothing overflows on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "desktop/scan/progress_reading.h"

namespace quorvia::desktop {
namespace {

TEST(ProgressReadingUbsan, AHugeTotalAfterAMinuteFormatsWithoutOverflow) {
  auto first = read_progress_line("Sitzungen: 1/9000000000000000000");
  auto later = read_progress_line("Sitzungen: 2/9000000000000000000");
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first->total, 9000000000000000000LL);
  PhaseProgress phase;
  phase.start();
  EXPECT_FALSE(phase.update(first->current, first->total, 100.0).remaining_seconds);
  const PhaseFigures figures = phase.update(later->current, later->total, 160.0);
  ASSERT_TRUE(figures.rate_per_minute && figures.remaining_seconds);
  EXPECT_DOUBLE_EQ(*figures.rate_per_minute, 1.0);
  EXPECT_EQ(format_scan_duration(figures.remaining_seconds), "150000000000000000 Std. 0 Min.");

  // Slower still, the minutes exceed every 64-bit number; the largest counts; a count above its
  // total; a phase that began at the smallest count and jumped to the largest.
  for (double seconds : {1e30, std::numeric_limits<double>::max()}) {
    const std::string text = format_scan_duration(seconds);
    EXPECT_NE(text.find(" Std. "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), " Min.") << text;
  }
  EXPECT_EQ(format_scan_duration(std::numeric_limits<double>::infinity()), "noch nicht berechenbar");
  EXPECT_EQ(format_scan_duration(-std::numeric_limits<double>::max()), "0 Min.");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  auto largest = read_progress_line("Fortschritt: 9223372036854775807/9223372036854775807 ETA=x; Ende=y");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->current, max);
  EXPECT_FALSE(read_progress_line("Sitzungen: 9223372036854775808/1"));
  PhaseProgress extreme;
  extreme.update(0, max, 0.0);
  const PhaseFigures jumped = extreme.update(max, max, 1e-300);
  EXPECT_DOUBLE_EQ(jumped.percent, 100.0);
  ASSERT_TRUE(jumped.rate_per_minute);
  EXPECT_TRUE(std::isinf(*jumped.rate_per_minute) || *jumped.rate_per_minute > 0);
  EXPECT_EQ(format_scan_duration(jumped.remaining_seconds.value_or(0.0)), "0 Min.");
  PhaseProgress over;
  over.update(5, 3, 0.0);
  EXPECT_DOUBLE_EQ(over.update(7, 3, 60.0).percent, 100.0);
}

}  // namespace
}  // namespace quorvia::desktop
