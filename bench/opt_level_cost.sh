#!/usr/bin/env bash
# What the packages' optimisation costs the page in CPU: bench/page_bench's whole page built
# as scripts/package builds it (-Os, the hot code at -O2: cmake/hot-code.cmake) and with the
# same sources all at -O2, both hardened, the two programs taking turns on one CPU in one run
# (as bench/hardening_cost.sh does). Prints each label size's least CPU time per page of each
# build (the run least disturbed by others on the machine), their ratio, and the medians. A
# benchmark, not a test: it never fails on numbers.
#
#   bench/opt_level_cost.sh              # 8 rounds of 3 repetitions each
#   ROUNDS=20 CPU=3 bench/opt_level_cost.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${ROUNDS:-8}
cpu=${CPU:-0}
"$repo/scripts/setup" bench

declare -A dirs=([packaged]=$repo/build/bench-packaged-opt [O2]=$repo/build/bench-all-O2)
declare -A level=([packaged]=-Os [O2]=-O2)
for build in packaged O2; do
    cmake --preset bench -S "$repo" -B "${dirs[$build]}" \
        "-DCMAKE_CXX_FLAGS_RELEASE=${level[$build]} -DNDEBUG" -DQRLABEL_HARDENING=ON >/dev/null
    cmake --build "${dirs[$build]}" --target page_bench -j2 >/dev/null
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((round = 0; round < rounds; round++)); do
    for build in packaged O2; do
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
            p = "packaged" SUBSEP label; o = "O2" SUBSEP label
            pm = t[p, int((n[p] + 1) / 2)]; om = t[o, int((n[o] + 1) / 2)]
            printf "%s: packaged %.1f; %.1f  all -O2 %.1f; %.1f  ratio %.3f; %.3f\n", name,
                t[p, 1], pm, t[o, 1], om, t[p, 1] / t[o, 1], pm / om
        }
    }' | sort
