# shellcheck shell=bash
# Sourced by the board scripts: packages of the boards' architectures from the Debian mirror.
# board_deb PACKAGE:ARCH prints the path of that package's .deb at the mirror's current
# candidate version (security updates change the kernel's), taken from apt's own cache of
# downloaded packages when it is there, and downloaded into that cache otherwise, so that the
# next run reuses it.

board_apt_cache=/var/cache/apt/archives

board_candidate() {  # board_candidate PACKAGE:ARCH
    apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ && $2 != "(none)" {print $2; exit}'
}

# board_kernel_dependency META:ARCH: the linux-image-X.Y.Z-N-FLAVOUR that the kernel's
# metapackage names (linux-image-armmp:armhf, linux-image-rpi:armel).
board_kernel_dependency() {
    apt-cache depends "$1" 2>/dev/null |
        awk -v arch=":${1##*:}" '/Depends: linux-image-[0-9]/ {sub(arch "$", "", $2); print $2; exit}'
}

# Runs a look-up; when it finds nothing, apt's lists may be missing or old (a fresh machine,
# or one that never had armhf lists): updates them once and looks again.
board_apt_lookup() {
    local found
    found=$("$@")
    if [[ -z $found ]]; then
        apt-get update -qq >&2
        found=$("$@")
    fi
    [[ -n $found ]] || { echo "board: apt finds nothing for: $*" >&2; return 1; }
    echo "$found"
}

board_deb() {
    local package=$1 name=${1%%:*} arch=${1##*:} version file tmp
    version=$(board_apt_lookup board_candidate "$package") || return 1
    # apt names a cached file NAME_VERSION_ARCH.deb with the epoch's colon written as %3a.
    file=$board_apt_cache/${name}_${version//:/%3a}_${arch}.deb
    if [[ ! -s $file ]]; then
        tmp=$(mktemp -d)
        # As root: apt's own download user may not enter a private temporary directory.
        (cd "$tmp" && apt-get download -q=2 -o APT::Sandbox::User=root "$package=$version" >&2) ||
            { rm -rf "$tmp"; return 1; }
        mv "$tmp"/*.deb "$file"
        rm -rf "$tmp"
    fi
    echo "$file"
}

board_kernel_package() { board_apt_lookup board_kernel_dependency "$1"; }  # META:ARCH
