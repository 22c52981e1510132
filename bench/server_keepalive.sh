#!/usr/bin/env bash
# The local web server under many keep-alive clients, measured with wrk (Debian package
# `wrk`; a Python client tops out long before the server does) on a project of read_bench
# (run read_bench once first). `quorvia serve` is started on a free port; then
#   1. /api/summary with 8 and with 64 clients: answers per second, p50 / p99;
#   2. /api/documents?q=<rare word> with 8 and with 64 clients: answers per second, p50 / p99.
# The server should answer 64 clients about as fast as 8: they share the same cores.
#
#   bench/server_keepalive.sh [seconds per phase]   (default 10)
#
# QUORVIA_HOME names the project (default $QUORVIA_BENCH_DIR or /tmp, /quorvia-read-bench-6);
# BUILD_DIR the build folder holding bin/quorvia (default build/ beside this folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-10}"
export QUORVIA_HOME="${QUORVIA_HOME:-${QUORVIA_BENCH_DIR:-/tmp}/quorvia-read-bench-6}"
build="${BUILD_DIR:-$here/../build}"
command -v wrk >/dev/null || { echo "fehlt: wrk (apt-get install wrk)" >&2; exit 1; }
for file in "$build/bin/quorvia" "$QUORVIA_HOME/data/quorvia.sqlite"; do
  [[ -e "$file" ]] || { echo "fehlt: $file" >&2; exit 1; }
done
work="$(mktemp -d)"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$build/bin/quorvia" serve --port "$port" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
trap 'kill -INT $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  grep -q "läuft auf" "$work/serve.out" && break
  sleep 0.1
done
cat >"$work/rare.lua" <<'LUA'
-- One rare word per request: the full-text index finds a handful of documents.
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
function init(args)
  math.randomseed(id * 7919 + os.time())
end
function request()
  return wrk.format("GET", "/api/documents?q=Az" .. math.random(0, 4999))
end
LUA
phase() {  # label clients path [wrk arguments]
  local label=$1 clients=$2 path=$3
  shift 3
  wrk -t4 -c"$clients" -d"${seconds}s" --timeout 30s --latency "$@" "http://127.0.0.1:$port$path" >"$work/wrk.out"
  awk -v label="$label" -v clients="$clients" '
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 } /^Requests\/sec/ { rate = $2 }
    /Non-2xx/ { bad = $NF } /Socket errors/ { errors = $0 }
    END { printf "%-10s %3d clients  %9.1f/s  p50 %9s  p99 %9s%s%s\n", label, clients, rate, p50, p99,
          bad ? "  non-2xx " bad : "", errors ? "  " errors : "" }' "$work/wrk.out"
}
uptime
curl -s -o /dev/null "http://127.0.0.1:$port/api/summary"  # warms the page cache
for clients in 8 64; do phase summary "$clients" /api/summary; done
seconds=3 phase warm-up 8 / -s "$work/rare.lua" >/dev/null  # the full-text index into the page cache
for clients in 8 64; do phase "rare word" "$clients" / -s "$work/rare.lua"; done
