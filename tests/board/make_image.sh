#!/usr/bin/env bash
# Turns a board's system in ROOT into the disk image IMAGE (ext4 of 1 GiB, made without a
# loop mount; a power of two, which an SD card must be): the kernel's veth, dummy and (where
# it has them) virtio NIC modules,
# the test units and checks of tests/board/guest, the hostile and flood clients, and the device package
# of ARCH installed with dpkg through qemu-arm's binfmt handler, as an image build would (the
# package's upgrade is left in /root for the checks).
#   make_image.sh ROOT KERNEL_TREE PACKAGE_DIR ARCH JQUERY_SHA256 IMAGE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/test-address
. "$here/../../scripts/test-address"
root=$1 kernel_tree=$2 packages=$3 arch=$4 jquery_sha256=$5 image=$6

modules_dir=$(echo "$kernel_tree"/lib/modules/*)
version=$(basename "$modules_dir")
mkdir -p "$root/lib/modules/$version/kernel/drivers/net"
cp "$modules_dir"/modules.builtin* "$modules_dir/modules.order" "$root/lib/modules/$version/"
# veth for the peer's link, dummy for the link that carries the pings nowhere (the floods).
cp "$modules_dir"/kernel/drivers/net/{veth,dummy}.ko "$root/lib/modules/$version/kernel/drivers/net/"
# The NIC of a board flooded from beside it (boards.sh board_lan), with what it needs. It is
# loaded by the floods when they bring that link up, not at boot: the kernel would name it
# eth0 first, the peer's veth end.
for module in drivers/net/virtio_net drivers/net/net_failover net/core/failover; do
    [[ -e $modules_dir/kernel/$module.ko ]] || continue
    mkdir -p "$root/lib/modules/$version/kernel/$(dirname "$module")"
    cp "$modules_dir/kernel/$module.ko" "$root/lib/modules/$version/kernel/$module.ko"
done
mkdir -p "$root/etc/modprobe.d"
printf 'blacklist virtio_net\n' >"$root/etc/modprobe.d/board-lan.conf"

lib=$root/usr/local/lib/qrlabel-board
mkdir -p "$lib"
install -m 0755 "$here/guest/board_checks.sh" "$lib/"
install -m 0644 "$here/guest/board_floods.sh" "$lib/"
echo "$jquery_sha256" >"$lib/jquery.sha256"
install -m 0755 "$packages"/qrlabel-{hostile,flood}-client "$root/usr/local/bin/"
install -m 0644 "$here"/guest/*.service "$root/etc/systemd/system/"
# The peer holds the address the package pings (build_package.sh builds it so).
sed -i -e "s/@TEST_ADDRESS@/$qrlabel_test_address/g" \
    -e "s/@TEST_NEIGHBOUR@/$qrlabel_test_neighbour/g" \
    "$root/etc/systemd/system/qrlabel-board-peer.service"
install -m 0644 "$packages/qrlabeld-$arch.deb" "$root/root/qrlabeld.deb"
install -m 0644 "$packages/qrlabeld-$arch-upgrade.deb" "$root/root/qrlabeld-upgrade.deb"
echo board >"$root/etc/hostname"
# A board whose watchdog resets it (the Pi Zero's) would be reset at reboot.target, before
# anything is unmounted, while systemd arms the watchdog for the reboot.
mkdir -p "$root/etc/systemd/system.conf.d"
printf '[Manager]\nRebootWatchdogSec=off\n' >"$root/etc/systemd/system.conf.d/board-reboot.conf"

mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
chroot "$root" depmod "$version"
chroot "$root" systemctl enable --quiet qrlabel-board-peer.service qrlabel-board-checks.service
if ! chroot "$root" dpkg -i /root/qrlabeld.deb >"$image.dpkg.log" 2>&1; then
    cat "$image.dpkg.log" >&2
    echo "board: dpkg -i of the package failed in the image" >&2
    exit 1
fi
umount "$root/proc"
trap - EXIT

mkfs.ext4 -q -F -L board -d "$root" "$image" 1G
