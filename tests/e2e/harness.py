"""Drives the built station in a real terminal (tmux): keys, mouse reports,
screen captures with colours, and the files the station leaves in its folder."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOCKET = "zeltrix-e2e-%d" % os.getpid()

# Key names understood by tmux send-keys.
F = {n: "F%d" % n for n in range(1, 13)}


def tmux(*args, check=True):
    r = subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args],
                       capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("tmux %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


class Station:
    """One run of the station in a detached tmux session of 80 x 25 (or more)."""

    def __init__(self, binary, files=None, machine_ini=None, width=80, height=25, folder=None, env=None):
        self.binary = os.path.abspath(binary)
        self.folder = folder or tempfile.mkdtemp(prefix="zeltrix-e2e-")
        for name, data in (files or {}).items():
            mode = "wb" if isinstance(data, bytes) else "w"
            with open(os.path.join(self.folder, name), mode) as f:
                f.write(data)
        if machine_ini is not None:
            with open(os.path.join(self.folder, "MACHINE.INI"), "w") as f:
                f.write(machine_ini)
        self.session = "st%d" % (int(time.time() * 1000) % 10**9)
        self.exit_file = os.path.join(self.folder, ".exit-code")
        # Variables for the station alone (a preloaded library), not for tmux.
        prefix = "".join("%s=%s " % (k, shq(v)) for k, v in (env or {}).items())
        command = "cd %s && %s%s; echo $? > %s; sleep 30" % (
            shq(self.folder), prefix, shq(self.binary), shq(self.exit_file))
        tmux("new-session", "-d", "-s", self.session, "-x", str(width), "-y", str(height),
             "env TERM=xterm-256color COLORTERM=truecolor sh -c " + shq(command))

    # --- input -----------------------------------------------------------
    def keys(self, *names):
        for n in names:
            tmux("send-keys", "-t", self.session, n)
            time.sleep(0.05)

    def text(self, s):
        tmux("send-keys", "-t", self.session, "-l", s)
        time.sleep(0.05)

    def click(self, column, row, button=0, hold=0.1):
        """An SGR mouse press and release at a 1-based cell; button 0 left, 2 right."""
        self.raw("\x1b[<%d;%d;%dM" % (button, column, row))
        time.sleep(hold)
        self.raw("\x1b[<%d;%d;%dm" % (button, column, row))

    def press(self, column, row, button=0):
        self.raw("\x1b[<%d;%d;%dM" % (button, column, row))

    def release(self, column, row, button=0):
        self.raw("\x1b[<%d;%d;%dm" % (button, column, row))

    def raw(self, s):
        tmux("send-keys", "-t", self.session, "-l", s)
        time.sleep(0.05)

    def resize(self, width, height):
        tmux("resize-window", "-t", self.session, "-x", str(width), "-y", str(height))
        time.sleep(0.3)

    # --- output ----------------------------------------------------------
    def screen(self):
        return tmux("capture-pane", "-p", "-t", self.session).split("\n")

    def screen_with_colours(self):
        return tmux("capture-pane", "-p", "-e", "-t", self.session)

    def row(self, n):
        rows = self.screen()
        return rows[n - 1] if n - 1 < len(rows) else ""

    def wait_for(self, predicate, timeout=10.0, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            time.sleep(0.1)
        raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(self.screen())))

    def wait_text(self, text, timeout=10.0):
        self.wait_for(lambda: any(text in r for r in self.screen()), timeout, repr(text))

    def pid(self):
        out = tmux("list-panes", "-t", self.session, "-F", "#{pane_pid}").strip()
        shell = int(out.split()[0])
        r = subprocess.run(["pgrep", "-P", str(shell), "-f", self.binary], capture_output=True, text=True)
        pids = [int(p) for p in r.stdout.split()]
        return pids[0] if pids else None

    def signal(self, sig):
        p = self.pid()
        if p:
            os.kill(p, sig)

    def exit_code(self, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.exit_file):
                with open(self.exit_file) as f:
                    return int(f.read().strip() or "-1")
            time.sleep(0.1)
        raise AssertionError("station did not end; screen:\n%s" % "\n".join(self.screen()))

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def close(self):
        tmux("kill-session", "-t", self.session, check=False)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            sys.stderr.write("screen at failure:\n%s\n" % "\n".join(self.screen()))
        self.close()


def shq(s):
    return "'" + s.replace("'", "'\\''") + "'"


def record_log(data):
    """Lines of a record file as (tick, microseconds, value)."""
    out = []
    for line in data.decode().splitlines():
        t, us, v = line.split()
        out.append((int(t), int(us), int(v, 16)))
    return out


def record_wires(data):
    """The station's writes [(tick, value)] and the wires {"key": [(tick, level)],
    "ptt": [...]} of a record log with keying wires; a line still being written
    (after the last newline) is left out."""
    writes, wires = [], {"key": [], "ptt": []}
    for line in data.decode().split("\n")[:-1]:
        fields = line.split()
        if len(fields) == 3:
            writes.append((int(fields[0]), int(fields[2], 16)))
        else:
            wires[fields[2]].append((int(fields[0]), int(fields[3])))
    return writes, wires


def key_changes(writes):
    """(tick, level) of every change of the key bit in writes [(tick, value)]."""
    out, level = [], 0
    for tick, value in writes:
        if (value & 1) != level:
            level = value & 1
            out.append((tick, level))
    return out


def key_down_runs(log):
    """Key-down and key-up periods in ticks from a record log: [(value, ticks)]."""
    runs = []
    last_tick, last_level = None, 0
    for tick, _, value in log:
        level = value & 1
        if last_tick is None:
            last_tick, last_level = tick, level
            continue
        if level != last_level:
            runs.append((last_level, tick - last_tick))
            last_tick, last_level = tick, level
    return runs


def kill_server():
    tmux("kill-server", check=False)


def run(tests):
    """Runs test functions; prints 'N passed, N failed' and exits non-zero on a failure."""
    passed = failed = 0
    try:
        for t in tests:
            try:
                t()
                passed += 1
                print("ok   %s" % t.__name__)
            except Exception as e:  # noqa: BLE001 - report every failure and go on
                failed += 1
                print("FAIL %s: %s" % (t.__name__, e))
    finally:
        kill_server()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
