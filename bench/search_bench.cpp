// Speed of the document search on a synthetic project: documents of about 20 KB of
// German-like text each, with sessions and appearances, built directly in SQL once
// and kept under the system's temporary folder for later runs. Each case fetches the
// first page of 200 rows with snippets and the total count.
// QUORVIA_BENCH_DOCUMENTS sets the number of documents (default 20000; sessions and
// appearances scale with it: 0.3 and 3 per document).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/read/paging.h"
#include "portal/setup/schema.h"
#include "portal/read/search.h"
#include "portal/store/settings.h"

namespace {

using namespace quorvia;
using portal::Connection;

// Times query_documents on generated data. rare_words and the two word tables feed make_text,
// build_project turns its texts into sessions, documents, index rows and appearances, and
// project() owns the one connection that the cases share. run_query calls project() before its
// timed loop, so whichever case runs first pays for the build outside its measurement. The cases
// differ only in the parameters they pass. The order of the words below matters: make_text draws
// them by a falling distribution, so early entries are frequent and late ones sparse.
constexpr const char* COMMON_WORDS[] = {
    "der",      "die",        "das",         "und",        "in",          "zu",          "den",
    "von",      "mit",        "für",         "auf",        "ist",         "im",          "dem",
    "nicht",    "ein",        "eine",        "als",        "auch",        "es",          "an",
    "werden",   "aus",        "er",          "hat",        "dass",        "sie",         "nach",
    "wird",     "bei",        "einer",       "um",         "am",          "sind",        "noch",
    "wie",      "einem",      "über",        "einen",      "so",          "zum",         "war",
    "Gemeinde", "Sitzung",    "Beschluss",   "Vorlage",    "Ausschuss",   "Amt",         "Bürgermeister",
    "Antrag",   "Tagesordnung", "Mitglieder", "Abstimmung", "einstimmig", "Verwaltung",  "Kelsand",
    "Ostrel",   "Gemeindevertretung", "Niederschrift", "öffentlich", "Punkt", "beschlossen", "Jahr"};

// Each row needs exactly eight words. A shorter row would still compile but leave null pointers,
// which make_text and the title code would turn into strings. The number of rows is free, because
// build_project takes it from std::size.
constexpr const char* TOPICS[][8] = {
    {"Haushaltssatzung", "Haushaltsplan", "Haushalt", "Ergebnishaushalt", "Finanzhaushalt", "Steuer",
     "Hebesatz", "Kredit"},
    {"Bebauungsplan", "Gewerbegebiet", "Erschließung", "Flächennutzungsplan", "Bauleitplanung", "Satzung",
     "Aufstellungsbeschluss", "Offenlage"},
    {"Straßenausbau", "Gehweg", "Beleuchtung", "Straße", "Mühlenweg", "Baumaßnahme", "Ausschreibung",
     "Vergabe"},
    {"Kita", "Schule", "Hort", "Elternbeitrag", "Schülerbeförderung", "Betreuung", "Kinder", "Jugend"},
    {"Feuerwehr", "Gerätehaus", "Löschfahrzeug", "Brandschutz", "Wehrführer", "Einsatz", "Ausrüstung",
     "Bedarfsplan"},
};

// Draws about 70 % common words, 10 % words of the given topic and 20 % rare words until the text
// reaches the wanted size. The topic must be a valid row of TOPICS. The result can run over the
// size by the last word and its separator.
std::string make_text(std::mt19937& random, std::size_t bytes, int topic, std::vector<std::string>& rare) {
  std::string text;
  // The loop tests the size before it appends, so the slack of 64 holds the final word and the
  // text is not reallocated.
  text.reserve(bytes + 64);
  std::uniform_int_distribution<int> percent(0, 99);
  // The mean index is 0.92 / 0.08 = 11.5. Index 0 comes up in 8 % of the draws, while index 42,
  // "Gemeinde", comes up in about 0.24 %.
  std::geometric_distribution<int> common(0.08);
  // The list must not be empty, since size() - 1 would wrap around to a huge upper bound.
  std::uniform_int_distribution<std::size_t> pick_rare(0, rare.size() - 1);
  std::uniform_int_distribution<int> pick_topic(0, 7);
  int words = 0;
  while (text.size() < bytes) {
    int roll = percent(random);
    if (roll < 70) {
      int index = common(random);
      // A geometric draw has no upper limit, so the modulo folds the few large values back into
      // the table.
      text += COMMON_WORDS[index % std::size(COMMON_WORDS)];
    } else if (roll < 80) {
      text += TOPICS[topic][pick_topic(random)];
    } else {
      text += rare[pick_rare(random)];
    }
    // Words 14, 28 and so on end a sentence, the others are followed by a space.
    text += (++words % 14 == 0) ? ". " : " ";
  }
  return text;
}

// Combines 30 syllables in three positions, which gives 30 * 30 * 30 = 27,000 entries.
std::vector<std::string> rare_words() {
  // Compound-like words from syllables: a long tail of terms, as in real minutes.
  const char* syllables[] = {"ab",  "bau", "ver", "ord", "nung", "stell", "plan", "wirt", "schaft", "lich",
                             "keit", "ung", "an",  "trag", "land", "kreis", "berg", "feld", "hof",   "grund",
                             "weg", "haus", "rat", "amt",  "geld", "recht", "frist", "zins", "mark",  "wald"};
  std::vector<std::string> words;
  for (const char* a : syllables)
    for (const char* b : syllables)
      for (const char* c : syllables) {
        std::string word = std::string(a) + b + c;
        // Plain ASCII arithmetic is enough because each syllable starts with a letter from a to z.
        // A syllable starting with an umlaut would break here, as its first byte is not a letter.
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        words.push_back(word);
      }
  return words;
}

// Expects empty tables, since ids are assigned from 1 upwards. Sessions go in first because the
// appearances refer to them by id.
void build_project(Connection& con, int documents) {
  // The fixed seed gives the same texts and session links for a given size with the same standard
  // library, so results of separate builds can be compared.
  std::mt19937 random(20240601);
  auto rare = rare_words();
  // 20,000 documents give 6,000 sessions. Up to three documents would give 0 by integer division,
  // and pick_session needs a range with at least one id.
  const int sessions = std::max(1, documents * 3 / 10);
  const char* mandants[] = {"Amt Ostrel-Kelsand", "Gemeinde Kelsand", "Gemeinde Ostrel", "Gemeinde Brenow",
                            "Gemeinde Lutz"};
  const char* kinds[] = {"Einladung", "Niederschrift", "Vorlage", "Aushang", "Dokument"};
  std::vector<portal::Params> session_rows;
  for (int id = 1; id <= sessions; ++id) {
    // Dates run from 2003-06-01 over 8,000 days, to 2025-04-25, and then start again. Session 1
    // falls on 2003-06-02.
    int day = id % 8000;
    auto date = std::chrono::sys_days(std::chrono::year{2003} / 6 / 1) + std::chrono::days(day);
    std::chrono::year_month_day ymd{date};
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    // Since 40 is a multiple of 5, a committee name belongs to a single mandant: "Ausschuss 7" has
    // ids with id % 40 == 7, so id % 5 is 2 and the mandant is "Gemeinde Ostrel".
    session_rows.push_back({id, "https://portal.example/si0057.php?__ksinr=" + std::to_string(id),
                            "Sitzung " + std::to_string(id), "", mandants[id % 5], "Ausschuss " + std::to_string(id % 40),
                            std::string(iso)});
  }
  con.execute_many(
      "INSERT INTO sessions (id, url, title, session_label, mandant, committee, session_date, first_seen_at, "
      "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2024-01-01T00:00:00+01:00', '2024-01-01T00:00:00+01:00')",
      session_rows);
  con.commit();

  std::uniform_int_distribution<int> pick_session(1, sessions);
  const int batch = 500;
  // A batch holds 500 texts of 20 KB, about 10 MB, once for the documents and once for the index.
  // Collecting all documents first would need that much again for each further batch.
  for (int start = 1; start <= documents; start += batch) {
    std::vector<portal::Params> docs, fts, appearances;
    for (int id = start; id < start + batch && id <= documents; ++id) {
      int topic = id % static_cast<int>(std::size(TOPICS));
      // Five topics and eight words have no common factor, so all 40 pairs occur. Document 12
      // takes topic 2 and word 4 and is called "Mühlenweg 12".
      std::string title = std::string(TOPICS[topic][id % 8]) + " " + std::to_string(id);
      std::string filename = "dokument_" + std::to_string(id) + ".pdf";
      std::string text = make_text(random, 20000, topic, rare);
      // Neighbouring ids lie a week apart. As 7 and 8,000 share no factor, 8,000 consecutive ids
      // hit each day once, so the date order differs from the id order.
      int day = (id * 7) % 8000;
      auto date = std::chrono::sys_days(std::chrono::year{2003} / 6 / 1) + std::chrono::days(day);
      std::chrono::year_month_day ymd{date};
      char iso[16];
      std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      // One document in ten has no publication date, so sorting and filtering by date also meet
      // NULL.
      portal::Param publication = (id % 10 == 0) ? portal::Param(nullptr) : portal::Param(std::string(iso));
      // The path is only a column value, no file is written here. The day of the last timestamp is
      // id % 28 + 1, which stays valid in February; a remainder of 8 gives "09" and 9 gives "10".
      docs.push_back({id, "https://portal.example/getfile.php?id=" + std::to_string(id), title, filename, publication,
                      "data/documents/" + filename, text, "2024-01-02T00:00:00+01:00",
                      "2024-02-" + std::string(id % 28 < 9 ? "0" : "") + std::to_string(id % 28 + 1) +
                          "T10:00:00+01:00"});
      // The index row carries the document id as its rowid and must repeat the title, filename and
      // text of the documents row.
      fts.push_back({id, title, filename, text});
      // Three consecutive kinds per document: id 4 gets "Dokument", "Einladung" and
      // "Niederschrift". A kind therefore covers three fifths of the documents. The sessions are
      // random and may repeat within a document, but k keeps the key unique.
      for (int k = 0; k < 3; ++k) {
        int session = pick_session(random);
        appearances.push_back({std::to_string(id) + "-" + std::to_string(k), id, session, kinds[(id + k) % 5],
                               title, std::to_string(k + 1)});
      }
    }
    con.execute_many(
        "INSERT INTO documents (id, url, title, filename, publication_date, local_path, text, text_status, "
        "text_extracted_at, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'builtin', ?, 'active', '2024-01-01T00:00:00+01:00', ?)",
        docs);
    con.execute_many("INSERT INTO document_fts (rowid, title, filename, text) VALUES (?, ?, ?, ?)", fts);
    con.execute_many(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, agenda_top, url, "
        "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 'u', 'x', 'x')",
        appearances);
    con.commit();
  }
  // No ANALYZE: a scrape leaves the statistics empty, and the plans must hold without them.
}

// Opens the project on the first call and returns the same connection afterwards. The static
// pointer keeps ownership, so callers must not hold the reference beyond the end of the program.
Connection& project() {
  static std::unique_ptr<Connection> con;
  if (con) return *con;
  int documents = 20000;
  // Text that is not a number makes atoi return 0, which becomes 1 document, not the default.
  if (const char* value = std::getenv("QUORVIA_BENCH_DOCUMENTS")) documents = std::max(1, std::atoi(value));
  // The size is part of the folder name, so projects of different sizes stay side by side. A
  // change to the generated content needs a new name as well, because the check below compares
  // only the number of documents.
  auto root = std::filesystem::temp_directory_path() / ("quorvia-search-bench-v2-" + std::to_string(documents));
  portal::set_project_root(root);
  // Asked before connect() and init_db(), after which the file would be there in either case.
  const bool exists = std::filesystem::exists(portal::DB_PATH());
  con = std::make_unique<Connection>(portal::connect());
  portal::init_db(*con);
  // A missing count is taken as 0 and never equals the wanted number, which is at least 1. A build
  // that stopped early is caught by its lower count and started again.
  if (!exists || con->scalar_int("SELECT COUNT(*) FROM documents").value_or(0) != documents) {
    auto started = std::chrono::steady_clock::now();
    std::cerr << "Baue Testprojekt mit " << documents << " Dokumenten in " << root << " ..." << std::endl;
    // Leftover rows would collide with the ids that build_project assigns from 1. Appearances go
    // first because they refer to the other two tables.
    con->execute("DELETE FROM document_appearances");
    con->execute("DELETE FROM documents");
    con->execute("DELETE FROM sessions");
    con->execute("DELETE FROM document_fts");
    con->commit();
    build_project(*con, documents);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "Aufbau: " << seconds << " s" << std::endl;
  }
  return *con;
}

// Takes the parameters by value, so the page size can be added without touching the caller's set.
void run_query(benchmark::State& state, portal::QueryParams params) {
  Connection& con = project();
  params["limit"] = {"200"};
  std::int64_t rows = 0, total = 0;
  for (auto _ : state) {
    portal::PageRows page = portal::query_documents(con, params);
    rows = static_cast<std::int64_t>(page.size());
    // A total of -1 in the report means that the page came without a count.
    total = page.total_count.value_or(-1);
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["total"] = static_cast<double>(total);
}

// This word is generated only for documents with id % 5 == 4, which is 4,000 of 20,000.
void BM_OneWord(benchmark::State& state) { run_query(state, portal::make_params({{"q", "Feuerwehr"}})); }
// All three words belong to the same topic row, so they occur together in the documents with id %
// 5 == 1.
void BM_ThreeWords(benchmark::State& state) {
  run_query(state, portal::make_params({{"q", "Bebauungsplan Gewerbegebiet Erschließung"}}));
}
void BM_Prefix(benchmark::State& state) { run_query(state, portal::make_params({{"q", "Haushalt*"}})); }
// One session in five belongs to this mandant. With three random sessions per document, about 1 -
// 0.8^3 = 49 % of the documents have at least one of them.
void BM_FilterOnlyByDate(benchmark::State& state) {
  run_query(state, portal::make_params({{"mandant", "Gemeinde Kelsand"}}));
}
void BM_FilterOnlyBySessionDate(benchmark::State& state) {
  run_query(state, portal::make_params({{"kind", "niederschrift"}, {"sort", "session_date"}}));
}
void BM_NoFilterByDate(benchmark::State& state) { run_query(state, portal::make_params({})); }
// build_project stores each document as active, so this filter excludes nothing.
void BM_FilterOnlyStatus(benchmark::State& state) { run_query(state, portal::make_params({{"status", "active"}})); }
void BM_FilterOnlyStatusByTitle(benchmark::State& state) {
  run_query(state, portal::make_params({{"status", "active"}, {"sort", "title"}}));
}
void BM_FilterOnlyKind(benchmark::State& state) { run_query(state, portal::make_params({{"kind", "einladung"}})); }
void BM_FilterOnlyPeriod(benchmark::State& state) { run_query(state, portal::make_params({{"period", "2018-2023"}})); }
void BM_FilterOnlyMandantBySessionDate(benchmark::State& state) {
  run_query(state, portal::make_params({{"mandant", "Gemeinde Kelsand"}, {"sort", "session_date"}, {"dir", "desc"}}));
}
void BM_CommonWord(benchmark::State& state) { run_query(state, portal::make_params({{"q", "Gemeinde"}})); }
// No generated title, filename or text contains this string, so a literal search has to look
// through everything without a hit.
void BM_FallbackLike(benchmark::State& state) { run_query(state, portal::make_params({{"q", "Nr. 12"}})); }

// Takes the value at the nearest rank: for 20 runs ceil(0.95 * 20) = 19, index 18, the second
// slowest. The early return for an empty list also keeps the subtraction of 1 from wrapping.
double p95(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::size_t index = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

// Each repetition is one query, so the statistics are over single runs.
#define SEARCH_CASE(fn)                                                                                    \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p95", p95) \
      ->ReportAggregatesOnly(true)

SEARCH_CASE(BM_OneWord);
SEARCH_CASE(BM_ThreeWords);
SEARCH_CASE(BM_Prefix);
SEARCH_CASE(BM_FilterOnlyByDate);
SEARCH_CASE(BM_FilterOnlyBySessionDate);
SEARCH_CASE(BM_NoFilterByDate);
SEARCH_CASE(BM_FilterOnlyStatus);
SEARCH_CASE(BM_FilterOnlyStatusByTitle);
SEARCH_CASE(BM_FilterOnlyKind);
SEARCH_CASE(BM_FilterOnlyPeriod);
SEARCH_CASE(BM_FilterOnlyMandantBySessionDate);
SEARCH_CASE(BM_CommonWord);
// Runs three times and without p95, which for three values would just be the slowest one.
BENCHMARK(BM_FallbackLike)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
