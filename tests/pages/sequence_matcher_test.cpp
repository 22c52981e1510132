// The Ratcliff/Obershelp matcher against cases whose blocks and ratios were worked out
// outside this code (by hand, and with Python's difflib as an independent oracle) and
// frozen: tie-breaking, the popularity rule from 200 characters of the newer text on,
// blocks that run over popular characters, and a table of random cases.
#include "pages/sequence_matcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "quorvia_build_paths.h"

namespace quorvia::pages {
namespace {

using Kind = EditOperation::Kind;

std::vector<MatchingBlock> blocks_of(std::string_view older, std::string_view newer, bool popularity) {
  SequenceMatcher matcher(text::to_u32(older), text::to_u32(newer), popularity);
  return matcher.matching_blocks();
}

double ratio_of(std::string_view older, std::string_view newer, bool popularity) {
  return SequenceMatcher(text::to_u32(older), text::to_u32(newer), popularity).ratio();
}

TEST(SequenceMatcher, HandWorkedCases) {
  const std::string repeated_ab = [] {
    std::string value;
    for (int k = 0; k < 100; ++k) value += "ab";
    return value;
  }();
  struct Case {
    std::string older, newer;
    std::vector<MatchingBlock> blocks;  // with popularity
    double ratio;
  };
  const std::vector<Case> cases = {
      // "Der Rat beschließt" (18) and the full stop: 2 * 19 / 44.
      {"Der Rat beschließt.", "Der Rat beschließt nicht.", {{0, 0, 18}, {18, 24, 1}, {19, 25, 0}}, 38.0 / 44.0},
      // "ab" and "cd" are equally long: the earlier one in the older text wins; then
      // nothing is left on either side that could match.
      {"abxcd", "cdxab", {{0, 3, 2}, {5, 5, 0}}, 0.4},
      {"", "", {{0, 0, 0}}, 1.0},
      {"abc", "", {{3, 0, 0}}, 0.0},
      // Characters, not bytes: "Größe" is five.
      {"Größe Straße", "Strasse Größe", {{0, 8, 5}, {12, 13, 0}}, 0.4},
      // 200 characters of "ab": both letters popular; the block at the very start of
      // the ranges is still found by running over popular characters.
      {"ababababab", repeated_ab, {{0, 0, 10}, {10, 200, 0}}, 20.0 / 210.0},
      // Same lengths, but no equal start: nothing can begin a block.
      {"bababababa", repeated_ab, {{10, 200, 0}}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocks_of(c.older, c.newer, true), c.blocks) << c.older << " | " << c.newer;
    EXPECT_DOUBLE_EQ(ratio_of(c.older, c.newer, true), c.ratio) << c.older << " | " << c.newer;
  }
  // Below 200 characters the rule is off; at 199 the letters still start blocks.
  EXPECT_DOUBLE_EQ(ratio_of("bababababa", repeated_ab.substr(0, 199), true), 20.0 / 209.0);
  EXPECT_DOUBLE_EQ(ratio_of("bababababa", repeated_ab, false), 20.0 / 210.0);
}

TEST(SequenceMatcher, PopularityChangesRealText) {
  const std::string base =
      "Der Gemeinderat beschließt die Änderung des Bebauungsplans Nr. 12 für das Gebiet am Mühlenweg. Die "
      "Verwaltung wird beauftragt, die Beteiligung der Öffentlichkeit durchzuführen und die Stellungnahmen "
      "auszuwerten.";
  std::string changed = text::replace_all(base, "Nr. 12", "Nr. 14");
  changed = text::replace_all(changed, "durchzuführen", "vorzubereiten");
  ASSERT_EQ(text::char_length(base), 211u);
  // With the rule 201 characters match (95 %), without it 203 (96 %).
  EXPECT_EQ(blocks_of(changed, base, true),
            (std::vector<MatchingBlock>{{0, 0, 64}, {65, 65, 97}, {165, 167, 2}, {173, 173, 38}, {211, 211, 0}}));
  EXPECT_DOUBLE_EQ(ratio_of(changed, base, true), 402.0 / 422.0);
  EXPECT_DOUBLE_EQ(ratio_of(changed, base, false), 406.0 / 422.0);

  // "x" and "y" are the only letters that may start a block: one character matches.
  std::string middle;
  for (int k = 0; k < 150; ++k) middle += "ab";
  EXPECT_DOUBLE_EQ(ratio_of("x" + middle + "y", "y" + middle + "x", true), 2.0 / 604.0);
  EXPECT_DOUBLE_EQ(ratio_of("x" + middle + "y", "y" + middle + "x", false), 600.0 / 604.0);
}

TEST(SequenceMatcher, OperationsWalkTheBlocks) {
  SequenceMatcher matcher(U"Größe Straße", U"Strasse Größe", true);
  EXPECT_EQ(matcher.operations(), (std::vector<EditOperation>{{Kind::Insert, 0, 0, 0, 8},
                                                              {Kind::Equal, 0, 5, 8, 13},
                                                              {Kind::Delete, 5, 12, 13, 13}}));
  SequenceMatcher changed(U"abxcd", U"abycd", false);
  EXPECT_EQ(changed.operations(), (std::vector<EditOperation>{{Kind::Equal, 0, 2, 0, 2},
                                                              {Kind::Replace, 2, 3, 2, 3},
                                                              {Kind::Equal, 3, 5, 3, 5}}));
  EXPECT_TRUE(SequenceMatcher(U"", U"", false).operations().empty());
}

// Random texts over small alphabets and German words, 0 to 450 characters, each with a
// mutated copy; blocks and ratios with and without the popularity rule as difflib gives them.
TEST(SequenceMatcher, FrozenRandomCases) {
  const auto cases = nlohmann::json::parse(files::read_file(QUORVIA_FIXTURE_DIR "/pages/sequence_matcher_cases.json"));
  ASSERT_GE(cases.size(), 30u);
  int popular_long = 0;
  for (const auto& c : cases) {
    const std::string older = c["older"];
    const std::string newer = c["newer"];
    if (text::char_length(newer) >= 200 && c["popular"]["ratio"] != c["plain"]["ratio"]) ++popular_long;
    for (const auto& [key, popularity] : {std::pair{"popular", true}, std::pair{"plain", false}}) {
      std::vector<MatchingBlock> expected;
      for (const auto& block : c[key]["blocks"]) expected.push_back({block[0], block[1], block[2]});
      SequenceMatcher matcher(text::to_u32(older), text::to_u32(newer), popularity);
      EXPECT_EQ(matcher.matching_blocks(), expected) << key << ": " << older << " | " << newer;
      EXPECT_DOUBLE_EQ(matcher.ratio(), c[key]["ratio"].get<double>()) << key << ": " << older << " | " << newer;
    }
  }
  EXPECT_GT(popular_long, 5);  // the table really exercises the rule
}

}  // namespace
}  // namespace quorvia::pages
