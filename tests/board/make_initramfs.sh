#!/usr/bin/env bash
# Makes the board's initial RAM file system: busybox (static, armhf) and the modules that the
# armmp kernel needs to mount the root file system from the emulated board's virtio disk,
# which that kernel does not have built in.
#   make_initramfs.sh KERNEL_TREE BUSYBOX_TREE OUTPUT.cpio.gz
# KERNEL_TREE and BUSYBOX_TREE are the unpacked kernel and busybox-static:armhf packages.
set -euo pipefail

kernel_tree=$1
busybox_tree=$2
output=$3

modules_dir=$(echo "$kernel_tree"/lib/modules/*)
[[ -d $modules_dir ]] || { echo "initramfs: no module tree in $kernel_tree" >&2; exit 1; }

# insmod resolves nothing: each module comes after the ones it needs. jbd2 and ext4 ask the
# crypto layer for crc32c while they load, so its generic implementation comes first.
modules=(crc32c_generic crc16 mbcache jbd2 ext4 virtio_mmio virtio_blk)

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
# Loads the disk's modules, mounts /dev/vda and hands over to systemd. Any failure powers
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
for _ in \$(seq 100); do [ -b /dev/vda ] && break; sleep 0.1; done
mount -t ext4 -o rw /dev/vda /newroot || fail "cannot mount /dev/vda"
umount /proc /sys
mount --move /dev /newroot/dev || fail "cannot move /dev"
exec switch_root /newroot /sbin/init
INIT
chmod 0755 "$tree/init"
(cd "$tree" && find . -print0 | cpio --null --create --format=newc --quiet --owner=0:0) |
    gzip -1 >"$output"
