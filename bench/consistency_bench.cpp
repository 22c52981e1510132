// Throughput of the calendar and deadline checks over synthetic German minutes.
// The corpus (default 100 MB, QUORVIA_BENCH_MB overrides) is generated once from
// sentence templates with dates, weekdays, relative wording and deadlines (somewhat
// denser than in real minutes: a date every 500 bytes or so), and split into
// documents of about 40 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/calendar_consistency/calendar_consistency.h"
#include "analysis/deadline_consistency/deadline_consistency.h"
#include "portal/common/text.h"

namespace {

using quorvia::analysis::date_mentions;
using quorvia::analysis::find_calendar_problems;
using quorvia::analysis::find_deadline_checks;

// One synthetic set of minutes: the UTF-8 text and its session date as YYYY-MM-DD. The benchmarks
// hand both to the checks, and the date also stands in the text's second line.
struct Document {
  std::string text;
  std::string session_date;
};

const char* const MONTH_NAMES[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                   "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const WEEKDAY_NAMES[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
// sentence() draws its indices with the literal bounds 0 to 7 here and 0 to 5 for UNITS, so a
// change in either array's length needs the matching pick() changed too. Words and digits are
// mixed on purpose of variety, and number and unit are paired without regard to grammar.
const char* const NUMBER_WORDS[] = {"einem", "zwei", "drei", "vier", "sechs", "zwölf", "14", "30"};
const char* const UNITS[] = {"Wochen", "Monaten", "Tagen", "Kalendertagen", "Werktagen", "Monat"};

// Sentences without a date, though several hold other numbers such as votes, clock times or a plan
// number. Each ends with a blank because sentences are joined without a separator.
const char* const FILLER[] = {
    "Der Vorsitzende eröffnet die Sitzung und stellt die ordnungsgemäße Ladung sowie die Beschlussfähigkeit fest. ",
    "Gegen die Tagesordnung werden keine Einwände erhoben; sie wird in der vorliegenden Form festgestellt. ",
    "Herr Dr. Müller erläutert die Sitzungsvorlage anhand einer Präsentation und beantwortet Fragen aus dem Gremium. ",
    "Frau Schäfer weist darauf hin, dass die Kostenschätzung auf dem Stand der letzten Ausschreibung beruht. ",
    "Abstimmungsergebnis: Ja-Stimmen 11, Nein-Stimmen 2, Enthaltungen 1. Der Beschluss ist damit angenommen. ",
    "Die Verwaltung wird beauftragt, die erforderlichen Haushaltsmittel im Rahmen der Fortschreibung bereitzustellen. ",
    "Aus der Mitte des Ausschusses wird angeregt, die Anlieger frühzeitig über die geplanten Maßnahmen zu informieren. ",
    "Der Bebauungsplan Nr. 47 „Östlich der Bahnhofstraße“ wird in der Fassung vom Entwurf zur Auslegung bestimmt. ",
    "Es folgt eine ausführliche Aussprache über die Verkehrsführung im Bereich der Grundschule und des Kindergartens. ",
    "Die Sitzung wird um 20:15 Uhr unterbrochen und um 20:25 Uhr fortgesetzt. ",
    "Zu diesem Tagesordnungspunkt liegen keine Wortmeldungen vor. ",
    "Die Niederschrift der letzten Sitzung wird ohne Änderungen genehmigt. ",
};

// Draws all its texts from one random sequence, so an added, removed or reordered pick() changes
// everything generated after it and makes figures incomparable with earlier runs.
class CorpusBuilder {
 public:
  explicit CorpusBuilder(std::uint32_t seed) : rng_(seed) {}

  // Both sizes are lower bounds: a document ends with the first sentence that reaches
  // document_bytes, and the corpus with the first document that reaches total_bytes. With
  // 100,000,000 and 40,000 bytes that gives at most 2,500 documents.
  std::vector<Document> build(std::size_t total_bytes, std::size_t document_bytes) {
    std::vector<Document> documents;
    std::size_t produced = 0;
    while (produced < total_bytes) {
      Document doc;
      const int year = pick(2005, 2025);
      const int month = pick(1, 12);
      // Stopping at 28 keeps the session date valid in every month, unlike the dates from
      // some_date().
      const int day = pick(1, 28);
      doc.session_date = iso(year, month, day);
      // The last sentence starts below the limit and may run past it; the spare bytes take it
      // without a reallocation.
      doc.text.reserve(document_bytes + 512);
      doc.text += "Niederschrift über die öffentliche Sitzung des Gemeinderates\nSitzung: Gemeinderat am " +
                  numeric(day, month, year) + "\n";
      while (doc.text.size() < document_bytes) doc.text += sentence(year, month, day);
      // The size has to be read before the move on the next line, which leaves the text
      // unspecified.
      produced += doc.text.size();
      documents.push_back(std::move(doc));
    }
    return documents;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  static std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
  static std::string iso(int y, int m, int d) { return std::to_string(y) + "-" + two(m) + "-" + two(d); }
  static std::string numeric(int d, int m, int y) { return two(d) + "." + two(m) + "." + std::to_string(y); }

  // Day and month are drawn independently, so 31.02. can occur, and the year lies within one of
  // the session's. One date in five is spelled out without padding, as in "3. März 2015"; the
  // others read "03.03.2015".
  std::string some_date(int year) {
    const int d = pick(1, 31);  // now and then an impossible one
    const int m = pick(1, 12);
    const int y = year + pick(-1, 1);
    if (pick(0, 4) == 0) return std::to_string(d) + ". " + MONTH_NAMES[m - 1] + " " + std::to_string(y);
    return numeric(d, m, y);
  }

  std::string sentence(int year, int month, int day) {
    // About one sentence in six carries a date, one in fifteen a deadline wording.
    const int kind = pick(0, 53);
    // Kinds 0 to 8 each come up once in 54 draws on average. The remaining 45 values fall to the
    // filler sentences.
    switch (kind) {
      case 0: return "Die Unterlagen sind bis zum " + some_date(year) + " bei der Verwaltung einzureichen. ";
      case 1: return "Der Vertrag galt bis " + some_date(year) + " und wird nicht verlängert. ";
      // The relative period and the fixed date are drawn separately, so they agree only by chance.
      // The std::string at the front is needed because a literal and a const char* cannot be
      // added.
      case 2:
        return std::string("Die Maßnahme ist innerhalb von ") + NUMBER_WORDS[pick(0, 7)] + " " + UNITS[pick(0, 5)] +
               " nach Beschlussfassung umzusetzen, spätestens bis " + some_date(year) + ". ";
      case 3: return "Die nächste Sitzung findet am " + some_date(year) + " statt. ";
      // The weekday is drawn without looking at the date, so about six in seven do not fit it.
      case 4:
        return std::string("Termin: ") + WEEKDAY_NAMES[pick(0, 6)] + ", den " + numeric(pick(1, 28), month, year) +
               ", 18:00 Uhr. ";
      case 5: return "Der Antrag vom " + some_date(year) + " wird zur Beratung in den Fachausschuss verwiesen. ";
      // Start and end are independent draws; the end may lie before the start.
      case 6:
        return "Die Auslegung erfolgt vom " + numeric(pick(1, 28), pick(1, 12), year) + " bis " +
               numeric(pick(1, 28), pick(1, 12), year) + ". ";
      case 7: return "Heute, am " + numeric(day, month, year) + ", wird über den Haushalt beraten. ";
      // Dotted numbers that resemble dates, among them 31.13.45 with a month that does not exist.
      case 8: return "Tabelle 3: Werte 12.7 14.2 31.13.45 und 8.9 ohne Datum. ";
      // The remainder spreads kinds 9 to 53 over the twelve sentences, three or four kinds for
      // each: kinds 12, 24, 36 and 48 all give the first one.
      default: return FILLER[static_cast<std::size_t>(kind) % (sizeof FILLER / sizeof FILLER[0])];
    }
  }

  std::mt19937 rng_;
};

// Built at the first call and then shared by all benchmarks. Each benchmark calls this before its
// timed loop, which keeps the generation out of the figures.
const std::vector<Document>& corpus() {
  static const std::vector<Document> documents = [] {
    std::size_t megabytes = 100;
    if (const char* env = std::getenv("QUORVIA_BENCH_MB")) megabytes = std::strtoul(env, nullptr, 10);
    // strtoul gives 0 for text that is not a number, and a corpus of 0 bytes would hold no
    // documents, so the smallest size is 1 MB.
    if (megabytes == 0) megabytes = 1;
    return CorpusBuilder(20240404).build(megabytes * 1000 * 1000, 40 * 1000);
  }();
  return documents;
}

// Adds up the sizes anew at each call; the benchmarks call it after their timed loop.
std::int64_t corpus_bytes() {
  std::int64_t total = 0;
  for (const auto& doc : corpus()) total += static_cast<std::int64_t>(doc.text.size());
  return total;
}

void BM_CalendarProblems(benchmark::State& state) {
  const auto& docs = corpus();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& doc : docs) found += find_calendar_problems(std::string_view(doc.text), doc.session_date).size();
  }
  // A plain total over all iterations. It equals the findings of one pass only because the
  // registration below fixes one iteration.
  state.counters["problems"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_DeadlineChecks(benchmark::State& state) {
  const auto& docs = corpus();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& doc : docs) found += find_deadline_checks(std::string_view(doc.text), doc.session_date).size();
  }
  state.counters["deadlines"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

// Both units on one text as the logical checks run them: one UTF-32 conversion
// and one set of date mentions.
void BM_BothUnitsSharedText(benchmark::State& state) {
  const auto& docs = corpus();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& doc : docs) {
      // Owns the characters that the view, and the calls taking it, read; it has to live until
      // both checks are done.
      const std::u32string wide = quorvia::text::to_u32(doc.text);
      const std::u32string_view view(wide);
      found += find_calendar_problems(view, doc.session_date).size();
      found += find_deadline_checks(view, date_mentions(view), doc.session_date).size();
    }
  }
  state.counters["results"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

// The two parts every check pays for: the UTF-32 conversion and the date scan.
void BM_ToUtf32(benchmark::State& state) {
  const auto& docs = corpus();
  std::size_t chars = 0;
  for (auto _ : state) {
    for (const auto& doc : docs) chars += quorvia::text::to_u32(doc.text).size();
  }
  // Without a visible use of the sum the compiler could drop work whose result nobody reads.
  benchmark::DoNotOptimize(chars);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_DateMentions(benchmark::State& state) {
  const auto& docs = corpus();
  // Converted before the timed loop, so only the scan is measured. The whole corpus is held a
  // second time at four bytes per character, up to about 400 MB for 100 MB of text.
  std::vector<std::u32string> wide;
  for (const auto& doc : docs) wide.push_back(quorvia::text::to_u32(doc.text));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& text : wide) found += date_mentions(std::u32string_view(text)).size();
  }
  state.counters["mentions"] = static_cast<double>(found);
  // Counts the UTF-8 bytes, not the wider UTF-32 ones, so that the MB/s compare with the other
  // benchmarks.
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

}  // namespace

// One iteration is already a full pass over the corpus, so the count is fixed instead of letting
// the library repeat it to fill its minimum time.
BENCHMARK(BM_ToUtf32)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DateMentions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CalendarProblems)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeadlineChecks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BothUnitsSharedText)->Unit(benchmark::kMillisecond)->Iterations(1);
