"""What the benchmark scripts read of a process in /proc."""


def status_field(pid, key):
    """A number field of /proc/PID/status ("VmRSS" in KiB, "Threads"), or 0 when missing."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0
