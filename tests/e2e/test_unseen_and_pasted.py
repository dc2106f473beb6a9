#!/usr/bin/env python3
"""What the operator does without seeing the screen, and typing faster than the
station reads: sending stopped behind the too-small notice, a paste keyed whole."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, key_down_runs, record_log, run, tmux  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
CRLF = "\r\n"
MACHINE = "COM2 = record keying.log\nsound = none\n"
BUFFERS = "!1" + CRLF + "PARIS PARIS PARIS PARIS PARIS PARIS" + CRLF + "!2" + CRLF + "CQ CQ" + CRLF


def station_files():
    return {"MACHINE.INI": MACHINE, "T.BUF": BUFFERS, "ZELTRIX.CFG": "T.BUF\r\n"}


def log_of(st):
    try:
        return record_log(st.file("keying.log"))
    except (FileNotFoundError, ValueError):
        return []


def into_transmit_mode(st):
    st.wait_text("*** HELP ***")
    st.keys("Space")
    st.wait_text("T.BUF")
    st.keys("F10")
    st.wait_text("*** TRANSMIT ***")
    st.wait_for(lambda: log_of(st), what="the key-up on entering transmit mode")


def wait_keying(st):
    start = len(log_of(st))
    st.wait_for(lambda: any(v & 1 for _, _, v in log_of(st)[start:]), what="keying")


def assert_stopped(st, how):
    """The key goes up and the log takes no more writes: quiet for longer than any gap."""
    end = time.time() + 2.0
    n, quiet_since = len(log_of(st)), time.time()
    while time.time() - quiet_since < 0.6:
        assert time.time() < end, "still keying after %s: %s" % (how, log_of(st)[-3:])
        time.sleep(0.05)
        if len(log_of(st)) != n:
            n, quiet_since = len(log_of(st)), time.time()
    assert log_of(st)[-1][2] & 1 == 0, "left keyed after %s" % how


def test_esc_and_the_right_button_stop_sending_behind_the_notice():
    with Station(BINARY, station_files(), width=100, height=30) as st:
        into_transmit_mode(st)
        st.keys("F1")
        wait_keying(st)
        st.resize(60, 20)
        st.wait_text("Terminal too small")
        assert any("Esc and the right button stop sending" in r for r in st.screen()), "\n".join(st.screen())
        st.keys("Escape")
        assert_stopped(st, "Esc")
        st.keys("Escape", "Enter")  # nothing to stop: dropped, no dialog opens unseen
        st.keys("F2")
        time.sleep(0.5)
        n = len(log_of(st))
        st.click(5, 5, button=0)  # a left click there sends nothing either
        time.sleep(0.5)
        assert len(log_of(st)) == n, "keyed behind the notice: %s" % log_of(st)[n:n + 3]

        st.resize(80, 25)
        st.wait_text("*** TRANSMIT ***")
        assert not any("quit" in r or "NEW CORRESPONDENT" in r for r in st.screen()), "\n".join(st.screen())
        st.keys("F1")
        wait_keying(st)
        st.resize(60, 20)
        st.wait_text("Terminal too small")
        st.press(3, 20, button=2)  # over buffer box 1 once the screen shows again
        assert_stopped(st, "the right button")
        st.release(3, 20, button=2)
        st.resize(80, 25)
        st.wait_text("*** TRANSMIT ***")
        time.sleep(0.3)
        assert not any("CURRENT BUFFER" in r for r in st.screen()), "a view opened unseen"
        st.keys("Escape")  # the queue is empty: one Esc leaves transmit mode
        st.wait_for(lambda: not any("*** TRANSMIT ***" in r for r in st.screen()), what="receive mode")


def test_a_paste_longer_than_the_keyboard_buffer_is_keyed_whole():
    with Station(BINARY, station_files()) as st:
        into_transmit_mode(st)
        st.keys(*["Up"] * 35)  # the top speed, so that the paste keys in seconds
        st.wait_for(lambda: "140/COM2" in st.row(24), what="speed 140")
        start = len(log_of(st))
        tmux("set-buffer", "-b", "paste", "E" * 150)
        tmux("paste-buffer", "-b", "paste", "-t", st.session)

        def marks():
            return sum(1 for level, _ in key_down_runs(log_of(st)[start:]) if level == 1)
        st.wait_for(lambda: marks() >= 150, timeout=40, what="150 marks")
        time.sleep(0.5)
        assert marks() == 150, marks()


if __name__ == "__main__":
    run([test_esc_and_the_right_button_stop_sending_behind_the_notice,
         test_a_paste_longer_than_the_keyboard_buffer_is_keyed_whole])
