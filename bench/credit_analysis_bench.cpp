// Throughput of the credit figures parser over synthetic finance documents of
// about 200 KB: annual accounts and business plans with balance items, account
// tables in several year columns, interest accounts, loan tables, debt overviews,
// approval blocks, prose and OCR noise. The full run reads 2,000 documents
// (QUORVIA_BENCH_DOCS overrides), generated one by one outside the timing; the
// pool benchmark repeats a small set for a quick MB/s figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"

namespace {

using quorvia::analysis::parse_credit_document;

// A lower bound of 204,800 bytes: finance_document() adds whole blocks until the text reaches it.
constexpr std::size_t DOCUMENT_BYTES = 200 * 1024;

// The index is taken modulo the array's length, so entries can be added freely, but doing so
// changes the generated texts. The parentheses mark the two joined literals as one entry.
const char* const PROSE[] = {
    ("Die Haushaltswirtschaft der Gemeinde wurde im abgelaufenen Jahr planmäßig geführt; wesentliche Abweichungen "
     "ergaben sich bei den Unterhaltungsaufwendungen der Gemeindestraßen. "),
    "Der Vorbericht erläutert die Entwicklung der Erträge und Aufwendungen sowie die Liquiditätslage zum Stichtag. ",
    "Die Abschreibungen auf das Sachanlagevermögen wurden nach der linearen Methode über die Nutzungsdauer verteilt. ",
    "Für Investitionen in Schulen und Kindertagesstätten wurden Zuweisungen des Landes in Anspruch genommen. ",
    "Die Rückstellungen für Pensionen und Beihilfen wurden nach versicherungsmathematischen Grundsätzen bewertet. ",
    "Im Anhang sind die Vermögensgegenstände, die Sonderposten und die Verbindlichkeiten im Einzelnen aufgeführt. ",
};
const char* const ACCOUNT_NAMES[] = {
    "Personalaufwendungen",       "Versorgungsaufwendungen",   "Aufwendungen für Sach- und Dienstleistungen",
    "Abschreibungen",             "Transferaufwendungen",      "Sonstige ordentliche Aufwendungen",
    "Steuern und ähnliche Abgaben", "Zuwendungen und allgemeine Umlagen", "Öffentlich-rechtliche Leistungsentgelte",
    "Kostenerstattungen und Kostenumlagen",
};

// Writes a random amount from 0 to max_euros in German notation, "1.234.567,89". With noisy set it
// may add a blank after a dot, replace the cents by "--" or append a euro sign. Those extra draws
// happen only then, so the flag also shifts the random sequence that follows.
std::string money(std::mt19937& rng, std::uint32_t max_euros, bool noisy) {
  std::uniform_int_distribution<std::uint32_t> euros(0, max_euros);
  std::uniform_int_distribution<int> cents(0, 99);
  std::string digits = std::to_string(euros(rng));
  std::string grouped;
  // Length of the first group, so that the rest divides into threes: 7 digits give 1 and
  // "1.234.567", 6 digits give 3 and "250.000".
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  grouped = digits.substr(0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    grouped += '.';
    if (noisy && rng() % 17 == 0) grouped += ' ';  // OCR blank inside the number
    grouped += digits.substr(i, 3);
  }
  const int c = cents(rng);
  if (noisy && rng() % 23 == 0) return grouped + ",--";
  // Cents below ten need the zero: 5 becomes ",05".
  return grouped + (c < 10 ? ",0" : ",") + std::to_string(c) + (noisy && rng() % 11 == 0 ? " €" : "");
}

// Each document has its own generator, so its text depends only on seed and annual and not on
// which documents were made before it.
std::string finance_document(std::uint32_t seed, bool annual) {
  std::mt19937 rng(seed);
  std::string text;
  // The last block starts below the limit and may run past it; the 4,096 spare bytes take it.
  text.reserve(DOCUMENT_BYTES + 4096);
  const int year = 2015 + static_cast<int>(seed % 10);
  if (annual) {
    text += "Gemeinde Ostrel-Kelsand\nJahresabschluss zum 31.12." + std::to_string(year) + "\nBilanz " +
            std::to_string(year) + "\n";
    // The first amount has a blank after its leading digit, noise of the kind money() adds
    // elsewhere.
    text += "4.2 Verbindlichkeiten aus Krediten für Investitionen   1 3.506.789,12    14.000.000,00\n";
    text += "4.3 Verbindlichkeiten aus Kassenkrediten     250.000,00    250.000,00\n";
  } else {
    text += "Wirtschaftsplan " + std::to_string(year) + " der Stadtwerke\n";
    text += "§ 2 Der Gesamtbetrag der Kredite für Investitionen wird festgesetzt auf 1.500.000 €.\n";
  }
  int block = 0;
  while (text.size() < DOCUMENT_BYTES) {
    // The blocks follow in a fixed cycle of eight, with prose and account tables twice in each.
    // Only their wording and amounts are random, so every document has nearly the same mix.
    switch (block++ % 8) {
      case 0:
      case 4:
        for (int i = 0; i < 6; ++i) text += PROSE[rng() % std::size(PROSE)];
        text += "\n";
        break;
      case 1:
      case 5:
        for (int i = 0; i < 30; ++i) {
          // Account numbers run from 50000000 to 58999999, always eight digits, followed by three
          // amount columns.
          text += std::to_string(50000000 + rng() % 9000000) + " " + ACCOUNT_NAMES[rng() % std::size(ACCOUNT_NAMES)] +
                  "   " + money(rng, 2000000, true) + "   " + money(rng, 2000000, true) + "   " +
                  money(rng, 200000, true) + "\n";
        }
        break;
      case 2:
        // Label, column headings and amounts stand on three separate lines here, while the
        // repayment row below has everything on one.
        text += "692 + Einzahlungen aus der Aufnahme von Krediten für Investitionen\n   Ansatz " +
                std::to_string(year) + "   Ergebnis\n   " + money(rng, 900000, true) + "   " +
                money(rng, 900000, true) + "\n";
        text += "792 - Tilgung von Krediten   " + money(rng, 1500000, true) + "   " + money(rng, 1500000, true) + "\n";
        text += "55121000 Zinsaufwendungen an Kreditinstitute   " + money(rng, 150000, true) + "\n";
        // The income row puts its two amounts before the row number and label, the reverse of the
        // other rows.
        text += "Zinsen und ähnliche Aufwendungen   " + money(rng, 50000, false) + "   " + money(rng, 50000, false) +
                "\n" + money(rng, 9000000, false) + " " + money(rng, 9000000, false) +
                " 10 = ordentliche Erträge\n";
        break;
      case 3:
        text += "Übersicht über den Schuldenstand\nDarlehen   Stand 01.01.   Tilgung   Stand 31.12.\n";
        // The figures add up, both across (10.000 less 1.000 is 9.000) and down to the total row;
        // keep that when changing one.
        text += "Darlehen A 10.000,00 1.000,00 9.000,00\nDarlehen B 20.000,00 2.000,00 18.000,00\n"
                "Summe 30.000,00 3.000,00 27.000,00\n";
        break;
      case 6:
        text += "Nr. Darlehensgeber Laufzeit Ursprungsbetrag Zinssatz Stand Zugang Tilgung Stand Fälligkeiten Zinsen\n";
        for (int i = 1; i <= 12; ++i) {
          // Consistent by itself: 300.000 less 25.000 repaid leaves 275.000, which the three
          // maturities 25.000, 100.000 and 150.000 add up to, and 2,15 percent of 300.000 is
          // 6.450.
          text += std::to_string(i) + " Sparkasse Ostrel 2010 - 2035 500.000,00 2,15 300.000,00 0,00 25.000,00 "
                  "275.000,00 25.000,00 100.000,00 150.000,00 6.450,00\n";
        }
        // Twelve loans of 275.000 each; it has to follow the row count and balance above.
        text += "Darlehensverbindlichkeiten insgesamt 3.300.000,00\n";
        break;
      case 7:
        // Amounts with differently written or garbled currency signs, next to a number that is no
        // amount at all.
        text += "Die kommunalaufsichtliche Genehmigung wird erteilt für\n1.200.000 €\n350.000,-- E\n12 Stellen\n"
                "800.000 FUR\nDer Bürgermeister\n";
        break;
    }
  }
  return text;
}

void BM_CreditParserPool(benchmark::State& state) {
  std::vector<std::string> pool;
  // Generated before the timed loop: 20 documents, about 4 MB, annual accounts at the even places
  // and business plans at the odd ones.
  for (std::uint32_t i = 0; i < 20; ++i) pool.push_back(finance_document(i, i % 2 == 0));
  std::size_t index = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& text = pool[index % pool.size()];
    // Taken from the running index, not the place in the pool. This fits the text only while the
    // pool size is even: index 20 returns to place 0, and both are even.
    const bool annual = index % 2 == 0;
    auto result = parse_credit_document(annual ? "Jahresabschluss 2022" : "Wirtschaftsplan 2024", text,
                                        annual ? "Jahresabschluss" : "Wirtschaftsplan", "2023-03-01");
    benchmark::DoNotOptimize(result);
    bytes += static_cast<std::int64_t>(text.size());
    ++index;
  }
  state.SetBytesProcessed(bytes);
}
// No fixed count here: the library chooses how many single documents to parse for a stable time.
BENCHMARK(BM_CreditParserPool)->Unit(benchmark::kMillisecond);

void BM_CreditParserCorpus(benchmark::State& state) {
  const char* env = std::getenv("QUORVIA_BENCH_DOCS");
  // A value that is not a number becomes 0, and then nothing is parsed.
  const std::uint32_t documents = env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 2000;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < documents; ++i) {
      // Generating inside the loop keeps one document in memory at a time instead of some 400 MB,
      // and the pause keeps that work out of the time.
      state.PauseTiming();
      const bool annual = i % 2 == 0;
      // Seeds from 1000 up keep these texts apart from the pool's, which use 0 to 19.
      const std::string text = finance_document(1000 + i, annual);
      state.ResumeTiming();
      auto result = parse_credit_document(annual ? "Jahresabschluss 2022" : "Wirtschaftsplan 2024", text,
                                          annual ? "Jahresabschluss" : "Wirtschaftsplan", "2023-03-01");
      benchmark::DoNotOptimize(result);
      bytes += static_cast<std::int64_t>(text.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
// One iteration is the complete set of documents, so it is run once.
BENCHMARK(BM_CreditParserCorpus)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
