#!/usr/bin/env python3
"""Time from a stop's byte on the terminal to the key-up on the wire: Esc, and
the right mouse button, each alone and with a megabyte pasted just before it.
The station keys a pseudo terminal through modem_shim.so, which stamps every
change of DTR with the monotonic clock; the byte is stamped as its write
returns. Prints table rows.

Usage: stop_latency.py ZELTRIX SHIM. BENCH_SECONDS (default 20) bounds the
whole; nothing here keeps a core busy."""

import os
import random
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import Run, row  # noqa: E402

ESC = b"\x1b"
RIGHT_PRESS, RIGHT_RELEASE = b"\x1b[<2;40;12M", b"\x1b[<2;40;12m"
PASTE = b"E" * (1 << 20)


def now_us():
    return time.monotonic_ns() // 1000


class Wire:
    def __init__(self, path):
        self.path = path

    def changes(self):
        try:
            with open(self.path) as f:
                return [(int(a), int(b)) for a, b in (line.split() for line in f if len(line.split()) == 2)]
        except FileNotFoundError:
            return []

    def level(self):
        c = self.changes()
        return c[-1][1] if c else 0

    def wait_level(self, level, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.level() == level:
                return True
            time.sleep(0.001)
        return False


def write_all(run, data):
    view = memoryview(data)
    while view:
        n = os.write(run.fd, view[:65536])
        view = view[n:]


def sample(run, wire, stop, release, paste):
    """One stop inside a mark: microseconds from its byte to the key-up."""
    if paste:
        write_all(run, PASTE)  # the queue fills; the rest waits or is cut behind it
    else:
        run.send(b"TTTTTTTTTTTT")
    if not wire.wait_level(1):
        return None
    time.sleep(random.uniform(0.005, 0.03))
    if wire.level() != 1:
        return None  # in a gap after all: nothing to time
    write_all(run, stop)
    sent = now_us()
    end = time.monotonic() + 5
    up = None
    while time.monotonic() < end and up is None:
        ups = [t for t, level in wire.changes() if level == 0 and t >= sent]
        up = ups[0] if ups else None
        time.sleep(0.0005)
    if release:
        run.send(release)
    time.sleep(0.3)
    return None if up is None else up - sent


def summary(values):
    if not values:
        return "no sample"
    v = sorted(values)
    median = v[len(v) // 2]
    p99 = v[min(len(v) - 1, int(len(v) * 0.99))]
    return "median %.1f ms, p99 %.1f ms (n=%d)" % (median / 1000, p99 / 1000, len(v))


def main():
    binary, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    budget = float(os.environ.get("BENCH_SECONDS", "20"))
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    work = tempfile.mkdtemp(prefix="stop-bench-")
    log = os.path.join(work, "dtr.log")
    env = dict(os.environ)
    os.environ.update({"LD_PRELOAD": shim, "MODEM_SHIM_LOG": log})
    run = Run(binary, "COM2 = tty %s\nsound = none\n" % tty, {"ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n"})
    os.environ.clear()
    os.environ.update(env)
    stop_reading = threading.Event()

    def read_terminal():
        while not stop_reading.is_set():
            run.pump(0.2)
    try:
        run.pump(1.5)
        run.send(b" ")  # past the help
        run.pump(0.5)
        reader = threading.Thread(target=read_terminal, daemon=True)
        reader.start()
        run.send(b"\x1b[21~")  # F10
        time.sleep(0.5)
        wire = Wire(log)
        phases = [("Esc byte", ESC, None, False), ("right button", RIGHT_PRESS, RIGHT_RELEASE, False),
                  ("Esc after 1 MB pasted", ESC, None, True),
                  ("right button after 1 MB pasted", RIGHT_PRESS, RIGHT_RELEASE, True)]
        for name, stop, release, paste in phases:
            values = []
            end = time.monotonic() + budget / len(phases)
            while time.monotonic() < end:
                v = sample(run, wire, stop, release, paste)
                if v is not None:
                    values.append(v)
            row("stop: %s to key-up" % name, summary(values), "< 1 tick")
    finally:
        stop_reading.set()
        run.end()
        run.close()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    main()
