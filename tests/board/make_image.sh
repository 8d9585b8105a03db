#!/usr/bin/env bash
# Turns the board's system in ROOT into the disk image IMAGE (ext4, made without a loop
# mount): the kernel's veth module, the test units and checks of tests/board/guest, the
# hostile client, and the device package installed with dpkg through qemu-arm's binfmt
# handler, as an image build would (the package's upgrade is left in /root for the checks).
#   make_image.sh ROOT KERNEL_TREE PACKAGE_DIR JQUERY_SHA256 IMAGE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/test-address
. "$here/../../scripts/test-address"
root=$1 kernel_tree=$2 packages=$3 jquery_sha256=$4 image=$5

modules_dir=$(echo "$kernel_tree"/lib/modules/*)
version=$(basename "$modules_dir")
mkdir -p "$root/lib/modules/$version/kernel/drivers/net"
cp "$modules_dir"/modules.builtin* "$modules_dir/modules.order" "$root/lib/modules/$version/"
cp "$modules_dir/kernel/drivers/net/veth.ko" "$root/lib/modules/$version/kernel/drivers/net/"

lib=$root/usr/local/lib/qrlabel-board
mkdir -p "$lib"
install -m 0755 "$here/guest/board_checks.sh" "$lib/"
echo "$jquery_sha256" >"$lib/jquery.sha256"
install -m 0755 "$packages/qrlabel-hostile-client" "$root/usr/local/bin/"
install -m 0644 "$here"/guest/*.service "$root/etc/systemd/system/"
# The peer holds the address the package pings (build_package.sh builds it so).
sed -i -e "s/@TEST_ADDRESS@/$qrlabel_test_address/g" \
    -e "s/@TEST_NEIGHBOUR@/$qrlabel_test_neighbour/g" \
    "$root/etc/systemd/system/qrlabel-board-peer.service"
install -m 0644 "$packages/qrlabeld.deb" "$packages/qrlabeld-upgrade.deb" "$root/root/"
echo board >"$root/etc/hostname"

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
