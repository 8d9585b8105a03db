#!/usr/bin/env bash
# The devices, for real: builds the device packages (pinging the test address of
# scripts/test-address), makes a Debian system with systemd for each architecture that has the
# package of that architecture installed, and boots the boards of boards.sh from it, each with
# no network device, where qrlabel-board-checks.service runs the device owner's checks
# (guest/board_checks.sh). A run is BOARD:CHECKS:
#   armhf:device         ARMv7, the armhf package: booted twice (install, page, restart,
#                        hostile clients; reboot, upgrade, purge)
#   armhf-64m:floods     the same at 64 MiB: booted once, flooded from a host beside it
#   armel-rpi0:device    ARMv6 (Raspberry Pi Zero), the armel package at 64 MiB: booted twice
#   armel-rpi0:floods    the same, booted once from a fresh copy of its image, flooded
# The runs go at once, each on a copy of its architecture's image, each boot ended after its
# board's time limit. Fails when a step fails or any boot does not end with "N passed,
# 0 failed", naming it and showing its console's last lines.
#   tests/board/board_test.sh [RUN...]   (root; with none, all four; scripts/test names its own)
# Needs qemu-system-arm, qemu-user-static, binfmt-support, debootstrap, e2fsprogs, cpio and
# the Debian mirror (the kernels and busybox are fetched at their current versions).
# Everything it makes lives in one temporary directory, removed at the end, and in
# build/board: the packages, and each boot's console in consoles/ (the last run's only);
# downloaded .deb files stay in apt's cache for the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
[[ $(id -u) == 0 ]] || { echo "board: needs root (debootstrap, chroot)" >&2; exit 2; }
# shellcheck source=board_debs.sh
. "$here/board_debs.sh"
# shellcheck source=boards.sh
. "$here/boards.sh"

runs=("$@")
((${#runs[@]})) || runs=(armhf:device armhf-64m:floods armel-rpi0:device armel-rpi0:floods)
# The architectures the runs need, and for each the kernel its boards boot (boards of one
# architecture share their kernel, whose modules go into that architecture's image).
declare -A arch_kernel=()
for run in "${runs[@]}"; do
    [[ $run =~ ^([a-z0-9-]+):(device|floods)$ ]] ||
        { echo "board: no run $run (BOARD:device or BOARD:floods)" >&2; exit 2; }
    board_select "${BASH_REMATCH[1]}"
    arch_kernel[$board_arch]=$board_kernel
done

started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

work=$(mktemp -d /var/tmp/qrlabel-board-XXXXXX)
background=()
cleanup() {
    local pid
    for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; wait "$pid" || true; done
    # Whatever a failed step left mounted in the boards' systems (debootstrap's /proc and /sys).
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

# The systems' bootstraps (mostly waiting for emulated package scripts) run while the packages
# build; each in a process group of its own, so that a failure here ends all of it.
declare -A bootstrap=()
for arch in "${!arch_kernel[@]}"; do
    setsid "$here/make_rootfs.sh" "$work/root-$arch" "$arch" &
    bootstrap[$arch]=$!
    background+=("$!")
done

"$here/build_package.sh" build/board
echo "board: packages built ($(elapsed))"

for arch in "${!arch_kernel[@]}"; do
    kernel_package=$(board_kernel_package "${arch_kernel[$arch]}:$arch")
    mkdir "$work/kernel-$arch" "$work/busybox-$arch"
    dpkg-deb -x "$(board_deb "$kernel_package:$arch")" "$work/kernel-$arch"
    dpkg-deb -x "$(board_deb "busybox-static:$arch")" "$work/busybox-$arch"
    echo "board: $kernel_package:$arch ready ($(elapsed))"
done
for run in "${runs[@]}"; do
    board=${run%%:*}
    [[ -e $work/initrd-$board.gz ]] && continue
    board_select "$board"
    "$here/make_initramfs.sh" "$work/kernel-$board_arch" "$work/busybox-$board_arch" \
        "$board_root" "$work/initrd-$board.gz" "${board_modules[@]}"
done

jquery_sha256=$(sed -n 's/^set(QRLABEL_JQUERY_SHA256 \([0-9a-f]\{64\}\))$/\1/p' cmake/jquery.cmake)
[[ -n $jquery_sha256 ]] || { echo "board: no jQuery digest in cmake/jquery.cmake" >&2; exit 1; }
for arch in "${!arch_kernel[@]}"; do
    wait "${bootstrap[$arch]}" ||
        { echo "board: the board's Debian $arch system could not be made" >&2; exit 1; }
    echo "board: Debian $arch system made ($(elapsed))"
    "$here/make_image.sh" "$work/root-$arch" "$work/kernel-$arch" build/board "$arch" \
        "$jquery_sha256" "$work/disk-$arch.img"
    rm -rf "$work/root-$arch"
done
background=()
echo "board: images built ($(elapsed))"

declare -A run_pid=()
for run in "${runs[@]}"; do
    board=${run%%:*} checks=${run#*:}
    board_select "$board"
    cp --sparse=always "$work/disk-$board_arch.img" "$work/$board-$checks.img"
    # In a process group of its own, so that a failure elsewhere ends all of it.
    setsid "$here/boot_board.sh" "$board" "$checks" "$work/kernel-$board_arch" \
        "$work/initrd-$board.gz" "$work/$board-$checks.img" "$PWD/build/board/qrlabel-flood-client-host" \
        >"$work/$board-$checks.log" 2>&1 &
    run_pid[$run]=$!
    background+=("$!")
done
status=0
for run in "${runs[@]}"; do
    wait "${run_pid[$run]}" || status=1
    cat "$work/${run/:/-}.log"
done
background=()
rm -rf build/board/consoles
mkdir -p build/board/consoles
for console in "$work"/*.console; do
    [[ -e $console ]] && cp "$console" build/board/consoles/
done
for log in "$work"/*.flooder; do
    [[ -e $log ]] && cp "$log" build/board/consoles/
done
echo "board: $( ((status == 0)) && echo passed || echo FAILED) ($(elapsed) in all)"
exit "$status"
