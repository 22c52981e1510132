// A project holding session 812 of the hand-written fixture portal, scraped in this
// process from a copy of the fixture whose minutes (file 7002) a test may extend first,
// for analyses that need real scraped rows (votes, logical checks, session pages).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/temp_project.h"

namespace quorvia::testing {

// Copies the fixture portal below `project`, lets `edit_minutes` change the text lines
// of the minutes PDF, serves the copy, scrapes session 812 (pauses off) and commits.
void scrape_fixture_session_812(const test_support::TempProject& project,
                                const std::function<void(std::vector<std::string>&)>& edit_minutes);

}  // namespace quorvia::testing
