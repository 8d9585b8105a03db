#!/usr/bin/env bash
# Makes a board's Debian system with systemd for ARCH (armhf or armel) in ROOT: debootstrap's
# minbase of the build machine's release, from the mirror that apt uses here, with the second
# stage run through qemu-arm's binfmt handler. Packages come from apt's cache of downloaded
# files where they are there, and new downloads are kept in it for the next run.
#   make_rootfs.sh ROOT ARCH
set -euo pipefail
root=${1:?usage: make_rootfs.sh ROOT ARCH}
arch=${2:?usage: make_rootfs.sh ROOT ARCH}

# shellcheck source=/dev/null
. /etc/os-release
# shellcheck disable=SC2016 # apt expands the $(...) of its format itself
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk -v suite="$VERSION_CODENAME" '$2 == suite {print $1; exit}')
mirror=${mirror:-http://deb.debian.org/debian/}

# kmod: modprobe and depmod for veth; iproute2: the peer namespace; curl: the checks.
if ! debootstrap --arch="$arch" --variant=minbase \
    --include=systemd,systemd-sysv,udev,kmod,iproute2,curl \
    --cache-dir=/var/cache/apt/archives "$VERSION_CODENAME" "$root" "$mirror" \
    >"$root.log" 2>&1; then
    tail -20 "$root.log" "$root/debootstrap/debootstrap.log" 2>/dev/null >&2
    echo "board: debootstrap failed" >&2
    exit 1
fi
