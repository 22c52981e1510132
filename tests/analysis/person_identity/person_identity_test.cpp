// Person names, the PERSONNAME comparison, similarity and identity review cases.
#include "analysis/person_identity/person_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

// Case and accents are folded, titles and "Frau" are dropped, and anything else outside a-z,
// digits included, only separates words. "Herrn" is not dropped and stays as an ordinary word.
// Input with no usable letter, such as "123 - !", gives the empty string rather than an error.
TEST(PersonNames, NormalizedName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dr. Hans-Jürgen Müller", "hans jurgen muller"},
      {"Straße", "strasse"},
      {"Prof. Dr.-Ing. Eva Öz", "eva oz"},
      {"Frau Dipl.-Ing. Anna Schmidt", "anna schmidt"},
      {"Herrn Max Meier", "herrn max meier"},
      {"  Renée   O'Neill ", "renee o neill"},
      {"\uFB01scher", "fischer"},  // ligature
      {"\uFF21nna", "anna"},       // full-width letter
      {"Łukasz Nowak", "ukasz nowak"},  // letters without an a-z decomposition separate words
      {"Meier2 3Schulz", "meier schulz"},
      {"", ""},
      {"123 - !", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalized_name(input), expected) << input;
}

TEST(PersonNames, SortKeyAndCollation) {
  using Key = std::pair<std::string, std::string>;
  // With a comma the part before it is the surname, without one the last word is. Both spellings
  // of Hans Müller therefore end in the same key, and further given names stay together in the
  // second half.
  EXPECT_EQ(person_name_sort_key("Müller, Hans"), (Key{"muller", "hans"}));
  EXPECT_EQ(person_name_sort_key("Hans Müller"), (Key{"muller", "hans"}));
  EXPECT_EQ(person_name_sort_key("Frau Dr. Anna Schmidt"), (Key{"schmidt", "anna"}));
  EXPECT_EQ(person_name_sort_key("Meier, Hans Peter"), (Key{"meier", "hans peter"}));
  // Because "herrn" survives normalization, it lands among the given names and does not disturb
  // the surname.
  EXPECT_EQ(person_name_sort_key("Herrn Max Meier"), (Key{"meier", "herrn max"}));
  EXPECT_EQ(person_name_sort_key(""), (Key{"", ""}));
  // A title on its own leaves no words, so its key equals that of an empty name.
  EXPECT_EQ(person_name_sort_key("Dr."), (Key{"", ""}));

  struct Case {
    std::string left, right;
    int expected;
  };
  // The expected sign is for left against right. Names that normalize to nothing sort before real
  // ones and tie with each other, and a bare surname sorts before the same surname with given
  // names.
  const std::vector<Case> cases = {
      {"Müller, Hans", "Dr. Hans Muller", 0},
      {"Frau Dr. Anna Schmidt", "Anna Schmidt", 0},
      {"", "Anna Schmidt", -1},
      {"123", "Abel, Zoe", -1},
      {"!!", "", 0},
      {"Zoe Abel", "Anna Zander", -1},    // surname first
      {"Peter Meier", "Hans Meier", 1},   // then given names
      {"Meier", "Hans Meier", -1},
      {"Weiß, Eva", "Eva Weiss", 0},
  };
  // Each pair is also compared the other way round and must give the negated result. Sorting with
  // a comparison that lacks this symmetry has no defined order.
  for (const auto& c : cases) {
    EXPECT_EQ(compare_person_names(c.left, c.right), c.expected) << c.left << " / " << c.right;
    EXPECT_EQ(compare_person_names(c.right, c.left), -c.expected) << c.right << " / " << c.left;
  }
  // Invalid UTF-8 must not break a collation.
  EXPECT_EQ(compare_person_names("\xff\xfe", "\xff\xfe"), 0);
}

TEST(PersonNames, Similarity) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // A score is twice the matched characters over the combined length. For "hans meier" and "hans
  // maier" the blocks "hans m" and "ier" match 9 characters, so 18/20 gives 90. The same words in
  // another order score 97, which keeps 100 for names that are equal after normalization.
  const std::vector<Case> cases = {
      {"Hans Peter Meier", "Peter Hans Meier", 97},
      {"Müller, Hans", "Hans Müller", 97},
      {"Dr. Hans Müller", "Hans Muller", 100},
      {"Hans Meier", "Hans Maier", 90},
      {"", "Hans Meier", 0},
      {"Hans Meier", "1234", 0},
      {"Jana Meier", "Jonas Meier", 86},
      {"Anna Anna", "Ute Ute", 12},   // 12.5 rounds to the even number
      {"Anna Anna", "Eva Eva", 38},   // 37.5 likewise
      {"Anna Anna", "Hans Eva", 35},  // longest block first, not the longest common subsequence
  };
  // In the last case "an" is the longest block of "anna anna" and "hans eva". What follows, "na
  // anna" and "s eva", adds only one "a", so 3 characters match and 6/17 gives 35. The common
  // subsequence "an a" has 4 characters and would give 47.
  for (const auto& c : cases) {
    EXPECT_EQ(name_similarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  // Two empty strings count as identical here, although name_similarity gives 0 as soon as one
  // name is empty.
  EXPECT_DOUBLE_EQ(sequence_ratio(U"", U""), 1.0);
  // The blocks "ab" and "cd" match around the extra "x": 2 * 4 / (5 + 4).
  EXPECT_DOUBLE_EQ(sequence_ratio(U"abxcd", U"abcd"), 8.0 / 9.0);
}

TEST(PersonIdentityKeys, StableAndOrderIndependent) {
  // The literal digest pins the exact hash input. The symmetry check below would still pass if the
  // input format changed, but keys computed earlier would no longer match.
  EXPECT_EQ(pair_key("10", "2"), "58699439312627efd04bdee64fe37e7b1395022efa7555ef47fd7f41647de7c1");
  EXPECT_EQ(pair_key("2", "10"), pair_key("10", "2"));
  EXPECT_EQ(alias_key("7", "Müller, Hans", "Hans Meier"),
            "1b3c19a373f133e29f9128792e9c8756e9cf9bb0a8e2d16831c19bcaa2378591");
  // Swapping the two names and changing their case must both leave the key alone.
  EXPECT_EQ(alias_key("7", "HANS MEIER", "MÜLLER, HANS"), alias_key("7", "Müller, Hans", "Hans Meier"));
  // Full case folding: both spellings fold to "strasse".
  EXPECT_EQ(alias_key("7", "Straße", "STRASSE"), "5fd22e6ece9b8451a58fdf9ea56d2f891b801584960fc940fa03b03466c63e43");
  // The last field is filled here and empty in the candidate test below, yet both expect the same
  // transition digest, so that field must stay out of the key.
  const std::vector<PersonMembership> memberships = {
      {"2019-06-01", "2024-05-31", "Gemeinde Kleindorf", "Gemeindevertretung", "Mitglied", "2019-2024"},
      {"2024-06-01", "", "Gemeinde Kleindorf", "Gemeindevertretung", "Vorsitz", ""},
  };
  EXPECT_EQ(transition_key("100", memberships), "130775660b749ea1814cd8614eb13f336b77180448cd60537c1efb49a169ac2a");
}

// The sixth field is left empty, since no candidate expectation depends on it.
PersonMembership membership(std::string from, std::string to, std::string mandant, std::string committee,
                            std::string role) {
  return PersonMembership{std::move(from), std::move(to), std::move(mandant), std::move(committee), std::move(role), ""};
}

TEST(PersonIdentityCandidates, VariantsOfficeChangesAndDuplicates) {
  // Contexts are handed over as ready "body | committee" strings beside the memberships. Person
  // 300 has a context without having any membership.
  const std::string kleindorf = "Gemeinde Kleindorf | Gemeindevertretung";
  // An entry holds the person key, then canonical name, name variants, memberships and contexts.
  // Person 100 mixes in repeated, case-only, empty and unsorted values, which must not produce
  // extra cases.
  PersonList people;
  people.push_back({"100",
                    {"Hans Meier",
                     {"Hans Meier", "HANS MEIER", "Meier, Hans", "Dr. Hans Meier", "", "Meier, Hans"},
                     {membership("2024-06-01", "", "Gemeinde Kleindorf", "Gemeindevertretung", "Vorsitz"),
                      membership("2019-06-01", "2024-05-31", "Gemeinde Kleindorf", "Gemeindevertretung", "Mitglied"),
                      membership("2019-06-01", "2024-05-31", "Gemeinde Kleindorf", "Gemeindevertretung", "Mitglied"),
                      membership("", "", "", "", "")},
                     {kleindorf, "Amt Ostrel-Land | Amtsausschuss"}}});
  // Same body and role, other dates: no office change.
  people.push_back({"200",
                    {"Hans Meier",
                     {},
                     {membership("2014-06-01", "2019-05-31", "Gemeinde Kleindorf", "Gemeindevertretung", "Mitglied"),
                      membership("2019-06-01", "2024-05-31", "gemeinde kleindorf", "Gemeindevertretung", "MITGLIED")},
                     {kleindorf}}});
  // Other surname: never compared with the Meiers.
  people.push_back({"300", {"Hans Meyer", {}, {}, {kleindorf}}});
  // Consecutive memberships in different bodies: an office change.
  people.push_back({"400",
                    {"Jana Meier",
                     {},
                     {membership("2014-06-01", "2019-05-31", "Gemeinde Kleindorf", "Bauausschuss", "Mitglied"),
                      membership("2019-05-31", "", "Stadt Brandel", "Stadtvertretung", "Mitglied")},
                     {kleindorf}}});
  // Overlapping memberships in different bodies: none.
  people.push_back({"500",
                    {"Jonas Meier",
                     {},
                     {membership("2014-06-01", "2020-01-01", "Gemeinde Kleindorf", "Bauausschuss", "Mitglied"),
                      membership("2019-06-01", "", "Stadt Brandel", "Stadtvertretung", "Mitglied")},
                     {"Stadt Brandel | Stadtvertretung", kleindorf}}});
  // No canonical name: no surname, no duplicate check; variants against the first name.
  people.push_back({"600", {"", {"Zoe Zander", "Anna Abel"}, {}, {kleindorf}}});
  // "Jens Meier" scores 86 against "Jonas Meier" and shares the initial, but has no context to
  // share, so no duplicate is expected.
  people.push_back({"700", {"Jens Meier", {}, {}, {}}});

  const auto candidates = build_identity_candidates(people);
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, int>> summary;
  for (const auto& c : candidates) {
    summary.emplace_back(c.issue_type, c.person_key_a, c.name_a, c.person_key_b, c.name_b, c.similarity);
  }
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, int>;
  // The order is part of the expectation: variants, then office changes, then duplicates. For
  // person 600 the reference name is "Anna Abel" although "Zoe Zander" is listed first, so "first"
  // means first after sorting.
  const std::vector<Row> expected = {
      {"Namensvariante", "100", "Hans Meier", "100", "Dr. Hans Meier", 100},
      {"Namensvariante", "100", "Hans Meier", "100", "Meier, Hans", 97},
      {"Namensvariante", "600", "Anna Abel", "600", "Zoe Zander", 32},
      {"Amtswechsel", "100", "Hans Meier", "100", "Hans Meier", 100},
      {"Amtswechsel", "400", "Jana Meier", "400", "Jana Meier", 100},
      {"Mögliche Dublette", "100", "Hans Meier", "200", "Hans Meier", 100},
      {"Mögliche Dublette", "400", "Jana Meier", "500", "Jonas Meier", 86},
  };
  // This has to be an assertion that stops the test, because the checks below index the candidates
  // by position.
  ASSERT_EQ(summary, expected);

  const auto& alias = candidates[0];
  EXPECT_EQ(alias.candidate_key, alias_key("100", "Hans Meier", "Dr. Hans Meier"));
  // A name variant has no context at all, unlike a duplicate pair without common bodies, whose
  // context is an empty string.
  EXPECT_EQ(alias.shared_context, std::nullopt);
  EXPECT_EQ(alias.reason, "Mehrere Namen gehören bereits zur selben SessionNet-Person.");

  const auto& office = candidates[3];
  EXPECT_EQ(office.candidate_key, "130775660b749ea1814cd8614eb13f336b77180448cd60537c1efb49a169ac2a");
  // The memberships appear oldest first although the input starts with the newer one. The repeated
  // entry shows up once, the blank one not at all, and a missing end date is written as "?".
  EXPECT_EQ(office.shared_context,
            "2019-06-01 bis 2024-05-31: Gemeinde Kleindorf · Gemeindevertretung · Mitglied; "
            "2024-06-01 bis ?: Gemeinde Kleindorf · Gemeindevertretung · Vorsitz");
  EXPECT_EQ(office.reason,
            "Mehrere datierte Mandats- oder Funktionszuordnungen wurden derselben SessionNet-Person zugeordnet. "
            "Bitte den zeitlichen Übergang prüfen.");

  const auto& same = candidates[5];
  // The key is built with the persons swapped, which must not matter.
  EXPECT_EQ(same.candidate_key, pair_key("200", "100"));
  EXPECT_EQ(same.shared_context, kleindorf);
  EXPECT_EQ(same.reason, "Identischer normalisierter Name mit verschiedenen SessionNet-Personennummern.");

  const auto& similar = candidates[6];
  EXPECT_EQ(similar.shared_context, kleindorf);
  EXPECT_EQ(similar.reason, "Sehr ähnliche Namen mit gemeinsamer Mandant-/Gremienzuordnung.");
}

TEST(PersonIdentityCandidates, DuplicateThresholdsAndReasons) {
  // Builds two persons with keys "1" and "2" that differ only in name and contexts, so at most one
  // duplicate case can result.
  auto run = [](std::string a, std::vector<std::string> ctx_a, std::string b, std::vector<std::string> ctx_b) {
    PersonList people{{"1", {std::move(a), {}, {}, std::move(ctx_a)}}, {"2", {std::move(b), {}, {}, std::move(ctx_b)}}};
    return build_identity_candidates(people);
  };
  // 90 without shared context.
  auto result = run("Hans Meier", {}, "Hans Meyer", {});
  EXPECT_TRUE(result.empty());  // different surnames
  // "laus meier" matches 10 of 11 characters on each side, so 20/22 gives 91. That is enough
  // without a shared context and despite different initials.
  result = run("Klaus Meier", {}, "Claus Meier", {});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].similarity, 91);
  EXPECT_EQ(result[0].reason, "Sehr ähnliche Namen mit verschiedenen SessionNet-Personennummern.");
  EXPECT_EQ(result[0].shared_context, "");
  // 86 with the same initial needs a shared context.
  EXPECT_TRUE(run("Jana Meier", {"A | X"}, "Jonas Meier", {"B | Y"}).empty());
  // All five contexts are shared, but only the first three are listed. Sorting ignores case, which
  // puts "b | y" before "C".
  result = run("Jana Meier", {"b | y", "A | X", "C", "D", "E"}, "Jonas Meier", {"E", "D", "C", "A | X", "b | y"});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].shared_context, "A | X; b | y; C");
  // 89 with different initials is no candidate even with a shared context.
  EXPECT_TRUE(run("Ole Meier", {"A"}, "Lea Meier", {"A"}).empty());
}

TEST(PersonIdentityCandidates, MembershipOrderDoesNotChangeTheKey) {
  // The first two entries cover the same period in the same body and differ only in role. That
  // counts as an office change, whereas overlapping memberships in different bodies do not.
  const std::vector<PersonMembership> ms = {
      membership("2014-06-01", "2019-05-31", "Gemeinde Kleindorf", "Bauausschuss", "Mitglied"),
      membership("2014-06-01", "2019-05-31", "Gemeinde Kleindorf", "Bauausschuss", "Vorsitz"),
      membership("", "", "Gemeinde Kleindorf", "Finanzausschuss", "Mitglied"),
  };
  PersonList forward{{"1", {"Eva Lenz", {}, ms, {}}}};
  PersonList backward{{"1", {"Eva Lenz", {}, {ms[2], ms[1], ms[0]}, {}}}};
  const auto a = build_identity_candidates(forward);
  const auto b = build_identity_candidates(backward);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].candidate_key, b[0].candidate_key);
  // Undated membership sorts last; it differs in body, so it joins no transition.
  EXPECT_EQ(a[0].shared_context,
            "2014-06-01 bis 2019-05-31: Gemeinde Kleindorf · Bauausschuss · Mitglied; "
            "2014-06-01 bis 2019-05-31: Gemeinde Kleindorf · Bauausschuss · Vorsitz");
}

TEST(PersonIdentityCandidates, ProgressReports) {
  PersonList people;
  // Every surname is different, so these 52 people add no pair to compare.
  for (int i = 0; i < 52; ++i) {
    const std::string surname = std::string("Q") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    people.push_back({std::to_string(i), {"Anna " + surname, {}, {}, {}}});
  }
  // Eight people of one name give 8 * 7 / 2 = 28 pairs, each of them a candidate.
  for (int i = 0; i < 8; ++i) people.push_back({"s" + std::to_string(i), {"Hans Schulz", {}, {}, {}}});
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reports;
  const auto candidates = build_identity_candidates(
      people, [&](std::int64_t current, std::int64_t total, const std::string& message) {
        reports.emplace_back(current, total, message);
      });
  EXPECT_EQ(candidates.size(), 28u);
  // The total is three passes over 60 people plus 28 pairs: 180 + 28 = 208. A report comes at the
  // start, after every 50 steps and at the end, with the text of the pass then running. Step 150,
  // for example, lies in the third pass, which covers 121 to 180.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> expected = {
      {0, 208, "Namensvarianten werden vorbereitet."},
      {50, 208, "Namensvarianten werden verglichen."},
      {100, 208, "Mögliche Amtswechsel werden vorbereitet."},
      {150, 208, "Nachnamen werden gruppiert."},
      {200, 208, "Mögliche Dubletten werden verglichen."},
      {208, 208, "Namensprüffälle sind berechnet."},
  };
  EXPECT_EQ(reports, expected);

  std::vector<std::int64_t> totals;
  build_identity_candidates({}, [&](std::int64_t, std::int64_t total, const std::string&) { totals.push_back(total); });
  // With nobody to check, the start and end reports still come, and their total is 1 instead of 0,
  // so a caller can divide by it.
  EXPECT_EQ(totals, (std::vector<std::int64_t>{1, 1}));
}

}  // namespace
}  // namespace quorvia::analysis
