#!/usr/bin/env bash
# Boots one emulated board (tests/board/boards.sh) for one set of checks and judges each boot
# by its console:
#   boot_board.sh BOARD CHECKS KERNEL_TREE INITRD IMAGE [FLOOD_HOST_CLIENT]
# BOARD is a board of boards.sh; CHECKS is the set of checks that guest/board_checks.sh runs,
# given to it on the kernel command line: device boots the board twice (the second boot
# starts from what the first left, a reboot), floods once; KERNEL_TREE is the unpacked kernel
# package. The board has the disk IMAGE and no network device, and runs in a network
# namespace of its own besides; a board whose floods come from beside it (board_lan) has, for
# its floods boot, a NIC whose one link ends in that namespace, where FLOOD_HOST_CLIENT (the
# flood client built for this machine) serves the floods (flood_lan.sh; what it says is kept
# as IMAGE.floods.flooder). Each boot is ended after the board's time limit
# (board_limit; QRLABEL_BOARD_TIMEOUT seconds when set). The consoles are kept beside IMAGE
# as IMAGE.BOOT.console.
# The board powers itself off (or reboots, which -no-reboot turns into qemu's exit) when its
# checks are done. qemu's exit status says nothing of the checks (it is 0 after a kernel
# panic too): a boot passes when the console's last summary line is "N passed, 0 failed"
# with N > 0. Otherwise the console's last lines are shown, no further boot is made and the
# status is 1. After the last boot, the image's file system must be clean (e2fsck -fn).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=boards.sh
. "$here/boards.sh"
board=$1 checks=$2 kernel_tree=$3 initrd=$4 image=$5 flood_host_client=${6:-}
board_select "$board"

kernel=$(echo "$kernel_tree"/boot/vmlinuz-*)
[[ -f $kernel ]] || { echo "board: $name: no kernel in $kernel_tree" >&2; exit 1; }
qemu=("${board_qemu[@]//@IMAGE@/$image}")
append="console=ttyAMA0 root=$board_root rw panic=-1 quiet $board_append qrlabel.checks=$checks"
if [[ -n $board_dtb ]]; then
    dtb=$(echo "$kernel_tree"/usr/lib/linux-image-*/"$board_dtb")
    [[ -f $dtb ]] || { echo "board: $name: the kernel package has no $board_dtb" >&2; exit 1; }
    qemu+=(-dtb "$dtb")
fi
if [[ -n $board_initrd_at ]]; then
    qemu+=(-device "loader,file=$initrd,addr=$board_initrd_at,force-raw=on")
    append+=" initrd=$board_initrd_at,$(stat -c %s "$initrd")"
else
    qemu+=(-initrd "$initrd")
fi
network=(-nic none) beside=()
if [[ $checks == floods && $board_lan == yes ]]; then
    [[ -x $flood_host_client ]] ||
        { echo "board: $board: its floods need the flood client for this machine" >&2; exit 1; }
    network=(-netdev "tap,id=lan,ifname=lan-tap,script=no,downscript=no"
             -device "virtio-net-device,netdev=lan,mac=$board_lan_mac")
    beside=("$here/flood_lan.sh" "$flood_host_client" "$image.floods.flooder")
    append+=" qrlabel.flooder=$board_lan_host:$board_flood_port"
    append+=" qrlabel.lan=$board_lan_board/24,$board_lan_mac"
fi

# boot NAME CONSOLE_LOG: one boot, judged.
boot() {
    local name=$1 console=$2 start status seconds summary
    start=$(date +%s)
    status=0
    unshare --net "${beside[@]}" timeout --kill-after=10 "$board_limit" \
        qemu-system-arm "${qemu[@]}" "${network[@]}" -nographic -no-reboot \
        -kernel "$kernel" -append "$append" \
        </dev/null >"$console" 2>&1 || status=$?
    seconds=$(($(date +%s) - start))

    # The console is a serial line (carriage returns, terminal escapes), and journald puts
    # "[ UPTIME] NAME[PID]: " in front of each line a unit prints there: the checks' own lines
    # are what follows.
    sed -E 's/\r//g; s/\x1b\[[0-9;]*[a-zA-Z]//g; s/^.*\] [A-Za-z0-9_.@-]+\[[0-9]+\]: //' \
        "$console" >"$console.lines"
    summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console.lines" | tail -1 || true)
    grep -E '^(FAIL|info) ' "$console.lines" | sed "s/^/  $name: /" || true
    if [[ $status == 124 || $status == 137 ]]; then
        echo "board: $name: no end after $board_limit s"
    elif [[ $summary =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] && ((BASH_REMATCH[1] > 0)); then
        echo "board: $name: $summary ($seconds s)"
        return 0
    fi
    echo "board: $name: ${summary:-no summary line} (qemu status $status, $seconds s);" \
        "the console's last lines:"
    sed 's/\r//g' "$console" | tail -40 | sed "s/^/  $name | /"
    return 1
}

boots=(floods)
[[ $checks == device ]] && boots=(first second)
for b in "${boots[@]}"; do
    boot "$board $b boot" "$image.$b.console" || exit 1
done
# What the boots left on the disk, read as a device's owner would after pulling its card: a
# reboot or power-off that cut writes short, or a storage path that corrupts, shows here.
if ! fsck_report=$(e2fsck -fn "$image" 2>&1); then
    echo "board: $board: the file system has errors after the boots (e2fsck -fn):"
    sed "s/^/  $board fsck | /" <<<"$fsck_report" | tail -20
    exit 1
fi
echo "board: $board: file system clean after the boots"
