# Sourced by the benchmarks that hold two builds of the page against each other
# (bench/hardening_cost.sh, bench/opt_level_cost.sh): `page_build_pair A B` builds
# bench/page_bench twice, in build/bench-A and build/bench-B with the cmake arguments of the
# arrays args_A and args_B, runs the two programs taking turns on one CPU for ROUNDS rounds
# (default 8) of 3 repetitions each, and prints each label size's least CPU time per page of
# each build (the run least disturbed by others on the machine), their ratio, and the
# medians. CPU (default 0) names the processor. A benchmark, not a test: it never fails on
# numbers.

page_build_pair() {
    local a=$1 b=$2 build repo rounds cpu out
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    rounds=${ROUNDS:-8}
    cpu=${CPU:-0}
    "$repo/scripts/setup" bench
    for build in "$a" "$b"; do
        local -n args="args_$build"
        cmake --preset bench -S "$repo" -B "$repo/build/bench-$build" "${args[@]}" >/dev/null
        cmake --build "$repo/build/bench-$build" --target page_bench -j2 >/dev/null
        unset -n args
    done

    out=$(mktemp)
    for ((round = 0; round < rounds; round++)); do
        for build in "$a" "$b"; do
            taskset -c "$cpu" "$repo/build/bench-$build/bench/page_bench" \
                --benchmark_filter=BM_WholePage --benchmark_repetitions=3 \
                --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null |
                grep '^"BM_WholePage/payload:[0-9]*",' | sed "s/^/$build,/" >>"$out"
        done
    done

    # Fields: build, "BM_WholePage/payload:N", iterations, real time, CPU time (us), ...
    echo "CPU time per page in us, $rounds rounds of 3 on CPU $cpu (least; median)"
    sort -t, -k1,1 -k2,2 -k5,5g "$out" | awk -F, -v a="$a" -v b="$b" '
        { key = $1 SUBSEP $2; t[key, ++n[key]] = $5 + 0; labels[$2] = 1 }
        END {
            for (label in labels) {
                name = label; gsub(/"|BM_WholePage\//, "", name)
                x = a SUBSEP label; y = b SUBSEP label
                xm = t[x, int((n[x] + 1) / 2)]; ym = t[y, int((n[y] + 1) / 2)]
                printf "%s: %s %.1f; %.1f  %s %.1f; %.1f  ratio %.3f; %.3f\n", name,
                    a, t[x, 1], xm, b, t[y, 1], ym, t[x, 1] / t[y, 1], xm / ym
            }
        }' | sort
    rm -f "$out"
}
