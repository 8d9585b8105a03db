#!/usr/bin/env bash
# The emulated board's figures for the same device binary under qemu-user on the build
# machine, for comparison with the "info" lines of tests/board/board_test.sh: time from start
# to the first answer, resident size (Rss of /proc/PID/smaps_rollup) idle and around the
# board's hostile clients, CPU time (utime+stime from /proc/PID/stat) per page across 100
# pages on one connection. Under qemu-user the process is qemu-arm itself, so memory and CPU
# include the emulator.
#   bench/board_qemu_user.sh [QRLABELD]   (root; QRLABELD defaults to the device binary that
#                                          tests/board/build_package.sh build/board makes)
# Runs the service as root in fresh network and mount namespaces, with its ping target
# (the test address) in a peer namespace; nothing leaves this machine.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
binary=$(realpath "${1:-build/board/armel-release/src/qrlabeld}")
client=$PWD/build/board/hostile-client-native

if [[ ${QRLABEL_FIGURES_SANDBOX:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || { echo "board_qemu_user: needs root (namespaces)" >&2; exit 2; }
    [[ -x $binary ]] || { echo "board_qemu_user: run tests/board/build_package.sh build/board" >&2; exit 2; }
    mkdir -p build/board
    g++ -std=c++20 -O2 tests/board/hostile_client.cpp -o "$client"
    exec unshare --net --mount --propagation private env QRLABEL_FIGURES_SANDBOX=1 "$self" "$binary"
fi

# shellcheck source=bench/namespace_sandbox.sh
. bench/namespace_sandbox.sh
# shellcheck source=scripts/test-address
. scripts/test-address
sandbox_enter figures "$qrlabel_test_address"

cd "$scratch/svc"
start_ns=$(date +%s%N)
qemu-arm "$binary" >"$scratch/stdout" 2>"$scratch/stderr" &
pid=$!
pids+=("$pid")
until curl -s -o /dev/null --max-time 1 http://127.0.0.1:1243/static/; do sleep 0.05; done
echo "qemu-user: answering $((($(date +%s%N) - start_ns) / 1000000)) ms after start"
curl -s -o /dev/null http://127.0.0.1:1243/
rss() { awk '$1 == "Rss:" {print $2}' "/proc/$pid/smaps_rollup"; }
echo "qemu-user: Rss idle $(rss) KiB"
for kind in header-block chunk-size chunk-extension trailer-block; do
    echo "qemu-user: hostile $kind: $("$client" "$kind" "$pid")"
done
echo "qemu-user: Rss after the hostile clients $(rss) KiB"
before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
curl -s -o /dev/null "http://127.0.0.1:1243/?n=[1-100]"
ticks=$(($(awk '{print $14 + $15}' "/proc/$pid/stat") - before))
awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "qemu-user: CPU time per page over 100 pages: %.2f ms\n", t * 1000 / hz / 100}'
echo "qemu-user: Rss after 100 pages $(rss) KiB"
