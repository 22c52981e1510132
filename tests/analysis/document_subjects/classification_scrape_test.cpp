// The classification chain as a real scrape reaches it: `quorvia scrape` stores the
// fixture portal's Vorlage on "Bebauungsplan Nr. 12" and files it under planning with
// its case, and a second scrape of unchanged files classifies nothing again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "portal/store/db.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace quorvia::analysis {
namespace {

using portal::Connection;

namespace fs = std::filesystem;

// The fixture portal with a March 2024 calendar that lists only session 812 (the other
// entries answer 404 on purpose, which would end the scrape before its documents).
class ClassificationScrape : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path pages = project.path("portal-pages");
    fs::copy(fs::path(QUORVIA_FIXTURE_DIR) / "portal", pages, fs::copy_options::recursive);
    std::ifstream in(pages / "si0040_2024_03.html", std::ios::binary);
    std::string line, kept;
    while (std::getline(in, line)) {
      const bool other = line.find("ksinr=811") != std::string::npos || line.find("ksinr=813") != std::string::npos ||
                         line.find("ksinr=abc") != std::string::npos;
      if (!other) kept += line + "\n";
    }
    in.close();
    std::ofstream(pages / "si0040_2024_03.html", std::ios::binary) << kept;
    quorvia::testing::FixturePortal::Options options;
    options.root = pages.string();
    portal = std::make_unique<quorvia::testing::FixturePortal>(options);
  }

  void scrape() {
    const auto result = quorvia::testing::run_quorvia_program(
        {"scrape", "--years", "2024", "--months", "3", "--polite-delay", "0", "--quiet"}, project.root(),
        portal->base_url());
    ASSERT_EQ(result.code, 0) << result.out << result.err;
  }

  test_support::TempProject project;
  std::unique_ptr<quorvia::testing::FixturePortal> portal;
};

TEST_F(ClassificationScrape, StoredVorlageIsFiledAsPlanningCaseOnce) {
  scrape();
  Connection con = project.connect(false);
  const auto row = con.query_one(
      "SELECT c.category, c.subtype, c.subject_title, c.classified_at, p.case_key, p.case_label "
      "FROM document_subject_classifications c JOIN planning_document_cases p ON p.document_id = c.document_id "
      "WHERE c.document_id = 7010");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->str("category"), "planning");
  EXPECT_EQ(row->str("subtype"), "Bebauungsplan");
  EXPECT_NE(row->str("subject_title").find("Bebauungsplan Nr. 12"), std::string::npos) << row->str("subject_title");
  EXPECT_NE(row->str("case_key").find("|bplan|12"), std::string::npos) << row->str("case_key");
  EXPECT_EQ(row->str("case_label"), "Bebauungsplan Nr. 12");
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM document_subject_cache WHERE document_id = 7010"), 1);
  const std::string classified_at = row->str("classified_at");
  con.close();

  scrape();
  Connection again = project.connect(false);
  EXPECT_EQ(again.scalar_text("SELECT classified_at FROM document_subject_classifications "
                              "WHERE document_id = 7010 AND category = 'planning'")
                .value_or(""),
            classified_at);
}

}  // namespace
}  // namespace quorvia::analysis
