// Throughput of the text kit on minutes-like text: UTF-8 decoding, white-space
// collapsing and typical analysis patterns run over a few megabytes.

#include <benchmark/benchmark.h>

#include <string>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace qt = quorvia::text;

namespace {

// Runs the text functions over one sample that is built on first use and shared by all cases.
// BM_ToU32 and BM_NormalizeSpace take it as UTF-8, while the regex cases decode it before their
// loop so that only the matching is timed.
const std::string& sample_text() {
  static const std::string text = [] {
    const std::string paragraph =
        "TOP 5: Beschluss über die Änderung des Bebauungsplans Nr. 12 \"Am Mühlenweg\"\n"
        "Abstimmungsergebnis: Ja-Stimmen: 9, Nein-Stimmen: 2, Enthaltungen: 1.\xC2\xA0Herr Müller\t"
        "erläutert die Größe der Fläche (ca. 1.234,56 m²) und die Kosten von 45.000,00 €.\n";
    // Adds whole paragraphs, so the text ends slightly above 4 MiB and no pattern meets a cut-off
    // line.
    std::string out;
    while (out.size() < 4 * 1024 * 1024) out += paragraph;
    return out;
  }();
  return text;
}

void BM_ToU32(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(qt::to_u32(text));
  // Counts UTF-8 input bytes. The regex cases do the same although they work on decoded text, so
  // the rates can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToU32);

void BM_NormalizeSpace(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(qt::normalize_space(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeSpace);

void BM_RegexFindAll(benchmark::State& state, const char* pattern, unsigned flags) {
  const std::u32string text = qt::to_u32(sample_text());
  // Compiled once outside the loop, so the cost of building the pattern is not part of the result.
  const qt::Regex re(pattern, flags);
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the matches of one pass and not their sum.
    found = 0;
    re.for_each(text, [&](const qt::Match&) {
      ++found;
      return true;
    });
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK_CAPTURE(BM_RegexFindAll, votes, R"(Ja-Stimmen:\s*(\d+)\s*,\s*Nein-Stimmen:\s*(\d+))", 0);
// The sample only has "Müller" with a capital letter, so each hit depends on the flag, once per
// paragraph.
BENCHMARK_CAPTURE(BM_RegexFindAll, words_ignorecase, R"(\bmüller\b)", qt::Regex::IGNORECASE);
BENCHMARK_CAPTURE(BM_RegexFindAll, whitespace_runs, R"(\s+)", 0);
// Matches "45.000,00 €" but not "1.234,56 m²", which has the same number format without the euro
// sign.
BENCHMARK_CAPTURE(BM_RegexFindAll, money, R"((\d{1,3}(?:\.\d{3})*,\d{2})\s*€)", 0);

void BM_RegexSub(benchmark::State& state) {
  const std::u32string text = qt::to_u32(sample_text());
  const qt::Regex re(R"(\s+)");
  // Builds a new string in each iteration, so the time includes writing the result and not just
  // finding the gaps.
  for (auto _ : state) benchmark::DoNotOptimize(re.sub(text, U" "));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(BM_RegexSub);

void BM_RepeatedSearchLoop(benchmark::State& state) {
  // Callers that loop search(text, pos) themselves must not pay a full-text check per call.
  const std::u32string text = qt::to_u32(sample_text());
  const qt::Regex re(R"(TOP \d+)");
  for (auto _ : state) {
    std::size_t pos = 0, n = 0;
    while (auto m = re.search(text, pos)) {
      // Continues behind the last match. This pattern cannot match an empty string, so the
      // position moves forward each time; with one that can, the loop might never end.
      pos = m->end();
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(BM_RepeatedSearchLoop);

}  // namespace
