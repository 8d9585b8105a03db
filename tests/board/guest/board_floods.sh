# shellcheck shell=bash
# The floods, sourced by board_checks.sh (whose check, info, get and page_has it uses) on a
# board booted with qrlabel.checks=floods: many clients at once, as one client on a device's
# network (a scanner, a script, a browser gone wrong) may be, each flood bounded in count and
# time (qrlabel-flood-client). Afterwards the service must be the process that systemd started
# at boot, never killed or restarted, its unit's cgroup must have held at most the budget
# above its idle size, a page must be answered, and the board's other services must live on.

meminfo_at_start=/run/qrlabel-board/meminfo-at-start

# Where the floods come from: a host beside the board, over a link of their own, when the
# kernel command line names one (qrlabel.flooder=ADDRESS:PORT, the host that runs them, and
# qrlabel.lan=ADDRESS/PREFIX,MAC, the board's NIC on that link); else the board itself.
flooder=$(sed -n 's/.*\bqrlabel\.flooder=\([0-9.:]*\).*/\1/p' /proc/cmdline)
lan=$(sed -n 's/.*\bqrlabel\.lan=\([0-9a-f.:/,]*\).*/\1/p' /proc/cmdline)

# Loads the NIC's driver (held back at boot) and gives the NIC, found by its MAC, its address.
bring_up_lan() {
    local address=${lan%,*} mac=${lan#*,} file
    modprobe virtio_net && udevadm settle || return 1
    file=$(grep -lx "$mac" /sys/class/net/*/address | head -1)
    [[ -n $file ]] || return 1
    lan_device=$(basename "$(dirname "$file")")
    ip addr add "$address" dev "$lan_device" && ip link set "$lan_device" up
}

flood() {  # flood FLOOD COUNT SERVICE_PID: the flood's line
    if [[ -n $flooder ]]; then
        qrlabel-flood-client remote "$flooder" "$@"
    else
        qrlabel-flood-client "$@"
    fi
}

meminfo_bytes() {  # meminfo_bytes FIELD FILE
    awk -v k="$1:" '$1 == k {print $2 * 1024}' "$2"
}

# What the service may hold above its idle size: a quarter of the board's memory (or of its
# cgroup's limit, where one is set and smaller) and at most half of what was available just
# before it started (qrlabel-board-peer.service wrote /proc/meminfo then).
memory_budget() {  # memory_budget CGROUP_DIR
    local total available limit
    total=$(meminfo_bytes MemTotal /proc/meminfo)
    available=$(meminfo_bytes MemAvailable "$meminfo_at_start")
    limit=$(cat "$1/memory.max" 2>/dev/null)
    [[ $limit =~ ^[0-9]+$ ]] && ((limit < total)) && total=$limit
    echo $((total / 4 < available / 2 ? total / 4 : available / 2))
}

flood_field() {  # flood_field NAME REPORT
    sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"
}

# The ping target answers nothing: a route to it into a dummy link, which carries every
# packet nowhere, so that every page waits for its echo as long as it may.
silence_ping_target() {
    modprobe dummy &&
        ip link add void0 type dummy &&
        ip link set void0 up &&
        ip route add "$(ping_target)/32" dev void0
}
ping_target() { ip -n internet -4 -o addr show p-eth0 | awk '{sub(/\/.*/, "", $4); print $4}'; }

floods() {
    wait_until_answering
    check "service answers on port 1243" 0 $?
    if [[ -n $flooder ]]; then
        bring_up_lan
        check "link to the flooding host up ($lan)" 0 $?
        info "floods come from $flooder, beside the board, over $lan_device"
    fi
    printf 'VM-0042\n' >"$id_file"
    give_identifier root:qrlabeld 0640
    get /
    check "page before the floods" 200 "$status"

    local pid cgroup idle budget report
    pid=$(service_pid)
    cgroup=/sys/fs/cgroup$(systemctl show -p ControlGroup --value qrlabeld)
    idle=$(cat "$cgroup/memory.current")
    budget=$(memory_budget "$cgroup")
    check "the unit's cgroup accounts its memory (memory.peak)" yes \
        "$(yes_if test -r "$cgroup/memory.peak")"
    info "board memory: MemTotal $(meminfo_bytes MemTotal /proc/meminfo) bytes," \
        "MemAvailable $(meminfo_bytes MemAvailable "$meminfo_at_start") before the service started"
    info "service idle: memory.current $idle bytes (unit's cgroup), Rss $(rss_kib "$pid") KiB;" \
        "budget above idle $budget bytes"
    info "board kernel memory before the floods:" \
        "$(grep -E '^(MemFree|CmaFree|Slab|SUnreclaim|KernelStack|PageTables):' /proc/meminfo |
            tr -s ' ' | paste -sd ' ')"
    info "kernel's vm.watermark_boost_factor $(cat /proc/sys/vm/watermark_boost_factor)"
    info "unit's TasksMax $(systemctl show -p TasksMax --value qrlabeld)," \
        "LimitNOFILE $(systemctl show -p LimitNOFILE --value qrlabeld);" \
        "kernel threads-max $(cat /proc/sys/kernel/threads-max)"

    # Today's flood: unfinished header blocks of 960 KiB each.
    report=$(flood held-blocks 200 "$pid")
    info "flood held-blocks 200: $report"
    # While the held blocks fill the budget, a fresh client may wait for room; it is never cut.
    check "held-blocks: a fresh client is served meanwhile or waits" yes \
        "$(yes_if grep -qxE '404|waiting' <<<"$(flood_field fresh "$report")")"
    check "held-blocks: same service process still running" "$pid active" \
        "$(service_pid) $(systemctl is-active qrlabeld)"

    report=$(flood silent 3000 "$pid")
    info "flood silent 3000: $report"
    check "silent: all 3000 connect" 3000 "$(flood_field opened "$report")"
    check "silent: a fresh client is served meanwhile" 404 "$(flood_field fresh "$report")"
    check "silent: same service process still running" "$pid active" \
        "$(service_pid) $(systemctl is-active qrlabeld)"

    silence_ping_target
    check "ping target silenced (route into a dummy link)" 0 $?
    report=$(flood pages 1000 "$pid")
    info "flood pages 1000, ping target silent: $report"
    check "pages: all 1000 answered whole" 1000 "$(flood_field whole "$report")"
    check "pages: same service process still running" "$pid active" \
        "$(service_pid) $(systemctl is-active qrlabeld)"
    ip link del void0
    # What the board's TCP did meanwhile: full queues, cookies, and connections it reset itself.
    info "TCP counters: $(nstat -az TcpExtListenOverflows TcpExtListenDrops TcpExtSyncookiesSent \
        TcpExtSyncookiesRecv TcpExtTCPAbortOnData TcpExtTCPAbortOnClose TcpExtTCPAbortOnMemory \
        TcpExtTCPDeferAcceptDrop 2>/dev/null | awk '/^TcpExt/ {printf "%s=%s ", substr($1, 7), $2}')"

    local peak
    peak=$(cat "$cgroup/memory.peak" 2>/dev/null)
    info "service after the floods: memory.peak $peak bytes, memory.current" \
        "$(cat "$cgroup/memory.current" 2>/dev/null) bytes (unit's cgroup)"
    check "memory.peak at most the budget above idle (peak ${peak:-?}, idle $idle, budget $budget)" \
        yes "$(yes_if test "${peak:-999999999999}" -le $((idle + budget)))"
    check "NRestarts" 0 "$(systemctl show -p NRestarts --value qrlabeld)"
    check "no OOM line in the kernel log" 0 \
        "$(journalctl -k -b -o cat | grep -ciE 'out of memory|oom-kill|invoked oom-killer')"
    check "no panic line in the service's journal" 0 \
        "$(journalctl -u qrlabeld -b -o cat | grep -c 'http: panic')"
    wait_until_answering
    get /
    check "page after the floods shows the internet reachable" "200 yes" \
        "$status $(yes_if page_has "网络状态: 已连接<")"
    local unit
    for unit in systemd-journald systemd-udevd qrlabel-board-peer; do
        check "$unit lives on" active "$(systemctl is-active "$unit")"
    done
    check "no failed unit" "" "$(systemctl list-units --state=failed --no-legend --plain)"
    if ((failed > 0)); then
        # What the kernel and the service said meanwhile, for the reader of a failed run.
        # The kernel's first OOM report (what held the memory: slab, anon, per task), or else
        # its last lines.
        if journalctl -k -b -o cat | grep -q 'invoked oom-killer'; then
            journalctl -k -b -o cat | sed -n '/invoked oom-killer/,$p' | grep -vE '^ *\[<|^ *(dump_stack|show_stack|oom_|out_of_memory|__alloc|alloc_|__|ret_from|vfs_|do_|sys_|el0|__sys|entry|Backtrace|Hardware name|CPU:)' |
                head -45 | sed 's/^/info kernel: /'
        else
            journalctl -k -b -o cat | grep -vE '^(audit|systemd)' | tail -15 | sed 's/^/info kernel: /'
        fi
        journalctl -u qrlabeld -b -o cat | tail -10 | sed 's/^/info qrlabeld: /'
    fi
}
