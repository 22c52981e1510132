// Search on the local session page in headless Chromium: one keystroke in the search field
// over about 10 MB of search data (filtering, results with context and highlights, and the
// layout that follows), timed inside the page. Target: under 100 ms per keystroke.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "portal/store/settings.h"
#include "support/browser.h"
#include "support/temp_project.h"
#include "tools/build_session_cache_page.h"

namespace {

using quorvia::testing::Browser;

// A session with 60 attachments of about 85 KB of multi-line text each: every text stands
// in the search data twice (its card and the session), about 10 MB in all.
void fill_large_session(const quorvia::test_support::TempProject& project) {
  auto db = project.connect();
  db.execute_script(
      "INSERT INTO sessions (id, url, committee, session_date, first_seen_at, last_seen_at) VALUES "
      "(1, 'https://portal.example/1', 'Gemeinderat', '2024-05-01', 'x', 'x');");
  std::string line_words[] = {"Sachverhalt", "Gemeinde", "Haushalt", "Straße", "Bauleitplanung", "Beschluss",
                              "Kosten", "Förderung", "Ausschuss", "Änderung", "Verwaltung", "Satzung"};
  for (int doc = 1; doc <= 60; ++doc) {
    std::string text;
    for (int line = 0; text.size() < 85000; ++line) {
      for (int w = 0; w < 12; ++w) text += line_words[(line * 7 + w * 5 + doc) % 12] + " ";
      text += std::to_string(line);
      if (line % 97 == doc % 97) text += " Bebauungsplan Nr. " + std::to_string(doc);
      text += "\n";
    }
    db.execute("INSERT INTO documents (id, url, filename, content_type, text, first_seen_at, last_seen_at) "
               "VALUES (?, ?, ?, 'application/pdf', ?, 'x', 'x')",
               {std::int64_t{doc}, "https://d/" + std::to_string(doc), "anlage" + std::to_string(doc) + ".pdf", text});
    // The remainder runs from 0 to 19, so three attachments share an item: documents 20, 40 and 60
    // belong to "Ö 0".
    db.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, "
               "url, first_seen_at, last_seen_at) VALUES (?, ?, 1, ?, 'Anlage', ?, 'https://d', 'x', 'x')",
               {"a" + std::to_string(doc), std::int64_t{doc}, "Ö " + std::to_string(doc % 20),
                "Anlage " + std::to_string(doc)});
  }
  // Counts from 0 to match the numbers given to the attachments above.
  for (int top = 0; top < 20; ++top) {
    db.execute("INSERT INTO agenda_items (session_id, sort_order, top_no, title, detail_text, first_seen_at, "
               "last_seen_at) VALUES (1, ?, ?, ?, 'Beratung und Beschluss', 'x', 'x')",
               {std::int64_t{top}, "Ö " + std::to_string(top), "Punkt " + std::to_string(top)});
  }
  // Must come before build_page, which is given the path of the database and not this connection.
  db.commit();
}

// Fills the project, builds the page once and returns its address for the browser. The project
// must be empty, since the session and document ids are fixed.
std::string build_large_page(const quorvia::test_support::TempProject& project) {
  fill_large_session(project);
  quorvia::tools::SessionPageOptions options;
  options.project_root = project.root();
  options.db_path = quorvia::portal::DB_PATH();
  options.render_previews = false;
  return Browser::file_url(quorvia::tools::build_page(1, options));
}

void BM_SessionPageSearchKeystroke(benchmark::State& state) {
  // Lives until the end of the function, so the temporary project exists for as long as the
  // browser works with its page.
  quorvia::test_support::TempProject project;
  const std::string url = build_large_page(project);
  auto& browser = Browser::shared();
  browser.open(url);
  // JavaScript counts UTF-16 units here, so an umlaut counts as one although it takes two bytes in
  // UTF-8.
  const auto data_size = browser.execute("return document.getElementById('searchData').textContent.length;");
  state.counters["search_data_chars"] = data_size.get<double>();
  const std::string typed = "bebauungsplan 12";
  std::size_t position = 0;
  double slowest = 0;
  for (auto _ : state) {
    // Runs from 1 to 16 and starts over, as if the text were typed letter by letter: "b", "be", up
    // to "bebauungsplan 12", then "b" again.
    position = position % typed.size() + 1;
    // dispatchEvent runs the listeners before it returns, and reading offsetHeight forces the
    // layout, so both fall between the two clock readings. Work that a listener put off with a
    // timer would not be counted.
    const auto ms = browser.execute(
        "const input = document.getElementById('localSearch'); const t0 = performance.now();"
        "input.value = arguments[0]; input.dispatchEvent(new Event('input'));"
        "void document.body.offsetHeight; return performance.now() - t0;",
        {typed.substr(0, position)});
    // The page reports milliseconds and the library expects seconds. Using the page's own clock
    // leaves out the round trip to the browser.
    state.SetIterationTime(ms.get<double>() / 1000.0);
    slowest = std::max(slowest, ms.get<double>());
  }
  state.counters["slowest_ms"] = slowest;
}
// 64 iterations are four full passes over the 16 prefixes, so short and long inputs weigh the same
// in the mean. UseManualTime is what makes the library take the value from SetIterationTime.
BENCHMARK(BM_SessionPageSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(64);

}  // namespace
