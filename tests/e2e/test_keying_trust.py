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
        assert not keyed(log_of(st, "keying.log")), log_of(st, "keying.log")
        assert not any("TTT" in r or " 599" in r for r in st.screen()[3:6]), st.screen()[3:6]
        # On the bars a click still sends: box 1 of the buffer bar.
        st.click(3, 20)
        st.wait_for(lambda: keyed(log_of(st, "keying.log")), what="buffer 1 keyed")


def test_a_port_change_in_a_mark_releases_the_old_port():
    with Station(BINARY, station_files()) as st:
        into_transmit_mode(st)
        st.text("TTTTTTTTTTTTTTTTTTTT")
        st.wait_for(lambda: log_of(st, "keying.log")[-1][2] & 1 == 1, what="COM2 keyed in a dash")
        st.keys("M-3")
        st.wait_text("70/COM3")
        st.wait_for(lambda: keyed(log_of(st, "three.log")), what="the keying going on on COM3")
        old = log_of(st, "keying.log")
        assert old[-1][2] == 0, old[-3:]
        # Released at the key, not when transmit mode ends: nothing written after it.
        time.sleep(0.5)
        assert log_of(st, "keying.log") == old
        st.keys("Escape", "Escape")
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="receive mode")
        assert log_of(st, "keying.log") == old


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
