// The entry of every benchmark: the process settings of the programs first, so that the
// figures are those the programs would show.
#include <benchmark/benchmark.h>

#include "portal/common/process.h"

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
