// Speed of the URL scheme and the HTML layer: parsing, joining and canonicalising
// portal URLs, and parsing a 100 KB session page and running the element queries
// the page parsers use on it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "portal/common/html.h"
#include "portal/store/settings.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"
#include "quorvia_build_paths.h"

namespace qp = quorvia::portal;
namespace qt = quorvia::text;

namespace {

// Times the URL functions on a fixed list of links and the HTML functions on one enlarged session
// page. Both inputs are static and built on first use, and the cases prepare parsed documents,
// selectors or normalised URLs before their loops, so each loop measures one stage. The links mix
// relative paths, repeated and empty parameters, fragments, another host and a mail address, so
// that different branches are exercised.
const std::vector<std::string>& sample_links() {
  static const std::vector<std::string> links = {
      "si0057.php?__ksinr=812&__cselect=0#top",
      "to0050.php?__ktonr=5001&toselect=1",
      "kp0050.php?__cwpnr=4&__kpenr=77&__cmandant=2",
      "getfile.php?id=7010&type=do",
      "si0040.php?__cjahr=2024&__cmonat=3&__canz=1&__cmandant=2&__cselect=0",
      "xy0010.php?__kgrnr=5&__kgrnr=&__kgrnr=6&x=1&PHPSESSID=abcdef",
      "https://www.ostrel.example/rathaus/index.php?utm_source=x&id=4#oben",
      "mailto:Sitzungsdienst@Ostrel.example?subject=Anfrage#x",
      "../bi/vo0050.php?__kvonr=300&voselect=1",
      "info.php",
  };
  return links;
}

// A session page of about 100 KB: the fixture session page with its agenda rows repeated.
const std::string& session_page() {
  static const std::string page = [] {
    // A file that cannot be opened leaves the text empty, which the check for the table tags below
    // turns into an exception.
    std::ifstream in(std::string(QUORVIA_FIXTURE_DIR) + "/portal/si0057_812.html", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string html = buffer.str();
    std::size_t start = html.find("<tbody>");
    std::size_t end = html.find("</tbody>");
    if (start == std::string::npos || end == std::string::npos) throw std::runtime_error("Fixture-Seite fehlt");
    // Skips the seven characters of "<tbody>", so the tag itself stays in the front part and is
    // not repeated with the rows.
    start += 7;
    std::string rows = html.substr(start, end - start);
    std::string body;
    while (html.size() + body.size() < 100 * 1024) body += rows;
    // The copies in body replace the original rows, so the page is one block of rows shorter than
    // the sum tested in the loop.
    return html.substr(0, start) + body + html.substr(end);
  }();
  return page;
}

void BM_UrlParseAndJoin(benchmark::State& state) {
  const std::string base = qp::BASE_URL() + "si0057.php?__ksinr=812";
  for (auto _ : state) {
    for (const auto& link : sample_links()) {
      auto joined = qt::url_join(base, link);
      benchmark::DoNotOptimize(qt::url_parse(joined));
    }
  }
  // Ten links per iteration, where one item stands for a join and a parse together.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_links().size()));
}
BENCHMARK(BM_UrlParseAndJoin);

void BM_NormalizeLinkUrl(benchmark::State& state) {
  const std::string source = qp::BASE_URL() + "si0057.php?__ksinr=812";
  for (auto _ : state) {
    for (const auto& link : sample_links()) benchmark::DoNotOptimize(qp::normalize_link_url(source, link));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_links().size()));
}
BENCHMARK(BM_NormalizeLinkUrl);

void BM_ClassifyUrl(benchmark::State& state) {
  std::vector<std::string> urls;
  // Normalised before the loop, so that only the classification is timed.
  for (const auto& link : sample_links()) urls.push_back(qp::normalize_public_url(link));
  for (auto _ : state) {
    for (const auto& url : urls) {
      benchmark::DoNotOptimize(qp::is_public_html_url(url));
      benchmark::DoNotOptimize(qp::link_category(url));
    }
  }
  // One item covers both calls for a URL.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
}
BENCHMARK(BM_ClassifyUrl);

void BM_ParseSessionPage(benchmark::State& state) {
  // Fetched before the loop, so reading the fixture and repeating its rows is not counted as
  // parsing.
  const std::string& page = session_page();
  for (auto _ : state) benchmark::DoNotOptimize(qp::html::Document::parse(page));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ParseSessionPage)->Unit(benchmark::kMicrosecond);

void BM_SessionPageQueries(benchmark::State& state) {
  // Parsed once. The selectors below are also compiled ahead, so the loop measures the queries and
  // the extraction of text.
  auto doc = qp::html::Document::parse(session_page());
  const qp::html::Selector fact_rows(".smccontenttable .smc-table-row");
  const qp::html::Selector cells(".smc-table-cell");
  const qp::html::Selector agenda_rows("table.smctablesitzung tr");
  const qp::html::Selector row_cells("th, td");
  const qp::html::Selector links("a[href]");
  // Adds up text lengths over all iterations. The sum has no meaning of its own; it gives the
  // results a use, so the compiler cannot drop the queries.
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& row : doc.select(fact_rows)) {
      for (const auto& cell : row.select(cells)) found += cell.text().size();
    }
    // Queries each row for its cells and then again for its links, so the cost grows with the
    // number of repeated rows.
    for (const auto& row : doc.select(agenda_rows)) {
      for (const auto& cell : row.select(row_cells)) found += cell.text().size();
      for (const auto& link : row.select(links)) found += link.attr_or("href").size();
    }
  }
  benchmark::DoNotOptimize(found);
  // Counted after the loop, outside the timing. The selector takes each tr of the table, so header
  // rows are included.
  state.counters["agenda_rows"] = static_cast<double>(doc.select(agenda_rows).size());
}
BENCHMARK(BM_SessionPageQueries)->Unit(benchmark::kMicrosecond);

void BM_SessionPageText(benchmark::State& state) {
  auto doc = qp::html::Document::parse(session_page());
  // Collects the text of the whole document in one call, in contrast to the cell by cell access
  // above.
  for (auto _ : state) benchmark::DoNotOptimize(doc.text());
}
BENCHMARK(BM_SessionPageText)->Unit(benchmark::kMicrosecond);

}  // namespace
