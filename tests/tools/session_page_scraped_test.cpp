// The session page of a scraped session after the vote rebuild and the logical checks:
// every stored vote of the minutes and every main finding of the session has exactly one
// target on the page, so address keys (?vote=, ?problem=, #…) always find one element.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "analysis/quorvia_logic/quorvia_logic.h"
#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/scraped_fixture.h"
#include "support/temp_project.h"
#include "tools/build_session_cache_page.h"

namespace quorvia::tools {
namespace {

namespace fs = std::filesystem;
using portal::Connection;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(SessionPageScraped, EveryVoteAndMainFindingHasOneTarget) {
  test_support::TempProject project;
  // The minutes of session 812 get votes under two TOPs, one of them repeated in the text.
  testing::scrape_fixture_session_812(project, [](std::vector<std::string>& lines) {
    for (const char* line : {"TOP 2 Bebauungsplan Nr. 12", "Abstimmungsergebnis: Ja: 5 Nein: 2 Enthaltungen: 0",
                             "TOP 3 Mitteilungen der Verwaltung", "Abstimmungsergebnis: Ja: 2 Nein: 0 Enthaltungen: 0",
                             "Änderungsantrag der Fraktion", "Abstimmungsergebnis: einstimmig",
                             "Die Sitzung endet um 22:30 Uhr."}) {
      lines.push_back(line);
    }
  });
  Connection con = project.connect();
  analysis::refresh_vote_results(con, "2024-03-20T10:00:00+01:00");
  analysis::refresh_logical_contradictions(con, "2024-03-20T10:00:00+01:00");

  const auto votes = con.query("SELECT document_id, vote_index FROM vote_results WHERE session_id = 812");
  ASSERT_GE(votes.size(), 3u);
  const auto findings = con.query(
      "SELECT contradiction_key FROM logical_contradictions WHERE session_id = 812 AND visibility = 'main'");
  con.close();

  SessionPageOptions page_options;
  page_options.project_root = project.root();
  page_options.db_path = portal::DB_PATH();
  page_options.render_previews = false;
  const std::string html = read_all(build_page(812, page_options));
  for (const auto& vote : votes) {
    const std::string id = "id=\"vote-" + std::to_string(vote.int_or("document_id")) + "-" +
                           std::to_string(vote.int_or("vote_index")) + "\"";
    EXPECT_EQ(count_of(html, id), 1u) << id;
  }
  for (const auto& finding : findings) {
    const std::string id = "id=\"problem-" + text::html_escape(finding.str("contradiction_key")) + "\"";
    EXPECT_EQ(count_of(html, id), 1u) << id;
  }
  std::cout << "votes " << votes.size() << ", main findings " << findings.size() << "\n";
}

}  // namespace
}  // namespace quorvia::tools
