// The sortable table page with 100,000 rows of 10 columns: target under 1 s per page.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "pages/table_page.h"

namespace {

using quorvia::pages::Columns;
using quorvia::pages::Rows;

void fill(Columns& columns, Rows& rows, int count) {
  for (int c = 0; c < 10; ++c) columns.push_back({"f" + std::to_string(c), "Feld " + std::to_string(c)});
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json row;
    row["f0"] = i;
    row["f1"] = "Sitzung des Ausschusses für Bau und Umwelt Nr. " + std::to_string(i);
    row["f2"] = "2026-03-" + std::to_string(10 + i % 18);
    row["f3"] = i * 1.25;
    row["f4"] = "Gemeinde Ostrel";
    row["f5"] = "Vorlage  " + std::to_string(i % 977) + "\nmit Umbruch";
    row["f6"] = nullptr;
    row["f7"] = "https://example.org/si0057.php?__ksinr=" + std::to_string(i);
    row["f8"] = i % 2 == 0;
    row["f9"] = "Größere Änderung </script> am Haushalt";
    rows.push_back(std::move(row));
  }
}

void BM_TablePage100k(benchmark::State& state) {
  Columns columns;
  Rows rows;
  fill(columns, rows, 100000);
  std::size_t bytes = 0;
  quorvia::pages::TablePageOptions options;
  options.generated_at = "2026-01-01T00:00:00+01:00";
  for (auto _ : state) {
    auto page = quorvia::pages::render_sortable_table_page("Benchmark", columns, rows, options);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_TablePage100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
