// Votes and contradictions with their reviews: corrected counts, review and sample
// filters, the full export across pages with tied keys, deadline scopes, the main list
// of findings and the review writers' refusals.
#include <gtest/gtest.h>

#include <set>

#include "portal/common/errors.h"
#include "portal/read/votes.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_session;
using test_support::TempProject;

// Inserts one vote and reuses the id three times: as row id, as vote_key ("v" + id) and as
// vote_index. The count arguments are Params rather than ints so that a test can pass nullptr and
// store NULL. vote_total is fixed at 8, the sum of the default counts 5 + 2 + 1. The caller
// commits.
void add_vote(Connection& con, int id, const std::string& confidence, const Param& yes = 5, const Param& no = 2,
              const Param& abstain = 1, const Param& decision_text = "Beschlossen", const Param& consistent = 1) {
  con.execute(
      "INSERT INTO vote_results (id, vote_key, session_id, document_id, vote_index, yes_votes, no_votes, "
      "abstain_votes, vote_total, decision_text, confidence, numbers_consistent, extraction_status, extracted_at) "
      "VALUES (?, ?, 1, 900, ?, ?, ?, ?, 8, ?, ?, ?, 'ok', 'x')",
      {id, "v" + std::to_string(id), id, yes, no, abstain, decision_text, confidence, consistent});
}

// Three votes, one per confidence level. v1 and v2 share the default counts, so sorting by counts
// ties them; v3 has NULL counts, a blank decision text and inconsistent numbers.
class Votes : public ::testing::Test {
 protected:
  void SetUp() override {
    add_session(con, {.id = 1});
    con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (900, 'u', 'active', 'x', 'x')");
    add_vote(con, 1, "Hoch");
    add_vote(con, 2, "Mittel");
    add_vote(con, 3, "Niedrig", nullptr, nullptr, nullptr, "   ", 0);
    // Ends the setup's writes here, so that the in_transaction() check in
    // ReviewWritersRefuseWithoutWriting speaks of the review writers alone.
    con.commit();
  }
  // Must stay declared before con: members are built in this order, and destroyed in reverse, so
  // the connection closes before its project goes.
  TempProject project;
  Connection con = project.connect();
};

TEST_F(Votes, CorrectedCountsReplaceTheStoredOnes) {
  save_vote_review(con, "v1", "corrected", 7, 1, 0, "  gezählt ");
  // The missing no-count is deliberate: a corrected review may leave a count unknown, which the
  // checks on v2 below rely on.
  save_vote_review(con, "v2", "corrected", 4, std::nullopt, 1, "");
  save_vote_review(con, "v3", "confirmed", std::nullopt, std::nullopt, std::nullopt, "");
  // The filter takes the German label although the review was saved under the key "corrected".
  PageRows corrected = query_votes(con, make_params({{"review", "Korrigiert"}, {"sort", "yes_votes"}}));
  ASSERT_EQ(corrected.total_count, 2);
  // Ordered by the stored counts (5 and 5), then the newest id.
  EXPECT_EQ(corrected[0]["vote_key"], "v2");
  EXPECT_EQ(corrected[0]["yes_votes"], 4);
  // An unset count in a corrected review shows as null; it does not fall back to the stored 2.
  EXPECT_TRUE(corrected[0]["no_votes"].is_null());
  // With one count unknown there is no sum, so the stored total of 8 is not shown either.
  EXPECT_TRUE(corrected[0]["vote_total"].is_null());
  // Recomputed from the correction: 7 + 1 + 0 = 8.
  EXPECT_EQ(corrected[1]["vote_total"], 8);
  EXPECT_EQ(corrected[1]["review_status"], "Korrigiert");
  EXPECT_EQ(corrected[1]["review_note"], "gezählt");
  // Each of the three votes has a review by now, so none is open.
  EXPECT_EQ(query_votes(con, make_params({{"review", "open"}})).total_count, 0);
  EXPECT_EQ(query_votes(con, make_params({{"review", "Bestätigt"}}))[0]["vote_key"], "v3");
  // An unknown review value filters nothing instead of matching nothing.
  EXPECT_EQ(query_votes(con, make_params({{"review", "irgendwas"}})).total_count, 3);
  PageRows by_status = query_votes(con, make_params({{"sort", "automatic_status"}, {"dir", "asc"}}));
  EXPECT_EQ(by_status[0]["vote_key"], "v3");  // all three reviewed: rank 1, ties newest first

  // Clearing the review brings back the stored 5, which shows that a correction lives beside the
  // vote and never overwrites vote_results.
  clear_vote_review(con, "v1");
  EXPECT_EQ(query_votes(con, make_params({{"vote_key", "v1"}}))[0]["review_status"], "Offen");
  EXPECT_EQ(query_votes(con, make_params({{"vote_key", "v1"}}))[0]["yes_votes"], 5);
}

TEST_F(Votes, ReviewWritersRefuseWithoutWriting) {
  // Written as try/catch because the message is checked as well as the type. FAIL() returns from
  // the test when nothing is thrown.
  try {
    save_vote_review(con, "v1", "maybe", std::nullopt, std::nullopt, std::nullopt, "");
    FAIL();
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Unbekannter Prüfstatus.");
  }
  // The status is valid here, so the refusal comes from the database because no vote has this key.
  EXPECT_THROW(save_vote_review(con, "unknown", "confirmed", std::nullopt, std::nullopt, std::nullopt, ""),
               DatabaseError);
  // The key "k" does not exist either, yet a UserError is expected: the status is checked before
  // the database is asked to write.
  EXPECT_THROW(save_logical_contradiction_review(con, "k", "maybe", ""), UserError);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM vote_reviews"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM logical_contradiction_reviews"), 0);
  // A refused insert must not leave its transaction open, or later writes on this connection would
  // join it unnoticed.
  EXPECT_FALSE(con.in_transaction());
}

TEST_F(Votes, SampleSizesAndFilters) {
  // A sample size that is no number is not an error and still returns the three votes.
  EXPECT_EQ(query_votes(con, make_params({{"sample", "abc"}})).total_count, 3);
  EXPECT_EQ(query_votes(con, make_params({{"sample", "5000"}})).total_count, 3);
  // A negative size is raised to one vote; it means neither "no limit" nor an empty result.
  EXPECT_EQ(query_votes(con, make_params({{"sample", "-1"}})).total_count, 1);
  EXPECT_EQ(query_votes(con, make_params({{"confidence", "Niedrig"}})).total_count, 1);
  EXPECT_EQ(query_votes(con, make_params({{"confidence", "all"}})).total_count, 3);
  EXPECT_EQ(query_votes(con, make_params({{"period", "2023-2028"}})).total_count, 3);
  EXPECT_EQ(query_votes(con, make_params({{"period", "2018-2023"}})).total_count, 0);
  // The search ignores case: "beschlossen" finds the text of v1 and v2, while v3 has only blanks.
  EXPECT_EQ(query_votes(con, make_params({{"q", "beschlossen"}})).total_count, 2);
  EXPECT_EQ(query_votes(con, make_params({{"dir", "DESC"}, {"sort", "confidence"}}))[0]["confidence"], "Niedrig");

  // A separate project without votes, since drawing a sample from zero rows is an edge case of its
  // own.
  TempProject empty_project;
  Connection empty = empty_project.connect();
  EXPECT_EQ(query_votes(empty, make_params({{"sample", "5"}})).size(), 0u);
}

TEST(AllVotes, EveryVoteOnceAcrossPagesOfTiedKeys) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1});
  con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (900, 'u', 'active', 'x', 'x')");
  // Odd ids get "Hoch" and even ids "Mittel", so 6000 rows tie on each sort value. Without a
  // unique last sort key, a row could appear on two pages or on none.
  std::vector<Params> rows;
  for (int id = 1; id <= 12000; ++id)
    rows.push_back({id, "v" + std::to_string(id), id, id % 2 ? "Hoch" : "Mittel"});
  con.execute_many("INSERT INTO vote_results (id, vote_key, session_id, document_id, vote_index, confidence, "
                   "extraction_status, extracted_at) VALUES (?, ?, 1, 900, ?, ?, 'ok', 'x')",
                   rows);
  con.commit();
  std::vector<Record> all = query_all_votes(con, make_params({{"sort", "confidence"}, {"dir", "asc"}}));
  ASSERT_EQ(all.size(), 12000u);
  std::set<std::string> keys;
  for (const auto& row : all) keys.insert(record_text(row, "vote_key"));
  // The two checks belong together: 12000 rows with 12000 distinct keys means that no vote was
  // repeated and none was lost.
  EXPECT_EQ(keys.size(), 12000u);
  EXPECT_EQ(all.front()["confidence"], "Hoch");
}

TEST(DeadlineScopes, GermanAndEnglishValues) {
  const Record overdue = {{"deadline_days", -3}, {"deadline_completed", false}, {"deadline_invalid", false}};
  const Record soon = {{"deadline_days", 10}, {"deadline_completed", false}, {"deadline_invalid", false}};
  const Record none = {{"deadline_days", nullptr}, {"deadline_completed", false}, {"deadline_invalid", false}};
  const Record invalid = {{"deadline_days", nullptr}, {"deadline_completed", false}, {"deadline_invalid", true}};
  // Has the same -3 days as overdue, so only the completed flag keeps it out of the overdue
  // scopes. In the same way invalid differs from none by its flag alone.
  const Record done = {{"deadline_days", -3}, {"deadline_completed", true}, {"deadline_invalid", false}};
  struct Case {
    std::string scope;
    std::vector<bool> expected;  // overdue, soon, none, invalid, done
  };
  // An empty scope means unfinished deadlines with a known day count, whereas an unknown one such
  // as "xyz" acts like "alle". The 10 days of soon fall within both 30 and 90 days, so "später"
  // matches no record.
  const std::vector<Case> cases = {
      {"", {true, true, false, false, false}},
      {"Überfällig", {true, false, false, false, false}},
      {"overdue", {true, false, false, false, false}},
      {"Nächste 30 Tage", {false, true, false, false, false}},
      {"next_90", {false, true, false, false, false}},
      {"später", {false, false, false, false, false}},
      {"Ohne Frist", {false, false, true, false, false}},
      {"Frist prüfen", {false, false, false, true, false}},
      {"erledigt", {false, false, false, false, true}},
      {"alle", {true, true, true, true, true}},
      {"xyz", {true, true, true, true, true}},
  };
  for (const auto& item : cases) {
    std::vector<bool> actual;
    // The order of this list must match the order of the expected values in Case.
    for (const Record* row : {&overdue, &soon, &none, &invalid, &done})
      actual.push_back(resolution_deadline_scope_matches(*row, item.scope));
    EXPECT_EQ(actual, item.expected) << item.scope;
  }
}

TEST(LogicalContradictions, MainFindingsWithTheirReviews) {
  TempProject project;
  Connection con = project.connect();
  add_session(con, {.id = 1, .session_date = "2024-01-01"});
  add_session(con, {.id = 2, .session_date = "2024-02-01"});
  auto finding = [&](int id, int session, const char* severity, const char* visibility) {
    con.execute("INSERT INTO logical_contradictions (id, contradiction_key, session_id, category, severity, summary, "
                "full_problem, visibility, detected_at) VALUES (?, ?, ?, 'Frist', ?, 'Zusammenfassung', 'Problem', ?, 'x')",
                {id, "c" + std::to_string(id), session, severity, visibility});
  };
  // c2 has an empty visibility and still counts as a main finding. c4 is "unlinked" and stays out
  // of each list below, even when reviewed.
  finding(1, 1, "Hinweis", "main");
  finding(2, 2, "Fehler", "");
  finding(3, 2, "Warnung", "main");
  finding(4, 2, "Fehler", "unlinked");
  con.commit();
  save_logical_contradiction_review(con, "c3", "false_positive", " kein Fehler ");
  save_logical_contradiction_review(con, "c1", "confirmed", "");
  save_logical_contradiction_review(con, "c4", "confirmed", "");

  auto keys = [&](const QueryParams& params) {
    std::vector<std::string> values;
    for (const auto& row : query_logical_contradictions(con, params)) values.push_back(record_text(row, "contradiction_key"));
    return values;
  };
  // Without parameters, false positives are hidden, so c3 is missing. c2 precedes c1 because its
  // session is the later one.
  EXPECT_EQ(keys({}), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(keys(make_params({{"review", "false_positive"}})), std::vector<std::string>{"c3"});
  EXPECT_EQ(keys(make_params({{"review", "all"}})), (std::vector<std::string>{"c3", "c2", "c1"}));
  EXPECT_EQ(keys(make_params({{"review", "open"}})), std::vector<std::string>{"c2"});
  // Severity sorts by rank: Fehler, Warnung, Hinweis. Alphabetical order would put Hinweis (c1)
  // before Warnung (c3).
  EXPECT_EQ(keys(make_params({{"review", "all"}, {"sort", "severity"}, {"dir", "asc"}})),
            (std::vector<std::string>{"c2", "c3", "c1"}));
  // Ranked too: confirmed, open, false positive. Sorting by the text of the status would put c3
  // before c2.
  EXPECT_EQ(keys(make_params({{"review", "all"}, {"sort", "review_status"}, {"dir", "asc"}})),
            (std::vector<std::string>{"c1", "c2", "c3"}));
  PageRows rows = query_logical_contradictions(con, make_params({{"review", "all"}}));
  EXPECT_EQ(rows[0]["review_status"], "Fehlalarm");
  EXPECT_EQ(rows[0]["review_note"], "kein Fehler");
  // A finding without a document yields an empty title, not null.
  EXPECT_EQ(rows[0]["document_title"], "");
  EXPECT_EQ(rows[2]["review_status"], "Bestätigt");
  // Without its review c3 is open again and returns to the default list.
  clear_logical_contradiction_review(con, "c3");
  EXPECT_EQ(keys({}), (std::vector<std::string>{"c3", "c2", "c1"}));
}

}  // namespace
}  // namespace quorvia::portal
