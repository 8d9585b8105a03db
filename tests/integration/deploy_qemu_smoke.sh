#!/usr/bin/env bash
# Smoke test of a cross-built qrlabeld under its emulator, in private namespaces:
#   deploy_qemu_smoke.sh PING_TARGET EMULATOR... -- QRLABELD
# e.g. deploy_qemu_smoke.sh "$(scripts/test-address)" qemu-arm -- build/armhf/src/qrlabeld
# (with no emulator words, a native build runs directly). Needs root. It enters fresh network
# and mount namespaces (nothing leaves them), puts PING_TARGET in a peer namespace joined by a
# veth pair, runs the service as the unprivileged user nobody with only CAP_NET_RAW, and
# checks what the 32-bit build must get right end to end: the start-up line; the page with
# the internet reachable and a memory size above 2^32 KiB; a 5 GiB sparse file under
# /static/ with ranges past 4 GiB and a modification time past 2038; the 1 MiB limit on a
# request's header. The binary is copied into the test's own scratch directory first:
# nobody may not be able to reach the build tree (a checkout under /root is mode 0700).
set -euo pipefail

if [[ ${QRLABEL_SMOKE_SANDBOX:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || { echo "smoke: needs root (namespaces)" >&2; exit 2; }
    exec unshare --net --mount --propagation private env QRLABEL_SMOKE_SANDBOX=1 "$0" "$@"
fi

ping_target=${1:?usage: deploy_qemu_smoke.sh PING_TARGET EMULATOR... -- QRLABELD}
shift
emulator=()
while (($#)) && [[ $1 != -- ]]; do emulator+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
binary=$(realpath "${1:?no qrlabeld given}")

checks=0
failures=0
check() {  # check NAME WANT GOT
    checks=$((checks + 1))
    if [[ $2 == "$3" ]]; then
        echo "ok   $1"
    else
        echo "FAIL $1: want [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

pids=()
scratch=
cleanup() {
    exec 2>/dev/null  # bash's notes about the processes killed here
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    if [[ -n $scratch ]]; then
        cd /
        umount -l /proc/meminfo /etc "$scratch" 2>/dev/null || true
        rmdir "$scratch" 2>/dev/null || true
    fi
}
trap cleanup EXIT

ip link set lo up
scratch=$(mktemp -d /tmp/qrlabel-smoke-XXXXXX)
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
mkdir "$scratch"/{upper,work,svc,svc/static}
install -m 0755 "$binary" "$scratch/qrlabeld"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc

# The ping target: a peer network namespace, held by a process of ours, behind eth0.
unshare --net sleep 600 &
peer=$!
pids+=("$peer")
sleep 0.2
IFS=. read -r a b c d <<<"$ping_target"
neighbour="$a.$b.$c.$(((d == 1) ? 2 : 1))"
ip link add eth0 type veth peer name p-eth0 netns "$peer"
ip addr add "$neighbour/24" dev eth0
ip link set eth0 up
nsenter -t "$peer" -n ip link set lo up
nsenter -t "$peer" -n ip addr add "$ping_target/24" dev p-eth0
nsenter -t "$peer" -n ip link set p-eth0 up

printf 'VM-0042\n' >/etc/.velmora-id
rm -f /etc/qrcode.conf
# 8 TiB of memory: the kB count needs more than 32 bits.
sed 's/^MemTotal:.*/MemTotal:       8589934592 kB/' /proc/meminfo >"$scratch/meminfo"
mount --bind "$scratch/meminfo" /proc/meminfo

# 5 GiB, sparse, with a marker in its last 8 bytes; modified in 2040.
big=$scratch/svc/static/big.bin
truncate -s 5G "$big"
printf 'ARMHF-5G' | dd of="$big" bs=1 seek=$((5 * 1024 * 1024 * 1024 - 8)) conv=notrunc status=none
touch -d '2040-01-01 00:00:00 UTC' "$big"

# As the packaged unit runs it: an unprivileged account holding only CAP_NET_RAW (under qemu,
# the emulator makes the guest's system calls, so it is the emulator that holds it).
cd "$scratch/svc"
setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all,+net_raw \
    --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw --no-new-privs -- \
    "${emulator[@]}" "$scratch/qrlabeld" >"$scratch/stdout" 2>"$scratch/stderr" &
service=$!
pids+=("$service")
# Says why the service is not there: how it ended (or that it runs without listening), the
# command, and everything it wrote.
not_serving() {
    echo "FAIL $1"
    echo "  command: setpriv (nobody, CAP_NET_RAW only) ${emulator[*]} $scratch/qrlabeld (copied from $binary)"
    echo "  stdout: $(if [[ -s $scratch/stdout ]]; then cat "$scratch/stdout"; else echo '(nothing)'; fi)"
    echo "  stderr: $(if [[ -s $scratch/stderr ]]; then cat "$scratch/stderr"; else echo '(nothing)'; fi)"
    exit 1
}
listening=
for _ in $(seq 200); do
    if curl -s -o /dev/null --max-time 1 http://127.0.0.1:1243/static/; then listening=1; break; fi
    if ! kill -0 "$service" 2>/dev/null; then
        wait "$service" && status=0 || status=$?
        not_serving "qrlabeld ended with exit status $status before it listened on port 1243"
    fi
    sleep 0.1
done
[[ -n $listening ]] || not_serving "qrlabeld does not listen on 127.0.0.1:1243 after 200 tries"

get() {  # get PATH [CURL ARGS...]: status line into $status, headers into $headers, body into $body
    local path=$1
    shift
    status=$(curl -s --max-time 10 -D "$scratch/headers" -o "$scratch/body" -w '%{http_code}' \
        "$@" "http://127.0.0.1:1243$path") || true
    headers=$(tr -d '\r' <"$scratch/headers")
    body=$(tr -d '\0' <"$scratch/body")
}
header() { grep -i "^$1:" <<<"$headers" | head -1 | cut -d' ' -f2- || true; }

check "start-up line" "服务器启动，监听端口1243..." "$(cat "$scratch/stdout")"

get /
check "page status" 200 "$status"
check "page shows the identifier" yes "$(grep -q 'VM-0042' <<<"$body" && echo yes || echo no)"
check "page shows the internet reachable" yes \
    "$(grep -q '网络状态: 已连接' <<<"$body" && echo yes || echo no)"
check "page shows 8 TiB of memory" yes \
    "$(grep -q '内存大小: 8192.0 GB' <<<"$body" && echo yes || echo no)"

get /static/big.bin -I
check "5 GiB length" 5368709120 "$(header Content-Length)"
check "Last-Modified past 2038" "Sun, 01 Jan 2040 00:00:00 GMT" "$(header Last-Modified)"

get /static/big.bin -H 'Range: bytes=5368709112-5368709119'
check "range at 5 GiB: status" 206 "$status"
check "range at 5 GiB: Content-Range" "bytes 5368709112-5368709119/5368709120" \
    "$(header Content-Range)"
check "range at 5 GiB: bytes" ARMHF-5G "$body"

get /static/big.bin -H 'Range: bytes=-8'
check "suffix range: bytes" ARMHF-5G "$body"

get /static/big.bin -H 'Range: bytes=4294967294-4294967297'
check "range across 4 GiB: Content-Range" "bytes 4294967294-4294967297/5368709120" \
    "$(header Content-Range)"
check "range across 4 GiB: length" 4 "$(stat -c %s "$scratch/body")"

get /static/big.bin -H 'Range: bytes=0-0,5368709112-5368709119'
check "two ranges: status" 206 "$status"
check "two ranges: Content-Length" "$(stat -c %s "$scratch/body")" "$(header Content-Length)"
check "two ranges: second part" yes "$(grep -q 'Content-Range: bytes 5368709112-5368709119/5368709120' \
    <<<"$body" && grep -q ARMHF-5G <<<"$body" && echo yes || echo no)"

# The 1 MiB header limit, in 60,000-byte fields (below Beast's 65,535 bytes for one field).
field=$(head -c 60000 /dev/zero | tr '\0' a)
for n in 15 20; do
    for i in $(seq "$n"); do echo "X-Filler-$i: $field"; done >"$scratch/fields-$n"
done
get /static/ -H "@$scratch/fields-15"
check "900 kB of header fields" 200 "$status"
# curl refuses to send more than 1 MiB of header itself: write this request by hand.
exec 3<>/dev/tcp/127.0.0.1/1243
(
    trap '' PIPE
    { printf 'GET /static/ HTTP/1.1\r\nHost: x\r\n'; sed 's/$/\r/' "$scratch/fields-20"
      printf '\r\n'; } >&3
) 2>/dev/null || true
reply=
IFS= read -r -t 20 reply <&3 || true
exec 3>&-
check "1.2 MB of header fields" "HTTP/1.1 431" "$(cut -d' ' -f1-2 <<<"$reply")"

get /static/big.bin -H 'If-Modified-Since: Sun, 01 Jan 2040 00:00:00 GMT'
check "not modified since 2040" 304 "$status"
get /static/big.bin -H 'If-Modified-Since: Sat, 31 Dec 2039 23:59:59 GMT' -r 0-0
check "modified since 2039" 206 "$status"

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
