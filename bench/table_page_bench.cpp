// The sortable table page with 100,000 rows of 10 columns: target under 1 s per page.
#include <benchmark/benchmark.h>

#include "bench/table_rows.h"
#include "pages/table_page.h"

namespace {

using quorvia::pages::Columns;
using quorvia::pages::Rows;

// Renders the shared benchmark table as an HTML page in memory, with the table filled before the
// timed loop.
void BM_TablePage100k(benchmark::State& state) {
  Columns columns;
  Rows rows;
  quorvia::bench::fill_bench_table(columns, rows, 100000);
  std::size_t bytes = 0;
  quorvia::pages::TablePageOptions options;
  // A fixed timestamp keeps the input the same from run to run.
  options.generated_at = "2026-01-01T00:00:00+01:00";
  for (auto _ : state) {
    auto page = quorvia::pages::render_sortable_table_page("Benchmark", columns, rows, options);
    // Overwritten in each iteration, so the counter shows one page.
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_TablePage100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
