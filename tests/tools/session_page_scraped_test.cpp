// The session page of a scraped session after the vote rebuild and the logical checks:
// every stored vote of the minutes and every main finding of the session has exactly one
// target on the page, so address keys (?vote=, ?problem=, #…) always find one element. And
// the page of a session whose files were not downloaded (documents loaded only when looked
// at): every file the portal offers is a document of the page, leading to the portal.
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
#include "quorvia_build_paths.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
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

// Session 1000 of a generated portal lists five files: the invitation, the public minutes
// ("Niederschrift öffentlich") and a paper under each of its three TOPs, besides the three TOP
// pages. Loaded with --no-download-docs none of them is stored.
TEST(SessionPageScraped, FilesNotStoredYetAreDocumentsOfThePageLeadingToThePortal) {
  test_support::TempProject project;
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  portal_options.generate = 30;
  quorvia::testing::FixturePortal portal(portal_options);
  const auto scraped = quorvia::testing::run_quorvia_program(
      {"scrape", "--years", "2024", "--months", "1", "--polite-delay", "0", "--quiet", "--no-download-docs"},
      project.root(), portal.base_url());
  ASSERT_EQ(scraped.code, 0) << scraped.err;

  const fs::path out = project.path("page.out");
  const std::string command = "QUORVIA_HOME='" + project.root().string() + "' '" + std::string(QUORVIA_BIN_DIR) +
                              "/build_session_cache_page' --session-id 1000 > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string html = read_all(project.path("cache/session_pages/1000/index.html"));
  const std::string files = portal.base_url() + "getfile.php?id=";

  EXPECT_EQ(count_of(html, "class=\"doc-card searchable\""), 5u);
  for (int id = 200000; id <= 200004; ++id) {
    const std::string address = text::html_escape(files + std::to_string(id) + "&type=do");
    EXPECT_NE(html.find("id=\"doc-" + std::to_string(id) + "\""), std::string::npos) << id;
    // The card's preview, its "Quelle beim Amt" and the chip all lead to the portal.
    EXPECT_GE(count_of(html, "data-pdf=\"" + address + "\""), 1u) << id;
    EXPECT_GE(count_of(html, "href=\"" + address + "\""), 2u) << id;
  }
  EXPECT_EQ(html.find("Keine direkten Sitzungsdokumente."), std::string::npos);
  EXPECT_EQ(html.find("Keine PDF-Anlage zu diesem TOP im lokalen Bestand."), std::string::npos);
  EXPECT_NE(html.find("Bereit · 3 TOPs · 5 PDF-Dokumente"), std::string::npos);
  // The minutes are the protocol document, known by their titles.
  EXPECT_EQ(html.find("Kein Protokoll/Niederschrift-Dokument erkannt."), std::string::npos);
  EXPECT_NE(html.find("id=\"protocol-200001\""), std::string::npos);
  EXPECT_EQ(count_of(html, "class=\"protocol-card searchable\""), 1u);
  const std::string manifest = read_all(project.path("cache/session_pages/1000/manifest.json"));
  EXPECT_NE(manifest.find("\"pdf_documents\": 5"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"protocol_documents\": 1"), std::string::npos) << manifest;
  // The TOP pages are no files: no card of theirs.
  EXPECT_EQ(html.find("id=\"doc-900000050000\""), std::string::npos);
}

}  // namespace
}  // namespace quorvia::tools
