"""Where the memory of idle keep-alive connections lies in one running qrlabeld (bench/
idle_memory_layout.sh runs this inside network namespaces of its own). For each kind of
connection (one that served nothing, a 64 KiB file, the page) and each count, opens that many
such connections, leaves them open, and prints in KiB per connection what they added:

  rss      VmRSS
  stack    resident pages of the connections' stacks (each found above its guard page: the
           page of PROT_NONE that sys/own_stack_threads.cpp maps below every stack)
  scratch  resident pages of their receive scratch (the page below each guard)
  heap     the rest of the anonymous memory: [heap] and malloc's arenas
  host     (under qemu-arm) anonymous memory outside the guest's 4 GiB: qemu's own, per thread

and which stack pages stay resident, counted from the top (0: the top page), with how many
stacks keep each set. Each figure twice: cold, and after the same request once on a connection
of its own (closed before the baseline), so that what the first such request leaves once does
not count.

  python3 idle_memory_layout.py PID [COUNT,...] [--guest]
"""

import collections
import socket
import struct
import sys
import time

from proc_status import status_field

PID = int(sys.argv[1])
COUNTS = [int(c) for c in sys.argv[2].split(",")] if len(sys.argv) > 2 and sys.argv[2][0] != "-" \
    else [100, 1000]
GUEST = "--guest" in sys.argv  # the service runs under qemu-arm: its guest's mappings
PORT = 1243
PAGE = 4096
STACK = 128 * 1024  # http::kConnectionStackSize
REQUESTS = {"nothing": None, "file": b"/static/64k.bin", "page": b"/"}


def status(key):
    return status_field(PID, key)


def mappings():
    vmas = []
    with open(f"/proc/{PID}/smaps") as f:
        for line in f:
            words = line.split()
            if words[0].endswith(":"):
                if words[0] == "Rss:":
                    vmas[-1]["rss"] = int(words[1])
                continue
            low, high = (int(x, 16) for x in words[0].split("-"))
            vmas.append({"low": low, "high": high, "perms": words[1],
                         "name": words[5] if len(words) > 5 else "", "rss": 0})
    return vmas


def guest_base(vmas):
    """Where qemu put the guest's address 0 (bench/idle_memory_layout.sh gives it)."""
    return 1 << 32


def resident(pagemap, low, high):
    """Indices of the resident pages of [low, high), from /proc/PID/pagemap (bit 63)."""
    count = (high - low) // PAGE
    pagemap.seek(low // PAGE * 8)
    data = pagemap.read(8 * count)
    return [i for i in range(count) if struct.unpack_from("<Q", data, 8 * i)[0] >> 63]


def snapshot():
    vmas = mappings()
    base = guest_base(vmas) if GUEST else None
    in_guest = (lambda a: base <= a < base + (1 << 32)) if GUEST else (lambda a: True)
    totals = collections.Counter()
    kept = collections.Counter()
    with open(f"/proc/{PID}/pagemap", "rb") as pagemap:
        for v in vmas:
            if v["perms"].startswith("---p") and v["high"] - v["low"] == PAGE and \
                    not v["name"] and in_guest(v["low"]):
                stack = resident(pagemap, v["high"], v["high"] + STACK)
                kept[tuple(STACK // PAGE - 1 - i for i in reversed(stack))] += 1
                totals["stack"] += len(stack) * 4
                totals["scratch"] += len(resident(pagemap, v["low"] - PAGE, v["low"])) * 4
    for v in vmas:
        # Under qemu, [heap] is qemu's own; the guest's heap is an anonymous mapping.
        if v["name"] not in ("", "[heap]") or not v["perms"].startswith("rw"):
            continue
        if GUEST and v["name"]:
            totals["host"] += v["rss"]
            continue
        totals["heap" if in_guest(v["low"]) else "host"] += v["rss"]
    totals["heap"] -= totals["stack"] + totals["scratch"]
    totals["rss"] = status("VmRSS")
    return totals, kept


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def ask(s, target):
    s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536) or sys.exit("closed before the answer")
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        sys.exit(f"{target}: {head[:40]!r}")
    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
              if line.lower().startswith(b"content-length:")]
    while length and len(body) < length[0]:
        body += s.recv(65536) or sys.exit("closed in the body")


def wait_for_threads(count):
    for _ in range(3000):
        if status("Threads") == count:
            time.sleep(0.3)
            return
        time.sleep(0.02)
    sys.exit(f"not {count} threads")


def measure(kind, count, warm, base_threads):
    target = REQUESTS[kind]
    wait_for_threads(base_threads)
    if warm and target:
        s = connect()
        ask(s, target)
        s.close()
        wait_for_threads(base_threads)
    before, _ = snapshot()
    held = []
    for _ in range(count):
        held.append(connect())
        if target:
            ask(held[-1], target)
    wait_for_threads(base_threads + count)
    after, kept = snapshot()
    for s in held:
        s.close()
    figures = " ".join(f"{key} {(after[key] - before[key]) / count:.2f}"
                       for key in ("rss", "stack", "scratch", "heap", "host")
                       if key != "host" or GUEST)
    common = ", ".join(f"{list(pages)}: {n}" for pages, n in kept.most_common(3))
    print(f"{kind:8} {count:5} {'warm' if warm else 'cold'}  {figures}  stack pages kept "
          f"(from the top): {common}")


def main():
    for _ in range(200):
        if socket.socket().connect_ex(("127.0.0.1", PORT)) == 0:
            break
        time.sleep(0.05)
    time.sleep(0.5)
    base_threads = status("Threads")  # 1; qemu-arm runs one of its own beside it
    print("KiB per connection; idle VmRSS", status("VmRSS"))
    for kind in REQUESTS:
        for count in COUNTS:
            for warm in (False, True):
                measure(kind, count, warm, base_threads)


main()
