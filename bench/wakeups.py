#!/usr/bin/env python3
"""Wake-ups and CPU of the whole station, idle, receiving and sending, beside
Debian's network keyer daemon measured the same way: both key a pseudo
terminal through modem_shim.so; a wake-up is a context switch of any of the
process's threads or of its children (the station's key watchdog, whose
share is given apart). Each state is measured over WAKE_SECONDS (60 where
not given); none of them loads a core. Prints table rows.

Usage: wakeups.py ZELTRIX SHIM"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import Run, free_port, row, sound_device, start_cwdaemon  # noqa: E402

PARIS = b"PARIS "


def family(pid):
    """The process and its children (the station's key watchdog), each task."""
    tasks, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for tid in os.listdir("/proc/%d/task" % p):
                tasks.append((p, tid))
                try:
                    with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                        todo += [int(c) for c in f.read().split()]
                except OSError:
                    pass
        except OSError:
            pass  # a process that has just ended
    return tasks


def switches(pid, own_only=False):
    total = 0
    for p, tid in family(pid):
        if own_only and p != pid:
            continue
        try:
            with open("/proc/%d/task/%s/status" % (p, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that has just ended
    return total


def cpu_seconds(pid):
    total = 0
    for p, tid in family(pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (p, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def policy(pid):
    best = (0, 0)
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        priority, pol = int(fields[37]), int(fields[38])
        if pol in (1, 2):
            best = max(best, (priority, pol))
    return "SCHED_OTHER" if best == (0, 0) else "%s %d" % ({1: "SCHED_FIFO", 2: "SCHED_RR"}[best[1]], best[0])


def window(pid, seconds, pump=None):
    """Wake-ups a second and % of a core over Seconds."""
    w0, o0, c0, t0 = switches(pid), switches(pid, True), cpu_seconds(pid), time.monotonic()
    if pump:
        pump(seconds)
    else:
        time.sleep(seconds)
    t = time.monotonic() - t0
    return (switches(pid) - w0) / t, (switches(pid, True) - o0) / t, 100.0 * (cpu_seconds(pid) - c0) / t


def station(binary, shim, tty, log, machine, seconds, send=None):
    env = dict(os.environ)
    os.environ.update({"LD_PRELOAD": shim, "MODEM_SHIM_LOG": log})
    run = Run(binary, machine, {"ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n"})
    os.environ.clear()
    os.environ.update(env)
    try:
        run.pump(1.5)
        run.send(b" ")
        run.pump(1.0)
        if send:
            run.send(b"\x1b[21~")  # F10
            run.pump(0.5)
            run.send(send)
            run.pump(2.0)
        result = window(run.pid, seconds, run.pump) + (policy(run.pid),)
        run.end()
        return result
    finally:
        run.close()


def daemon(tty, shim, log, seconds, sending):
    port = free_port()
    proc = start_cwdaemon(tty, port, shim, log)
    stop = threading.Event()
    try:
        time.sleep(1.0)
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.settimeout(30)
        address = ("127.0.0.1", port)
        client.sendto(b"\x1b224", address)  # 24 WPM

        def keep_sending():
            while not stop.is_set():
                client.sendto(PARIS * 6 + b"^", address)  # the echo says when it is keyed
                try:
                    client.recv(300)
                except socket.timeout:
                    return
        sender = threading.Thread(target=keep_sending, daemon=True)
        if sending:
            sender.start()
            time.sleep(2.0)
        result = window(proc.pid, seconds) + (policy(proc.pid),)
        stop.set()
        client.close()
        return result
    finally:
        proc.terminate()
        proc.wait()


def main():
    binary, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds = float(os.environ.get("WAKE_SECONDS", "60"))
    device, _ = sound_device()
    sound_device_name = "null" if device == "null" else device
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    work = tempfile.mkdtemp(prefix="wakeups-bench-")
    log = os.path.join(work, "dtr.log")
    base = "COM2 = tty %s\nsound = %%s\n" % tty
    text = PARIS * 40  # longer than the window at 24 WPM
    try:
        states = [
            ("idle at the main screen, sound none", base % "none", None, "<= 30/s, 0.1 %"),
            ("idle at the main screen, sound %s" % sound_device_name, base % sound_device_name, None, "<= 30/s, 0.1 %"),
            ("receiving practice 25 WPM, sound none", base % "none" + "COM3 = practice 25 clock wall\n", None,
             "<= 40/s"),
            ("sending 24 WPM, sound none", base % "none", text, "<= 40/s"),
            ("sending 24 WPM, sidetone on %s" % sound_device_name, base % sound_device_name, text,
             "<= 60/s, 0.2 %"),
        ]
        for name, machine, send, target in states:
            wakes, own, cpu, pol = station(binary, shim, tty, log, machine, seconds, send)
            row("station: %s" % name, "%.1f wake-ups/s (%.1f its watchdog), %.2f %% (%s)" %
                (wakes, wakes - own, cpu, pol), target)
        if not shutil.which("cwdaemon"):
            row("cwdaemon: wake-ups", "cwdaemon not installed")
            return
        for name, sending in (("idle", False), ("sending 24 WPM", True)):
            wakes, _, cpu, pol = daemon(tty, shim, log, seconds, sending)
            row("cwdaemon (Debian): %s" % name, "%.1f wake-ups/s, %.2f %% (%s)" % (wakes, cpu, pol), "reference")
    finally:
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
