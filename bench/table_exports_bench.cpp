// Table exports of 100,000 rows of 10 columns, one benchmark per mode: target under 2 s each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "bench/table_rows.h"
#include "pages/table_exports.h"

namespace {

using quorvia::pages::Columns;
using quorvia::pages::Rows;

// Writes one shared table to disk in each export mode and measures the time per file. The table is
// filled on the first call and kept in static variables, so the later modes reuse it; the rows are
// handed out by reference and only the short column list is copied. BM_TableExport writes into a
// folder of its own and removes it at the end.
const Rows& table(Columns& columns) {
  static Columns cols;
  static Rows rows;
  if (rows.empty()) quorvia::bench::fill_bench_table(cols, rows, 100000);
  columns = cols;
  return rows;
}

void BM_TableExport(benchmark::State& state, const char* mode) {
  Columns columns;
  const Rows& rows = table(columns);
  // The process id keeps two runs at the same time from writing to, or deleting, each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("quorvia-export-bench-" + std::to_string(::getpid()));
  const auto path = dir / (std::string("tabelle.") + mode);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvia::pages::write_table_export(path, "Benchmark", columns, rows, mode,
                                                                 "2026-01-01T00:00:00+01:00"));
  }
  // Read after the loop and before the folder is removed. Each iteration writes the same path, so
  // this is the size of one export, in millions of bytes.
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}

// The second argument names the case in the report, the third is the mode and also the file's
// extension.
BENCHMARK_CAPTURE(BM_TableExport, text, "text")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, csv, "csv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, json, "json")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, xml, "xml")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, ods, "ods")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, xls, "xls")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, report, "report")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, html, "html")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
