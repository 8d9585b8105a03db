#!/usr/bin/env bash
# Two qrlabeld binaries taking turns on one static file: requests per second under wrk at 1
# and 16 connections, ROUNDS rounds of SECONDS_PER_ROUND each, then each binary's mean and
# how often it was ahead. For a change to the file server, against the binary of the commit
# before it (bench/static_bench.sh compares with nginx and lighttpd instead). In a private
# network and mount namespace of its own, on loopback. A benchmark, not a test.
#   bench/static_ab.sh OLD_QRLABELD NEW_QRLABELD          (root; a 1 KiB file)
#   SIZE=65536 ROUNDS=8 VERBOSE=1 bench/static_ab.sh OLD NEW     (VERBOSE: every round's rates)
set -euo pipefail
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_ROUND:-4}
size=${SIZE:-1024}
(($# == 2)) || { echo "usage: $0 OLD_QRLABELD NEW_QRLABELD" >&2; exit 2; }

if [[ -z ${QRLABEL_BENCH_INSIDE:-} ]]; then
    [[ $(id -u) == 0 ]] || { echo "static_ab: needs root (namespaces)" >&2; exit 2; }
    "$(dirname "$0")/../scripts/setup" bench
    exec unshare --net --mount --propagation private env QRLABEL_BENCH_INSIDE=1 "$0" \
        "$(realpath "$1")" "$(realpath "$2")"
fi

ip link set lo up
work=$(mktemp -d /tmp/static-ab.XXXXXX)
mount -t tmpfs -o size=64m tmpfs "$work"
chmod 755 "$work"
mkdir "$work/static"
head -c "$size" /dev/urandom >"$work/static/file"
pid=""
trap '[[ -z $pid ]] || kill "$pid" 2>/dev/null; umount -l "$work"; rmdir "$work"' EXIT

out=$work/rates
for ((round = 0; round < rounds; round++)); do
    for which in old new; do
        binary=$1
        [[ $which == new ]] && binary=$2
        (cd "$work" && exec "$binary" >/dev/null 2>&1) &
        pid=$!
        for _ in $(seq 100); do
            (exec 3<>/dev/tcp/127.0.0.1/1243) 2>/dev/null && break
            sleep 0.05
        done
        for connections in 1 16; do
            threads=$((connections < 2 ? 1 : 2))
            rate=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" \
                http://127.0.0.1:1243/static/file | awk '/^Requests\/sec:/ { print $2 }')
            echo "$round $connections $which $rate" >>"$out"
        done
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        pid=""
    done
done
echo "requests per second for a $size-byte file, $rounds rounds of ${seconds} s (mean; rounds ahead)"
if [[ -n ${VERBOSE:-} ]]; then
    awk '{ r[$1 " " $2] = r[$1 " " $2] " " $3 " " $4 } END { for (k in r) print "  round " k ":" r[k] }' \
        "$out" | sort -k2,2n -k3,3n
fi
awk '
    { rate[$1, $2, $3] = $4; sum[$2, $3] += $4; n[$2, $3]++; rounds[$1] = 1; conns[$2] = 1 }
    END {
        for (c in conns) {
            ahead = 0
            for (r in rounds) if (rate[r, c, "new"] > rate[r, c, "old"]) ahead++
            printf "%3d connections: old %.0f  new %.0f  ratio %.3f  new ahead in %d of %d\n", c,
                sum[c, "old"] / n[c, "old"], sum[c, "new"] / n[c, "new"],
                (sum[c, "new"] / n[c, "new"]) / (sum[c, "old"] / n[c, "old"]), ahead,
                n[c, "new"]
        }
    }' "$out" | sort -n
