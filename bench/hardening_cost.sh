#!/usr/bin/env bash
# The CPU cost of the hardening flags (cmake/hardening.cmake) on the page: bench/page_bench's
# whole page, built at the packages' -Os twice, with the flags and with
# -DQRLABEL_HARDENING=OFF, the two programs taking turns on one CPU in one run. Prints each
# label size's least CPU time per page of each build (the run least disturbed by others on
# the machine), their ratio, and the medians. A benchmark, not a test: it never fails on
# numbers.
#
#   bench/hardening_cost.sh              # 8 rounds of 3 repetitions each
#   ROUNDS=20 CPU=3 bench/hardening_cost.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${ROUNDS:-8}
cpu=${CPU:-0}
"$repo/scripts/setup" bench

declare -A dirs=([hardened]=$repo/build/bench-hardened [plain]=$repo/build/bench-unhardened)
declare -A hardening=([hardened]=ON [plain]=OFF)
for build in hardened plain; do
    cmake --preset bench -S "$repo" -B "${dirs[$build]}" "-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG" \
        -DQRLABEL_HARDENING="${hardening[$build]}" >/dev/null
    cmake --build "${dirs[$build]}" --target page_bench -j2 >/dev/null
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((round = 0; round < rounds; round++)); do
    for build in hardened plain; do
        taskset -c "$cpu" "${dirs[$build]}/bench/page_bench" --benchmark_filter=BM_WholePage \
            --benchmark_repetitions=3 --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null |
            grep '^"BM_WholePage/payload:[0-9]*",' | sed "s/^/$build,/" >>"$out"
    done
done

# Fields: build, "BM_WholePage/payload:N", iterations, real time, CPU time (us), ...
echo "CPU time per page in us, $rounds rounds of 3 on CPU $cpu (least; median)"
sort -t, -k1,1 -k2,2 -k5,5g "$out" | awk -F, '
    { key = $1 SUBSEP $2; t[key, ++n[key]] = $5 + 0; labels[$2] = 1 }
    END {
        for (label in labels) {
            name = label; gsub(/"|BM_WholePage\//, "", name)
            h = "hardened" SUBSEP label; p = "plain" SUBSEP label
            hm = t[h, int((n[h] + 1) / 2)]; pm = t[p, int((n[p] + 1) / 2)]
            printf "%s: hardened %.1f; %.1f  without %.1f; %.1f  ratio %.3f; %.3f\n", name,
                t[h, 1], hm, t[p, 1], pm, t[h, 1] / t[p, 1], hm / pm
        }
    }' | sort
