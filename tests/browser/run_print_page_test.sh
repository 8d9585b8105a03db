#!/usr/bin/env bash
# Runs the print page in headless Chromium against the real qrlabeld, all inside private
# network and mount namespaces made here: the service, its ping target and the browser
# never reach outside them.
#   run_print_page_test.sh QRLABELD PING_TARGET
# Phase 1: no interface but loopback (the page reports no network).
# Phase 1b: the same, with jQuery 1.12 (no browser detection) served to the page in place of
#           the service's 1.8.3: the print routine fails before it opens a frame.
# Phase 2: eth0 joined by a veth pair to a namespace "internet" that holds PING_TARGET and
#          answers pings (the page reports the network and offers printing).
# Pictures of the page land in tests/browser/artifacts/: page.png from phase 2, as a person
# first sees the page on a working device (the README's docs/page.png), and a smaller
# page-disconnected.png from phase 1 (docs/page-disconnected.png); copy them there by hand
# when the page changes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
qrlabeld="$(realpath "$1")"
ping_target="$2"

if [[ "${QRLABEL_BROWSER_INSIDE:-}" != 1 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "browser test: needs root (namespaces, raw ICMP socket)" >&2
        exit 1
    fi
    if [[ ! -d "$here/node_modules/playwright-core" || ! -d "$here/node_modules/jquery" ||
          ! -d "$here/node_modules/jquery-1.12" ]]; then
        # Exactly the locked versions; no package scripts are run (none are needed).
        (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund)
    fi
    QRLABEL_BROWSER_INSIDE=1 exec unshare --net --mount --propagation private "$0" "$@"
fi

# --- inside the namespaces ---------------------------------------------------------------
ip link set lo up
scratch="$(mktemp -d /tmp/qrlabel-browser-XXXXXX)"
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/service/static" "$scratch/profile"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc
mkdir -p /run/netns
mount -t tmpfs -o mode=0755 tmpfs /run/netns

service_pid=""
cleanup() {
    if [[ -n "$service_pid" ]]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    umount -l /etc /run/netns "$scratch" 2>/dev/null || true
    rmdir "$scratch" 2>/dev/null || true
}
trap cleanup EXIT

# jquery@1.8.3 from npm keeps its browser build at tmp/jquery.js.
cp "$here/node_modules/jquery/tmp/jquery.js" "$scratch/service/static/jquery.js"
cat > /etc/qrcode.conf <<CONF
[config]
QrHead = LBL-
QrEnd = -X
QrUrl = https://labels.example/d?id=
WebJq = http://127.0.0.1:1243/static/jquery.js
CONF
printf 'velmora-0042\n' > /etc/.velmora-id

(cd "$scratch/service" && exec "$qrlabeld" >"$scratch/stdout" 2>"$scratch/stderr") &
service_pid=$!
listening=0
for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/1243) 2>/dev/null; then listening=1; break; fi
    sleep 0.1
done
if [[ $listening -ne 1 ]]; then
    echo "browser test: qrlabeld does not listen on 127.0.0.1:1243" >&2
    cat "$scratch/stderr" >&2
    exit 1
fi

export PAGE_URL="http://127.0.0.1:1243/"
export DEVICE_ID="LBL-velmora-0042-X"
export ARTIFACT_DIR="$here/artifacts"
mkdir -p "$ARTIFACT_DIR"

status=0
PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" node "$here/print_page.test.js" offline ||
    status=1
JQUERY_URL="http://127.0.0.1:1243/static/jquery.js" \
    JQUERY_WITHOUT_BROWSER="$here/node_modules/jquery-1.12/dist/jquery.js" \
    PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" \
    node "$here/print_page.test.js" no-browser-detection || status=1

# A host answering pings at the target: eth0 gets the target's /24 neighbour.
last="${ping_target##*.}"
neighbour="${ping_target%.*}.$([[ "$last" == 1 ]] && echo 2 || echo 1)"
ip netns add internet
ip -n internet link set lo up
ip link add eth0 type veth peer name p-eth0 netns internet
ip addr add "$neighbour/24" dev eth0
ip link set eth0 up
ip -n internet addr add "$ping_target/24" dev p-eth0
ip -n internet link set p-eth0 up

PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" node "$here/print_page.test.js" online ||
    status=1

if [[ $status -ne 0 ]]; then
    echo "--- qrlabeld stderr" >&2
    cat "$scratch/stderr" >&2
fi
exit $status
