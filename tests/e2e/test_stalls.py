#!/usr/bin/env python3
"""The wires a transmitter sees when the station's process is stopped while it
sends: a stall made with SIGSTOP and SIGCONT plays no mark or gap faster than
the tick and keeps PTT's lead; a suspend (SIGTSTP, as Ctrl-Z sends it) takes
both wires down at once, and after SIGCONT (as fg sends it) nothing more is
keyed until the operator sends again."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
TICK_US = 4369 * 1e6 / 1193181
LEAD_TICKS = 27  # lead 100
FILES = {"MACHINE.INI": "COM2 = record keying.log key RTS ptt DTR lead 100 tail 300\nsound = none\n",
         "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n"}


def lines(st):
    data = st.file("keying.log")
    out = []
    for line in data[:data.rfind(b"\n") + 1].decode().splitlines():
        f = line.split()
        out.append((int(f[0]), int(f[1]), " ".join(f[2:])))
    return out


def wire(log, name):
    """Changes of one wire: [(tick, microseconds, level)]."""
    return [(t, us, int(v.split()[1])) for t, us, v in log if v.startswith(name + " ")]


def into_transmit_mode(st):
    st.wait_text("*** HELP ***")
    st.keys("Space", "F10")
    st.wait_text("*** TRANSMIT ***")


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_state(pid, wanted, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        if state(pid) == wanted:
            return
        time.sleep(0.01)
    raise AssertionError("process state %s, not %s" % (state(pid), wanted))


def wait_quiet(st, quiet_s=1.5, timeout=30):
    """The log once it has not grown for Quiet_s (longer than any pause in sending)."""
    end = time.time() + timeout
    log, since = lines(st), time.time()
    while time.time() < end:
        time.sleep(0.1)
        now = lines(st)
        if now != log:
            log, since = now, time.time()
        elif time.time() - since > quiet_s:
            return log
    raise AssertionError("still sending after %d s" % timeout)


def check_wires(log):
    """Every mark and gap of the key wire lasts at least as long as its ticks
    (less one); the key rises only with PTT up for the whole lead."""
    key, ptt = wire(log, "key"), wire(log, "ptt")
    for (t0, us0, _), (t1, us1, _) in zip(key, key[1:]):
        assert us1 - us0 >= (t1 - t0 - 1) * TICK_US, \
            "%d ticks keyed in %d us (ticks %d..%d)" % (t1 - t0, us1 - us0, t0, t1)
    for t, us, level in key:
        if level != 1:
            continue
        before = [p for p in ptt if (p[0], p[1]) <= (t, us)]
        assert before and before[-1][2] == 1, "key up at tick %d without PTT" % t
        assert us - before[-1][1] >= (LEAD_TICKS - 1) * TICK_US, \
            "PTT only %d us before the key at tick %d" % (us - before[-1][1], t)


def stall(seconds):
    with Station(BINARY, FILES) as st:
        into_transmit_mode(st)
        st.text("PARIS PARIS PARIS")
        st.wait_for(lambda: wire(lines(st), "key"), 20, "the key on the wire")
        time.sleep(0.4)
        pid = st.pid()
        os.kill(pid, signal.SIGSTOP)
        time.sleep(seconds)
        os.kill(pid, signal.SIGCONT)
        log = wait_quiet(st)
        check_wires(log)
        # The watchdog's drop: both wires went down in the stall, and sending
        # stopped as by Esc: nothing keyed after it.
        ptt, key = wire(log, "ptt"), wire(log, "key")
        assert len(ptt) == 2 and ptt[-1][2] == 0, ptt
        assert key[-1][2] == 0 and key[-1][0] <= ptt[-1][0], (key, ptt)
        st.keys("Escape")  # the queue is empty: one Esc leaves


def test_a_stall_of_300_ms_keys_nothing_faster_than_the_tick():
    stall(0.3)


def test_a_stall_of_700_ms_keys_nothing_faster_than_the_tick():
    stall(0.7)


def test_a_suspend_takes_the_transmitter_off_the_air_until_the_operator_sends_again():
    with Station(BINARY, FILES) as st:
        into_transmit_mode(st)
        st.text("TTTTTTTTTT")
        st.wait_for(lambda: (wire(lines(st), "key") or [(0, 0, 0)])[-1][2] == 1, 20, "a mark on the wire")
        pid = st.pid()
        os.kill(pid, signal.SIGTSTP)
        wait_state(pid, "T")
        stopped = lines(st)
        assert [v for _, _, v in stopped[-3:]] == ["00", "key 0", "ptt 0"], stopped[-5:]
        time.sleep(0.5)
        assert lines(st) == stopped, "written while stopped"
        os.kill(pid, signal.SIGCONT)
        st.wait_text("*** TRANSMIT ***")
        time.sleep(1.5)
        after = lines(st)[len(stopped):]
        assert not any(v in ("key 1", "ptt 1") or v == "01" for _, _, v in after), after
        # Sending again keys again, with PTT and its lead.
        st.text("E")
        st.wait_for(lambda: any(v == "key 1" for _, _, v in lines(st)[len(stopped):]), 10, "E keyed")
        check_wires(lines(st))
        st.keys("Escape", "Escape")


def test_a_suspend_in_receive_mode_while_the_tail_counts_stops_nothing_sent_later():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)
    port = sock.getsockname()[1]
    sock.close()
    files = {"MACHINE.INI": "COM2 = record keying.log ptt RTS tail 2000\nsound = none\ncwdaemon = %d\n" % port,
             "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n"}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("RX: COM3/CTS")
        logger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        logger.settimeout(10)
        logger.sendto(b"e^", ("127.0.0.1", port))
        assert logger.recv(300) == b"e\r\n"
        st.wait_for(lambda: not any("*** TRANSMIT ***" in r for r in st.screen()), 5, "receive mode")
        pid = st.pid()
        os.kill(pid, signal.SIGTSTP)  # PTT's tail still counts
        wait_state(pid, "T")
        os.kill(pid, signal.SIGCONT)
        time.sleep(0.5)
        before = len(wire(lines(st), "key"))
        logger.sendto(b"test^", ("127.0.0.1", port))
        assert logger.recv(300) == b"test\r\n"
        # The log is written in batches: the last key-up may come a little later.
        st.wait_for(lambda: len(wire(lines(st), "key")) >= before + 2 * 6, 2, "the six marks of TEST")
        time.sleep(0.3)
        assert len(wire(lines(st), "key")) == before + 2 * 6, wire(lines(st), "key")[before:]
        logger.close()


AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def test_without_privileges_the_station_says_it_keys_without_real_time_priority():
    own = subprocess.run([BINARY, "--version"], capture_output=True, text=True).stdout
    nobody = subprocess.run(AS_NOBODY + [os.path.abspath(BINARY), "--version"], capture_output=True, text=True).stdout
    granted = "timer: SCHED_FIFO" in own or "timer: SCHED_RR" in own
    assert "timer: SCHED_OTHER (no CAP_SYS_NICE, RLIMIT_RTPRIO 0; RealtimeKit: " in nobody, nobody
    folder = tempfile.mkdtemp(prefix="zeltrix-e2e-")
    os.chmod(folder, 0o777)
    wrapper = os.path.join(folder, "as-nobody")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (" ".join(AS_NOBODY), os.path.abspath(BINARY)))
    os.chmod(wrapper, 0o755)
    with Station(wrapper, {"MACHINE.INI": "sound = none\n"}, folder=folder) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "Escape")
        st.wait_text("Do you really want to quit ?")
        st.keys("y")
        assert st.exit_code() == 0
        st.wait_text("73 de Vok - QZ9QZ!")
        st.wait_text("zeltrix: keyed without real-time priority (SCHED_OTHER (no CAP_SYS_NICE")
        rows = st.screen()
        farewell = next(i for i, r in enumerate(rows) if "73 de Vok" in r)
        assert any("without real-time priority" in r for r in rows[farewell + 1:]), rows
    if granted:  # run by a user with the privilege: not a word about it
        with Station(BINARY, {"MACHINE.INI": "sound = none\n"}) as st:
            st.wait_text("*** HELP ***")
            st.keys("Space", "Escape")
            st.wait_text("Do you really want to quit ?")
            st.keys("y")
            assert st.exit_code() == 0
            st.wait_text("73 de Vok - QZ9QZ!")
            assert not any("real-time" in r for r in st.screen()), st.screen()


if __name__ == "__main__":
    run([test_without_privileges_the_station_says_it_keys_without_real_time_priority,
         test_a_suspend_in_receive_mode_while_the_tail_counts_stops_nothing_sent_later,
         test_a_stall_of_300_ms_keys_nothing_faster_than_the_tick,
         test_a_stall_of_700_ms_keys_nothing_faster_than_the_tick,
         test_a_suspend_takes_the_transmitter_off_the_air_until_the_operator_sends_again])
