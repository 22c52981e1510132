#!/usr/bin/env bash
# The local web server under load on a project of read_bench (run read_bench once first):
# `quorvia serve` is started on a free port and measured from outside, as a front-end or a
# script meets it. Clients speak HTTP/1.1 and keep their connection while the server lets
# them (a closed one is opened again and that time counted).
#   1. /api/summary, one client: latency p50 / p95;
#   2. /api/summary, 8 clients: answers per second;
#   3. /api/documents?q=<rare word> with 8 and with 64 clients: answers per second, p50 / p99;
#   4. a client that sends half a request and waits: the latency of another client's
#      requests meanwhile, against the same requests without it.
# Also `quorvia status` as a process (wall p50 / p95).
#
#   bench/server_load.sh [seconds per load phase] [summaries of one client]   (defaults 10, 40)
#
# QUORVIA_HOME names the project (default $QUORVIA_BENCH_DIR or /tmp, /quorvia-read-bench-6);
# BUILD_DIR the build folder holding bin/quorvia (default build/ beside this folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-10}"
summaries="${2:-40}"
export QUORVIA_HOME="${QUORVIA_HOME:-${QUORVIA_BENCH_DIR:-/tmp}/quorvia-read-bench-6}"
build="${BUILD_DIR:-$here/../build}"
for file in "$build/bin/quorvia" "$QUORVIA_HOME/data/quorvia.sqlite"; do
  [[ -e "$file" ]] || { echo "fehlt: $file" >&2; exit 1; }
done
uptime
exec python3 - "$seconds" "$summaries" "$build/bin/quorvia" <<'PY'
import http.client, os, random, socket, statistics, subprocess, sys, threading, time

seconds, summaries, quorvia = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def pct(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(q * (len(ordered) - 1)))] if ordered else float("nan")

def status_process(runs=10):
    walls = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([quorvia, "status"], stdout=subprocess.DEVNULL, check=True)
        walls.append((time.perf_counter() - start) * 1000)
    print(f"quorvia status          n={runs:4}  p50 {statistics.median(walls):8.1f} ms  p95 {pct(walls, .95):8.1f} ms")

with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
server = subprocess.Popen([quorvia, "serve", "--port", str(port)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
try:
    if "läuft auf" not in server.stdout.readline():
        sys.exit("Server startet nicht")

    class Client:
        def __init__(self):
            self.con = None
        def get(self, path):
            """Milliseconds of one answered request; reconnects when the server closed."""
            start = time.perf_counter()
            for attempt in range(2):
                try:
                    if self.con is None:
                        self.con = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                    self.con.request("GET", path)
                    response = self.con.getresponse()
                    response.read()
                    if response.status != 200:
                        raise RuntimeError(f"{path}: {response.status}")
                    if response.getheader("Connection", "").lower() == "close" or response.version == 10:
                        self.con.close()
                        self.con = None
                    return (time.perf_counter() - start) * 1000
                except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                    self.con.close()
                    self.con = None
                    if attempt:
                        raise
            raise RuntimeError("unreachable")

    def rare():
        return f"/api/documents?q=Az{random.randrange(5000)}"

    def load(clients, make_path, duration):
        latencies, stop = [], time.perf_counter() + duration
        lock = threading.Lock()
        def work():
            client, mine = Client(), []
            while time.perf_counter() < stop:
                mine.append(client.get(make_path()))
            with lock:
                latencies.extend(mine)
        threads = [threading.Thread(target=work) for _ in range(clients)]
        begin = time.perf_counter()
        for thread in threads: thread.start()
        for thread in threads: thread.join()
        return latencies, time.perf_counter() - begin

    def report(label, latencies, elapsed):
        print(f"{label:23} n={len(latencies):4}  {len(latencies) / elapsed:7.1f}/s  p50 {statistics.median(latencies):8.1f} ms"
              f"  p95 {pct(latencies, .95):8.1f} ms  p99 {pct(latencies, .99):8.1f} ms  max {max(latencies):8.1f} ms")

    Client().get("/api/summary")  # warms the page cache
    single = Client()
    summary = [single.get("/api/summary") for _ in range(summaries)]
    report("summary, 1 client", summary, sum(summary) / 1000)
    report("summary, 8 clients", *load(8, lambda: "/api/summary", seconds))
    load(8, rare, 2)  # warm-up of the full-text index
    report("rare word, 8 clients", *load(8, rare, seconds))
    report("rare word, 64 clients", *load(64, rare, seconds))

    # Half a request: the request line and no end of the headers.
    quiet = Client()
    baseline = [quiet.get("/api/mandants") for _ in range(30)]
    hanging = [socket.create_connection(("127.0.0.1", port)) for _ in range(1)]
    for sock in hanging:
        sock.sendall(b"GET /api/summary HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    time.sleep(0.2)
    fresh = Client()
    during = [fresh.get("/api/mandants") for _ in range(30)]
    for sock in hanging: sock.close()
    print(f"half request waiting    others' /api/mandants p50 {statistics.median(during):6.1f} ms max {max(during):6.1f} ms"
          f" (without it p50 {statistics.median(baseline):6.1f} ms max {max(baseline):6.1f} ms)")
finally:
    server.terminate()
    server.wait()
status_process()
PY
