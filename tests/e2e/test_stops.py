#!/usr/bin/env python3
"""Stops act at once, measured where a radio would see them: the key line of a
tty port (a pseudo terminal given modem lines by a preloaded shim that stamps
every change of DTR with the monotonic clock). A lone Esc stops the key within
a tick of its byte, without the wait that tells Esc from a sequence; Esc, the
right button and Ctrl-Z overtake a paste of a megabyte typed before them."""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run, tmux  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BINARY = os.path.join(BUILD, "zeltrix")
SHIM_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "modem_shim.c")


class KeyedPty:
    """A pseudo terminal for the station's COM2, and the record of its DTR."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zeltrix-stops-")
        self.shim = os.path.join(self.folder, "modem_shim.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", SHIM_SOURCE, "-o", self.shim, "-ldl"], check=True)
        self.master, self.slave = os.openpty()
        self.tty = os.ttyname(self.slave)
        self.log = os.path.join(self.folder, "dtr.log")

    def env(self):
        return {"LD_PRELOAD": self.shim, "MODEM_SHIM_LOG": self.log}

    def changes(self):
        """[(monotonic microseconds, level)] of DTR."""
        try:
            with open(self.log) as f:
                return [(int(a), int(b)) for a, b in (line.split() for line in f if line.strip())]
        except FileNotFoundError:
            return []

    def level(self):
        c = self.changes()
        return c[-1][1] if c else 0

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def now_us():
    return time.monotonic_ns() // 1000


def station(pty):
    files = {"MACHINE.INI": "COM2 = tty %s\nsound = none\n" % pty.tty, "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n"}
    st = Station(BINARY, files, env=pty.env())
    st.wait_text("*** HELP ***")
    st.keys("Space")
    st.wait_text("RX: COM3/CTS")
    st.keys("F10")
    st.wait_text("*** TRANSMIT ***")
    return st


def wait_level(st, pty, level, timeout=5.0):
    st.wait_for(lambda: pty.level() == level, timeout, "DTR %d" % level)


def key_up_after(pty, since_us, timeout=3.0):
    """The first key-up at or after Since, waited for."""
    end = time.time() + timeout
    while time.time() < end:
        ups = [t for t, level in pty.changes() if level == 0 and t >= since_us]
        if ups:
            return ups[0]
        time.sleep(0.002)
    raise AssertionError("no key-up within %.1f s" % timeout)


def test_a_lone_esc_stops_the_key_within_a_tick_of_its_byte():
    pty = KeyedPty()
    try:
        with station(pty) as st:
            latencies = []
            for _ in range(5):
                st.text("TTTTTTTTTTTT")
                wait_level(st, pty, 1)
                time.sleep(0.02)  # inside the dash
                sent = now_us()
                tmux("send-keys", "-t", st.session, "-l", "\x1b")
                latencies.append(key_up_after(pty, sent) - sent)
                time.sleep(0.4)
                assert pty.level() == 0, "keyed again after the stop"
                assert any("*** TRANSMIT ***" in r for r in st.screen()), "the stop left transmit mode"
            latencies.sort()
            # A tick is 3.7 ms; the wait for a sequence was 50 ms. The median
            # leaves room for tmux handing the byte on.
            assert latencies[2] < 25_000, latencies
    finally:
        pty.close()


def paste_then(st, pty, stop):
    with open(os.path.join(st.folder, "paste.txt"), "w") as f:
        f.write("E" * (1 << 20))
    tmux("load-buffer", "-b", "megabyte", os.path.join(st.folder, "paste.txt"))
    tmux("paste-buffer", "-b", "megabyte", "-t", st.session)
    wait_level(st, pty, 1)
    time.sleep(0.5)
    sent = now_us()
    stop()
    time.sleep(1.5)
    # In a mark the stop is a key-up; in a gap nothing is keyed after it.
    after = [c for c in pty.changes() if c[0] >= sent]
    assert pty.level() == 0, "left keyed: %s" % after[-4:]
    return (after[-1][0] - sent if after else 0), after


def test_esc_and_the_right_button_overtake_a_megabyte_pasted_before_them():
    pty = KeyedPty()
    try:
        with station(pty) as st:
            delay, after = paste_then(st, pty, lambda: tmux("send-keys", "-t", st.session, "Escape"))
            assert delay < 300_000, "Esc: keyed until %.0f ms after it: %s" % (delay / 1000, after[:6])
            st.wait_for(lambda: any("*** TRANSMIT ***" in r for r in st.screen()), 5, "transmit mode kept")
            press = lambda: st.press(40, 12, button=2)  # noqa: E731
            delay, after = paste_then(st, pty, press)
            st.release(40, 12, button=2)
            assert delay < 300_000, "right button: keyed until %.0f ms after it: %s" % (delay / 1000, after[:6])
            st.keys("Escape", "Escape")
    finally:
        pty.close()


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_ctrl_z_overtakes_a_megabyte_pasted_before_it():
    pty = KeyedPty()
    try:
        with station(pty) as st:
            pid = st.pid()
            delay, _ = paste_then(st, pty, lambda: tmux("send-keys", "-t", st.session, "C-z"))
            assert delay < 300_000, "Ctrl-Z: keyed until %.0f ms after it" % (delay / 1000)
            st.wait_for(lambda: state(pid) == "T", 2, "the station suspended")
            shell = int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[1])
            for p in (pid, shell):
                os.kill(p, signal.SIGCONT)
    finally:
        pty.close()


if __name__ == "__main__":
    run([test_a_lone_esc_stops_the_key_within_a_tick_of_its_byte,
         test_esc_and_the_right_button_overtake_a_megabyte_pasted_before_them,
         test_ctrl_z_overtakes_a_megabyte_pasted_before_it])
