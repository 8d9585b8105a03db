#!/usr/bin/env bash
# Compares qrlabeld's file server with nginx and lighttpd on loopback, in a private network
# and mount namespace of its own: the same 1 KiB, 64 KiB and 1 MiB files, fetched by wrk at
# 1, 16 and 128 connections, the servers taking turns cell by cell. Prints requests per
# second, qrlabeld's ratio to each peer, and p99 latency; then each server's system calls per
# request (strace -c), and qrlabeld's resident memory idle and with 1,000 idle connections
# open. A benchmark, not a test: it never fails on numbers.
#
#   bench/static_bench.sh              # 5 s per measurement
#   DURATION=10 bench/static_bench.sh  # longer, steadier figures
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/test-address
. "$repo/scripts/test-address"
build=${BUILD_DIR:-$repo/build/static-release}
duration=${DURATION:-5}

if [[ -z ${QRLABEL_BENCH_INSIDE:-} ]]; then
    # The benchmark's own packages (installed only for benchmarks, no service enabled).
    "$repo/scripts/setup" bench
    # Warnings stay warnings here: a compiler's false alarm at -O3 must not stop a measurement.
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRLABEL_TESTS=OFF \
        -DQRLABEL_WERROR=OFF -DQRLABEL_PING_TARGET="$qrlabel_test_address" >/dev/null
    if ! cmake --build "$build" --target qrlabeld -j2 >"$build/bench-build.log" 2>&1; then
        [[ -x $build/src/qrlabeld ]] || { cat "$build/bench-build.log" >&2; exit 1; }
        echo "build failed (see $build/bench-build.log); measuring the last qrlabeld built" >&2
    fi
    # Loopback only, in namespaces that end with this script: nothing leaves the machine.
    exec unshare --net --mount --propagation private \
        env QRLABEL_BENCH_INSIDE=1 BUILD_DIR="$build" DURATION="$duration" "$0" "$@"
fi

ip link set lo up
ulimit -n 65536 2>/dev/null || true

work=$(mktemp -d /tmp/static-bench.XXXXXX)
mount -t tmpfs -o size=64m tmpfs "$work"
chmod 755 "$work"
mkdir -p "$work/static" "$work/nginx" "$work/lighttpd"
head -c 1024 /dev/urandom >"$work/static/1k.bin"
head -c 65536 /dev/urandom >"$work/static/64k.bin"
head -c 1048576 /dev/urandom >"$work/static/1m.bin"
chmod 644 "$work"/static/*

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

readonly qrPort=1243 nginxPort=8081 lighttpdPort=8082

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush off;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginxPort;
        root $work;
    }
}
CONF

cat >"$work/lighttpd/lighttpd.conf" <<CONF
server.document-root = "$work"
server.bind = "127.0.0.1"
server.port = $lighttpdPort
server.pid-file = "$work/lighttpd/lighttpd.pid"
server.errorlog = "$work/lighttpd/error.log"
server.max-keep-alive-requests = 1000000
server.max-fds = 8192
mimetype.assign = (".bin" => "application/octet-stream")
CONF

(cd "$work" && exec "$build/src/qrlabeld" >"$work/qrlabeld.out" 2>"$work/qrlabeld.err") &
qrPid=$!
pids+=("$qrPid")
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr" &
pids+=($!)
lighttpd -D -f "$work/lighttpd/lighttpd.conf" 2>"$work/lighttpd/stderr" &
pids+=($!)

waitForPort() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "server on port $1 did not start" >&2
    cat "$work"/*/stderr "$work/qrlabeld.err" >&2 2>/dev/null || true
    exit 1
}
waitForPort $qrPort
waitForPort $nginxPort
waitForPort $lighttpdPort

rssKiB() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
freshRss=$(rssKiB "$qrPid")

for port in $qrPort $nginxPort $lighttpdPort; do
    got=$(curl -fsS "http://127.0.0.1:$port/static/1k.bin" 2>/dev/null | cmp - "$work/static/1k.bin" \
          && echo ok || echo bad)
    [[ $got == ok ]] || { echo "port $port does not serve the file" >&2; exit 1; }
done

# Prints "REQUESTS_PER_SECOND P99_MS" for one wrk run; the rate is marked with "!" when wrk
# saw errors or answers other than 2xx and 3xx, which would make it meaningless.
measure() {
    local port=$1 file=$2 connections=$3 threads=2
    ((connections < threads)) && threads=$connections
    wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
        "http://127.0.0.1:$port/static/$file" | awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000;
            if (v ~ /ms$/) return v + 0;
            if (v ~ /s$/) return v * 1000;
            return v;
        }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rps = $2 }
        /Non-2xx|Socket errors/ { bad = "!" }
        END { printf "%.0f%s %.2f\n", rps, bad, p99 }'
}

printf '%-6s %5s | %10s %8s | %10s %6s %8s | %10s %6s %8s\n' \
    file conns qrlabeld p99ms nginx ratio p99ms lighttpd ratio p99ms
stall=""
for file in 1k.bin 64k.bin 1m.bin; do
    for connections in 1 16 128; do
        read -r qrRps qrP99 < <(measure $qrPort "$file" "$connections")
        read -r ngRps ngP99 < <(measure $nginxPort "$file" "$connections")
        read -r ltRps ltP99 < <(measure $lighttpdPort "$file" "$connections")
        ngRatio=$(awk -v a="${qrRps%!}" -v b="${ngRps%!}" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
        ltRatio=$(awk -v a="${qrRps%!}" -v b="${ltRps%!}" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
        flag=""
        if [[ $file == 64k.bin && $connections == 1 ]] &&
            awk -v p="$qrP99" 'BEGIN { exit !(p >= 30) }'; then
            flag="  <- latency stall (delayed ACK?)"
            stall=yes
        fi
        if [[ $connections == 16 ]] && awk -v r="$ngRatio" 'BEGIN { exit !(r < 0.7) }'; then
            flag="$flag  <- below 0.7 of nginx"
        fi
        printf '%-6s %5s | %10s %8s | %10s %6s %8s | %10s %6s %8s%s\n' \
            "${file%.bin}" "$connections" "$qrRps" "$qrP99" "$ngRps" "$ngRatio" "$ngP99" \
            "$ltRps" "$ltRatio" "$ltP99" "$flag"
    done
done
[[ -z $stall ]] && echo "no latency stall at 64k / 1 connection"

# System calls per request: strace -c on every process of a server while one client asks for
# the same file COUNT times on one kept-alive connection, one request at a time; the total
# over COUNT (attaching, the connection's accept and close and the idle servers' own timers
# are spread over the requests). Prints the total and the calls that make it up.
readonly kSyscallRequests=2000
syscallsPerRequest() {
    local file=$1 port=$2
    shift 2
    local trace=$work/strace.out args=()
    for pid in "$@"; do args+=(-p "$pid"); done
    strace -f -c -qq -o "$trace" "${args[@]}" &
    local tracer=$!
    # Every thread of the server traced before the first request.
    for _ in $(seq 200); do
        traced=yes
        for pid in "$@"; do
            for status in /proc/"$pid"/task/*/status; do
                awk '/^TracerPid:/ { exit !($2 != 0) }' "$status" || traced=""
            done
        done
        [[ -n $traced ]] && break
        sleep 0.05
    done
    python3 - "$port" "$file" "$kSyscallRequests" <<'PY'
import socket, sys
port, name, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
request = f"GET /static/{name} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
pending = b""
for _ in range(count):
    s.sendall(request)
    while b"\r\n\r\n" not in pending:
        pending += s.recv(1 << 20)
    head, _, pending = pending.partition(b"\r\n\r\n")
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(pending) < length:
        pending += s.recv(1 << 20)
    pending = pending[length:]
s.close()
PY
    sleep 0.2  # the server's close of the connection
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    awk -v n="$kSyscallRequests" '
        $NF == "total" { total = $4 }
        $1 ~ /^[0-9.]+$/ && $NF != "total" { calls[$NF] = $4 }
        END {
            printf "%.2f:", total / n
            for (c in calls) if (calls[c] / n >= 0.05) printf " %s %.2f", c, calls[c] / n
            print ""
        }' "$trace"
}
nginxPids="${pids[1]} $(pgrep -P "${pids[1]}" | tr '\n' ' ')"
lighttpdPid=${pids[2]}
echo "system calls per request, $kSyscallRequests requests one at a time on one connection:"
for file in 1k.bin 64k.bin; do
    # shellcheck disable=SC2086 # nginx's master and workers
    printf '%-6s qrlabeld %s\n       nginx %s\n       lighttpd %s\n' "${file%.bin}" \
        "$(syscallsPerRequest "$file" $qrPort "$qrPid")" \
        "$(syscallsPerRequest "$file" $nginxPort $nginxPids)" \
        "$(syscallsPerRequest "$file" $lighttpdPort "$lighttpdPid")"
done

idle=$(rssKiB "$qrPid")
# Idle connections: opened, one request answered on each, then left open.
python3 - "$qrPort" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /static/1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    conns.append(s)
for s in conns:
    got = b""
    while len(got) < 1024 or b"\r\n\r\n" not in got:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("qrlabeld closed an idle connection before answering")
        got += chunk
print("open", flush=True)
time.sleep(4)
PY
holder=$!
sleep 3
busy=$(rssKiB "$qrPid")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$qrPid/status")
wait "$holder" || true
echo "qrlabeld resident memory: ${freshRss} KiB idle at start, ${idle} KiB idle after the runs," \
     "${busy} KiB with 1000 idle connections (${threads} threads):" \
     "$(( (busy - idle) * 1024 / 1000 )) B per connection"
