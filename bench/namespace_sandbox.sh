# shellcheck shell=bash
# Sourced by the measuring scripts once they run in fresh network and mount namespaces.
# sandbox_enter NAME PING_TARGET: brings lo up; makes a tmpfs scratch directory ($scratch)
# with svc/static in it for the service's working directory; lays an overlay over /etc that
# holds the identifier file VM-0042 and no /etc/qrcode.conf; and puts PING_TARGET in a peer
# network namespace behind a veth pair whose end here is eth0 (192.0.2.1, or .2 when the
# target is .1). Processes added to $pids are killed when the script ends.
sandbox_enter() {
    local name=$1 target=$2
    ip link set lo up
    scratch=$(mktemp -d "/tmp/qrlabel-$name-XXXXXX")
    mount -t tmpfs -o mode=0755 tmpfs "$scratch"
    mkdir "$scratch"/{upper,work,svc,svc/static}
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc
    printf 'VM-0042\n' >/etc/.velmora-id
    rm -f /etc/qrcode.conf

    pids=()
    trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done' EXIT
    unshare --net sleep 3600 &
    local peer=$!
    pids+=("$peer")
    sleep 0.2
    ip link add eth0 type veth peer name p-eth0 netns "$peer"
    ip addr add "${target%.*}.$([[ ${target##*.} == 1 ]] && echo 2 || echo 1)/24" dev eth0
    ip link set eth0 up
    nsenter -t "$peer" -n ip link set lo up
    nsenter -t "$peer" -n ip addr add "$target/24" dev p-eth0
    nsenter -t "$peer" -n ip link set p-eth0 up
}
