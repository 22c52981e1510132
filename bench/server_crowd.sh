#!/usr/bin/env bash
# The local web server under a crowd while rescans write: a project is loaded once from the
# generated fixture portal, then `quorvia serve` answers 50 clients on the JSON routes while
# `ratssonde-cli rescan --scope all` runs again and again against the same portal. Every
# client opens a connection per request, so each answer is timed from the connect to the
# last byte (a connection the listen queue dropped shows up as seconds spent connecting).
# Prints answers per second, the share over 2 s, the slowest answer, the errors, and how
# many connections the kernel dropped from the listen queue meanwhile (ListenOverflows).
#
#   bench/server_crowd.sh [seconds] [clients] [sessions]   (defaults 20, 50, 300)
#
# BUILD_DIR names the build folder (default build/ beside this folder); the project and the
# portal live in a temporary folder that is removed at the end (CROWD_DIR keeps it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-20}"
clients="${2:-50}"
sessions="${3:-300}"
build="$(cd "${BUILD_DIR:-$here/../build}" && pwd)"
work="${CROWD_DIR:-$(mktemp -d)}"
mkdir -p "$work"
uptime
exec python3 - "$seconds" "$clients" "$sessions" "$build" "$work" "${CROWD_DIR:+keep}" <<'PY'
import os, random, shutil, socket, subprocess, sys, threading, time

seconds, clients, sessions = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
build, work, keep = sys.argv[4], sys.argv[5], sys.argv[6] == "keep"
bin_ = lambda name: os.path.join(build, "bin", name)

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]

def listen_overflows():
    with open("/proc/net/netstat") as stats:
        lines = stats.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(dict(zip(names.split()[1:], values.split()[1:]))["ListenOverflows"])
    return 0

portal_port = free_port()
portal = subprocess.Popen([bin_("portal-fixture"), "--generate", str(sessions), "--port", str(portal_port)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
children = [portal]
try:
    portal.stdout.readline()
    env = dict(os.environ, QUORVIA_HOME=os.path.join(work, "project"),
               QUORVIA_BASE_URL=f"http://127.0.0.1:{portal_port}/sessionnet/bi/")
    if not os.path.exists(os.path.join(work, "project", "data", "quorvia.sqlite")):
        start = time.perf_counter()
        subprocess.run([bin_("quorvia"), "scrape", "--years", "2024:2027", "--polite-delay", "0", "--quiet"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        print(f"first load of {sessions} sessions: {time.perf_counter() - start:.1f} s")

    port = free_port()
    server = subprocess.Popen([bin_("quorvia"), "serve", "--port", str(port)], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    children.append(server)
    if "läuft auf" not in server.stdout.readline():
        sys.exit("Server startet nicht: " + server.stderr.read())

    routes = ["/api/summary", "/api/sessions", "/api/documents", "/api/documents?q=Haushalt", "/api/pages",
              "/api/entities", "/api/people", "/api/attendance", "/api/committees", "/api/links", "/api/mandants"]
    routes += [f"/api/session?id={1000 + n}" for n in range(0, sessions, max(1, sessions // 10))]

    def one(path):
        """Seconds from connect to the last byte, and the status (0: no answer)."""
        start = time.perf_counter()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
                sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
                data = bytearray()
                while chunk := sock.recv(65536):
                    data += chunk
            status = int(data[9:12]) if len(data) > 12 else 0
        except OSError:
            status = 0
        return time.perf_counter() - start, status

    stop = threading.Event()
    writes = {"runs": 0, "failed": 0}
    def rescans():
        while not stop.is_set():
            run = subprocess.run([bin_("ratssonde-cli"), "rescan", "--scope", "all", "--limit", "0", "--delay", "0",
                                  "--quiet", "--status-every", "0"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            writes["runs" if run.returncode == 0 else "failed"] += 1
    writer = threading.Thread(target=rescans)

    results, lock = [], threading.Lock()
    def client():
        mine, rng = [], random.Random()
        while not stop.is_set():
            path = rng.choice(routes)
            mine.append((*one(path), path))
        with lock:
            results.extend(mine)

    overflows = listen_overflows()
    writer.start()
    time.sleep(1)  # the rescan is writing
    threads = [threading.Thread(target=client) for _ in range(clients)]
    begin = time.perf_counter()
    for thread in threads: thread.start()
    time.sleep(seconds)
    stop.set()
    for thread in threads: thread.join()
    elapsed = time.perf_counter() - begin
    writer.join()
    overflows = listen_overflows() - overflows

    times = sorted(r[0] for r in results)
    errors = [r for r in results if r[1] != 200]
    slow = [r for r in results if r[0] > 2]
    pct = lambda q: times[min(len(times) - 1, round(q * (len(times) - 1)))]
    print(f"{clients} clients, {elapsed:.1f} s: {len(results)} answers ({len(results) / elapsed:.0f}/s), "
          f"p50 {pct(.5) * 1000:.1f} ms, p99 {pct(.99) * 1000:.1f} ms, max {times[-1] * 1000:.0f} ms")
    print(f"over 2 s: {len(slow)}; errors: {len(errors)}; listen queue overflows: {overflows}; "
          f"rescans finished {writes['runs']}, failed {writes['failed']}")
    for took, status, path in sorted(errors + slow, key=lambda r: -r[0])[:5]:
        print(f"  {path}: {status} after {took * 1000:.0f} ms")
    server.terminate()
    server.wait(30)
finally:
    for child in children:
        if child.poll() is None:
            child.terminate()
            child.wait()
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
PY
