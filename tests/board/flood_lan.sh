#!/usr/bin/env bash
# The link a board's floods come over, and the host beside the board that runs them: run by
# boot_board.sh inside the boot's own network namespace, which has lo and this link only, so
# that whatever the board sends on it ends here.
#   flood_lan.sh FLOOD_CLIENT LOG COMMAND...
# Makes the tap device lan-tap (qemu's NIC is its other end) with the host's address of
# boards.sh, starts `FLOOD_CLIENT serve` there (what it says goes to LOG), runs COMMAND (the
# board), and ends the flooding host once COMMAND ends, with COMMAND's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=boards.sh
. "$here/boards.sh"
client=$1 log=$2
shift 2

ip link set lo up
ip tuntap add dev lan-tap mode tap
ip addr add "$board_lan_host/24" dev lan-tap
ip link set lan-tap up
# In a process group of its own, with the flood it may be running when the board ends.
setsid "$client" serve "$board_lan_host:$board_flood_port" "$board_lan_board:1243" 2>"$log" &
flooder=$!
status=0
"$@" || status=$?
kill -- "-$flooder" 2>/dev/null || true
wait "$flooder" 2>/dev/null || true
exit "$status"
