#!/usr/bin/env python3
"""Keying only when the operator asks, in a real terminal: clicks off the bars,
a transmit port change in the middle of a mark, typing under a held view."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, record_log, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
CRLF = "\r\n"
MACHINE = "COM2 = record keying.log\nCOM3 = record three.log\nsound = none\n"
BUFFERS = "!1" + CRLF + "E" + CRLF + "!2" + CRLF + "CQ CQ" + CRLF + "!8" + CRLF + "TTT" + CRLF


def station_files():
    return {"MACHINE.INI": MACHINE, "T.BUF": BUFFERS, "ZELTRIX.CFG": "T.BUF\r\n"}


def log_of(st, name):
    try:
        return record_log(st.file(name))
    except (FileNotFoundError, ValueError):
        return []


def keyed(log):
    return any(v & 1 for _, _, v in log)


def into_transmit_mode(st):
    st.wait_text("*** HELP ***")
    st.keys("Space")
    st.wait_text("T.BUF")
    st.keys("F10")
    st.wait_text("*** TRANSMIT ***")
    st.wait_for(lambda: log_of(st, "keying.log"), what="the key-up on entering transmit mode")


def test_a_click_off_the_bars_keys_nothing():
    with Station(BINARY, station_files()) as st:
        into_transmit_mode(st)
        st.click(60, 21)  # "MACROS FILE", right of buffer box 8
        st.click(60, 14)  # the status box, above the macro bar's end
        st.click(79, 22)  # the end of the macro bar's row
        time.sleep(1.0)
        log = log_of(st, "keying.log")
        assert not keyed(log), "keyed: %s" % [e for e in log if e[2] & 1][:3]
        assert not any("TTT" in r or " 599" in r for r in st.screen()[3:6]), st.screen()[3:6]
        # On the bars a click still sends: box 1 of the buffer bar.
        st.click(3, 20)
        st.wait_for(lambda: keyed(log_of(st, "keying.log")), what="buffer 1 keyed")


def test_a_port_change_in_a_mark_releases_the_old_port():
    logs = {"2": "keying.log", "3": "three.log"}
    with Station(BINARY, station_files()) as st:
        into_transmit_mode(st)
        st.keys(*["Down"] * 25)  # speed 20: long dashes, short gaps between them
        st.wait_for(lambda: " 20/COM2" in st.row(24), what="speed 20")
        st.text("0" * 40)
        old, new = "2", "3"
        # A key arrives inside a mark or in a gap; go back and forth until one lands in a mark.
        for _ in range(8):
            st.wait_for(lambda: ((log_of(st, logs[old]) or [(0, 0, 0)])[-1][2] & 1) == 1, what="COM%s keyed" % old)
            start = len(log_of(st, logs[new]))
            st.keys("M-" + new)
            st.wait_for(lambda: keyed(log_of(st, logs[new])[start:]), what="the keying going on on COM%s" % new)
            old_log = log_of(st, logs[old])
            t2, _, v2 = old_log[-1]
            assert v2 == 0, "COM%s left keyed: %s" % (old, old_log[-3:])
            t3 = next(t for t, _, v in log_of(st, logs[new])[start:] if v & 1)
            if t3 == t2 + 1:  # released at the key, and the mark went on on the new port
                time.sleep(0.5)
                assert log_of(st, logs[old]) == old_log, "COM%s written again" % old
                st.keys("Escape", "Escape")
                return
            old, new = new, old
        raise AssertionError("no port change fell inside a mark")


def test_typing_under_a_held_view_goes_to_the_transmit_popup():
    with Station(BINARY, station_files()) as st:
        into_transmit_mode(st)
        st.press(9, 20, button=2)
        st.wait_text("CURRENT BUFFER-2 TEXT")
        st.text("abc")
        st.wait_for(lambda: "ABC" in st.row(4), what="the echo in the TRANSMIT popup")
        assert not any("CQ CQABC" in r for r in st.screen()), st.screen()[9:11]
        st.release(9, 20, button=2)
        st.wait_for(lambda: not any("CURRENT BUFFER" in r for r in st.screen()), what="the view to close")
        st.text("d")
        st.wait_for(lambda: "ABCD" in st.row(4), what="the echo going on")


if __name__ == "__main__":
    run([test_a_click_off_the_bars_keys_nothing, test_a_port_change_in_a_mark_releases_the_old_port,
         test_typing_under_a_held_view_goes_to_the_transmit_popup])
