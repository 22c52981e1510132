// Person identity review: person data from pages and memberships, review cases with
// their stored decisions, filters and order, progress, and the checks of the writers.
#include <gtest/gtest.h>

#include "portal/common/errors.h"
#include "portal/read/person_review.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_membership;
using test_support::TempProject;

// Runs the person identity review on a temporary project whose rows the fixture inserts anew for
// each test. The tests read the same connection at two depths: the collected people first, then
// the review cases computed from them. Saved decisions feed back into those cases, so the writer
// tests save or clear and then query again to see a case leave or rejoin the open list. Progress
// is observed through the callback of the same query.
void add_person_page(Connection& con, const std::string& key, const std::string& title, const std::string& seen) {
  // The seen date is part of the address, so two pages of one key get different addresses and a
  // test can tell which page supplied source_url.
  con.execute(
      "INSERT INTO public_pages (url, fetched_at, title, page_kind, status, first_seen_at, last_seen_at) "
      "VALUES (?, 'x', ?, 'mandatstraeger', 'active', 'x', ?)",
      {"https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + key + "&seen=" + seen, title, seen});
}

class PersonReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two spellings for key 1, a year apart: the later last_seen_at decides which becomes the
    // canonical name.
    add_person_page(con, "1", "SessionNet | Hans Meier", "2024-05-01");
    add_person_page(con, "1", "SessionNet | Hans Meyer", "2023-05-01");
    add_person_page(con, "2", "SessionNet | Informationen", "2024-05-01");
    add_person_page(con, "2", "SessionNet | TOP 5 Haushalt", "2024-04-01");
    // Key 3 has neither a name in its title nor a membership, so it must not appear among the
    // people.
    add_person_page(con, "3", "SessionNet", "2024-05-01");
    // The two terms adjoin, 2021-05-31 and 2021-06-01, and only the second sets a function. This
    // gives person 1 the material for an office change.
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .committee = "Bauausschuss",
                         .collaboration_type = "Mitglied", .date_from = "2019-06-01", .date_to = "2021-05-31"});
    add_membership(con, {.person_key = "1", .person_name = "Hans Meier", .committee = "Bauausschuss",
                         .collaboration_type = "Mitglied", .date_from = "2021-06-01", .function = "Vorsitzender"});
    // The double space is deliberate: once collapsed, the name equals person 1's, which makes the
    // pair a duplicate with similarity 100.
    add_membership(con, {.person_key = "2", .person_name = "Hans  Meier", .committee = "Bauausschuss"});
    add_membership(con, {.person_key = "2", .person_name = "Hans Maier", .committee = "Bauausschuss"});
    con.commit();
  }

  PageRows cases(const QueryParams& params = {}) { return query_person_identity_quality(con, params); }

  // Declared before con because con is initialized from it; destruction runs in reverse, so the
  // connection goes before the project.
  TempProject project;
  Connection con = project.connect();
};

TEST_F(PersonReview, PersonDataFromPagesAndMemberships) {
  IdentityPeople people = _identity_people(con);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].first, "1");
  EXPECT_EQ(people[0].second.canonical_name, "Hans Meier");  // the newest page
  EXPECT_EQ(people[0].second.record.names, (std::vector<std::string>{"Hans Meier", "Hans Meyer"}));
  EXPECT_EQ(people[0].second.record.memberships.size(), 2u);
  EXPECT_EQ(people[0].second.record.memberships[1].role, "Vorsitzender");
  // Both terms are in the same committee, so the context is listed once although two memberships
  // are kept.
  EXPECT_EQ(people[0].second.record.contexts, std::vector<std::string>{"Gemeinde Kelsand | Bauausschuss"});
  EXPECT_EQ(people[0].second.source_url,
            "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&seen=2024-05-01");
  // Pages titled "Informationen" or "TOP ..." name nobody: the first membership name counts.
  EXPECT_EQ(people[1].first, "2");
  // The membership name was stored with two spaces; the expected name has one.
  EXPECT_EQ(people[1].second.canonical_name, "Hans Meier");
  EXPECT_EQ(people[1].second.record.names, (std::vector<std::string>{"Hans Meier", "Hans Maier"}));
}

TEST_F(PersonReview, DefaultListsOpenOfficeChangesAndDuplicates) {
  // Without parameters only open cases are returned, two of the four that exist.
  PageRows open = cases();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]["issue_type"], "Amtswechsel");
  EXPECT_EQ(open[1]["issue_type"], "Mögliche Dublette");
  EXPECT_EQ(open[1]["similarity"], 100);
  EXPECT_EQ(open[1]["decision"], "open");
  EXPECT_EQ(open[1]["decision_label"], "Offen");
  EXPECT_EQ(open[1]["source_url_a"], "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&seen=2024-05-01");
  // This address has no seen part, so it comes from neither of person 2's stored pages.
  EXPECT_EQ(open[1]["source_url_b"], "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=2");

  // Nothing has been saved yet, so this decision comes with the computed cases themselves:
  // spellings found under a single person key.
  PageRows variants = cases(make_params({{"decision", "known_variant"}}));
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0]["decision_label"], "Bekannte Namensvariante");
  EXPECT_EQ(variants[0]["shared_context"], "");

  PageRows all = cases(make_params({{"decision", "alle"}}));
  ASSERT_EQ(all.size(), 4u);
  // Similarity as numbers, highest first; equal values keep the analysis order.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["similarity"], all[i]["similarity"]);
  // The decision must be widened as well, since the default would keep only open cases and hide
  // both variants.
  EXPECT_EQ(cases(make_params({{"decision", "all"}, {"issue_type", "namensvariante"}})).size(), 2u);
  EXPECT_EQ(cases(make_params({{"decision", "all"}, {"q", "MAIER"}})).size(), 1u);
}

TEST_F(PersonReview, DecisionsAreSavedReplacedAndCleared) {
  // Copied by value because the rows returned by cases() are gone after this statement.
  const Record duplicate = cases()[1];
  const std::string key = duplicate["candidate_key"];
  save_person_identity_review(con, key, "1", "2", "different");
  // A decided case leaves the default list, so only the office change remains.
  EXPECT_EQ(cases().size(), 1u);
  PageRows decided = cases(make_params({{"decision", "different"}}));
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0]["decision_label"], "Als getrennte Personen bestätigt");
  EXPECT_FALSE(decided[0]["reviewed_at"].get<std::string>().empty());

  // Saving under the same key replaces the earlier decision: the table still holds one row, now
  // with "same".
  save_person_identity_review(con, key, "1", "2", "same");
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM person_identity_reviews"), 1);
  EXPECT_EQ(cases(make_params({{"decision", "same"}}))[0]["decision_label"], "Als gleiche Person markiert");
  // The writer finishes its own transaction; the caller has nothing to commit.
  EXPECT_FALSE(con.in_transaction());

  clear_person_identity_review(con, key);
  // Clearing a key that has no stored decision must pass without an error.
  clear_person_identity_review(con, key);
  EXPECT_EQ(cases()[1]["decision_label"], "Offen");
}

TEST_F(PersonReview, InvalidDecisionsWriteNothing) {
  struct Case {
    std::string key, a, b, decision, message;
  };
  // A blank key counts as missing. Both "same" and "different" need two distinct person numbers,
  // whereas "acknowledged" needs the same number twice, so 1 and 2 are refused for it.
  const std::vector<Case> cases = {
      {"k", "1", "2", "maybe", "Ungültige Prüfentscheidung"},
      {"k", "1", "2", "", "Ungültige Prüfentscheidung"},
      {" ", "1", "2", "same", "Der Prüffall ist unvollständig."},
      {"k", "", "2", "different", "Der Prüffall ist unvollständig."},
      {"k", "1", "1", "same", "Nur mögliche Dubletten mit zwei Personennummern können entschieden werden."},
      {"k", "1", "2", "acknowledged", "Amtswechsel können nur innerhalb derselben Person bestätigt werden."},
  };
  for (const auto& item : cases) {
    try {
      save_person_identity_review(con, item.key, item.a, item.b, item.decision);
      // Reached only if the writer did not throw; without it an accepted bad decision would pass
      // unnoticed.
      ADD_FAILURE() << item.decision;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), item.message);
    }
  }
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM person_identity_reviews"), 0);
  // The counterpart of the last refused case: with person 1 on both sides the acknowledgement is
  // stored.
  save_person_identity_review(con, "k", "1", "1", "acknowledged");
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM person_identity_reviews"), 1);
}

TEST_F(PersonReview, ProgressRunsToOneHundred) {
  std::vector<std::pair<std::int64_t, std::string>> steps;
  query_person_identity_quality(con, {}, [&](std::int64_t current, std::int64_t total, const std::string& message) {
    EXPECT_EQ(total, 100);
    steps.emplace_back(current, message);
  });
  // Stops the test before front() and the size() - 2 index below could read outside the vector.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps.front(), (std::pair<std::int64_t, std::string>{0, "Personenseiten werden gelesen."}));
  // Progress may repeat a value but must not fall back.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i - 1].first, steps[i].first);
  // Searched for rather than indexed, because other steps may be reported before or after it.
  EXPECT_NE(std::find(steps.begin(), steps.end(),
                      std::pair<std::int64_t, std::string>{35, "Personendaten sind eingelesen."}),
            steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(),
                      std::pair<std::int64_t, std::string>{85, "Namensprüffälle sind berechnet."}),
            steps.end());
  EXPECT_EQ(steps[steps.size() - 2], (std::pair<std::int64_t, std::string>{98, "Prüffälle werden sortiert."}));
  EXPECT_EQ(steps.back(), (std::pair<std::int64_t, std::string>{100, "Personenprüfung abgeschlossen."}));
}

}  // namespace
}  // namespace quorvia::portal
