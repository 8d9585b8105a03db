#!/usr/bin/env bash
# Boots the emulated board once and judges the boot by its console:
#   boot_board.sh NAME KERNEL INITRD IMAGE CONSOLE_LOG
# A 32-bit ARM "virt" board (Cortex-A15, 128 MiB) with the disk IMAGE and no network device
# at all, run in a network namespace of its own besides, and ended after QRLABEL_BOARD_TIMEOUT
# seconds (20 minutes unless set: a boot takes one or two minutes on a quiet 2-core machine,
# several times that when other builds share its cores).
# The board powers itself off (or reboots, which -no-reboot turns into qemu's exit) when its
# checks are done. qemu's exit status says nothing of the checks (it is 0 after a kernel
# panic too): the boot passes when the console's last summary line is "N passed, 0 failed"
# with N > 0. Otherwise the console's last lines are shown and the status is 1.
set -euo pipefail
name=$1 kernel=$2 initrd=$3 image=$4 console=$5

limit=${QRLABEL_BOARD_TIMEOUT:-1200}
start=$(date +%s)
status=0
unshare --net timeout --kill-after=10 "$limit" \
    qemu-system-arm -M virt -cpu cortex-a15 -m 128 -smp 1 -nic none -nographic -no-reboot \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyAMA0 root=/dev/vda rw panic=-1 quiet" \
    -drive "if=none,file=$image,format=raw,id=disk" -device virtio-blk-device,drive=disk \
    </dev/null >"$console" 2>&1 || status=$?
seconds=$(($(date +%s) - start))

# The console is a serial line (carriage returns, terminal escapes), and journald puts
# "[ UPTIME] NAME[PID]: " in front of each line a unit prints there: the checks' own lines
# are what follows.
sed -E 's/\r//g; s/\x1b\[[0-9;]*[a-zA-Z]//g; s/^.*\] [A-Za-z0-9_.@-]+\[[0-9]+\]: //' "$console" \
    >"$console.lines"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console.lines" | tail -1 || true)
grep -E '^(FAIL|info) ' "$console.lines" | sed 's/^/  /' || true
if [[ $status == 124 || $status == 137 ]]; then
    echo "board: $name: no end after $limit s"
elif [[ $summary =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] && ((BASH_REMATCH[1] > 0)); then
    echo "board: $name: $summary ($seconds s)"
    exit 0
fi
echo "board: $name: ${summary:-no summary line} (qemu status $status, $seconds s); the console's last lines:"
sed 's/\r//g' "$console" | tail -40 | sed 's/^/  | /'
exit 1
