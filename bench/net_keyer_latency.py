#!/usr/bin/env python3
"""Time from a logger's datagram to the first key-down, for the station's
network keyer and for Debian's cwdaemon on the same machine, measured the same
way: both key a pseudo terminal through modem_shim.so, which notes when each
asks for DTR; the client notes when it sent the datagram. Prints table rows.

Usage: net_keyer_latency.py ZELTRIX SHIM. Each keyer's phase is 200
requests, some 31 s; nothing here keeps a core busy."""

import os
import random
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import Run, free_port, row, start_cwdaemon  # noqa: E402

# Between requests: each "e" at 40 WPM, with the character's gap after it, is
# keyed and done well within SPACING; a random part of up to a tick more
# spreads them evenly over the tick's phase. REQUESTS of them a keyer, enough
# for a p99 that is not the maximum.
SPACING = 0.15
REQUESTS = 200
TICK = 4369 / 1193181.0


def rises(path):
    try:
        with open(path) as f:
            return [int(f[0]) for f in (line.split() for line in f) if len(f) == 2 and f[1] == "1"]
    except FileNotFoundError:
        return []


def measure(port, log):
    """Sends "e" REQUESTS times, SPACING and up to a tick apart; latencies in microseconds, and the misses."""
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    address = ("127.0.0.1", port)
    client.sendto(b"\x1b240", address)  # 40 WPM: a short E
    time.sleep(0.5)
    sent = []
    while len(sent) < REQUESTS:
        sent.append(time.monotonic_ns() // 1000)
        client.sendto(b"e", address)
        time.sleep(SPACING + random.uniform(0, TICK))
    time.sleep(0.3)
    client.close()
    keyed = rises(log)
    latencies, missed = [], 0
    for i, t in enumerate(sent):
        limit = sent[i + 1] if i + 1 < len(sent) else t + SPACING * 2e6
        after = [k - t for k in keyed if t <= k < limit]
        if after:
            latencies.append(after[0])
        else:
            missed += 1
    return latencies, missed


def summary(latencies, missed):
    if not latencies:
        return "no key-down seen"
    v = sorted(latencies)
    median = v[len(v) // 2]
    p99 = v[min(len(v) - 1, int(len(v) * 0.99))]
    mean = sum(v) / len(v)
    text = "mean %.2f, median %.2f, p99 %.2f ms (n=%d)" % (mean / 1000, median / 1000, p99 / 1000, len(v))
    return text + (", %d missed" % missed if missed else "")


def main():
    binary, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # The station's terminal is read on a thread: it must not hold the sender
    # up between its time stamp and its send.
    sys.setswitchinterval(0.0002)
    seconds = REQUESTS * (SPACING + TICK / 2) + 1
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    work = tempfile.mkdtemp(prefix="netkeyer-bench-")
    try:
        # The station: its network keyer, keying COM2 on the pseudo terminal.
        port, log = free_port(), os.path.join(work, "station.log")
        env = dict(os.environ)
        os.environ.update({"LD_PRELOAD": shim, "MODEM_SHIM_LOG": log})
        run = Run(binary, "COM2 = tty %s\nsound = none\ncwdaemon = %d\n" % (tty, port),
                  {"ZELTRIX.CFG": "RXPORT1\r\nTXPORT2\r\nCTS\r\n"})
        os.environ.clear()
        os.environ.update(env)
        run.pump(1.5)
        run.send(b" ")  # past the help
        run.pump(0.5)
        reading = threading.Thread(target=run.pump, args=(seconds + 2,), daemon=True)
        reading.start()
        station = measure(port, log)
        reading.join()
        run.end()
        run.close()
        row("network keyer: datagram to key-down", summary(*station), "median < 1 tick")

        if not shutil.which("cwdaemon"):
            row("cwdaemon: datagram to key-down", "cwdaemon not installed")
            return
        port, log = free_port(), os.path.join(work, "cwdaemon.log")
        daemon = start_cwdaemon(tty, port, shim, log)
        time.sleep(1)
        daemon_result = measure(port, log)
        daemon.terminate()
        daemon.wait()
        row("cwdaemon (Debian): datagram to key-down", summary(*daemon_result), "reference")
    finally:
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
