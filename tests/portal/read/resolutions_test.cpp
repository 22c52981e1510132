// Resolutions and deadlines over the vote list: the automatic plausibility status by
// its first matching rule, the tracking values, deadline scopes in German and English,
// the in-memory order with rows without a day count last, and reading past one batch.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "analysis/workflow_features/workflow_features.h"
#include "portal/read/resolutions.h"
#include "portal/read/votes.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_session;
using test_support::TempProject;

// The defaults describe a vote that breaks no rule: 5 + 2 + 1 gives the 8 that add_vote stores as
// the total, and a decision text is there. A test overrides just the field whose rule it probes.
// The fields are Param so that a test can also store NULL, and designated initializers must name
// them in this order.
struct Vote {
  int id = 0;
  Param yes = 5;
  Param no = 2;
  Param abstain = 1;
  Param decision_text = "Der Antrag wird beschlossen.";
  Param confidence = "Hoch";
  Param consistent = 1;
  Param issue = nullptr;
};

// Inserts one vote at the fixed session 1 and document 900, so both must exist before. The id is
// used three times: as row id, as vote index and, with a "v" in front, as the vote key the tests
// look rows up by. The total stays 8 even when a test sets the three counts to NULL. Committing is
// left to the caller.
void add_vote(Connection& con, const Vote& vote) {
  con.execute(
      "INSERT INTO vote_results (id, vote_key, session_id, document_id, vote_index, yes_votes, no_votes, "
      "abstain_votes, vote_total, decision_text, confidence, numbers_consistent, plausibility_issue, "
      "extraction_status, extracted_at) VALUES (?, ?, 1, 900, ?, ?, ?, ?, 8, ?, ?, ?, ?, 'ok', 'x')",
      {vote.id, "v" + std::to_string(vote.id), vote.id, vote.yes, vote.no, vote.abstain, vote.decision_text,
       vote.confidence, vote.consistent, vote.issue});
}

// Today's date moved by `days`, as the deadline days count from it.
std::string day_from_today(int days) {
  // The cuts at 0, 5 and 8 rely on today() giving YYYY-MM-DD.
  const std::string now = today();
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(now.substr(0, 4))),
                                         std::chrono::month(static_cast<unsigned>(std::stoi(now.substr(5, 2)))),
                                         std::chrono::day(static_cast<unsigned>(std::stoi(now.substr(8, 2))))};
  // The sum is taken on a day count, not on the day field, so that month and year ends carry over:
  // 2024-02-25 moved by 10 becomes 2024-03-06.
  const std::chrono::year_month_day moved{std::chrono::sys_days(date) + std::chrono::days(days)};
  // Padding with zeros keeps the result in the same ten-character form, in which text order equals
  // date order.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(moved.year()), static_cast<unsigned>(moved.month()),
                     static_cast<unsigned>(moved.day()));
}

// The project is declared before the connection because members are built in this order and
// destroyed in reverse: the connection opens on an existing project and is closed before that
// project goes away.
class Resolutions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Session 1 and document 900 are the rows that add_vote refers to by fixed numbers.
    add_session(con, {.id = 1});
    con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (900, 'u', 'active', 'x', 'x')");
  }
  // Runs the resolution query and files its rows by vote key, for tests that look at values rather
  // than order. A key returned twice would leave one entry, the later row, so a caller that cares
  // also compares the size.
  std::map<std::string, Record> by_key(const QueryParams& params) {
    std::map<std::string, Record> rows;
    for (const auto& row : query_resolutions(con, params)) rows[record_text(row, "vote_key")] = row;
    return rows;
  }
  TempProject project;
  Connection con = project.connect();
};

// Each vote differs from the default in what one rule looks at, or sets two rules against each
// other to show which of them comes first.
TEST_F(Resolutions, AutomaticStatusByTheFirstRuleThatHolds) {
  add_vote(con, {.id = 1});
  // Only the consistency flag is 0 here; the counts themselves still add up, so the status must
  // come from the stored flag.
  add_vote(con, {.id = 2, .consistent = 0});
  // The flag stays 1, so the issue text alone makes the vote "Auffällig", and that text is also
  // handed on as the reason.
  add_vote(con, {.id = 3, .issue = "Mehr Stimmen als Anwesende."});
  add_vote(con, {.id = 4, .confidence = "Niedrig"});
  // Low confidence and missing counts together: the expected "Ohne Stimmenzahlen" shows that the
  // missing counts are tested before the confidence.
  add_vote(con, {.id = 5, .yes = nullptr, .no = nullptr, .abstain = nullptr, .confidence = "Niedrig"});
  // A text of blanks counts as no decision text for the status, so the result is "Unvollständig"
  // and not "Ohne Stimmenzahlen" as for v5.
  add_vote(con, {.id = 6, .yes = nullptr, .no = nullptr, .abstain = nullptr, .decision_text = "   "});
  add_vote(con, {.id = 7, .consistent = 0});  // confirmed
  add_vote(con, {.id = 8, .consistent = 0});  // corrected
  add_vote(con, {.id = 9, .consistent = 0});  // rejected
  // A NULL flag means unknown and must not be read as 0, which would give "Auffällig" instead of
  // "Unvollständig".
  add_vote(con, {.id = 10, .decision_text = nullptr, .consistent = nullptr});
  con.commit();
  save_vote_review(con, "v7", "confirmed", std::nullopt, std::nullopt, std::nullopt, "");
  // Only the corrected review passes counts, 6 + 1 + 1, which again make 8.
  save_vote_review(con, "v8", "corrected", 6, 1, 1, "");
  save_vote_review(con, "v9", "rejected", std::nullopt, std::nullopt, std::nullopt, "");

  struct Case {
    std::string key, status, reason, manual;
  };
  // v7 to v9 share the same inconsistent flag and differ only in their review. Confirming or
  // correcting overrides the automatic finding; rejecting does not, so v9 keeps "Auffällig" and
  // its reason while the manual label says "Verworfen".
  const std::vector<Case> cases = {
      {"v1", "Plausibel",
       "Die automatisch erkannten Angaben enthalten keinen derzeit bekannten rechnerischen Widerspruch.", ""},
      {"v2", "Auffällig", "Die Stimmenzahlen sind rechnerisch unplausibel.", ""},
      {"v3", "Auffällig", "Mehr Stimmen als Anwesende.", ""},
      {"v4", "Unsicher", "Der Abstimmungsblock konnte nur mit niedriger Sicherheit ausgelesen werden.", ""},
      {"v5", "Ohne Stimmenzahlen",
       "Ein Beschlusstext ist vorhanden; getrennte Stimmenzahlen stehen nicht im erkannten Abstimmungsblock.", ""},
      {"v6", "Unvollständig", "Zu dieser Abstimmung wurde kein eigenständiger Beschlusstext erkannt.", ""},
      {"v7", "Manuell geklärt", "Die Abstimmung wurde manuell bestätigt.", "Bestätigt"},
      {"v8", "Manuell geklärt", "Die automatisch erkannten Stimmenzahlen wurden manuell korrigiert.", "Korrigiert"},
      {"v9", "Auffällig", "Die Stimmenzahlen sind rechnerisch unplausibel.", "Verworfen"},
      {"v10", "Unvollständig", "Zu dieser Abstimmung wurde kein eigenständiger Beschlusstext erkannt.", ""},
  };
  const auto rows = by_key({});
  // Must stop the test on a mismatch, as rows.at() below throws for a missing key.
  ASSERT_EQ(rows.size(), cases.size());
  for (const auto& item : cases) {
    const Record& row = rows.at(item.key);
    EXPECT_EQ(row["automatic_status"], item.status) << item.key;
    EXPECT_EQ(row["automatic_reason"], item.reason) << item.key;
    EXPECT_EQ(row["manual_status"], item.manual) << item.key;
  }
  // The stored columns stay in front, the derived values follow in their order.
  std::vector<std::string> tail;
  for (const auto& [name, value] : rows.at("v1").items()) tail.push_back(name);
  // Keeps the last eight names, one for each derived value expected below, so that a new stored
  // column does not break the test.
  tail.erase(tail.begin(), tail.end() - 8);
  EXPECT_EQ(tail, (std::vector<std::string>{"implementation_status", "implementation_due_date",
                                            "implementation_responsible", "implementation_note",
                                            "implementation_due_source", "automatic_status", "automatic_reason",
                                            "manual_status"}));
  // The sort rank reads a blank text as present: v6 ranks with the vote counts missing (4).
  PageRows ranked = query_resolutions(con, make_params({{"sort", "automatic_status"}, {"dir", "asc"}}));
  EXPECT_EQ(ranked.total_count, 10);
  std::vector<std::string> order;
  for (const auto& row : ranked) order.push_back(record_text(row, "vote_key"));
  // Where votes share a status the higher id comes first, as with v8 before v7 and v9, v3, v2.
  EXPECT_EQ(order, (std::vector<std::string>{"v8", "v7", "v9", "v3", "v2", "v10", "v6", "v5", "v4", "v1"}));
}

// v1 and v2 have no saved row, so their values are read out of the decision text; v3 has a neutral
// text and takes everything from the row saved for it.
TEST_F(Resolutions, TrackingValuesFromTextAndSavedRow) {
  // A deadline far in the future keeps the status at "Frist offen" whatever day the test runs.
  add_vote(con, {.id = 1, .decision_text = "Die Verwaltung wird beauftragt, bis zum 31.12.2099 zu berichten."});
  add_vote(con, {.id = 2, .decision_text = "Der Beschluss ist umgesetzt."});
  add_vote(con, {.id = 3});
  con.commit();
  // The date is long past, yet "In Arbeit" is expected below: a status set by hand wins over the
  // one the date would give. The blanks around the office name must be gone when it is read back.
  analysis::save_resolution_tracking(con, "v3", "In Arbeit", "2000-01-01", " Bauamt ", "Notiz", now_iso());
  con.commit();
  const auto rows = by_key({});
  EXPECT_EQ(rows.at("v1")["implementation_status"], "Frist offen");
  EXPECT_EQ(rows.at("v1")["implementation_due_date"], "2099-12-31");
  EXPECT_EQ(rows.at("v1")["implementation_responsible"], "Verwaltung");
  EXPECT_EQ(rows.at("v1")["implementation_due_source"], "Automatisch erkannt");
  EXPECT_EQ(rows.at("v2")["implementation_status"], "Erledigung erwähnt");
  EXPECT_EQ(rows.at("v3")["implementation_status"], "In Arbeit");
  EXPECT_EQ(rows.at("v3")["implementation_responsible"], "Bauamt");
  EXPECT_EQ(rows.at("v3")["implementation_note"], "Notiz");
  EXPECT_EQ(rows.at("v3")["implementation_due_source"], "Manuell");
  // The stored status travels beside the derived one; for v3 both hold the same value because the
  // manual status wins.
  EXPECT_EQ(rows.at("v3")["tracking_status"], "In Arbeit");
}

// Adds eight votes with deadlines to the base fixture. Dates are set relative to today, so the day
// counts hold on whatever day the test runs.
class Deadlines : public Resolutions {
 protected:
  void SetUp() override {
    // The override replaces the base method, so it has to be called by hand; without it the
    // session and the document for the votes are missing.
    Resolutions::SetUp();
    // v1 overdue, v2 due in 10 days, v3 in 60 days, v4 in 400 days, v5 without a due date,
    // v6 with an invalid one, v7 overdue but done, v8 overdue and of low confidence.
    const std::vector<std::pair<int, std::string>> due = {{1, day_from_today(-5)}, {2, day_from_today(10)},
                                                          {3, day_from_today(60)}, {4, day_from_today(400)},
                                                          {6, "31.02.2024"},       {7, day_from_today(-20)},
                                                          {8, day_from_today(-1)}};
    for (int id = 1; id <= 8; ++id) add_vote(con, {.id = id, .confidence = id == 8 ? "Niedrig" : "Hoch"});
    con.commit();
    // v5 is not in the list and its default text names no date, which is what leaves it without a
    // deadline.
    for (const auto& [id, date] : due) {
      if (id == 6) {  // the writer refuses such a date; older rows may still hold one
        con.execute("INSERT INTO resolution_tracking (vote_key, manual_status, due_date, updated_at) "
                    "VALUES ('v6', '', '31.02.2024', 'x')");
        continue;
      }
      // An empty status leaves the choice to the automatic rules; only v7 is marked as done by
      // hand.
      analysis::save_resolution_tracking(con, "v" + std::to_string(id), id == 7 ? "Erledigt" : "", date, "", "",
                                         now_iso());
    }
    con.commit();
  }
  // Unlike by_key this keeps the order of the rows, so one comparison checks both the selection
  // and the sorting.
  std::vector<std::string> keys(const QueryParams& params) {
    std::vector<std::string> values;
    for (const auto& row : query_resolution_deadlines(con, params)) values.push_back(record_text(row, "vote_key"));
    return values;
  }
};

TEST_F(Deadlines, ScopesInGermanAndEnglish) {
  using Keys = std::vector<std::string>;
  // The default scope leaves out v5 without a date, v6 with an unreadable one and v7, which is
  // done.
  EXPECT_EQ(keys({}), (Keys{"v1", "v8", "v2", "v3", "v4"}));  // open_due, due date ascending
  // v7 is 20 days late but done, so it does not count as overdue.
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Überfällig"}})), (Keys{"v1", "v8"}));
  // Capital umlauts must be folded as well; a folding of ASCII letters alone would leave the scope
  // unknown and return all eight votes.
  EXPECT_EQ(keys(make_params({{"deadline_scope", "ÜBERFÄLLIG"}})), keys(make_params({{"deadline_scope", "overdue"}})));
  // Outer blanks are dropped and the double blank inside counts as one. With 60 days left v3 lies
  // outside.
  EXPECT_EQ(keys(make_params({{"deadline_scope", " Nächste  30 Tage "}})), (Keys{"v2"}));
  // Underscores and "ae" are accepted too. The window starts today, so v2 with 10 days is in this
  // scope as well as in the one of 30.
  EXPECT_EQ(keys(make_params({{"deadline_scope", "naechste_90_tage"}})), (Keys{"v2", "v3"}));
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Später"}})), (Keys{"v4"}));
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Ohne Frist"}})), (Keys{"v5"}));
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Frist prüfen"}})), (Keys{"v6"}));
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Erledigt"}})), (Keys{"v7"}));
  // Unknown scopes keep every row, as "Alle" does; rows without a date sort last.
  const Keys every = {"v7", "v1", "v8", "v2", "v3", "v4", "v6", "v5"};
  // The day counts behind this order are -20, -5, -1, 10, 60 and 400; v6 and v5 have none.
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Alle"}})), every);
  EXPECT_EQ(keys(make_params({{"deadline_scope", "xyz"}})), every);
  EXPECT_EQ(keys(make_params({{"deadline_scope", "Nächste 30"}})), every);
  // Confidence and review filters do not apply here.
  EXPECT_EQ(keys(make_params({{"deadline_scope", "overdue"}, {"confidence", "Hoch"}, {"review", "confirmed"}})),
            (Keys{"v1", "v8"}));

  PageRows overdue = query_resolution_deadlines(con, make_params({{"deadline_scope", "overdue"}}));
  EXPECT_EQ(overdue[0]["deadline_state"], "Überfällig");
  // The count is negative for past dates, while the text for the reader turns it into a positive
  // number of days.
  EXPECT_EQ(overdue[0]["deadline_days"], -5);
  EXPECT_EQ(overdue[0]["deadline_remaining"], "5 Tage überfällig");
  EXPECT_EQ(overdue[0]["deadline_priority"], 0);
  EXPECT_EQ(overdue[0]["deadline_completed"], false);
  EXPECT_EQ(overdue[0]["implementation_status"], "Frist überschritten");
}

TEST_F(Deadlines, InMemoryOrderAndPaging) {
  using Keys = std::vector<std::string>;
  // Sets the scope to "all" in addition to the given parameters, so that the orders below cover
  // all eight votes, done and undated ones included.
  const auto all = [](std::initializer_list<std::pair<std::string, std::string>> extra) {
    QueryParams params = make_params(extra);
    params["deadline_scope"] = {"all"};
    return params;
  };
  // Without a day count (no date, invalid date) last ascending and first descending.
  EXPECT_EQ(keys(all({{"sort", "deadline_days"}})), (Keys{"v7", "v1", "v8", "v2", "v3", "v4", "v6", "v5"}));
  // The direction may be written in capitals. v6 and v5 stand in the same order as in the
  // ascending list: a tie is not reversed with the direction.
  EXPECT_EQ(keys(all({{"sort", "deadline_days"}, {"dir", "DESC"}})),
            (Keys{"v6", "v5", "v4", "v3", "v2", "v8", "v1", "v7"}));
  // Priority, then due date: overdue and invalid (0) by due date; done last (6).
  EXPECT_EQ(keys(all({{"sort", "deadline_priority"}})), (Keys{"v1", "v8", "v6", "v2", "v3", "v4", "v5", "v7"}));
  // Other keys: case-folded text, equal values keep the collection order (newest vote first).
  EXPECT_EQ(keys(all({{"sort", "confidence"}, {"dir", "asc"}})),
            (Keys{"v7", "v6", "v5", "v4", "v3", "v2", "v1", "v8"}));
  // No direction is given, so this also shows that the state sorts ascending by default.
  EXPECT_EQ(keys(all({{"sort", "deadline_state"}})).front(), "v7");  // "Erledigt"

  // Offset 2 skips v7 and v1, so the page starts at v8. A limit of 3 yields a fourth row, which
  // tells the caller that more follow, and the total still counts all eight.
  PageRows page = query_resolution_deadlines(con, all({{"sort", "deadline_days"}, {"limit", "3"}, {"offset", "2"}}));
  EXPECT_EQ(page.total_count, 8);
  ASSERT_EQ(page.size(), 4u);  // the look-ahead row
  EXPECT_EQ(page[0]["vote_key"], "v8");
  EXPECT_EQ(query_resolution_deadlines(con, all({{"offset", "50"}})).size(), 0u);
}

TEST(DeadlineBatches, EveryResolutionOnceBeyondOneBatch) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1});
  con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (900, 'u', 'active', 'x', 'x')");
  std::vector<Params> rows;
  // Each entry supplies id, key and vote index, the three placeholders of the insert below.
  for (int id = 1; id <= 5003; ++id) rows.push_back({id, "v" + std::to_string(id), id});
  // All rows carry the same past deadline in their text, so they fall into the default scope and
  // tie on the due date.
  con.execute_many("INSERT INTO vote_results (id, vote_key, session_id, document_id, vote_index, decision_text, "
                   "confidence, extraction_status, extracted_at) VALUES (?, ?, 1, 900, ?, 'bis zum 1.1.2001', "
                   "'Hoch', 'ok', 'x')",
                   rows);
  con.commit();
  // 5003 rows less an offset of 4990 leave 13, v13 down to v1. That is below the limit, so no
  // look-ahead row is added.
  PageRows page = query_resolution_deadlines(con, make_params({{"limit", "5000"}, {"offset", "4990"}}));
  EXPECT_EQ(page.total_count, 5003);
  ASSERT_EQ(page.size(), 13u);
  std::set<std::string> keys;
  for (const auto& row : page) keys.insert(record_text(row, "vote_key"));
  // As many different keys as rows: no vote was delivered twice on this page.
  EXPECT_EQ(keys.size(), 13u);
  EXPECT_EQ(page[12]["vote_key"], "v1");  // equal due dates keep the newest vote first
}

}  // namespace
}  // namespace quorvia::portal
