/*
 * Checks the statistics on logical contradictions, from database rows to the three report files.
 * The fixture's helpers insert sessions, findings and decisions into a database with the project
 * schema; logical_statistics counts them by rule, mandant, committee and year, and
 * generate_logical_report writes the result as CSV, JSON and HTML. Findings and decisions meet
 * through the contradiction key, and findings take mandant, committee and year from their session.
 * The last test opens the HTML in a browser to check tabs and sorting.
 */
#include "pages/quorvia_logic_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "pages/report_kit.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/browser.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;

// Gives a test its own database directory. The insert helpers do not commit, so a test calls
// commit itself once its rows are in.
class LogicReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("quorvia-logic-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    con_ = std::make_unique<portal::Connection>(dir_ / "q.sqlite", 5);
    portal::init_db(*con_);
  }
  void TearDown() override {
    con_.reset();
    fs::remove_all(dir_);
  }

  void session(int id, const std::string& mandant, const std::string& committee, const std::string& date) {
    con_->execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, ?, '2026-01-01', '2026-01-01')",
                  {id, "https://example.org/si/" + std::to_string(id), mandant, committee, date});
  }
  // Adds a finding for a session. The key is what a decision refers to later, and visibility can
  // be set to show that hidden findings are counted too.
  void finding(const std::string& key, int session_id, const std::string& category, const std::string& severity,
               const std::string& visibility = "main") {
    con_->execute(
        "INSERT INTO logical_contradictions (contradiction_key, session_id, category, severity, summary, "
        "full_problem, visibility, detected_at) VALUES (?, ?, ?, ?, 's', 'p', ?, '2026-01-01T00:00:00+01:00')",
        {key, session_id, category, severity, visibility});
  }
  void review(const std::string& key, const std::string& decision) {
    con_->execute("INSERT INTO logical_contradiction_reviews (contradiction_key, decision, reviewed_at) "
                  "VALUES (?, ?, '2026-01-02T00:00:00+01:00')",
                  {key, decision});
  }

  fs::path dir_;
  std::unique_ptr<portal::Connection> con_;
};

// Without findings the files still have their full frame: the CSV its header line, the JSON all
// four groups as empty lists, and the page four tables without rows.
TEST_F(LogicReportTest, NoFindings) {
  const auto report = generate_logical_report(*con_, dir_ / "reports" / "logical_contradictions");
  EXPECT_EQ(report.statistics.summary, StatisticsSummary{});
  EXPECT_EQ(files::read_file(report.csv),
            "\xEF\xBB\xBF" "Auswertung;Wert;Gesamt;Offen;Bestätigt;Fehlalarm;Fehler;Warnungen;Hinweise\r\n");
  EXPECT_EQ(files::read_file(report.json),
            "{\n  \"summary\": {\n    \"total\": 0,\n    \"open\": 0,\n    \"confirmed\": 0,\n"
            "    \"false_positive\": 0\n  },\n  \"groups\": {\n    \"Regel\": [],\n    \"Mandant\": [],\n"
            "    \"Gremium\": [],\n    \"Jahr\": []\n  }\n}");
  const auto html = files::read_file(report.html);
  EXPECT_NE(html.find("<strong>0 Befunde</strong> · 0 offen · 0 bestätigt · 0 Fehlalarme"), std::string::npos);
  // Splitting at a separator gives one part more than there are separators, so four empty table
  // bodies make five parts.
  EXPECT_EQ(text::split(html, "<tbody>\n</tbody>").size(), 5u);  // four empty tables
}

// Five findings cover the cases that matter: each kind of decision and none, known, empty and
// unknown severities, a hidden finding, a session without a date, and mandants that differ in case
// alone.
TEST_F(LogicReportTest, CountsByDimensionWithReviewsAndSeverities) {
  session(1, "Ostrel", "Bauausschuss", "2025-03-01");
  session(2, "kelsand", "Rat", "");
  session(3, "Kelsand", "Rat", "2024-11-11");
  session(4, "ostrel", "Rat", "2024-05-05");
  finding("k1", 1, "Stimmen", "Fehler");
  finding("k2", 2, "Stimmen", "");
  finding("k3", 3, "Anwesenheit", "Warnung", "hidden");
  finding("k4", 4, "Anwesenheit", "Hinweis");
  finding("k5", 1, "Datum", "Sonstiges");
  review("k1", "confirmed");
  review("k2", "false_positive");
  review("k9", "confirmed");  // a review without finding counts nowhere
  con_->commit();

  const auto stats = logical_statistics(*con_);
  // The order is total, open, confirmed, false positive. k3, k4 and k5 have no decision and count
  // as open; k3 does so although it is hidden.
  EXPECT_EQ(stats.summary, (StatisticsSummary{5, 3, 1, 1}));
  ASSERT_EQ(stats.groups.size(), 4u);
  EXPECT_EQ(stats.groups[0].first, "Regel");
  EXPECT_EQ(stats.groups[0].second,
            (std::vector<StatisticsRow>{{"Anwesenheit", 2, 2, 0, 0, 0, 1, 1},
                                        {"Stimmen", 2, 0, 1, 1, 1, 0, 1},
                                        {"Datum", 1, 1, 0, 0, 0, 0, 0}}));
  // Equal totals in case-folded order; values equal but for case stay apart.
  std::vector<std::string> mandants;
  for (const auto& row : stats.groups[1].second) mandants.push_back(row.value + "=" + std::to_string(row.total));
  // Session 1 brings two findings to "Ostrel", the others one each. Among the ones, "Kelsand" and
  // "kelsand" are equal when folded, and the capital letter comes first.
  EXPECT_EQ(mandants, (std::vector<std::string>{"Ostrel=2", "Kelsand=1", "kelsand=1", "ostrel=1"}));
  std::vector<std::string> years;
  for (const auto& row : stats.groups[3].second) years.push_back(row.value + "=" + std::to_string(row.total));
  // The year is taken from the session date. Session 2 has an empty date, so k2 is listed under
  // "Ohne Angabe".
  EXPECT_EQ(years, (std::vector<std::string>{"2024=2", "2025=2", "Ohne Angabe=1"}));

  const auto report = generate_logical_report(*con_, dir_ / "out");
  const auto csv = files::read_file(report.csv);
  EXPECT_NE(csv.find("\r\nRegel;Anwesenheit;2;2;0;0;0;1;1\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nJahr;Ohne Angabe;1;0;0;1;0;0;1\r\n"), std::string::npos);
  const auto json = nlohmann::ordered_json::parse(files::read_file(report.json));
  // "Rat" gathers k2, k3 and k4: two open, one false positive, one warning, and two hints from k2
  // and k4. ordered_json compares keys in order as well, so this also holds the field order of the
  // file.
  EXPECT_EQ(json["groups"]["Gremium"][0],
            nlohmann::ordered_json({{"value", "Rat"}, {"total", 3}, {"open", 2}, {"confirmed", 0},
                                    {"false_positive", 1}, {"errors", 0}, {"warnings", 1}, {"hints", 2}}));
}

// Sorting here starts ascending on the first click. The data are chosen so that session 1 leads
// with two findings against one, which puts "Stimmen" first before any click.
TEST_F(LogicReportTest, EveryTabSortsAscendingFirst) {
  session(1, "Ostrel", "Bauausschuss", "2025-03-01");
  session(2, "Kelsand", "Rat", "2024-01-01");
  finding("k1", 1, "Stimmen", "Fehler");
  finding("k2", 1, "Stimmen", "Fehler");
  finding("k3", 2, "Anwesenheit", "Warnung");
  con_->commit();
  const auto report = generate_logical_report(*con_, dir_ / "out");
  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(report.html));
  // The selector is handed in as a script argument, so the same script reads the first column of
  // whichever tab is named.
  const std::string first_column =
      "return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr')).map(r => r.cells[0].innerText);";
  EXPECT_EQ(browser.execute(first_column, {"#tab-0"}), nlohmann::json({"Stimmen", "Anwesenheit"}));
  browser.click("#tab-0 th[title='Nach Gesamtzahl sortieren']");
  EXPECT_EQ(browser.execute(first_column, {"#tab-0"}), nlohmann::json({"Anwesenheit", "Stimmen"}));
  browser.click("#tab-0 th[title='Nach Gesamtzahl sortieren']");
  EXPECT_EQ(browser.execute(first_column, {"#tab-0"}), nlohmann::json({"Stimmen", "Anwesenheit"}));

  // In tabs 1 and 3 the start order by total is "Ostrel", "Kelsand" and 2025, 2024, so the click
  // on the first column must reverse it. In tab 2 both orders agree.
  for (const auto& [tab, expected] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"1", {"Kelsand", "Ostrel"}}, {"2", {"Bauausschuss", "Rat"}}, {"3", {"2024", "2025"}}}) {
    browser.click(".tabs button[data-tab='tab-" + tab + "']");
    // Choosing a tab has to reveal its own panel and hide the first one, which was on show when
    // the page opened.
    EXPECT_FALSE(browser.execute("return document.getElementById('tab-' + arguments[0]).hidden;", {tab}).get<bool>());
    EXPECT_TRUE(browser.execute("return document.getElementById('tab-0').hidden;").get<bool>());
    browser.click("#tab-" + tab + " th:first-child");
    EXPECT_EQ(browser.execute(first_column, {"#tab-" + tab}), expected) << tab;
  }
}

}  // namespace
}  // namespace quorvia::pages
