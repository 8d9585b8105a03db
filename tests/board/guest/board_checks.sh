#!/bin/bash
# The device owner's checks of the installed qrlabeld package, run on an emulated board by
# qrlabel-board-checks.service once systemd has started the service. The kernel command
# line's qrlabel.checks= says which (tests/board/boot_board.sh sets it):
#   device  the board boots twice:
#     first boot:  the service as installed (account, capabilities, the page with the board's
#                  own facts, the shipped script, static files, identifier file permissions,
#                  restart, hostile clients and memory, the ping target gone), then a reboot;
#     second boot: the service back by itself, an upgrade keeping edited settings, a purge;
#   floods  one boot: many clients at once (qrlabel-flood-client), after which the service
#           is the same process, never killed, within its memory budget, and still serves.
# Each check prints one line ("ok   NAME" or "FAIL NAME: ..."), figures print as "info"
# lines, and each boot ends with the summary line "N passed, M failed" that the driver on
# the build machine reads from the console.
set -u
export LC_ALL=C.UTF-8

state=/var/lib/qrlabel-board
jquery_pin=$(cat /usr/local/lib/qrlabel-board/jquery.sha256)
upgrade_deb=/root/qrlabeld-upgrade.deb
id_file=/etc/.velmora-id
scratch=$(mktemp -d)
mkdir -p "$state"

passed=0
failed=0
check() {  # check NAME WANT GOT
    if [[ $2 == "$3" ]]; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1: want [$2], got [$3]"
        failed=$((failed + 1))
    fi
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
info() { echo "info $*"; }

service_pid() { systemctl show -p MainPID --value qrlabeld; }
# Field NAME of /proc/PID/status, its words joined by single spaces.
status_field() { awk -v k="$2:" '$1 == k {$1 = ""; sub(/^ /, ""); print}' "/proc/$1/status"; }
rss_kib() { awk '$1 == "Rss:" {print $2}' "/proc/$1/smaps_rollup"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

get() {  # get PATH: status into $status, body into $scratch/body and $body
    status=$(curl -s --max-time 60 -o "$scratch/body" -w '%{http_code}' "http://127.0.0.1:1243$1")
    body=$(cat "$scratch/body" 2>/dev/null)
}
page_has() { grep -qF -- "$1" <<<"$body"; }

wait_until_answering() {
    for _ in $(seq 600); do
        curl -s -o /dev/null --max-time 5 http://127.0.0.1:1243/static/ && return 0
        sleep 0.1
    done
    return 1
}

give_identifier() {  # give_identifier OWNER:GROUP MODE
    chown "$1" "$id_file"
    chmod "$2" "$id_file"
}

# The sizes the page must show, worked out here from what the board's kernel says.
gib_text() { awk -v n="$1" 'BEGIN {printf "%.1f GB", n / 1073741824}'; }
board_memory() { gib_text "$(awk '$1 == "MemTotal:" {print $2 * 1024}' /proc/meminfo)"; }
board_disk() { gib_text "$(stat -f -c '%b * %s' / | awk '{print $1 * $3}')"; }

first_boot() {
    wait_until_answering
    check "service answers on port 1243" 0 $?
    info "service answering at $(cut -d' ' -f1 /proc/uptime) s of uptime (first boot)"
    info "board memory: MemTotal $(awk '$1 == "MemTotal:" {print $2}' /proc/meminfo) KiB"
    check "systemctl is-active qrlabeld" active "$(systemctl is-active qrlabeld)"
    local pid account
    pid=$(service_pid)
    account=$(id -u qrlabeld)
    check "runs as user qrlabeld" "$account $account $account $account" "$(status_field "$pid" Uid)"
    for set in CapEff CapPrm CapBnd; do
        check "$set is CAP_NET_RAW alone" 0000000000002000 "$(status_field "$pid" "$set")"
    done
    check "sample settings installed" yes \
        "$(yes_if cmp -s /etc/qrcode.conf /usr/share/qrlabeld/qrcode.conf)"

    printf 'VM-0042\n' >"$id_file"
    give_identifier root:qrlabeld 0640
    get /
    check "page with identifier file 0640 root:qrlabeld" 200 "$status"
    check "page shows the identifier" yes "$(yes_if page_has VM-0042)"
    check "page shows eth0's MAC" yes "$(yes_if page_has "MAC地址: $(cat /sys/class/net/eth0/address)<")"
    check "page shows eth0's IPv4" yes \
        "$(yes_if page_has "IP地址: $(ip -4 -o addr show eth0 | awk '{sub(/\/.*/, "", $4); print $4}')<")"
    check "page shows the internet reachable" yes "$(yes_if page_has "网络状态: 已连接<")"
    check "page shows the board's memory ($(board_memory))" yes \
        "$(yes_if page_has "内存大小: $(board_memory)<")"
    check "page shows the board's disk ($(board_disk))" yes \
        "$(yes_if page_has "磁盘大小: $(board_disk)<")"
    check "page loads the shipped script" yes \
        "$(yes_if page_has '<script src="/static/jquery-1.8.3.js">')"

    get /static/jquery-1.8.3.js
    check "shipped script served" 200 "$status"
    check "shipped script is the pinned jQuery 1.8.3" "$jquery_pin" \
        "$(sha256sum "$scratch/body" | cut -d' ' -f1)"
    local marker="board file $RANDOM$RANDOM"
    echo "$marker" >/var/lib/qrlabeld/static/board.txt
    chmod 0644 /var/lib/qrlabeld/static/board.txt
    get /static/board.txt
    check "/static/ served from /var/lib/qrlabeld/static" "200 $marker" "$status $body"
    rm -f /var/lib/qrlabeld/static/board.txt

    give_identifier root:root 0600
    get /
    check "identifier file 0600 root: status" 500 "$status"
    check "identifier file 0600 root: reply" "无法读取文件: open /etc/.velmora-id: permission denied" "$body"
    give_identifier root:qrlabeld 0640

    systemctl restart qrlabeld
    check "systemctl restart" active "$(systemctl is-active qrlabeld)"
    check "restart gives a new process" yes "$(yes_if test "$(service_pid)" != "$pid")"
    pid=$(service_pid)
    wait_until_answering
    get /
    check "page after restart" 200 "$status"

    local idle
    idle=$(rss_kib "$pid")
    info "service memory idle: Rss $idle KiB (smaps_rollup), VmRSS $(status_field "$pid" VmRSS)"
    hostile_clients "$pid" "$idle"

    # CPU time per page: utime + stime of the service across 100 pages on one connection.
    local ticks hz start_ticks start_ns end_ns
    hz=$(getconf CLK_TCK)
    start_ticks=$(cpu_ticks "$pid")
    start_ns=$(date +%s%N)
    curl -s -o /dev/null "http://127.0.0.1:1243/?n=[1-100]"
    end_ns=$(date +%s%N)
    ticks=$(($(cpu_ticks "$pid") - start_ticks))
    info "CPU time per page over 100 pages: $(awk -v t="$ticks" -v hz="$hz" \
        'BEGIN {printf "%.2f", t * 1000 / hz / 100}') ms (utime+stime, $ticks ticks at $hz Hz);" \
        "wall $(((end_ns - start_ns) / 100000000))00 ms for 100 pages"
    info "service memory after 100 pages: Rss $(rss_kib "$pid") KiB"

    ip -n internet link set p-eth0 down
    start_ns=$(date +%s%N)
    get /
    end_ns=$(date +%s%N)
    check "peer link down: page" 200 "$status"
    check "peer link down: page shows not connected" yes \
        "$(yes_if page_has "网络状态: <font style='color:red'>未连接</font><")"
    info "peer link down: page took $(((end_ns - start_ns) / 1000000)) ms"
    ip -n internet link set p-eth0 up
}

# Clients that never finish what they send (qrlabel-hostile-client, built for the board).
# Each must end in its answer or a quiet close while the service, the same process, holds at
# most 2 MiB more than when idle.
hostile_clients() {
    local pid=$1 idle=$2 kind report
    for kind in header-block chunk-size chunk-extension trailer-block; do
        report=$(qrlabel-hostile-client "$kind" "$pid")
        info "hostile $kind: $report"
        local statuses closed peak
        statuses=$(sed -n 's/.*statuses=\([^ ]*\).*/\1/p' <<<"$report")
        closed=$(sed -n 's/.*closed=\([^ ]*\).*/\1/p' <<<"$report")
        peak=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$report")
        if [[ $kind == header-block ]]; then
            check "hostile $kind: replies" 431 "$statuses"
        else
            # The request itself (POST /static/none) is answered; its body ends in a quiet
            # close, with no error reply after that answer.
            check "hostile $kind: replies" 404 "$statuses"
        fi
        check "hostile $kind: connection closed by the service" yes "$closed"
        check "hostile $kind: at most 2 MiB above idle (peak ${peak:-?} KiB, idle $idle KiB)" yes \
            "$(yes_if test "${peak:-999999999}" -le $((idle + 2048)))"
        check "hostile $kind: same service process still running" "$pid active" \
            "$(service_pid) $(systemctl is-active qrlabeld)"
    done
    get /
    check "page after the hostile clients" 200 "$status"
    check "no panic line in the service's journal" 0 \
        "$(journalctl -u qrlabeld -b -o cat | grep -c 'http: panic')"
    info "service memory after hostile clients: Rss $(rss_kib "$pid") KiB"
}

second_boot() {
    wait_until_answering
    check "service answers after the reboot" 0 $?
    info "service answering at $(cut -d' ' -f1 /proc/uptime) s of uptime (second boot)"
    check "service active after the reboot without being started" active \
        "$(systemctl is-active qrlabeld)"
    get /
    check "page after the reboot shows the internet reachable" "200 yes" \
        "$status $(yes_if page_has "网络状态: 已连接<")"

    # The device's own settings.
    printf 'QrHead = BOARD-\n' >>/etc/qrcode.conf
    cp -p /etc/qrcode.conf "$scratch/qrcode.conf"
    systemctl restart qrlabeld
    wait_until_answering
    get /
    check "edited settings take effect on restart" yes "$(yes_if page_has BOARD-VM-0042)"

    local pid version
    pid=$(service_pid)
    version=$(dpkg-deb -f "$upgrade_deb" Version)
    dpkg -i "$upgrade_deb" >"$scratch/dpkg.log" 2>&1
    check "upgrade to $version: dpkg -i" "0" "$?"
    check "upgrade: installed version" "$version" "$(dpkg-query -W -f '${Version}' qrlabeld)"
    check "upgrade keeps the edited /etc/qrcode.conf" yes \
        "$(yes_if cmp -s /etc/qrcode.conf "$scratch/qrcode.conf")"
    check "upgrade restarts the service" "active yes" \
        "$(systemctl is-active qrlabeld) $(yes_if test "$(service_pid)" != "$pid")"
    wait_until_answering
    get /
    check "page after the upgrade keeps the edited settings" "200 yes" \
        "$status $(yes_if page_has BOARD-VM-0042)"

    local id_before
    id_before=$(stat -c '%a %U %G' "$id_file"; cat "$id_file")
    dpkg --purge qrlabeld >>"$scratch/dpkg.log" 2>&1
    check "dpkg --purge" 0 "$?"
    check "purge stops the service" "no" "$(yes_if service_running)"
    check "purge: nothing answers on port 1243" 000 \
        "$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' http://127.0.0.1:1243/)"
    local path
    for path in /usr/sbin/qrlabeld /lib/systemd/system/qrlabeld.service /usr/share/qrlabeld \
        /usr/lib/sysusers.d/qrlabeld.conf /var/lib/qrlabeld \
        /etc/systemd/system/multi-user.target.wants/qrlabeld.service; do
        check "purge removes $path" no "$(yes_if test -e "$path" -o -L "$path")"
    done
    check "purge leaves the identifier file alone" "$id_before" \
        "$(stat -c '%a %U %G' "$id_file"; cat "$id_file")"
    check "purge leaves the device's /etc/qrcode.conf" yes \
        "$(yes_if cmp -s /etc/qrcode.conf "$scratch/qrcode.conf")"
    [[ $failed == 0 ]] || tail -20 "$scratch/dpkg.log"
}

service_running() {
    local comm
    for comm in /proc/[0-9]*/comm; do
        [[ $(cat "$comm" 2>/dev/null) == qrlabeld ]] && return 0
    done
    return 1
}

checks=$(sed -n 's/.*\bqrlabel\.checks=\([a-z]*\).*/\1/p' /proc/cmdline)
if [[ $checks == floods ]]; then
    echo "board: floods"
    # shellcheck source=board_floods.sh
    . /usr/local/lib/qrlabel-board/board_floods.sh
    floods
    next=poweroff
elif [[ $checks != device ]]; then
    check "qrlabel.checks= on the kernel command line is device or floods" yes "no: [$checks]"
    next=poweroff
elif [[ ! -e $state/first-boot-done ]]; then
    echo "board: first boot"
    first_boot
    touch "$state/first-boot-done"
    next=reboot
else
    echo "board: second boot"
    second_boot
    next=poweroff
fi
rm -rf "$scratch"
echo "$passed passed, $failed failed"
sync
# No D-Bus on the board: systemctl asks systemd directly; --no-block lets this unit end.
systemctl --no-block "$next"
