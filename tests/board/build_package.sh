#!/usr/bin/env bash
# Builds what the board installs, in OUTDIR (relative paths are taken from the checkout):
#   qrlabeld.deb          the armhf device package as scripts/package makes it (the static,
#                         stripped ARMv5TE binary of cmake/toolchain-armel.cmake, -Os, which
#                         the armel package holds as well), but pinging the test address
#                         (scripts/test-address) that the board's peer namespace holds;
#                         built in a directory of its own, so that no release package of
#                         build/packages ever pings a test address
#   qrlabeld-upgrade.deb  the same package with a higher version, for the upgrade check
#   qrlabel-hostile-client  the board's hostile client (hostile_client.cpp), static ARMv5TE
#   build_package.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
# shellcheck source=scripts/test-address
. scripts/test-address
out=$(realpath -m "${1:?usage: build_package.sh OUTDIR}")
mkdir -p "$out"

dir=$out/armel-release
cmake -S . -B "$dir" -G Ninja --toolchain cmake/toolchain-armel.cmake -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG" -DQRLABEL_TESTS=OFF \
    "-DCMAKE_PROJECT_INCLUDE=$PWD/cmake/static-release.cmake" \
    -DQRLABEL_PING_TARGET="$qrlabel_test_address" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target qrlabeld >/dev/null
rm -rf "$dir/cpack"
(cd "$dir" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=armhf -B "$dir/cpack" >/dev/null)
cp "$dir"/cpack/qrlabeld_*_armhf.deb "$out/qrlabeld.deb"

# The upgrade: the same contents under version VERSION+board1.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -R "$out/qrlabeld.deb" "$tree/pkg"
sed -i 's/^Version: .*/&+board1/' "$tree/pkg/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -b "$tree/pkg" "$out/qrlabeld-upgrade.deb" >/dev/null

arm-linux-gnueabi-g++ -std=c++20 -O2 -Wall -Wextra -Werror -static -s \
    "$here/hostile_client.cpp" -o "$out/qrlabel-hostile-client"
