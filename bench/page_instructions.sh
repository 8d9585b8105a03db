#!/usr/bin/env bash
# Counts the instructions the device binary executes for one page, and how many of them are
# software floating point (libgcc's __muldf3, __fixdfsi, ...: the ARMv5TE build has no VFP
# instructions, so every double operation is a call), next to the same count for the ARMv7
# build (cmake/toolchain-armhf.cmake: Thumb-2 with VFP) that the device packages held before.
# Instruction counts, unlike CPU time under qemu, do not depend on the build machine's load,
# and carry over to a device roughly (an ARM9 or ARM11 core runs about one simple
# instruction a cycle); qemu emulates VFP instructions in software too, so its times cannot
# show what a VFP saves.
#   bench/page_instructions.sh [PAGES]    (root; PAGES defaults to 4)
#   QRLABEL_RELEASE_OPT=-O2 bench/page_instructions.sh   another level than the packages' -Os
# Builds both release binaries as scripts/package does, unstripped and pinging the test
# address (scripts/test-address), and runs each twice in fresh network and mount namespaces
# under `qemu-arm -d in_asm,exec,nochain` (ARMv5TE as an ARM926EJ-S, ARMv7 as a Cortex-A7),
# which logs each translated block's
# instructions once and a line with the block's function each time the block runs: once
# serving 1 page and once 1 + PAGES pages, all on fresh connections. The difference, over
# PAGES, is one page's share: start-up, the first page's one-time work and the shut-down
# cancel out. (Counting this way gives the same figures as one block per instruction,
# -singlestep, which is some ten times slower.)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

# shellcheck source=scripts/test-address
. scripts/test-address
readonly kPingTarget=$qrlabel_test_address
# libgcc's double and single precision helpers, under any of their names (not the integer
# division ones, __aeabi_idivmod and the like, which ARMv5TE needs as well).
readonly kSoftFloat='^__(aeabi_([dfc]|u?[il]2[df])|(add|sub|mul|div|neg|cmp|eq|ne|lt|le|gt|ge|unord)[sd]f[23]|fix|float|extend|trunc)'

if [[ ${1:-} == --measure ]]; then
    # Inside the namespaces: --measure PAGES CPU BINARY; prints "all soft-float name:count..."
    pages=$2 cpu=$3 binary=$4
    # shellcheck source=bench/namespace_sandbox.sh
    . bench/namespace_sandbox.sh
    sandbox_enter softfloat "$kPingTarget"
    log=$scratch/exec.log
    mkfifo "$log"
    # A block: "IN: function", one line per instruction ("0x00010480:  e3a0b000  mov ..."), a
    # blank line. A run: "Trace 0: HOST [FLAGS/PC/...] function".
    awk -v re="$kSoftFloat" '
        /^IN:/ { block = 1; start = ""; n = 0; next }
        block && /^0x[0-9a-f]+:/ { if (start == "") start = substr($1, 3, 8); n++; next }
        block && /^$/ { if (start != "") size[start] = n; block = 0; next }
        $1 == "Trace" {
            split($4, field, "/"); n = size[field[2]]; all += n
            if ($NF ~ re) { soft += n; by[$NF] += n }
        }
        END { printf "%d %d", all, soft; for (f in by) printf " %s:%d", f, by[f]; print "" }' \
        <"$log" >"$scratch/counts" &
    counter=$!
    cd "$scratch/svc"
    qemu-arm -cpu "$cpu" -d in_asm,exec,nochain -D "$log" "$binary" \
        >"$scratch/stdout" 2>"$scratch/stderr" &
    service=$!
    pids+=("$service")
    # Logging slows the service down a hundredfold: wait for its start-up line, not a reply.
    for _ in $(seq 1200); do
        [[ -s $scratch/stdout ]] && break
        sleep 0.5
    done
    connected=0
    for _ in $(seq "$pages"); do
        page=$(curl -s --max-time 600 http://127.0.0.1:1243/)
        [[ $page == *'网络状态: 已连接'* ]] && connected=$((connected + 1))
    done
    ((connected == pages)) || echo "warning: $connected of $pages pages reachable" >&2
    kill -TERM "$service"
    wait "$service" 2>/dev/null || true
    wait "$counter"
    cat "$scratch/counts"
    exit 0
fi

[[ $(id -u) == 0 ]] || { echo "page_instructions: needs root (namespaces)" >&2; exit 2; }
pages=${1:-4}
scripts/setup bench

# The packages' level, as scripts/package takes it; another gets build directories of its own.
opt=${QRLABEL_RELEASE_OPT:--Os}
suffix=""
[[ $opt == -Os ]] || suffix=${opt//[^A-Za-z0-9]/}

build() {  # build NAME TOOLCHAIN -> path of the binary
    local dir=build/bench-$1-symbols$suffix
    cmake -S . -B "$dir" -G Ninja --toolchain "cmake/$2" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=$opt -DNDEBUG" -DQRLABEL_TESTS=OFF -DQRLABEL_KEEP_SYMBOLS=ON \
        -DQRLABEL_PING_TARGET="$kPingTarget" \
        "-DCMAKE_PROJECT_INCLUDE=$PWD/cmake/static-release.cmake" >/dev/null
    cmake --build "$dir" -j4 --target qrlabeld >/dev/null
    echo "$PWD/$dir/src/qrlabeld"
}

for entry in "armel arm926 toolchain-armel.cmake" "armhf-v7 cortex-a7 toolchain-armhf.cmake"; do
    read -r name cpu toolchain <<<"$entry"
    binary=$(build "$name" "$toolchain")
    read -r all1 soft1 _ < <(unshare --net --mount --propagation private "$self" --measure 1 \
        "$cpu" "$binary")
    read -r all2 soft2 functions < <(unshare --net --mount --propagation private "$self" \
        --measure $((1 + pages)) "$cpu" "$binary")
    awk -v l="$name ($cpu)" -v a1="$all1" -v s1="$soft1" -v a2="$all2" -v s2="$soft2" \
        -v n="$pages" 'BEGIN {
        all = (a2 - a1) / n; soft = (s2 - s1) / n
        printf "%s: instructions per page: %d, of them software floating point: %d (%.2f %%)\n",
            l, all, soft, 100 * soft / all }'
    if [[ -n $functions ]]; then
        echo "  software floating point over the whole second run (start-up and $((1 + pages)) pages):"
        tr ' ' '\n' <<<"$functions" | sort -t: -k2 -rn | sed 's/^/    /'
    fi
done
