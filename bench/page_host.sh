# Sourced by the benchmarks that ask for the print page (page_wrk.sh, http_memory.sh), inside
# the network and mount namespaces they made: makes this namespace a device whose page finds
# the internet reachable.
#   setUpPageHost WORK
# WORK is a fresh tmpfs. Mounts an overlay over /etc (upper and work directories in WORK)
# holding /etc/qrcode.conf and the identifier file, a tmpfs over /run/netns, and a peer
# namespace "internet" holding the test address (scripts/test-address), the benchmark builds'
# ping target, behind eth0 (its /24's .1 here); its kernel answers each page's echo request at
# once.
# shellcheck source=scripts/test-address
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/test-address"

setUpPageHost() {
    local work=$1
    mkdir -p "$work/upper" "$work/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/upper,workdir=$work/work" /etc
    mkdir -p /run/netns
    mount -t tmpfs tmpfs /run/netns

    ip netns add internet
    ip -n internet link set lo up
    ip link add eth0 type veth peer name p-eth0 netns internet
    ip addr add "$qrlabel_test_neighbour/24" dev eth0
    ip link set eth0 up
    ip -n internet addr add "$qrlabel_test_address/24" dev p-eth0
    ip -n internet link set p-eth0 up

    printf '[config]\nQrUrl = https://qr.example.net/device/\n' >/etc/qrcode.conf
    printf 'VLM-00042A\n' >/etc/.velmora-id  # a 40-byte payload with the prefix
}

# The EXIT trap of those benchmarks: stops the service whose process id is in the global
# `pid` (when set) and unmounts what setUpPageHost mounted, and WORK itself.
#   pid=""; trap 'tearDownPageHost "$work"' EXIT
tearDownPageHost() {
    local work=$1
    if [[ -n ${pid:-} ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    umount -l /etc /run/netns "$work" 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
