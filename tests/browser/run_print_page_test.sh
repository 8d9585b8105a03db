#!/usr/bin/env bash
# Runs the print page in one headless browser against the real qrlabeld, all inside private
# network and mount namespaces made here: the service, its ping target and the browser
# never reach outside them.
#   run_print_page_test.sh QRLABELD PING_TARGET BROWSER ARTIFACT_DIR
# BROWSER is chromium (Debian's chromium) or firefox (Debian's firefox-esr); one that is not
# installed fails the test, naming it.
# Phase 1: no interface but loopback (the page reports no network), with a long identifier
#          ("VM-" and 40 characters), whose label the print routine's frame prints on a
#          50 x 30 mm label.
# Phase 1b: the same, with jQuery 1.12 (no browser detection) served to the page in place of
#           the service's 1.8.3: the print routine fails before it opens a frame.
# Phase 2: eth0 joined by a veth pair to a namespace "internet" that holds PING_TARGET and
#          answers pings (the page reports the network and offers printing); the label that
#          the button prints is printed to PDF on A4 and on a 62 x 29 mm label, with no
#          margins and with the browser's own.
# Pictures of the page land in ARTIFACT_DIR (in the build tree): page.png from phase 2, as a
# person first sees the page on a working device (the README's docs/page.png is Chromium's),
# and a smaller page-disconnected.png from phase 1 (docs/page-disconnected.png); copy them
# there by hand when the page changes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
qrlabeld="$(realpath "$1")"
ping_target="$2"
browser="$3"
artifact_dir="$4"

if [[ "${QRLABEL_BROWSER_INSIDE:-}" != 1 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "browser test: needs root (namespaces, raw ICMP socket)" >&2
        exit 1
    fi
    for need in node npm pdfinfo pdftoppm pdftotext zbarimg; do
        command -v "$need" >/dev/null || {
            echo "browser test: $browser: $need is missing (scripts/setup test installs it)" >&2
            exit 1
        }
    done
    driver="$here/browsers/$browser.js"
    if [[ ! -f $driver ]]; then
        echo "browser test: no browser $browser (chromium or firefox)" >&2
        exit 2
    fi
    read -r executable package < <(node -p \
        "const d = require(process.argv[1]); d.executable + ' ' + d.debianPackage" "$driver")
    if [[ ! -x $executable ]]; then
        echo "browser test: $browser: $executable is missing (scripts/setup test installs" \
            "Debian's $package)" >&2
        exit 1
    fi
    # Exactly the locked versions, again whenever the lock is newer than what npm last
    # installed; no package scripts are run (none are needed) and puppeteer fetches no
    # browser of its own. The lock on the folder keeps the two browsers' tests, run at once,
    # from installing over each other.
    (cd "$here" && flock . bash -c '
        [[ node_modules/.package-lock.json -nt package-lock.json ]] ||
            PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund')
    QRLABEL_BROWSER_INSIDE=1 exec unshare --net --mount --propagation private "$0" "$@"
fi

# --- inside the namespaces ---------------------------------------------------------------
ip link set lo up
scratch="$(mktemp -d /tmp/qrlabel-browser-XXXXXX)"
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/service/static" "$scratch/profile" \
    "$scratch/home"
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
# The service reads the identifier on every request: each phase's page shows the one
# written before it.
short_id=velmora-0042
long_id=VM-3f9c2a7e1b8d4c6f0a5e9b2d7c1f8a3e6b4d0c95
use_identifier() {
    printf '%s\n' "$1" > /etc/.velmora-id
    export DEVICE_ID="LBL-$1-X"
    export PAYLOAD="https://labels.example/d?id=$DEVICE_ID"
}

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
export ARTIFACT_DIR="$artifact_dir"
mkdir -p "$ARTIFACT_DIR"
# Whatever a browser keeps beside its profile goes to the scratch space, not root's home.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_CACHE_HOME="$scratch/home/.cache"

status=0
use_identifier "$long_id"
PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" \
    node "$here/print_page.test.js" "$browser" offline || status=1
JQUERY_URL="http://127.0.0.1:1243/static/jquery.js" \
    JQUERY_WITHOUT_BROWSER="$here/node_modules/jquery-1.12/dist/jquery.js" \
    PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" \
    node "$here/print_page.test.js" "$browser" no-browser-detection || status=1
use_identifier "$short_id"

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

PROFILE_DIR="$(mktemp -d "$scratch/profile/XXXXXX")" \
    node "$here/print_page.test.js" "$browser" online || status=1

if [[ $status -ne 0 ]]; then
    echo "--- qrlabeld stderr" >&2
    cat "$scratch/stderr" >&2
fi
exit $status
