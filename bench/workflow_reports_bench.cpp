// The document comparison of two 300-paragraph versions of about 150 KB each, from the
// database to the written page: target under 2 s. "every" changes a few words in every
// paragraph (no paragraph stays equal, so every pair is compared by characters);
// "some" changes every third paragraph and drops and adds a few.
#include <benchmark/benchmark.h>

#include <random>

#include "pages/workflow_reports.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace {

// No entry may contain a space, since mutate splits paragraphs at spaces to find the words again.
const std::vector<std::string> WORDS = {
    "Gemeindevertretung", "beschließt", "die",       "Änderung",   "des",      "Bebauungsplans", "Nr.",
    "für",                "das",        "Gebiet",    "Mühlenweg",  "Haushalt", "Satzung",        "über",
    "Gebühren",           "Straße",     "Verwaltung", "Beteiligung", "der",    "Öffentlichkeit", "und",
    "Stellungnahmen",     "2024",       "Euro",      "Kreditaufnahme", "Ausschuss", "Vorlage",   "gemäß"};

// Appends whole words until length is reached, so the result overshoots by part of a word and the
// final period. Length counts bytes, not characters.
std::string paragraph(std::mt19937& random, std::size_t length) {
  std::string value;
  while (value.size() < length) {
    if (!value.empty()) value += ' ';
    value += WORDS[random() % WORDS.size()];
  }
  return value + ".";
}

// Replaces at most four words: a position can be drawn twice, and a draw can return the word
// already there. The value must hold at least one word, as the position is taken modulo the word
// count.
std::string mutate(std::mt19937& random, const std::string& value) {
  auto words = quorvia::text::split(value, " ");
  for (int k = 0; k < 4; ++k) words[random() % words.size()] = WORDS[random() % WORDS.size()];
  return quorvia::text::join(words, " ");
}

void BM_DocumentComparison(benchmark::State& state) {
  const bool every = state.range(0) == 1;
  quorvia::test_support::TempProject project;
  auto con = project.connect();
  // Seeded anew on each call, so repeated runs of one variant compare the same texts.
  std::mt19937 random(35);
  std::vector<std::string> older, newer;
  for (int k = 0; k < 300; ++k) {
    older.push_back(paragraph(random, 490));
    // Order matters in the "some" variant: k = 51 and 201 are divisible by 3 and are changed, so
    // only 1, 101, 151 and 251 are dropped.
    if (every || k % 3 == 0)
      newer.push_back(mutate(random, older.back()));
    else if (k % 50 == 1)
      continue;
    else
      newer.push_back(older.back());
    // Adds a shorter paragraph after k = 2, 42, up to 282, eight in total, so the newer text of
    // "some" has 300 - 4 + 8 = 304 paragraphs.
    if (!every && k % 40 == 2) newer.push_back(paragraph(random, 300));
  }
  const std::string older_text = quorvia::text::join(older, "\n\n");
  const std::string newer_text = quorvia::text::join(newer, "\n\n");
  con.execute("INSERT INTO documents (id, url, title, text, first_seen_at, last_seen_at) VALUES "
              "(1, 'https://p/1', 'Satzung', ?, 't', 't'), (2, 'https://p/2', 'Satzung', ?, 't', 't')",
              {older_text, newer_text});
  con.commit();
  for (auto _ : state) {
    auto page = quorvia::pages::build_document_comparison_report(con, project.root(), {1, 2},
                                                                 "2026-01-01T00:00:00+01:00");
    // Keeps the compiler from discarding the otherwise unused page.
    benchmark::DoNotOptimize(page);
  }
  state.counters["older_KB"] = static_cast<double>(older_text.size()) / 1024.0;
  state.counters["newer_KB"] = static_cast<double>(newer_text.size()) / 1024.0;
}
// Arg(1) runs "every" and Arg(0) runs "some".
BENCHMARK(BM_DocumentComparison)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
