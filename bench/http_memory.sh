#!/usr/bin/env bash
# Resident memory of qrlabeld: idle, and with many idle connections open.
#   bench/http_memory.sh [path/to/qrlabeld] [connections]
# Default binary: build/release/qrlabeld (scripts/run builds it); default 1000 connections.
# Runs inside fresh network and mount namespaces with only loopback up, so nothing it does
# reaches any other host. Needs root (unshare), python3 and a release build.
set -euo pipefail

binary=$(realpath "${1:-build/release/src/qrlabeld}")
connections=${2:-1000}

if [[ -z "${QRLABEL_IN_NAMESPACE:-}" ]]; then
    exec env QRLABEL_IN_NAMESPACE=1 unshare --net --mount --propagation private \
        "$0" "$binary" "$connections"
fi

ip link set lo up
ulimit -n $((connections + 1024))
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir static

"$binary" >/dev/null 2>"$work/stderr" &
pid=$!

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$pid/status"; }

python3 - "$pid" "$connections" <<'PY'
import socket, sys, time

pid, count = int(sys.argv[1]), int(sys.argv[2])

def status(key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])

def wait_for(predicate, what, limit=30.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    sys.exit(f"timed out waiting for {what}")

def can_connect():
    try:
        socket.create_connection(("127.0.0.1", 1243), timeout=1).close()
        return True
    except OSError:
        return False

wait_for(can_connect, "the listener")
wait_for(lambda: status("Threads") == 1, "the probe connection's thread to end")
time.sleep(0.2)
idle = status("VmRSS")

held = [socket.create_connection(("127.0.0.1", 1243), timeout=5) for _ in range(count)]
wait_for(lambda: status("Threads") == count + 1, f"{count} connection threads")
time.sleep(0.5)
loaded = status("VmRSS")

# One request on every connection, then idle again: what a used connection keeps.
for s in held:
    s.sendall(b"GET /static HTTP/1.1\r\nHost: x\r\n\r\n")
for s in held:
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"</a>.\n\n"):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("connection closed early")
        data += chunk
time.sleep(0.5)
used = status("VmRSS")

for s in held:
    s.close()
wait_for(lambda: status("Threads") == 1, "the connection threads to end")
time.sleep(0.2)
after = status("VmRSS")

print(f"idle RSS:                         {idle} KiB")
print(f"RSS with {count} idle connections:    {loaded} KiB "
      f"({(loaded - idle) * 1024 / count / 1024:.1f} KiB per connection)")
print(f"after one request on each:        {used} KiB "
      f"({(used - idle) * 1024 / count / 1024:.1f} KiB per connection)")
print(f"all connections closed again:     {after} KiB")
PY
