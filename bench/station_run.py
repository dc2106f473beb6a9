#!/usr/bin/env python3
"""Benchmarks of the whole program on a pseudo terminal: CPU use idle in
receive mode, receiving at 40 WPM and sending; terminal bytes per second while
receiving; start-up time to the first frame; peak memory; and keying accuracy
from the record log against the ideal tick schedule. Prints table rows."""

import os
import pty
import select
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import fcntl
import time

TICK_US = 4369 * 1e6 / 1193181  # one fast tick
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Run:
    def __init__(self, binary, machine_ini, files=None):
        self.folder = tempfile.mkdtemp(prefix="zeltrix-bench-")
        with open(os.path.join(self.folder, "MACHINE.INI"), "w") as f:
            f.write(machine_ini)
        for name, data in (files or {}).items():
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(data)
        self.bytes = 0
        self.first_frame = None
        self.started = time.monotonic()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.folder)
            os.environ["TERM"] = "xterm-256color"
            os.environ["COLORTERM"] = "truecolor"
            os.execv(binary, [binary])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def pump(self, seconds):
        """Reads the terminal for Seconds; returns the bytes read meanwhile."""
        end = time.monotonic() + seconds
        got = 0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return got
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return got
                if not data:
                    return got
                if self.first_frame is None and b"INPUT" in data:
                    self.first_frame = time.monotonic() - self.started
                got += len(data)
                self.bytes += len(data)

    def send(self, data):
        os.write(self.fd, data)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def peak_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def end(self):
        os.kill(self.pid, signal.SIGTERM)
        try:
            self.pump(1.0)
        finally:
            os.waitpid(self.pid, 0)

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def cpu_share(run, seconds):
    c0, t0 = run.cpu_seconds(), time.monotonic()
    run.pump(seconds)
    return 100.0 * (run.cpu_seconds() - c0) / (time.monotonic() - t0)


def keying_errors(log):
    """Errors in µs of every line change against the tick on which it was keyed,
    and of every element and gap length against its length in ticks."""
    edges, lengths, level, last = [], [], 0, None
    for line in log.decode().splitlines():
        tick, us, value = line.split()
        tick, us, v = int(tick), int(us), int(value, 16) & 1
        if v != level:
            edges.append(abs(us - tick * TICK_US))
            if last is not None:
                lengths.append(abs((us - last[1]) - (tick - last[0]) * TICK_US))
            last, level = (tick, us), v
    return edges, lengths


def sending(binary, seconds, load=False, block=False):
    """Sends for Seconds; returns the CPU share and the record log."""
    busy = []
    if load:
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]
    try:
        tx = Run(binary, "COM2 = record keying.log\nsound = none\n")
        tx.pump(1.5)
        tx.send(b" ")
        tx.pump(0.5)
        tx.send(b"\x1b[21~")  # F10
        tx.pump(0.5)
        text = b"CQ CQ DE QZ9QZ QZ9QZ TEST " * 9  # a queue's worth
        tx.send(text[:250])
        tx.pump(0.5)
        if block:
            time.sleep(3)  # nothing reads the terminal meanwhile
        share = cpu_share(tx, seconds)
        tx.send(b"\x1b")
        tx.pump(0.3)
        tx.send(b"\x1b")
        tx.pump(0.5)
        log = tx.file("keying.log")
        tx.end()
        tx.close()
        return share, log
    finally:
        for b in busy:
            b.kill()
            b.wait()


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def main():
    binary = os.path.abspath(sys.argv[1])
    seconds = float(os.environ.get("BENCH_SECONDS", "60"))
    rows = []

    idle = Run(binary, "COM2 = record keying.log\nsound = none\n")
    idle.pump(1.5)
    idle.send(b" ")  # close the help popup
    idle.pump(1.0)
    rows.append(("start-up to first frame", "%.0f ms" % (1000 * (idle.first_frame or float("nan"))), "-"))
    rows.append(("CPU, receive mode, idle line (%.0f s)" % seconds, "%.2f %% of a core" % cpu_share(idle, seconds),
                 "< 0.5 %"))
    rows.append(("peak memory (idle)", "%d KiB" % idle.peak_kib(), "-"))
    idle.end()
    idle.close()

    rx = Run(binary, "COM2 = record keying.log\nCOM3 = practice 40\nsound = none\n")
    rx.pump(1.5)
    rx.send(b" ")
    rx.pump(3.0)
    b0, t0 = rx.bytes, time.monotonic()
    share = cpu_share(rx, seconds)
    rate = (rx.bytes - b0) / (time.monotonic() - t0)
    rows.append(("CPU, receiving 40 WPM (%.0f s)" % seconds, "%.2f %% of a core" % share, "-"))
    rows.append(("terminal output while receiving", "%.0f bytes/s" % rate, "-"))
    rows.append(("peak memory (receiving)", "%d KiB" % rx.peak_kib(), "-"))
    rx.end()
    rx.close()

    share, log = sending(binary, seconds)
    rows.append(("CPU, sending (%.0f s)" % seconds, "%.2f %% of a core" % share, "-"))
    for label, extra in (("idle", {}), ("all cores busy", {"load": True}), ("terminal not read 3 s", {"block": True})):
        if extra:
            _, log = sending(binary, min(seconds, 20), **extra)
        edges, lengths = keying_errors(log)
        rows.append(("keying edge error vs ticks, %s (med/p99/max)" % label,
                     "%.0f / %.0f / %.0f us (%d edges)" % (pct(edges, 50), pct(edges, 99), max(edges or [0]), len(edges)),
                     "p99 < 200 us"))
        rows.append(("keying element length error, %s" % label,
                     "%.0f / %.0f / %.0f us" % (pct(lengths, 50), pct(lengths, 99), max(lengths or [0])), "-"))

    for name, value, target in rows:
        print("| %-46s | %-34s | %-12s |" % (name, value, target))


if __name__ == "__main__":
    main()
