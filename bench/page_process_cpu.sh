#!/usr/bin/env bash
# The whole service's CPU per print page: the amd64 binary as scripts/package builds it
# (static, stripped, hardened, -Os with the hot code at -O2: cmake/hot-code.cmake) against
# the same sources all at -O2, each pinging the test address. In fresh network and mount
# namespaces (bench/namespace_sandbox.sh: loopback, a peer namespace answering the echo
# requests), the two services take turns, ROUNDS rounds, each round serving wrk's pages on
# one connection for SECONDS with the service pinned to CPU; the figure is the service's user
# and system time (from its exit, in milliseconds) over the pages it served. Prints the least
# and the median per page of each build and their ratios. A benchmark, not a test: it never
# fails on numbers.
#   bench/page_process_cpu.sh                   (root)
#   ROUNDS=10 SECONDS_PER_ROUND=5 CPU=3 bench/page_process_cpu.sh
set -euo pipefail
self=$(realpath "$0")
repo=$(cd "$(dirname "$self")/.." && pwd)
# shellcheck source=scripts/test-address
. "$repo/scripts/test-address"
rounds=${ROUNDS:-6}
seconds=${SECONDS_PER_ROUND:-4}
cpu=${CPU:-0}

if [[ ${1:-} == --measure ]]; then
    # Inside the namespaces: --measure BINARY...; prints "BINARY MILLISECONDS PAGES" lines.
    shift
    cd "$repo"
    # shellcheck source=bench/namespace_sandbox.sh
    . bench/namespace_sandbox.sh
    sandbox_enter page-cpu "$qrlabel_test_address"
    # The 40-byte payload of bench/page_bench's first label.
    printf '[config]\nQrUrl = https://qr.example.net/device/\n' >/etc/qrcode.conf
    printf 'VLM-00042A\n' >/etc/.velmora-id
    cd "$scratch/svc"
    for ((round = 0; round < rounds; round++)); do
        for binary in "$@"; do
            TIMEFORMAT='%3U %3S'
            { time taskset -c "$cpu" "$binary" >/dev/null 2>&1; } 2>"$scratch/time" &
            service=$!
            for _ in $(seq 100); do
                (exec 3<>/dev/tcp/127.0.0.1/1243) 2>/dev/null && break
                sleep 0.05
            done
            page=$(curl -s --max-time 10 http://127.0.0.1:1243/)
            [[ $page == *'已连接'* ]] || echo "warning: $binary's page finds no internet" >&2
            pages=$(wrk -t1 -c1 -d"${seconds}s" http://127.0.0.1:1243/ |
                awk '/requests in/ { print $1 }')
            # The time shell's child, the service, ends with the signal; the shell reports.
            pkill -TERM -P "$service" -x qrlabeld || true
            wait "$service" 2>/dev/null || true
            # Its last line: the shell may say "Terminated" before it.
            read -r user system < <(tail -n 1 "$scratch/time")
            awk -v b="$binary" -v u="$user" -v s="$system" -v p="$((pages + 1))" \
                'BEGIN { printf "%s %.0f %d\n", b, (u + s) * 1000, p }'
        done
    done
    exit 0
fi

[[ $(id -u) == 0 ]] || { echo "page_process_cpu: needs root (namespaces)" >&2; exit 2; }
"$repo/scripts/setup" bench
declare -A dirs=([packaged]=$repo/build/page-cpu-packaged [O2]=$repo/build/page-cpu-O2)
declare -A level=([packaged]=-Os [O2]=-O2)
for build in packaged O2; do
    # The packages' configuration (scripts/package), but for the test address.
    cmake -S "$repo" -B "${dirs[$build]}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=${level[$build]} -DNDEBUG" -DQRLABEL_TESTS=OFF \
        "-DCMAKE_PROJECT_INCLUDE=$repo/cmake/static-release.cmake" -DQRLABEL_HARDENING=ON \
        -DQRLABEL_PING_TARGET="$qrlabel_test_address" >/dev/null
    cmake --build "${dirs[$build]}" -j4 --target qrlabeld >/dev/null
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ROUNDS=$rounds SECONDS_PER_ROUND=$seconds CPU=$cpu unshare --net --mount --propagation private \
    "$self" --measure "${dirs[packaged]}/src/qrlabeld" "${dirs[O2]}/src/qrlabeld" >"$out"
echo "service CPU per page in ms, $rounds rounds of ${seconds} s on CPU $cpu (least; median)"
awk -v packaged="${dirs[packaged]}/src/qrlabeld" '
    { build = $1 == packaged ? "packaged" : "O2"; t[build, ++n[build]] = $2 / $3 }
    END {
        for (b in n) {  # sorted by insertion: a small sort per build
            for (i = 1; i <= n[b]; i++) for (j = i + 1; j <= n[b]; j++)
                if (t[b, j] < t[b, i]) { x = t[b, i]; t[b, i] = t[b, j]; t[b, j] = x }
            least[b] = t[b, 1]; median[b] = t[b, int((n[b] + 1) / 2)]
        }
        printf "packaged %.4f; %.4f  all -O2 %.4f; %.4f  ratio %.3f; %.3f\n",
            least["packaged"], median["packaged"], least["O2"], median["O2"],
            least["packaged"] / least["O2"], median["packaged"] / median["O2"]
    }' "$out"
