// The local web server under load while a scrape writes: a project is first filled by
// a short scrape of the generated fixture portal, then a second scrape keeps writing
// while 200 requests over the API routes arrive at once, each on its own connection.
// Reports failures (no answer, or a 5xx) and the latency percentiles of the answers.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"

namespace fs = std::filesystem;
using quorvia::testing::FixturePortal;
using quorvia::testing::QuorviaProcess;

namespace {

// Also the number of client threads and of slots in times, since each request has its own of both.
constexpr int REQUESTS = 200;

// The first call comes from the client threads, possibly several at once; initialising a local
// static is thread-safe in C++. With 15 routes and 200 requests, the first five routes are asked
// 14 times and the others 13 times.
const std::vector<std::string>& routes() {
  static const std::vector<std::string> list = {
      "/api/summary",          "/api/documents",        "/api/documents?q=Haushalt", "/api/pages",
      "/api/entities",         "/api/links",            "/api/links?source=checks&result=all",
      "/api/document?id=1000", "/api/documents?limit=5000&sort=title&dir=asc",
      "/api/sessions",         "/api/people",           "/api/attendance",           "/api/committees",
      "/api/mandants",         "/api/session?id=1000",
  };
  return list;
}

void ServeWhileScraping(benchmark::State& state) {
  // The process id keeps parallel runs apart, and clearing the folder first removes what an
  // earlier process with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("quorvia-web-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  FixturePortal::Options options;
  options.generate = 400;
  options.set_base_url = false;
  FixturePortal portal(options);
  {
    // Waited for inside its own block, so the first scrape is over before the server and the
    // second scrape start.
    QuorviaProcess first({"scrape", "--years", "2024", "--months", "1,2,3", "--polite-delay", "0"}, root,
                         portal.base_url());
    first.wait(std::chrono::seconds(600));
  }
  const int port = quorvia::test_support::free_port();
  QuorviaProcess server({"serve", "--port", std::to_string(port)}, root);
  std::string line;
  server.read_line(line);
  server.read_line(line);
  QuorviaProcess writer({"scrape", "--years", "2024:2026", "--polite-delay", "0", "--quiet"}, root,
                        portal.base_url());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer is inside its sessions by now

  std::vector<double> latencies;
  int failures = 0;
  for (auto _ : state) {
    // Each thread writes only its own element, so the vector needs no lock.
    std::vector<double> times(REQUESTS, -1.0);
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    // Holds the threads back until all have been created; otherwise the early requests would be
    // over before the last thread exists and the load would be spread out.
    std::atomic<bool> go{false};
    for (int i = 0; i < REQUESTS; ++i) {
      // i is captured by value because the loop goes on changing it; the other captures are
      // references, which stay valid because the threads are joined within the same iteration.
      clients.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(300, 0);
        // The client connects on its first request, so the measured time includes setting up the
        // connection.
        const auto start = std::chrono::steady_clock::now();
        auto result = client.Get(routes()[static_cast<std::size_t>(i) % routes().size()]);
        times[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A 4xx counts as an answer, for example when an id in the route list does not exist in
        // the generated data.
        if (!result || result->status >= 500) ++failed;
      });
    }
    go.store(true);
    for (auto& client : clients) client.join();
    latencies.insert(latencies.end(), times.begin(), times.end());
    failures += failed.load();
  }
  // Signal 0 delivers nothing and only asks whether the process exists. It has to come before the
  // SIGINT below, and tells whether the writer lasted through the burst.
  const bool writer_was_running = ::kill(writer.pid(), 0) == 0;
  writer.signal(SIGINT);
  writer.wait();
  server.signal(SIGINT);
  server.wait();
  // Both processes have been waited for by now, so neither still uses the folder.
  fs::remove_all(root);

  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted vector and rounds the index down: with 200 values, 0.95 * 199 = 189.05 picks
  // element 189, the 190th smallest.
  auto percentile = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
  };
  state.counters["failures"] = failures;
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p95_ms"] = percentile(0.95);
  state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
  state.counters["writer_running"] = writer_was_running ? 1 : 0;
}

}  // namespace

// Wall time is reported because the work is done in other threads and processes, which the CPU
// time of the calling thread would miss.
BENCHMARK(ServeWhileScraping)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
