#!/usr/bin/env bash
# Pages per second and latency of the print page under wrk, against the release qrlabeld in
# private network and mount namespaces made here: loopback for HTTP, and a peer namespace
# "internet" holding the build's ping target (the test address), whose kernel answers the echo
# request of every page. wrk at 1 and 16 connections, DURATION seconds each (default 10).
# A benchmark, not a test: it prints figures and never fails on them.
#
#   bench/page_wrk.sh
#   DURATION=5 bench/page_wrk.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build/page-release}
duration=${DURATION:-10}
# shellcheck source=scripts/test-address
. "$repo/scripts/test-address"
ping_target=$qrlabel_test_address

if [[ -z ${QRLABEL_BENCH_INSIDE:-} ]]; then
    # The benchmark's own packages (installed only for benchmarks, no service enabled).
    "$repo/scripts/setup" bench
    # Warnings stay warnings: a compiler's false alarm at -O3 must not stop a measurement.
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRLABEL_TESTS=OFF \
        -DQRLABEL_WERROR=OFF -DQRLABEL_PING_TARGET=$ping_target >/dev/null
    cmake --build "$build" --target qrlabeld -j2 | grep -E 'error:|FAILED' >&2 || true
    [[ -x $build/src/qrlabeld ]] || { echo "qrlabeld did not build" >&2; exit 1; }
    grep -q "\"$ping_target\"" "$build/generated/probes/ping_target.hpp" ||
        { echo "the build does not ping $ping_target" >&2; exit 1; }
    # Nothing leaves these namespaces; they end with this script.
    exec unshare --net --mount --propagation private \
        env QRLABEL_BENCH_INSIDE=1 BUILD_DIR="$build" DURATION="$duration" "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/page-wrk.XXXXXX)
mount -t tmpfs -o size=16m tmpfs "$work"
mkdir -p "$work/service"
source "$repo/bench/page_host.sh"
setUpPageHost "$work"

pid=""
trap 'tearDownPageHost "$work"' EXIT

(cd "$work/service" && exec "$BUILD_DIR/src/qrlabeld" >/dev/null 2>"$work/stderr") &
pid=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/1243) 2>/dev/null && break
    sleep 0.1
done
page=$(exec 3<>/dev/tcp/127.0.0.1/1243; printf 'GET / HTTP/1.0\r\n\r\n' >&3; cat <&3)
grep -q '已连接' <<<"$page" || { echo "the page does not report the ping target as reachable" >&2; exit 1; }

printf '%-12s %12s %10s %10s\n' connections pages/s p50 p99
for connections in 1 16; do
    threads=$((connections < 2 ? 1 : 2))
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency http://127.0.0.1:1243/)
    rate=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
    printf '%-12s %12s %10s %10s %s\n' "$connections" "$rate" "$p50" "$p99" "$errors"
done
