// Table exports of 100,000 rows of 10 columns, one benchmark per mode: target under 2 s each.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

#include "pages/table_exports.h"

namespace {

using quorvia::pages::Columns;
using quorvia::pages::Rows;

const Rows& table(Columns& columns) {
  static Columns cols;
  static Rows rows;
  if (rows.empty()) {
    for (int c = 0; c < 10; ++c) cols.push_back({"f" + std::to_string(c), "Feld " + std::to_string(c)});
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      nlohmann::ordered_json row;
      row["f0"] = i;
      row["f1"] = "Sitzung des Ausschusses für Bau und Umwelt Nr. " + std::to_string(i);
      row["f2"] = "2026-03-" + std::to_string(10 + i % 18);
      row["f3"] = i * 1.25;
      row["f4"] = "Gemeinde Ostrel";
      row["f5"] = "Vorlage; \"" + std::to_string(i % 977) + "\"\nmit Umbruch";
      row["f6"] = nullptr;
      row["f7"] = "https://example.org/si0057.php?__ksinr=" + std::to_string(i);
      row["f8"] = i % 2 == 0;
      row["f9"] = "Größere Änderung <am> Haushalt & mehr";
      rows.push_back(std::move(row));
    }
  }
  columns = cols;
  return rows;
}

void BM_TableExport(benchmark::State& state, const char* mode) {
  Columns columns;
  const Rows& rows = table(columns);
  const auto dir = std::filesystem::temp_directory_path() / ("quorvia-export-bench-" + std::to_string(::getpid()));
  const auto path = dir / (std::string("tabelle.") + mode);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvia::pages::write_table_export(path, "Benchmark", columns, rows, mode,
                                                                 "2026-01-01T00:00:00+01:00"));
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_TableExport, text, "text")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, csv, "csv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, json, "json")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, xml, "xml")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, ods, "ods")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, xls, "xls")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, report, "report")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TableExport, html, "html")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
