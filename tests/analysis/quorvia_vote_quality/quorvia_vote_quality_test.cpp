// The vote-quality sample (balance, fill and stability), the technical second
// reading, the summary, the report files and the click-to-sort tables of both pages
// in headless Chromium.
#include "analysis/quorvia_vote_quality/quorvia_vote_quality.h"
#include "analysis/quorvia_vote_quality/quorvia_vote_quality_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace quorvia::analysis {
namespace {

namespace fs = std::filesystem;
using Record = nlohmann::ordered_json;

// Read as bytes, so that the byte order mark and the \r\n endings the tests look for arrive
// unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class VoteQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<test_support::TempProject>();
    con_ = std::make_unique<portal::Connection>(project_->connect());
    // The third session has no date, mandant or committee; votes placed there show how the reports
    // treat missing group values.
    con_->execute(
        "INSERT INTO sessions (id, url, session_date, session_label, mandant, committee, first_seen_at, last_seen_at) "
        "VALUES (1, 's1', '2024-03-01', 'GV/1/2024', 'Ostrel', 'Gemeindevertretung', 't', 't'), "
        "(2, 's2', '2023-05-02', 'BA/2/2023', 'Kelsand', 'Bauausschuss', 't', 't'), "
        "(3, 's3', NULL, 'X', NULL, NULL, 't', 't')");
    con_->execute("INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (10, 'd10', 't', 't')");
  }

  // The defaults agree with each other: 10 + 2 + 1 = 13 matches both the eligible number and the
  // evidence text. A test changes one value to make a vote implausible. The eligible number also
  // fills the total attendance.
  void add_vote(const std::string& key, const std::string& confidence, std::optional<std::int64_t> yes = 10,
                std::optional<std::int64_t> no = 2, std::optional<std::int64_t> abstain = 1,
                std::optional<std::int64_t> eligible = 13, const std::string& evidence = "Ja: 10 Nein: 2 Enthaltungen: 1",
                std::int64_t session = 1) {
    con_->execute(
        "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, topic_core, topic_full, yes_votes, "
        "no_votes, abstain_votes, attendance_count, eligible_attendance_count, evidence_text, extraction_status, "
        "confidence, extracted_at) VALUES (?, ?, 10, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'Vollständig erkannt', ?, 't')",
        {key, session, ++index_, "Thema " + key, "Ganzes Thema " + key, yes, no, abstain, eligible, eligible, evidence,
         confidence});
  }
  // Sets at most a corrected yes count; the corrected no and abstain counts stay NULL, and the
  // stored counts then remain in force.
  void review(const std::string& key, const std::string& decision, std::optional<std::int64_t> yes = std::nullopt) {
    con_->execute(
        "INSERT INTO vote_reviews (vote_key, decision, corrected_yes, note, reviewed_at) VALUES (?, ?, ?, 'Notiz', 'r')",
        {key, decision, yes});
  }

  // Stands before the connection so that it is destroyed after it.
  std::unique_ptr<test_support::TempProject> project_;
  std::unique_ptr<portal::Connection> con_;
  int index_ = 0;
};

TEST_F(VoteQuality, SampleIsBalancedFilledAndStable) {
  for (int i = 0; i < 250; ++i) add_vote("h" + std::to_string(i), "Hoch");
  for (int i = 0; i < 30; ++i) add_vote("m" + std::to_string(i), "Mittel");
  for (int i = 0; i < 10; ++i) add_vote("n" + std::to_string(i), "Niedrig");
  // The quotas are 34, 33 and 33. Mittel has only 30 votes and Niedrig only 10, so 74 places are
  // taken and the remaining 26 are filled from what is left, which can only be Hoch.
  const auto keys = stable_vote_sample_keys(*con_, 100);
  ASSERT_EQ(keys.size(), 100u);
  // The first letter of a key tells its confidence group, so counting letters in a section of the
  // sample shows which group filled it.
  auto group = [&](std::size_t from, std::size_t to) {
    std::map<char, int> counts;
    for (std::size_t i = from; i < to; ++i) ++counts[keys[i][0]];
    return counts;
  };
  EXPECT_EQ(group(0, 34), (std::map<char, int>{{'h', 34}}));
  EXPECT_EQ(group(34, 64), (std::map<char, int>{{'m', 30}}));
  EXPECT_EQ(group(64, 74), (std::map<char, int>{{'n', 10}}));
  EXPECT_EQ(group(74, 100), (std::map<char, int>{{'h', 26}}));
  // Within a group the digest of the sample label orders.
  EXPECT_LT(text::sha256_hex("quorvia-vote-quality-v1|" + keys[0]), text::sha256_hex("quorvia-vote-quality-v1|" + keys[1]));
  // The fill orders by a digest with a label of its own, so its order does not follow from that of
  // the groups.
  EXPECT_LT(text::sha256_hex("quorvia-vote-quality-fill-v1|" + keys[74]),
            text::sha256_hex("quorvia-vote-quality-fill-v1|" + keys[75]));
  EXPECT_EQ(stable_vote_sample_keys(*con_, 100), keys);
  // A request above the stock gives each of the 250 + 30 + 10 votes once, without repeats.
  EXPECT_EQ(stable_vote_sample_keys(*con_, 400).size(), 290u);
  EXPECT_TRUE(stable_vote_sample_keys(*con_, 0).empty());
}

TEST_F(VoteQuality, OtherConfidenceTextsOnlyWhenTheThreeAreEmpty) {
  add_vote("x1", "Unklar");
  add_vote("x2", "Unklar");
  // No vote has one of the three known confidence levels, so the others are taken instead of
  // returning an empty sample.
  EXPECT_EQ(stable_vote_sample_keys(*con_, 5).size(), 2u);
  add_vote("h1", "Hoch");
  const auto keys = stable_vote_sample_keys(*con_, 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], "h1");  // the only active group; the fill takes one of the others
}

TEST(VoteQualityAudit, SecondReading) {
  struct Case {
    const char* evidence;
    std::optional<std::int64_t> yes;
    std::optional<std::int64_t> eligible;
    std::optional<std::int64_t> attendance;
    const char* result;
    const char* note;
  };
  // The evidence adds up to 10 + 2 + 1 = 13. It is measured against the eligible number and, if
  // that is missing, against the attendance; with neither there is no sum to contradict. A stored
  // count that differs or is missing is a deviation, even when the sum fits. Numbers in front of
  // their label are not read, but other label forms and a line break after the colon are.
  const std::vector<Case> cases = {
      {"Ja: 10 Nein: 2 Enthaltungen: 1", 10, 13, 15, "Plausibel",
       "Alle drei expliziten Zahlen wurden unabhängig gleich gelesen und sind rechnerisch plausibel."},
      {"Ja: 10 Nein: 2 Enthaltungen: 1", 10, 14, 15, "Unplausibel",
       "Die expliziten Zahlen ergeben 13, abgeleitet anwesend/stimmberechtigt sind 14."},
      {"Ja: 10 Nein: 2 Enthaltungen: 1", 10, std::nullopt, 14, "Unplausibel",
       "Die expliziten Zahlen ergeben 13, abgeleitet anwesend/stimmberechtigt sind 14."},
      {"Ja: 10 Nein: 2 Enthaltungen: 1", 10, std::nullopt, std::nullopt, "Plausibel",
       "Alle drei expliziten Zahlen wurden unabhängig gleich gelesen und sind rechnerisch plausibel."},
      {"Ja: 10 Nein: 2 Enthaltungen: 1", 9, 13, 13, "Abweichung",
       "Die unabhängige Feldlesung stimmt nicht mit den gespeicherten Werten überein."},
      {"Ja: 10 Nein: 2 Enthaltungen: 1", std::nullopt, 13, 13, "Abweichung",
       "Die unabhängige Feldlesung stimmt nicht mit den gespeicherten Werten überein."},
      {"10 Ja-Stimmen, 2 Nein-Stimmen, 1 Enthaltung", 10, 13, 13, "Offen",
       "Nicht alle drei Stimmenfelder stehen im Beleg eindeutig als Zahl direkt hinter dem Doppelpunkt."},
      {"Ja-Stimmen:\n10 Gegenstimmen: 2 Stimmenenthaltungen: 1", 10, 13, 13, "Plausibel",
       "Alle drei expliziten Zahlen wurden unabhängig gleich gelesen und sind rechnerisch plausibel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.evidence);
    // Both branches are wrapped in Record because a conditional needs one common type; a missing
    // count becomes a JSON null.
    Record row = {{"evidence_text", c.evidence}, {"yes_votes", c.yes ? Record(*c.yes) : Record(nullptr)},
                  {"no_votes", 2},               {"abstain_votes", 1},
                  {"eligible_attendance_count", c.eligible ? Record(*c.eligible) : Record(nullptr)},
                  {"attendance_count", c.attendance ? Record(*c.attendance) : Record(nullptr)}};
    const TechnicalAudit audit = technical_audit(row);
    EXPECT_EQ(audit.result, c.result);
    EXPECT_EQ(audit.note, c.note);
  }
}

TEST_F(VoteQuality, RowsSummaryAndFiles) {
  // Vote a agrees throughout. Vote b has 14 eligible against a sum of 13, c stores 9 yes votes
  // where the evidence says 10, and e has no numbers in its evidence. Only a and d are plausible,
  // hence 2 plausible and 3 unresolved in the summary.
  add_vote("a", "Hoch");
  add_vote("b", "Hoch", 10, 2, 1, 14);
  add_vote("c", "Mittel", 9);
  add_vote("d", "Niedrig");
  add_vote("e", "Niedrig", 5, 0, 0, 5, "einstimmig", 3);
  review("a", "confirmed");
  review("b", "confirmed");
  review("c", "confirmed");
  review("d", "rejected");
  con_->commit();

  const auto rows = quality_rows(*con_, 100);
  ASSERT_EQ(rows.size(), 5u);
  const Record& first = rows[0];
  std::vector<std::string> fields;
  // The ordered JSON type keeps the order of insertion, so this comparison fixes the order of the
  // fields as well as their names.
  for (auto it = first.begin(); it != first.end(); ++it) fields.push_back(it.key());
  const std::vector<std::string> expected_fields = {
      "vote_key", "session_id", "document_id", "vote_index", "agenda_vote_index", "agenda_top", "topic_core",
      "topic_full", "yes_votes", "no_votes", "abstain_votes", "vote_total", "attendance_count", "excluded_count",
      "eligible_attendance_count", "attendance_comparison", "confidence", "evidence_text", "source_url", "session_date",
      "session_label", "mandant", "committee", "decision", "corrected_yes", "corrected_no", "corrected_abstain", "note",
      "reviewed_at", "review_status", "technical_audit", "technical_audit_note", "local_url"};
  EXPECT_EQ(fields, expected_fields);
  // The sample is sorted by digest, so a vote cannot be found by its position.
  std::map<std::string, Record> by_key;
  for (const auto& row : rows) by_key[row["vote_key"].get<std::string>()] = row;
  EXPECT_EQ(by_key["a"]["review_status"], "Bestätigt");
  EXPECT_EQ(by_key["d"]["review_status"], "Verworfen");
  EXPECT_EQ(by_key["e"]["review_status"], "Offen");
  // An unreviewed vote stays in the sample with empty review fields and counts as open.
  EXPECT_TRUE(by_key["e"]["decision"].is_null());
  // Made of the session id, the document id and the vote index, relative to a report folder two
  // levels below the project.
  EXPECT_EQ(by_key["a"]["local_url"], "../../cache/session_pages/1/index.html#vote-10-1");

  const Record summary = quality_summary(rows);
  // The rate refers to the reviewed votes, not to the sample: 3 of 4 confirmed is 75.0, and the
  // open vote is left out. It stays a decimal number even when it is whole.
  EXPECT_EQ(summary.dump(),
            R"({"sample_size":5,"reviewed":4,"open":1,"confirmed":3,"corrected":0,"rejected":1,"confirmed_rate":75.0,)"
            R"("technical_plausible":2,"technical_unresolved":3})");

  const fs::path out = project_->path("reports/votes");
  const QualityReport report = generate_quality_report(*con_, out, 100);
  EXPECT_EQ(report.html, out / "quality_sample.html");
  const std::string json = read_file(report.json);
  EXPECT_NE(json.find("\"confirmed_rate\": 75.0,"), std::string::npos) << json.substr(0, 400);
  EXPECT_NE(json.find("\"topic_full\": \"Ganzes Thema a\""), std::string::npos);
  EXPECT_NE(json.find("\n  \"rows\": [\n    {\n"), std::string::npos);
  const std::string html = read_file(report.html);
  EXPECT_NE(html.find("<b>75.0 % bestätigt</b>"), std::string::npos);
  EXPECT_NE(html.find("<b>5 Fälle</b><b>4 manuell geprüft</b><b>2 technisch plausibel</b>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"../../cache/session_pages/1/index.html#vote-10-1\" title=\"Ganzes Thema a\">Thema a</a>"),
            std::string::npos);
  const std::string csv = read_file(report.csv);
  // The literal is split after the byte order mark because a hex escape takes in all hex digits
  // that follow, and the D and a of "Datum" are such digits. Position 0 means that the file begins
  // with this text.
  EXPECT_EQ(csv.substr(0, 120).find("\xEF\xBB\xBF" "Datum;Thema;Mandant;Gremium;Sitzung;TOP;Abstimmung im TOP;Ja;Nein;"), 0u);
  // One heading line and five votes; no cell of these rows contains a line break of its own.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
}

TEST_F(VoteQuality, TwoOfThreeRoundsAndNoVotesIsNotYetReliable) {
  const fs::path out = project_->path("leer/tief");
  const QualityReport empty = generate_quality_report(*con_, out, 100);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.summary["sample_size"], 0);
  // Without a review there is no rate. Null keeps this apart from 0 percent, and the page shows a
  // phrase instead of a number.
  EXPECT_TRUE(empty.summary["confirmed_rate"].is_null());
  EXPECT_NE(read_file(empty.json).find("\"rows\": []"), std::string::npos);
  EXPECT_NE(read_file(empty.html).find("<b>noch nicht belastbar</b>"), std::string::npos);
  const std::string csv = read_file(empty.csv);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);

  add_vote("a", "Hoch");
  add_vote("b", "Hoch");
  add_vote("c", "Hoch");
  review("a", "confirmed");
  review("b", "confirmed");
  review("c", "corrected", 7);
  // A corrected vote counts as reviewed but not as confirmed: 2 of 3 is 66.67, rounded to one
  // decimal place.
  EXPECT_EQ(quality_summary(quality_rows(*con_))["confirmed_rate"].dump(), "66.7");
}

// Only reviewed votes that were not rejected enter the sums, grouped by year, mandant and
// committee.
TEST_F(VoteQuality, VerifiedStatistics) {
  add_vote("a", "Hoch", 9, 0, 1);
  add_vote("b", "Hoch", 4, 0, std::nullopt);
  add_vote("c", "Hoch", 3, 3, 3);
  add_vote("d", "Hoch", 8, 1, 1, 13, "", 2);
  add_vote("e", "Hoch", 8, 1, 1, 13, "", 3);
  add_vote("f", "Hoch", std::nullopt, std::nullopt, std::nullopt, 13, "", 3);
  // The correction replaces the stored 9, so the group has 7 + 4 = 11 yes votes. Vote b has no
  // abstain count and adds nothing to that column, while the rejected c is left out altogether.
  review("a", "corrected", 7);
  review("b", "confirmed");
  review("c", "rejected");
  review("d", "confirmed");
  review("e", "confirmed");
  // Vote f has no counts at all. It still raises the number of votes in its group to 2, while the
  // sums there come from e alone.
  review("f", "confirmed");
  con_->commit();
  const fs::path out = project_->path("reports/votes");
  const StatisticsReport report = generate_verified_statistics_report(*con_, out);
  ASSERT_EQ(report.rows.size(), 3u);
  EXPECT_EQ(report.rows[0].dump(),
            R"({"year":"2024","mandant":"Ostrel","committee":"Gemeindevertretung","vote_count":2,"yes_votes":11,)"
            R"("no_votes":0,"abstain_votes":1})");
  EXPECT_EQ(report.rows[1]["year"], "2023");
  // Years run downwards, and the group without a date comes last.
  EXPECT_TRUE(report.rows[2]["year"].is_null());
  EXPECT_EQ(report.rows[2]["yes_votes"], 8);
  const std::string csv = read_file(report.csv);
  EXPECT_NE(csv.find("2024;Ostrel;Gemeindevertretung;2;11;0;1\r\n"), std::string::npos) << csv;
  // Missing group values become empty cells, so the line begins with three separators.
  EXPECT_NE(csv.find(";;;2;8;1;1\r\n"), std::string::npos) << csv;
  const std::string html = read_file(report.html);
  EXPECT_NE(html.find("<td>11</td><td>0</td><td>1</td>"), std::string::npos);
  // The groups hold 2, 1 and 2 votes.
  EXPECT_NE(html.find("<p>5 geprüfte Abstimmungen.</p>"), std::string::npos);
}

// The sort script runs in a real browser: the page is loaded with a probe script
// that clicks headings and writes the resulting column order into the DOM.
std::string chromium_program() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    // The shell looks the name up and its exit status gives the answer; the printed path is
    // discarded.
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return name;
  }
  return {};
}

TEST_F(VoteQuality, HeadingsSortInChromium) {
  const std::string chromium = chromium_program();
  if (chromium.empty()) GTEST_SKIP() << "chromium fehlt";
  // The yes counts are chosen so that sorting as text would give 10, 2, 9. Only a numeric
  // comparison leads to the expected 2, 9, 10.
  add_vote("a", "Hoch", 9);
  add_vote("b", "Mittel", 10);
  add_vote("c", "Niedrig", 2);
  con_->commit();
  const fs::path out = project_->path("reports/votes");
  const QualityReport report = generate_quality_report(*con_, out, 100);
  std::string html = read_file(report.html);
  // Waits for the load event, so the page's own script is already in place when the headings are
  // clicked. A second click on the same heading has to reverse the order. The column is read back
  // after each click, and the results are joined with bars.
  const std::string probe = R"(<script>
window.addEventListener("load", function () {
  var table = document.getElementById("quality");
  var headings = Array.prototype.slice.call(table.querySelectorAll("thead th"));
  function column(label) {
    var index = headings.findIndex(function (th) { return th.textContent === label; });
    return Array.prototype.map.call(table.tBodies[0].rows, function (row) { return row.cells[index].textContent; }).join(",");
  }
  function click(label) { headings.find(function (th) { return th.textContent === label; }).click(); }
  var seen = [];
  click("Ja"); seen.push(column("Ja"));
  click("Ja"); seen.push(column("Ja"));
  click("Sicherheit"); seen.push(column("Sicherheit"));
  var result = document.createElement("pre");
  result.id = "probe-result";
  result.textContent = seen.join("|");
  document.body.appendChild(result);
});
</script>)";
  // Puts the probe in front of the last closing body tag; 7 is the length of that tag.
  html.replace(html.rfind("</body>"), 7, probe + "</body>");
  const fs::path page = out / "probe.html";
  // The temporary stream closes at the end of this statement, so the page is completely written
  // before the browser opens it.
  std::ofstream(page, std::ios::binary) << html;
  // The browser prints the document as it stands after the scripts have run, so the result element
  // appears in the output. Its profile lies in the temporary project and leaves the user's own
  // untouched.
  const std::string command = chromium +
                              " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --user-data-dir=" +
                              project_->path("chromium-profile").string() + " --dump-dom file://" + page.string() +
                              " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dom;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) dom.append(buffer, n);
  pclose(pipe);
  // The probe builds this element through the DOM and never spells out the tag, so the search
  // cannot hit the script's own source, which is part of the output as well.
  const auto start = dom.find("<pre id=\"probe-result\">");
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 500);
  const auto from = start + std::string("<pre id=\"probe-result\">").size();
  EXPECT_EQ(dom.substr(from, dom.find("</pre>", from) - from), "2,9,10|10,9,2|Hoch,Mittel,Niedrig");
}

}  // namespace
}  // namespace quorvia::analysis
