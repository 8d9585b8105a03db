#!/usr/bin/env bash
# Resident memory of qrlabeld (bench/http_memory.py says what each figure is): idle; per idle
# keep-alive connection that served nothing, a file or a page; the peak of one hostile
# connection of each kind; and around two bursts of 300 pages plus 100 one-MiB files. The
# ordinary release build and the static device build (cmake/static-release.cmake, built for
# this machine) side by side, one after the other in the same run, and the static build once
# more as the service unit runs it, with the unit's GLIBC_TUNABLES
# (packaging/qrlabeld.service; column static-unit), as does any binary given as NAME-unit=PATH.
#   bench/http_memory.sh                       # builds both in build/memory-{release,static}
#   bench/http_memory.sh base=/tmp/base/build/release/src/qrlabeld ...   # other binaries too
#   bench/http_memory.sh stalled held_blocks ...   # only these figures (http_memory.py names them)
# Each binary must ping the test address (-DQRLABEL_PING_TARGET=$(scripts/test-address)).
# Everything runs inside fresh network and mount namespaces: loopback, and a peer namespace
# holding it that
# answers the page's echo request; nothing reaches any other host. Needs root and python3.
# A benchmark, not a test: it prints figures and never fails on them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/test-address
. "$repo/scripts/test-address"
ping_target=$qrlabel_test_address

if [[ -z ${QRLABEL_BENCH_INSIDE:-} ]]; then
    for tool in unshare ip python3; do
        command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
    binaries=()
    for kind in release static; do
        build=$repo/build/memory-$kind
        extra=()
        if [[ $kind == static ]]; then
            extra=("-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG"
                   "-DCMAKE_PROJECT_INCLUDE=$repo/cmake/static-release.cmake")
        fi
        # Warnings stay warnings: a compiler's false alarm must not stop a measurement.
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRLABEL_TESTS=OFF \
            -DQRLABEL_WERROR=OFF -DQRLABEL_PING_TARGET=$ping_target "${extra[@]}" >/dev/null
        cmake --build "$build" --target qrlabeld -j2 | grep -E 'error:|FAILED' >&2 || true
        [[ -x $build/src/qrlabeld ]] || { echo "qrlabeld did not build in $build" >&2; exit 1; }
        binaries+=("$kind=$build/src/qrlabeld")
    done
    binaries+=("static-unit=$repo/build/memory-static/src/qrlabeld")
    figures=()
    for arg in "$@"; do
        if [[ $arg != *=* ]]; then
            figures+=("$arg")
            continue
        fi
        [[ -x ${arg#*=} ]] || { echo "not name=executable: $arg" >&2; exit 2; }
        binaries+=("$arg")
    done
    for named in "${binaries[@]}"; do
        grep -aq "$ping_target" "${named#*=}" ||
            { echo "${named#*=} does not ping $ping_target" >&2; exit 1; }
    done
    # Nothing leaves these namespaces; they end with this script.
    exec unshare --net --mount --propagation private \
        env QRLABEL_BENCH_INSIDE=1 QRLABEL_BENCH_FIGURES="${figures[*]}" "$0" "${binaries[@]}"
fi

ip link set lo up
ulimit -n 4096
work=$(mktemp -d /tmp/http-memory.XXXXXX)
mount -t tmpfs -o size=64m tmpfs "$work"
mkdir -p "$work/service/static" "$work/results"
source "$repo/bench/page_host.sh"
setUpPageHost "$work"
head -c 1024 /dev/urandom >"$work/service/static/1k.bin"
head -c 65536 /dev/urandom >"$work/service/static/64k.bin"
head -c 1048576 /dev/urandom >"$work/service/static/1m.bin"
truncate -s 64M "$work/service/static/huge.bin"  # sparse: it takes no memory of the tmpfs

pid=""
trap 'tearDownPageHost "$work"' EXIT
unit_tunables=$(sed -n 's/^Environment=GLIBC_TUNABLES=//p' "$repo/packaging/qrlabeld.service")
[[ -n $unit_tunables ]] || { echo "no GLIBC_TUNABLES in packaging/qrlabeld.service" >&2; exit 1; }

names=()
for named in "$@"; do
    name=${named%%=*}
    names+=("$name")
    environment=()
    [[ $name == *-unit ]] && environment=("GLIBC_TUNABLES=$unit_tunables")
    (cd "$work/service" &&
        exec env "${environment[@]}" "${named#*=}" >/dev/null 2>"$work/results/$name.stderr") &
    pid=$!
    # shellcheck disable=SC2086  # the figures' names are words
    if ! timeout 600 python3 "$repo/bench/http_memory.py" "$pid" ${QRLABEL_BENCH_FIGURES:-} \
        >"$work/results/$name"; then
        echo "$name: measurement failed" >&2
        cat "$work/results/$name" "$work/results/$name.stderr" >&2
        exit 1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
done

# One row per figure, one column per binary.
(cd "$work/results" && awk '
    FNR == 1 { files[++nfiles] = FILENAME }
    { if (!($1 in seen)) { seen[$1] = 1; keys[++nkeys] = $1 }
      value = $2; for (i = 3; i <= NF; i++) value = value " " $i
      cell[$1, FILENAME] = value }
    END {
        printf "%-24s", "KiB"
        for (f = 1; f <= nfiles; f++) printf " | %-32s", files[f]
        printf "\n"
        for (k = 1; k <= nkeys; k++) {
            printf "%-24s", keys[k]
            for (f = 1; f <= nfiles; f++) printf " | %-32s", cell[keys[k], files[f]]
            printf "\n"
        }
    }' "${names[@]}")
