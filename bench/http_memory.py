"""Resident memory of one running qrlabeld, driven over loopback (bench/http_memory.sh runs
this inside network namespaces of its own). Prints one "key value" line per figure, in KiB:

  idle                   right after start, no connection open
  per_conn_<kind>        added per idle keep-alive connection that served nothing, one file
                         (64 KiB) or one page, N connections at once, left open, over the
                         service's resident size before the first of them
  per_conn_<kind>_marginal   the same for the second half of those N alone, over the size
                         after the first half: what one more such connection costs. The first
                         figure also spreads over the N what the first requests of a kind
                         leave once, whatever the number of connections (the compressor the
                         image writer keeps, the malloc arenas grown to a page's peak)
  hostile_<kind>         peak added by one hostile connection (VmHWM, reset before each):
                         header (a trickled header block that never ends), chunk_line (a
                         chunk-size line whose extension never ends), trailer (a trailer
                         block that never ends); with the bytes sent until the service closed
                         the connection or the limit was reached
  burst<i>_before/after/after5s   around a burst of 300 concurrent pages and 100 concurrent
                         1 MiB files, each on a connection of its own: before, right after the
                         last client saw its connection close, and 5 s later
  stalled_per_conn       added per connection by 20 clients that each ask for the 64 MiB
                         static/huge.bin with a query of 1 MiB, with a 4 KiB receive buffer,
                         and never read the answer
  held_blocks            added by 200 clients that each hold an unfinished header block of
                         960 KiB, with how many were refused (431) and whether a fresh client
                         was served meanwhile

  python3 http_memory.py PID [FIGURE...]   (figures: idle per_conn hostile burst stalled
                                            held_blocks; all when none is named)
"""

import socket
import sys
import threading
import time

from proc_status import status_field

PID = int(sys.argv[1])
PORT = 1243
PER_CONN = 400
HOSTILE_LIMIT = 24 * 1024 * 1024


def status(key):
    return status_field(PID, key)


def rss():
    return status("VmRSS")


def wait_for(predicate, what, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    sys.exit(f"timed out waiting for {what}")


def idle_threads():
    wait_for(lambda: status("Threads") == 1, "the connection threads to end")
    time.sleep(0.3)


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_response(s):
    """Reads one response with a Content-Length body or until close; the status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    code = int(head.split(b" ", 2)[1])
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    if b"transfer-encoding: chunked" in head.lower():
        while not body.endswith(b"0\r\n\r\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    elif length is not None:
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    else:
        while s.recv(65536):
            pass
    return code


def per_connection(kind, request):
    """KiB per connection over all PER_CONN, and over the second half alone."""
    idle_threads()
    before = rss()
    held = []
    half = PER_CONN // 2
    sizes = []
    for count in (half, PER_CONN):
        while len(held) < count:
            s = connect()
            if request:
                s.sendall(request)
                if read_response(s) != 200:
                    sys.exit(f"{kind}: not answered with 200")
            held.append(s)
        wait_for(lambda: status("Threads") == count + 1, f"{count} connection threads")
        time.sleep(0.5)
        sizes.append(rss())
    for s in held:
        s.close()
    return (sizes[1] - before) / PER_CONN, (sizes[1] - sizes[0]) / (PER_CONN - half)


def hostile(kind, opening, piece):
    """Sends `opening`, then `piece` again and again (each send ending at a piece's end), up
    to HOSTILE_LIMIT bytes or until the service closes; the peak RSS above idle and the bytes
    sent."""
    idle_threads()
    before = rss()
    with open(f"/proc/{PID}/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current RSS
    s = connect()
    s.sendall(opening)
    sent = len(opening)
    batch = piece * max(1, 16384 // len(piece))
    ended = "limit"
    try:
        while sent < HOSTILE_LIMIT:
            s.sendall(batch)
            sent += len(batch)
            time.sleep(0.0005)
    except OSError:
        ended = "closed"
    s.close()
    peak = status("VmHWM") - before
    return peak, sent, ended


def burst():
    """300 pages and 100 files of 1 MiB at once, each on its own connection."""
    start = threading.Barrier(400)
    failures = []

    def client(target):
        try:
            s = connect()
            start.wait()
            s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            if read_response(s) != 200:
                failures.append(target)
            while s.recv(65536):
                pass
            s.close()
        except OSError as e:
            failures.append(f"{target}: {e}")

    clients = [threading.Thread(target=client, args=(b"/",)) for _ in range(300)]
    clients += [threading.Thread(target=client, args=(b"/static/1m.bin",)) for _ in range(100)]
    for c in clients:
        c.start()
    for c in clients:
        c.join()
    if failures:
        sys.exit(f"burst: {len(failures)} requests failed: {failures[:3]}")


def settled_rss():
    """The resident size once it has not changed for a second (the service reads what the
    clients sent at its own pace)."""
    last = rss()
    while True:
        time.sleep(1)
        now = rss()
        if now == last:
            return now
        last = now


def stalled():
    """20 clients of a 1 MiB query for a 64 MiB file that never read: KiB added each."""
    count = 20
    idle_threads()
    before = rss()
    request = b"GET /static/huge.bin?" + b"a" * (1024 * 1024) + b" HTTP/1.1\r\nHost: x\r\n\r\n"
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(30)
        s.connect(("127.0.0.1", PORT))
        s.sendall(request)
        held.append(s)
    wait_for(lambda: status("Threads") == count + 1, f"{count} connection threads")
    added = (settled_rss() - before) / count
    for s in held:
        s.close()
    return added


def held_blocks():
    """200 clients each holding an unfinished 960 KiB header block: KiB added in all, how many
    got 431, and the status a fresh client got meanwhile."""
    count = 200
    idle_threads()
    before = rss()
    block = b"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"f" * (960 * 1024 - 32)
    held = []
    for _ in range(count):
        s = connect()
        try:
            s.sendall(block)
        except OSError:
            pass  # refused while it was still sending
        held.append(s)
    added = settled_rss() - before
    fresh = connect()
    fresh.sendall(b"GET /static/1k.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    fresh_status = read_response(fresh)
    fresh.close()
    refused = 0
    for s in held:
        s.setblocking(False)
        try:
            if s.recv(64).startswith(b"HTTP/1.1 431"):
                refused += 1
        except OSError:
            pass
        s.close()
    return added, refused, fresh_status


def main():
    wanted = set(sys.argv[2:]) or {"idle", "per_conn", "hostile", "burst", "stalled",
                                   "held_blocks"}
    wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", PORT)) == 0, "the listener")
    idle_threads()
    print("idle", rss())

    if "stalled" in wanted:
        print("stalled_per_conn", f"{stalled():.1f}")
        idle_threads()
        print("idle_after_stalled", rss())
    if "held_blocks" in wanted:
        added, refused, fresh_status = held_blocks()
        print("held_blocks", added, f"refused={refused}/200 fresh={fresh_status}")
        idle_threads()
        print("idle_after_held", rss())

    for kind, target in (("nothing", None), ("file", b"/static/64k.bin"), ("page", b"/")):
        if "per_conn" not in wanted:
            break
        request = target and b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n"
        added, marginal = per_connection(kind, request)
        print(f"per_conn_{kind}", f"{added:.1f}")
        print(f"per_conn_{kind}_marginal", f"{marginal:.1f}")
        idle_threads()
        print(f"idle_after_{kind}", rss())

    field = b"X-Filler: " + b"a" * 88 + b"\r\n"
    cases = [
        ("header", b"GET / HTTP/1.1\r\nHost: x\r\n", field),
        ("chunk_line", b"POST /static/1k.bin HTTP/1.1\r\nHost: x\r\n"
         b"Transfer-Encoding: chunked\r\n\r\n1;ext=", b"a" * 100),
        ("trailer", b"POST /static/1k.bin HTTP/1.1\r\nHost: x\r\n"
         b"Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", field),
    ]
    for kind, opening, piece in cases:
        if "hostile" not in wanted:
            break
        peak, sent, ended = hostile(kind, opening, piece)
        print(f"hostile_{kind}", peak, f"{sent // 1024}KiB-sent-{ended}")
        idle_threads()
        print(f"idle_after_{kind}", rss())

    for i in (1, 2):
        if "burst" not in wanted:
            break
        idle_threads()
        print(f"burst{i}_before", rss())
        burst()
        print(f"burst{i}_after", rss())
        time.sleep(5)
        print(f"burst{i}_after5s", rss(), f"threads={status('Threads')}")


main()
