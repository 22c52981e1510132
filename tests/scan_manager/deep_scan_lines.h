// The order of a finished deep scan's output lines, shared by the in-process test and the
// test that runs ratssonde-cli: the counts before, the scrape, the crawl rounds until
// stable, the given steps after them, the link check down to zero, the counts after and
// the closing line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/common/text.h"

namespace quorvia::scan::testing {

inline void expect_deep_scan_lines(const std::string& out, const std::vector<std::string>& steps_after_crawl) {
  const auto lines = text::splitlines(out);
  auto index_of = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (text::starts_with(lines[i], prefix)) return static_cast<long>(i);
    return -1L;
  };
  const long before = index_of("Vorher: public_pages=");
  const long scrape = index_of(">>> quorvia scrape --years 2024 --months 1 --polite-delay 0.0 --progress-every 100 "
                               "--quiet --no-download-docs --skip-existing-sessions");
  const long stable = index_of("Crawl ist stabil: keine neuen Links/Seiten/URL-Pruefeintraege.");
  const long none_left = index_of("Noch ungepruefte URLs: 0");
  const long after = index_of("Nachher: public_pages=");
  EXPECT_GE(before, 0) << out;
  EXPECT_GT(scrape, before) << out;
  EXPECT_GT(index_of("Crawl-Runde 1 vorher: "), scrape);
  EXPECT_GT(stable, scrape) << out;
  for (const auto& step : steps_after_crawl) EXPECT_GT(index_of(step), stable) << step;
  EXPECT_GT(none_left, stable) << out;
  EXPECT_GT(after, none_left);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Tiefenscan-Manager abgeschlossen.");
}

}  // namespace quorvia::scan::testing
