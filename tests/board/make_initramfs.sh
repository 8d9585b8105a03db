#!/usr/bin/env bash
# Makes a board's initial RAM file system: static busybox and the modules that the board's
# kernel needs to mount the root file system from ROOT_DEVICE, in the order given (insmod
# resolves nothing: each module comes after the ones it needs). A module that the kernel has
# built in is left out.
#   make_initramfs.sh KERNEL_TREE BUSYBOX_TREE ROOT_DEVICE OUTPUT.cpio.gz MODULE...
# KERNEL_TREE and BUSYBOX_TREE are the unpacked kernel and busybox-static packages of the
# board's architecture (tests/board/boards.sh).
set -euo pipefail

kernel_tree=$1
busybox_tree=$2
root_device=$3
output=$4
shift 4
modules=("$@")

modules_dir=$(echo "$kernel_tree"/lib/modules/*)
[[ -d $modules_dir ]] || { echo "initramfs: no module tree in $kernel_tree" >&2; exit 1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox_tree/bin/busybox" "$tree/bin/busybox"
for module in "${modules[@]}"; do
    file=$(find "$modules_dir" -name "$module.ko" -print -quit)
    if [[ -n $file ]]; then
        cp "$file" "$tree/modules/"
    elif ! grep -q "/$module\.ko$" "$modules_dir/modules.builtin"; then
        echo "initramfs: $module is neither a module of $(basename "$modules_dir") nor built in" >&2
        exit 1
    fi
done

cat >"$tree/init" <<INIT
#!/bin/busybox sh
# Loads the disk's modules, mounts $root_device and hands over to systemd. Any failure powers
# the board off at once, so that the run ends with this line as the console's last.
/bin/busybox --install -s /bin
export PATH=/bin
fail() { echo "initramfs: \$*"; poweroff -f; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in ${modules[*]}; do
    [ -e /modules/\$module.ko ] || continue
    insmod /modules/\$module.ko || fail "insmod \$module failed"
done
for _ in \$(seq 300); do [ -b $root_device ] && break; sleep 0.1; done
mount -t ext4 -o rw $root_device /newroot || fail "cannot mount $root_device"
umount /proc /sys
mount --move /dev /newroot/dev || fail "cannot move /dev"
exec switch_root /newroot /sbin/init
INIT
chmod 0755 "$tree/init"
(cd "$tree" && find . -print0 | cpio --null --create --format=newc --quiet --owner=0:0) |
    gzip -1 >"$output"
