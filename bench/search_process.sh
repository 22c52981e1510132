#!/usr/bin/env bash
# `quorvia search` against a bare SQLite program doing the same ranked page and count on the
# same project file, each run as a fresh process, the two interleaved so both meet the same
# machine load and page cache. Prints median and p95 of wall and CPU (user + sys) time and
# the ratios of the medians.
#
#   bench/search_process.sh [runs] [query] [status]  (defaults: 40 runs, 4711, all)
#
# An empty query with a status compares the status list's first page (no count printed):
#   bench/search_process.sh 40 "" active
#
# QUORVIA_HOME names the project (default /tmp/quorvia-search-bench-v2-100000); BUILD_DIR the
# build folder holding bin/quorvia and bin/bare_search (default build/ beside this folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runs="${1:-40}"
query="${2-4711}"
status="${3:-all}"
export QUORVIA_HOME="${QUORVIA_HOME:-/tmp/quorvia-search-bench-v2-100000}"
build="${BUILD_DIR:-$here/../build}"
database="$QUORVIA_HOME/data/quorvia.sqlite"
for file in "$build/bin/quorvia" "$build/bin/bare_search" "$database"; do
  [[ -e "$file" ]] || { echo "fehlt: $file" >&2; exit 1; }
done
uptime
exec python3 - "$runs" "$build/bin/quorvia" "$build/bin/bare_search" "$database" "$query" "$status" <<'PY'
import os, statistics, subprocess, sys, time

runs, quorvia, bare, database, query, status = int(sys.argv[1]), *sys.argv[2:]
if status == "all":
    commands = {"quorvia search": [quorvia, "search", query], "bare SQLite": [bare, database, query]}
else:
    commands = {"quorvia search": [quorvia, "search", query, "--status", status],
                "bare SQLite": [bare, database, query, status]}

def measure(argv):
    """Wall and CPU milliseconds of one fresh process (its output discarded)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} endete mit {os.waitstatus_to_exitcode(status)}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000

# One unmeasured run each brings the file's pages into the page cache for both alike.
for argv in commands.values():
    measure(argv)
samples = {name: ([], []) for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        wall, cpu = measure(argv)
        samples[name][0].append(wall)
        samples[name][1].append(cpu)

def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]

print(f"{runs} interleaved runs, query {query!r}, status {status}")
print(f"{'':16} {'wall p50':>9} {'wall p95':>9} {'CPU p50':>9} {'CPU p95':>9}   (ms)")
for name, (wall, cpu) in samples.items():
    print(f"{name:16} {statistics.median(wall):9.1f} {p95(wall):9.1f} {statistics.median(cpu):9.1f} {p95(cpu):9.1f}")
(qw, qc), (bw, bc) = samples.values()
print(f"ratio (p50)      wall {statistics.median(qw) / statistics.median(bw):.2f}x"
      f"   CPU {statistics.median(qc) / statistics.median(bc):.2f}x")
PY
