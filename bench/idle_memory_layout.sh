#!/usr/bin/env bash
# Where an idle connection's memory lies in one qrlabeld binary: its stack pages, its receive
# scratch and the heap, per connection, for connections that served nothing, a file or the
# page, cold and after one such request first (bench/idle_memory_layout.py says what each
# figure is). The service runs under the unit's GLIBC_TUNABLES (packaging/qrlabeld.service)
# unless QRLABEL_TUNABLES gives others ("" for none). With --qemu the binary is the device's
# (build/armel-release/src/qrlabeld, scripts/package armel) and runs under
# qemu-arm -cpu arm926; the figures are then the guest's own mappings, qemu's apart.
#   bench/idle_memory_layout.sh build/memory-static/src/qrlabeld 100,1000
#   QRLABEL_TUNABLES= bench/idle_memory_layout.sh build/memory-release/src/qrlabeld
#   bench/idle_memory_layout.sh --qemu build/armel-release/src/qrlabeld 200
# The binary must ping the test address (-DQRLABEL_PING_TARGET=$(scripts/test-address)).
# Everything runs inside fresh network and mount namespaces: loopback, and a peer namespace
# holding the test address that answers the page's echo request; nothing reaches any other
# host. Needs root and python3. A benchmark, not a test: it prints figures and never fails on
# them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/test-address
. "$repo/scripts/test-address"

arguments=("$@")
qemu=()
if [[ ${1:-} == --qemu ]]; then
    # -B: the guest's addresses from 4 GiB up, far below where the host's own mappings go (a
    # thread's host stack, say), which would otherwise be counted among the guest's.
    qemu=(qemu-arm -cpu arm926 -B 0x100000000)
    shift
fi
binary=$(realpath "${1:?usage: idle_memory_layout.sh [--qemu] BINARY [COUNT,...]}")
counts=${2:-100,1000}

if [[ -z ${QRLABEL_BENCH_INSIDE:-} ]]; then
    for tool in unshare ip python3 "${qemu[@]:0:1}"; do
        command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
    grep -aq "$qrlabel_test_address" "$binary" ||
        { echo "$binary does not ping $qrlabel_test_address" >&2; exit 1; }
    # Nothing leaves these namespaces; they end with this script.
    exec unshare --net --mount --propagation private env QRLABEL_BENCH_INSIDE=1 "$0" \
        "${arguments[@]}"
fi

tunables=${QRLABEL_TUNABLES-$(sed -n 's/^Environment=GLIBC_TUNABLES=//p' \
    "$repo/packaging/qrlabeld.service")}
echo "GLIBC_TUNABLES=$tunables"
ip link set lo up
ulimit -n 4096
work=$(mktemp -d /tmp/idle-memory.XXXXXX)
mount -t tmpfs -o size=64m tmpfs "$work"
mkdir -p "$work/service/static"
source "$repo/bench/page_host.sh"
setUpPageHost "$work"
head -c 65536 /dev/urandom >"$work/service/static/64k.bin"

pid=""
trap 'tearDownPageHost "$work"' EXIT
environment=()
guest=()
if ((${#qemu[@]})); then
    # The guest's environment: under qemu-user the host's would reach qemu's own glibc too.
    [[ -n $tunables ]] && qemu+=(-E "GLIBC_TUNABLES=$tunables")
    guest=(--guest)
else
    [[ -n $tunables ]] && environment=("GLIBC_TUNABLES=$tunables")
fi
(cd "$work/service" && exec env "${environment[@]}" "${qemu[@]}" "$binary" >/dev/null \
    2>"$work/stderr") &
pid=$!
python3 "$repo/bench/idle_memory_layout.py" "$pid" "$counts" "${guest[@]}" ||
    { cat "$work/stderr" >&2; exit 1; }
