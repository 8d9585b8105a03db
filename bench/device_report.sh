#!/usr/bin/env bash
# Measures the device's release binary: file size, resident memory idle and after 100 page
# requests, and the page's CPU time per request under qemu-arm, next to the ARMv7 build that
# the device packages held before (cmake/toolchain-armhf.cmake: Thumb-2 and VFP, from the same
# sources) under the same qemu-arm and CPU, and next to the amd64 build.
#   bench/device_report.sh [REPORT.md]
# Needs root. Builds static, stripped release binaries exactly as scripts/package does, except
# that they ping the test address (scripts/test-address), a host this script creates in a
# peer network namespace; every run happens inside fresh network and mount namespaces, so
# nothing leaves this machine.
# Figures:
# - size: bytes of the stripped static file;
# - RSS: VmRSS of the service's process; under qemu that process is qemu-arm itself, so the
#   figure includes the emulator and its translated-code cache;
# - CPU per request: utime + stime of the process (all its threads, from /proc/PID/stat) over
#   100 sequential page requests on fresh connections, divided by 100; not wall time (each
#   page waits for the echo reply). The first 100 include qemu translating the code once;
#   the next 100 show the steady state.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

# shellcheck source=scripts/test-address
. scripts/test-address
readonly kPingTarget=$qrlabel_test_address
readonly kRequests=100
# A longer second run for the steady-state CPU figure: utime and stime advance in clock ticks
# (10 ms), too coarse for 100 pages of well under a millisecond each.
readonly kSteadyRequests=400
# One emulated processor that runs both ARM builds: a Cortex-A7, as in many armhf devices.
readonly kQemu=(qemu-arm -cpu cortex-a7)

if [[ ${1:-} == --measure ]]; then
    # Inside the namespaces: --measure LABEL COMMAND...
    label=$2
    shift 2
    # shellcheck source=bench/namespace_sandbox.sh
    . bench/namespace_sandbox.sh
    sandbox_enter report "$kPingTarget"

    cd "$scratch/svc"
    "$@" >"$scratch/stdout" 2>"$scratch/stderr" &
    service=$!
    pids+=("$service")
    for _ in $(seq 300); do
        curl -s -o /dev/null --max-time 1 http://127.0.0.1:1243/static/ && break
        sleep 0.1
    done
    sleep 1

    ticks=$(getconf CLK_TCK)
    cpuTicks() { awk '{print $14 + $15}' "/proc/$service/stat"; }
    rssKib() { awk '/^VmRSS:/ {print $2}' "/proc/$service/status"; }
    # Under qemu-arm the guest's 4 GiB address space starts at qemu's guest base (0x1000 here:
    # `qemu-arm -d page` prints it); resident pages mapped below its end are the program's own,
    # everything above is the emulator's. For a native process the split means nothing: "-".
    guestRssKib() {
        [[ $label == arm* ]] || { echo -; return; }
        local total=0 inGuest=0 range start
        while read -r first second _; do
            if [[ $first == *-* && $first != *:* ]]; then
                start=${first%%-*}
                inGuest=$((16#$start < 16#100001000 ? 1 : 0))
            elif [[ $first == Rss: ]] && ((inGuest)); then
                total=$((total + second))
            fi
        done <"/proc/$service/smaps"
        echo "$total"
    }
    pages() {  # pages COUNT
        local connected=0 page
        for _ in $(seq "$1"); do
            page=$(curl -s --max-time 10 http://127.0.0.1:1243/)
            [[ $page == *'网络状态: 已连接'* ]] && connected=$((connected + 1))
        done
        ((connected == $1)) || echo "warning: $label: $connected of $1 pages reachable" >&2
    }
    idle=$(rssKib)
    guestIdle=$(guestRssKib)
    before=$(cpuTicks)
    pages "$kRequests"
    first=$(cpuTicks)
    after100=$(rssKib)
    guest100=$(guestRssKib)
    pages "$kSteadyRequests"
    second=$(cpuTicks)
    after500=$(rssKib)
    guest500=$(guestRssKib)
    # LABEL rss(idle, 100, 500) guestRss(idle, 100, 500) cpuMsPerPage(first 100, next 400)
    awk -v l="$label" -v i="$idle" -v a="$after100" -v b="$after500" -v gi="$guestIdle" \
        -v ga="$guest100" -v gb="$guest500" -v t="$ticks" -v n="$kRequests" -v m="$kSteadyRequests" \
        -v c1=$((first - before)) -v c2=$((second - first)) \
        'BEGIN { printf "%s %s %s %s %s %s %s %.2f %.2f\n", l, i, a, b, gi, ga, gb,
                 c1 * 1000 / t / n, c2 * 1000 / t / m }'
    exit 0
fi

[[ $(id -u) == 0 ]] || { echo "device_report: needs root (namespaces)" >&2; exit 2; }
report=${1:-}
scripts/setup bench

# The release builds of scripts/package, pinging the namespace host instead; armhf-v7 is the
# ARMv7 reference.
build() {  # build ARCH OPT -> path of the binary
    local arch=$1 opt=$2 dir=build/bench-$1-$2
    local toolchain=()
    case $arch in
        armel) toolchain=(--toolchain cmake/toolchain-armel.cmake) ;;
        armhf-v7) toolchain=(--toolchain cmake/toolchain-armhf.cmake) ;;
    esac
    cmake -S . -B "$dir" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-$opt -DNDEBUG" -DQRLABEL_TESTS=OFF \
        -DQRLABEL_PING_TARGET=$kPingTarget \
        "-DCMAKE_PROJECT_INCLUDE=$PWD/cmake/static-release.cmake" >/dev/null
    cmake --build "$dir" -j4 --target qrlabeld >/dev/null
    echo "$dir/src/qrlabeld"
}

# CPU figures under qemu vary by some 20 % from run to run on a shared machine: several runs.
runs=${QRLABEL_REPORT_RUNS:-3}
binaries=()
for arch in armel armhf-v7 amd64; do
    binaries+=("$arch-Os $(build "$arch" Os)")
done
rows=()
for run in $(seq "$runs"); do
    for entry in "${binaries[@]}"; do
        read -r label binary <<<"$entry"
        command=("$PWD/$binary")
        [[ $label == arm* ]] && command=("${kQemu[@]}" "$PWD/$binary")
        line=$(unshare --net --mount --propagation private "$self" --measure "$label" "${command[@]}")
        rows+=("$line $(stat -c %s "$binary") $run")
    done
done

{
    echo "qrlabeld release binaries (static, stripped), $(date -u +%Y-%m-%d), $(nproc) cores,"
    echo "$(uname -m) host; the ARM builds under ${kQemu[*]} ($(qemu-arm --version | head -1))."
    echo
    echo "| build | run | file size | RSS idle | after 100 pages | after 500 | guest RSS idle | after 100 | after 500 | CPU/page, first 100 | CPU/page, next 400 |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for row in "${rows[@]}"; do
        read -r label idle a100 a200 gidle g100 g200 c1 c2 size run <<<"$row"
        printf '| %s | %s | %s bytes | %s KiB | %s KiB | %s KiB | %s KiB | %s KiB | %s KiB | %s ms | %s ms |\n' \
            "$label" "$run" "$size" "$idle" "$a100" "$a200" "$gidle" "$g100" "$g200" "$c1" "$c2"
    done
    echo
    echo "RSS: VmRSS of the service's process; under qemu that is the qemu-arm process, emulator"
    echo "included (qemu 7.2 keeps the state of every guest thread that has ended, and every"
    echo "connection is a thread). Guest RSS: the resident pages of the ARM program's own"
    echo "address space inside qemu, the nearest figure to the device's. CPU: utime+stime of the"
    echo "service process over sequential page requests on fresh connections, per page: the"
    echo "first $kRequests (which include qemu translating the code), then $kSteadyRequests more."
} | tee ${report:+"$report"}
