#!/usr/bin/env bash
# Builds what the boards install, in OUTDIR (relative paths are taken from the checkout):
#   qrlabeld-ARCH.deb          the device package of ARCH (armhf and armel) as scripts/package
#                              makes it (the one static, stripped ARMv5TE binary of
#                              cmake/toolchain-armel.cmake, -Os, that both hold), but pinging
#                              the test address (scripts/test-address) that the board's peer
#                              namespace holds; built in a directory of its own, so that no
#                              release package of build/packages ever pings a test address
#   qrlabeld-ARCH-upgrade.deb  the same package with a higher version, for the upgrade check
#   qrlabel-hostile-client     the boards' clients (hostile_client.cpp, flood_client.cpp),
#   qrlabel-flood-client       static ARMv5TE
#   qrlabel-flood-client-host  the flood client for this machine, which serves the floods of a
#                              board that has them from beside it (flood_lan.sh)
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
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for arch in armhf armel; do
    rm -rf "$dir/cpack-$arch"
    (cd "$dir" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" -B "$dir/cpack-$arch" \
        >/dev/null)
    cp "$dir/cpack-$arch"/qrlabeld_*_"$arch".deb "$out/qrlabeld-$arch.deb"

    # The upgrade: the same contents under version VERSION+board1.
    rm -rf "$tree/pkg"
    dpkg-deb -R "$out/qrlabeld-$arch.deb" "$tree/pkg"
    sed -i 's/^Version: .*/&+board1/' "$tree/pkg/DEBIAN/control"
    dpkg-deb --root-owner-group -Zgzip -b "$tree/pkg" "$out/qrlabeld-$arch-upgrade.deb" >/dev/null
done

for client in hostile flood; do
    arm-linux-gnueabi-g++ -std=c++20 -O2 -Wall -Wextra -Werror -static -s \
        "$here/${client}_client.cpp" -o "$out/qrlabel-$client-client"
done
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$here/flood_client.cpp" -o "$out/qrlabel-flood-client-host"
