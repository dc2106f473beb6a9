#!/usr/bin/env python3
"""The key watchdog outside the station's process, read from the wires: a tty
port (a pseudo terminal given modem lines by a preloaded library that logs
every change with its time and the pid that made it) keyed with PTT on RTS.
Stopped with SIGSTOP in a mark, the station's key and then PTT drop within
about 100 ms, not at SIGCONT; killed in a mark, they drop at once; at its end
the watchdog goes with it, and a watchdog lost during the run is named."""

import mmap
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
SHIM_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shared_modem_lines.c")
DTR, RTS = 0x002, 0x004  # TIOCM_DTR, TIOCM_RTS
RECORDS = 4096
HEADER, RECORD = 16, 16
BOUND_US = 200_000  # the 100 ms of the watchdog, its look and a generous margin


class Lines:
    """The shared line state and its change log, as the shim keeps them."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "lines")
        with open(self.path, "wb") as f:
            f.write(bytes(HEADER + RECORDS * RECORD))
        self.file = open(self.path, "r+b")
        self.map = mmap.mmap(self.file.fileno(), 0)

    def now(self):
        return struct.unpack_from("<i", self.map, 0)[0]

    def log(self):
        """[(microseconds, pid, lines after)] of every change written out."""
        count = min(struct.unpack_from("<I", self.map, 4)[0], RECORDS)
        out = []
        for i in range(count):
            us, pid, lines = struct.unpack_from("<qii", self.map, HEADER + i * RECORD)
            if pid:
                out.append((us, pid, lines))
        return out

    def close(self):
        self.map.close()
        self.file.close()


def monotonic_us():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def rises(log):
    """The changes that raised a line."""
    out, before = [], 0
    for us, pid, lines in log:
        if lines & ~before:
            out.append((us, pid, lines))
        before = lines
    return out


def first(log, after_us, test):
    return next(((us, pid, lines) for us, pid, lines in log if us >= after_us and test(lines)), None)


class TtyStation:
    """The station keying COM2 on a pseudo terminal through the shim."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zeltrix-e2e-")
        shim = os.path.join(self.folder, "shared_modem_lines.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", SHIM_SOURCE, "-o", shim, "-ldl"], check=True)
        self.master, self.slave = os.openpty()
        device = os.ttyname(self.slave)
        self.lines = Lines(self.folder)
        files = {"MACHINE.INI": "COM2 = tty %s ptt RTS\nsound = none\n" % device,
                 "ZELTRIX.CFG": "RXPORT1\r\nTXPORT2\r\nCTS\r\n"}
        env = {"LD_PRELOAD": shim, "MODEM_LINES_FILE": self.lines.path, "MODEM_LINES_DEVICE": device}
        self.st = Station(BINARY, files, folder=self.folder, env=env)

    def children(self):
        r = subprocess.run(["pgrep", "-P", str(self.st.pid())], capture_output=True, text=True)
        return [int(p) for p in r.stdout.split()]

    def watchdog(self):
        pids = self.children()
        assert len(pids) == 1, "children of the station: %s" % pids
        return pids[0]

    def into_a_dash(self):
        """Transmit mode at TX 20 (a dash of 440 ms), and the moment a dash is on the key."""
        st = self.st
        st.wait_text("*** HELP ***")
        st.keys("Space", "F10")
        st.wait_text("*** TRANSMIT ***")
        for _ in range(25):
            st.keys("Down")
        st.text("TTTTTTTT")
        end = time.time() + 20
        while not self.lines.now() & DTR:
            assert time.time() < end, "no mark keyed: %s" % self.lines.log()
            time.sleep(0.002)
        time.sleep(0.05)

    def signal_in_a_dash(self, sig):
        """The station's pid, its children and the moment Sig was sent in a dash."""
        self.into_a_dash()
        pid, children = self.st.pid(), self.children()
        moment = monotonic_us()
        os.kill(pid, sig)
        return pid, children, moment

    def __enter__(self):
        self.st.__enter__()
        return self

    def __exit__(self, *exc):
        self.st.__exit__(*exc)
        self.lines.close()
        os.close(self.master)
        os.close(self.slave)


def drops_after(log, moment_us):
    """The first drops of the key and of PTT after Moment_us, the key first."""
    key_off = first(log, moment_us, lambda lines: not lines & DTR)
    ptt_off = first(log, moment_us, lambda lines: not lines & RTS)
    assert key_off and ptt_off, "still up: %s" % log[-4:]
    assert key_off[2] & RTS, "key and PTT dropped together, not the key first: %s" % (key_off,)
    assert ptt_off[1] == key_off[1], (key_off, ptt_off)
    return key_off, ptt_off


def state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def test_a_stop_in_a_mark_drops_the_key_then_ptt_within_100_ms():
    with TtyStation() as t:
        pid, children, stopped = t.signal_in_a_dash(signal.SIGSTOP)
        time.sleep(1.5)
        continued = monotonic_us()
        os.kill(pid, signal.SIGCONT)
        time.sleep(1.0)
        log = t.lines.log()
        key_off, ptt_off = drops_after(log, stopped)
        assert key_off[0] - stopped < BOUND_US, "key down %d ms into the stop" % ((key_off[0] - stopped) // 1000)
        assert ptt_off[0] - stopped < BOUND_US, "PTT up %d ms into the stop" % ((ptt_off[0] - stopped) // 1000)
        assert children == [key_off[1]], (key_off, children)
        watchdog = children[0]
        assert os.getsid(watchdog) != os.getsid(pid), "the watchdog shares the station's session"
        assert not [e for e in rises(log) if stopped <= e[0] < continued], "raised while stopped"
        # The station, running again, finds its key dropped: sending stopped
        # as by Esc, nothing more is keyed.
        assert not first(log, continued, lambda lines: lines & (DTR | RTS)), log[-4:]
        t.st.keys("Escape")  # nothing queued: one Esc leaves transmit mode
        quit(t.st)
        assert state(watchdog) is None, "left behind at the end: state %s" % state(watchdog)
        assert not t.lines.now(), "lines left up: %s" % t.lines.log()[-4:]
        assert not any("watchdog" in r for r in t.st.screen()), t.st.screen()


def test_a_kill_in_a_mark_drops_the_key_then_ptt_at_once():
    with TtyStation() as t:
        _, children, killed = t.signal_in_a_dash(signal.SIGKILL)
        assert t.st.exit_code() == 128 + signal.SIGKILL
        time.sleep(0.2)
        key_off, ptt_off = drops_after(t.lines.log(), killed)
        assert ptt_off[0] - killed < 50_000, "PTT up %d ms after the kill" % ((ptt_off[0] - killed) // 1000)
        assert children == [key_off[1]], (key_off, children)
        end = time.time() + 2
        while state(children[0]) not in (None, "Z") and time.time() < end:
            time.sleep(0.01)
        assert state(children[0]) in (None, "Z"), "the watchdog outlived the station"


def test_the_watchdog_ends_with_the_station():
    with TtyStation() as t:
        t.st.wait_text("*** HELP ***")
        watchdog = t.watchdog()
        t.st.signal(signal.SIGTERM)
        assert t.st.exit_code() == 128 + signal.SIGTERM
        assert state(watchdog) is None, "left behind: state %s" % state(watchdog)


def quit(st):
    st.keys("Escape")
    st.wait_text("Do you really want to quit ?")
    st.keys("y")
    assert st.exit_code() == 0


def test_a_watchdog_lost_during_the_run_is_named_at_the_end():
    with TtyStation() as t:
        t.st.wait_text("*** HELP ***")
        t.st.keys("Space")
        os.kill(t.watchdog(), signal.SIGKILL)
        quit(t.st)
        t.st.wait_text("without the key watchdog process")


if __name__ == "__main__":
    run([test_a_stop_in_a_mark_drops_the_key_then_ptt_within_100_ms,
         test_a_kill_in_a_mark_drops_the_key_then_ptt_at_once,
         test_the_watchdog_ends_with_the_station,
         test_a_watchdog_lost_during_the_run_is_named_at_the_end])
