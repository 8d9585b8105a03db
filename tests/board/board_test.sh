#!/usr/bin/env bash
# The device, for real: builds the device package (pinging the test address of
# scripts/test-address), makes a Debian armhf system with systemd that has it installed, and
# boots that system twice on an emulated 32-bit ARM board with no network device, where
# qrlabel-board-checks.service runs the device owner's checks (guest/board_checks.sh).
# Fails when a step fails or either boot does not end with "N passed, 0 failed".
#   tests/board/board_test.sh            (root; scripts/test runs it)
# Needs qemu-system-arm, qemu-user-static, binfmt-support, debootstrap, e2fsprogs, cpio and
# the Debian mirror (the armhf kernel and busybox are fetched at their current versions).
# Everything it makes lives in one temporary directory, removed at the end, and in
# build/board (the package); downloaded .deb files stay in apt's cache.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
[[ $(id -u) == 0 ]] || { echo "board: needs root (debootstrap, chroot)" >&2; exit 2; }
# shellcheck source=board_debs.sh
. "$here/board_debs.sh"

started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

work=$(mktemp -d /var/tmp/qrlabel-board-XXXXXX)
bootstrap=
cleanup() {
    if [[ -n $bootstrap ]]; then kill -- "-$bootstrap" 2>/dev/null || true; wait "$bootstrap" || true; fi
    # Whatever a failed step left mounted in the board's system (debootstrap's /proc and /sys).
    findmnt -rn -o TARGET | grep "^$work/" | sort -r | xargs -r -n1 umount -l || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # so that an interrupted run cleans up too

# ARM programs run in the chroot through qemu-arm's binfmt handler. The build machine's PID 1
# need not be systemd, so nothing may have registered it at boot.
mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
[[ -e /proc/sys/fs/binfmt_misc/qemu-arm ]] || update-binfmts --import qemu-arm
[[ $(head -1 /proc/sys/fs/binfmt_misc/qemu-arm) == enabled ]] || update-binfmts --enable qemu-arm

# The system's bootstrap (mostly waiting for emulated package scripts) runs while the package
# builds; in a process group of its own, so that a failure here ends all of it.
setsid "$here/make_rootfs.sh" "$work/root" &
bootstrap=$!

"$here/build_package.sh" build/board
echo "board: package built ($(elapsed))"

kernel_package=$(board_kernel_package)
mkdir "$work/kernel" "$work/busybox"
dpkg-deb -x "$(board_deb "$kernel_package:armhf")" "$work/kernel"
dpkg-deb -x "$(board_deb busybox-static:armhf)" "$work/busybox"
"$here/make_initramfs.sh" "$work/kernel" "$work/busybox" "$work/initrd.gz"
kernel=$(echo "$work"/kernel/boot/vmlinuz-*)
echo "board: $kernel_package and the initramfs ready ($(elapsed))"

wait "$bootstrap" || { bootstrap=; echo "board: the board's system could not be made" >&2; exit 1; }
bootstrap=
echo "board: Debian armhf system made ($(elapsed))"

jquery_sha256=$(sed -n 's/^set(QRLABEL_JQUERY_SHA256 \([0-9a-f]\{64\}\))$/\1/p' cmake/jquery.cmake)
[[ -n $jquery_sha256 ]] || { echo "board: no jQuery digest in cmake/jquery.cmake" >&2; exit 1; }
"$here/make_image.sh" "$work/root" "$work/kernel" build/board "$jquery_sha256" "$work/disk.img"
rm -rf "$work/root"
echo "board: image built ($(elapsed))"

# Both boots use the one disk: the second starts from what the first left (a reboot).
status=0
for boot in first second; do
    "$here/boot_board.sh" "$boot boot" "$kernel" "$work/initrd.gz" "$work/disk.img" \
        "$work/console-$boot.log" || { status=1; break; }
done
echo "board: $( ((status == 0)) && echo passed || echo FAILED) ($(elapsed) in all)"
exit "$status"
