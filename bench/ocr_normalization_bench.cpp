// Throughput of the line-end hyphen normaliser over German OCR-like text with a
// hyphenated line end about every 300 characters: the dictionary load, a first
// pass on cold word caches and later passes on warm ones (one and four threads),
// and the bulk pass of the normalisation store over stored PDF texts (compressed
// original, occurrence rows, full-text row), first run and unchanged re-run.
// QUORVIA_BENCH_MB sets the sample size (default 50); QUORVIA_BENCH_DOCS and
// QUORVIA_BENCH_DOC_KB the stored texts of the bulk pass (default 2000 of 200 KB).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "support/temp_project.h"

using namespace quorvia::analysis;

namespace {

const std::vector<std::string> FILLER = {
    "der",       "die",        "das",         "Gemeinde",   "Sitzung",    "Beschluss", "wird",       "gemäß",
    "Vorlage",   "einstimmig", "angenommen",  "Ausschuss",  "Bürgermeister", "über",   "für",        "mit",
    "Haushalt",  "Antrag",     "Verwaltung",  "zur",        "Kenntnis",   "genommen",  "Tagesordnung", "Punkt",
    "öffentliche", "Bekanntmachung", "Straße", "Kosten",    "Euro",       "Jahr",      "Planung",    "Satzung",
    "Änderung",  "Bebauungsplan", "Amt",      "Stellungnahme", "Gemeindevertretung", "und", "nicht", "auch"};

// Word beginnings and endings that give joined words the dictionary knows, compounds and unknown words.
const std::vector<std::string> LEFT = {
    "Verwaltungs", "Haus",     "Gemeinde",  "Feuerwehr", "Bau",      "Schul",    "Kinder",   "Straßen",
    "Wasser",      "Abwasser", "Sport",     "Friedhofs", "Ordnungs", "Finanz",   "Planungs", "Bauleit",
    "Kreis",       "Landes",   "Sitzungs",  "Haushalts", "Bürger",   "Wirtschafts", "Umwelt", "Verkehrs",
    "Jugend",      "Kultur",   "Gewerbe",   "Grundstücks", "Entwicklungs", "Vermessungs"};
const std::vector<std::string> RIGHT = {
    "ausschuss", "halt",     "vertretung", "gerätehaus", "antrag",   "planung",  "garten",   "beleuchtung",
    "versorgung", "gebühren", "platz",      "satzung",    "amt",      "bericht",  "verfahren", "plan",
    "umlage",    "recht",    "protokoll",  "mittel",     "beteiligung", "förderung", "schutz", "konzept",
    "pflege",    "verein",   "gebiet",     "steuer",     "maßnahme", "vermessung"};

std::string make_sample(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 400);
  std::size_t since_hyphen = 0;
  std::size_t line = 0;
  int page = 1;
  while (text.size() < bytes) {
    if (since_hyphen >= 300) {
      const std::string& left = LEFT[random() % LEFT.size()];
      const unsigned kind = random() % 20;
      text += left;
      text += "-\n";
      if (kind == 0) text += std::to_string(++page) + "\n";  // page number line
      if (kind == 1) {
        text += "und";  // continuation word
      } else if (kind == 2) {
        text += "Gebühren";  // capital continuation
      } else if (kind == 3) {
        text += "xqv" + RIGHT[random() % RIGHT.size()];  // OCR noise
      } else {
        text += RIGHT[random() % RIGHT.size()];
      }
      text += ' ';
      since_hyphen = 0;
      line = 0;
      continue;
    }
    const std::string& word = FILLER[random() % FILLER.size()];
    text += word;
    since_hyphen += word.size() + 1;
    line += word.size() + 1;
    if (line > 72) {
      text += '\n';
      line = 0;
    } else {
      text += (random() % 12 == 0) ? ". " : " ";
    }
  }
  return text;
}

std::size_t sample_bytes() {
  const char* value = std::getenv("QUORVIA_BENCH_MB");
  const double mb = value ? std::atof(value) : 50.0;
  return static_cast<std::size_t>((mb > 0 ? mb : 50.0) * 1024 * 1024);
}

const std::string& sample() {
  static const std::string text = make_sample(sample_bytes(), 1);
  return text;
}

void BM_DictionaryLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dictionary());
}

void BM_NormalizeColdCaches(benchmark::State& state) {
  const std::string& text = sample();
  std::size_t joined = 0;
  for (auto _ : state) {
    NormalizationResult result = normalize_pdf_text(text, "https://ratsinfo.example.org/bi/getfile.php?id=1", "pdftotext");
    joined = result.joined_count();
    benchmark::DoNotOptimize(result.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["joined"] = static_cast<double>(joined);
}

void BM_NormalizeWarmCaches(benchmark::State& state) {
  const std::string& text = sample();
  // Every thread works on its own share so that the figure is per core.
  const std::size_t share = text.size() / static_cast<std::size_t>(state.threads());
  std::size_t begin = share * static_cast<std::size_t>(state.thread_index());
  while (begin > 0 && begin < text.size() && text[begin - 1] != '\n') ++begin;
  const std::string part = text.substr(begin, share);
  // The caches hold every word of the sample after one pass (already done when the cold run came first).
  static std::once_flag warmed;
  std::call_once(warmed, [&] { normalize_pdf_text(text, "https://ratsinfo.example.org/bi/getfile.php?id=1", "pdftotext"); });
  for (auto _ : state) {
    NormalizationResult result = normalize_pdf_text(part, "https://ratsinfo.example.org/bi/getfile.php?id=1", "pdftotext");
    benchmark::DoNotOptimize(result.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.size()));
}

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  const long long parsed = value ? std::atoll(value) : 0;
  return parsed > 0 ? static_cast<std::size_t>(parsed) : fallback;
}

// A project whose documents hold freshly extracted PDF texts, never normalised,
// with their full-text rows as the document store writes them, so that the pass
// replaces each row as it does in a real project.
struct StoredTexts {
  quorvia::test_support::TempProject project;
  std::size_t bytes = 0;
  std::size_t documents = 0;

  StoredTexts() {
    documents = env_size("QUORVIA_BENCH_DOCS", 2000);
    const std::size_t size = env_size("QUORVIA_BENCH_DOC_KB", 200) * 1024;
    quorvia::portal::Connection con = project.connect();
    for (std::size_t id = 1; id <= documents; ++id) {
      const std::string text = make_sample(size, static_cast<unsigned>(id));
      bytes += text.size();
      con.execute(
          "INSERT INTO documents (id, url, title, filename, sha256, text, text_status, first_seen_at, last_seen_at) "
          "VALUES (?, ?, ?, ?, ?, ?, 'pdftotext', '2026-01-01', '2026-01-01')",
          {static_cast<long long>(id), "https://ratsinfo.example.org/bi/getfile.php?id=" + std::to_string(id),
           "Vorlage " + std::to_string(id), "vorlage_" + std::to_string(id) + ".pdf", "sha" + std::to_string(id),
           text});
      quorvia::portal::write_document_fts(con, static_cast<std::int64_t>(id), "Vorlage " + std::to_string(id),
                                          "vorlage_" + std::to_string(id) + ".pdf", text);
    }
    con.commit();
  }
};

StoredTexts& stored_texts() {
  static StoredTexts texts;
  return texts;
}

void run_bulk_pass(benchmark::State& state, bool first) {
  StoredTexts& texts = stored_texts();
  quorvia::portal::Connection con = texts.project.connect();
  NormalizationRefreshCounts counts;
  for (auto _ : state) counts = refresh_document_normalizations(con, texts.project.root());
  if (first && counts.processed != static_cast<std::int64_t>(texts.documents)) state.SkipWithError("not all processed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts.bytes));
  state.counters["documents"] = static_cast<double>(counts.documents);
  state.counters["processed"] = static_cast<double>(counts.processed);
  state.counters["joined"] = static_cast<double>(counts.joined);
}

void BM_BulkPassFirstRun(benchmark::State& state) { run_bulk_pass(state, true); }
void BM_BulkPassUnchanged(benchmark::State& state) { run_bulk_pass(state, false); }

}  // namespace

// Registration order is run order: the dictionary is loaded first, the word caches are cold only once.
BENCHMARK(BM_DictionaryLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeColdCaches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalizeWarmCaches)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalizeWarmCaches)->Iterations(3)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkPassFirstRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkPassUnchanged)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
