#!/usr/bin/env python3
"""Keys and files as a Linux user meets them, in a real terminal: Ctrl-C asks
before it ends, Esc in a file menu keeps the loaded file, and no key acts while
the terminal is too small to show the screen."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402
from test_station import alternate_screen_on, decode, released, station_files, wait_log  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
CRLF = "\r\n"


def gone(st, text):
    return not any(text in r for r in st.screen())


def test_ctrl_c_opens_the_exit_dialog_in_receive_mode_only():
    with Station(BINARY, station_files()) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_for(lambda: gone(st, "HELP"), what="help to close")
        st.keys("C-c")
        st.wait_text("Do you really want to quit ?")
        st.keys("n")
        st.wait_for(lambda: gone(st, "quit"), what="the dialog to close")
        # In transmit mode Ctrl-C means nothing: dropped, nothing keyed.
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("C-c")
        st.text("e")
        log = wait_log(st, lambda l: decode(l).strip() == "E" and released(l), 30)
        assert decode(log).strip() == "E", decode(log)
        assert gone(st, "quit")
        time.sleep(0.3)
        st.keys("Escape")
        st.wait_for(lambda: gone(st, "TRANSMIT"), what="receive mode")
        # A changed setting is offered for saving, as after Esc.
        st.keys("M-1")
        st.wait_for(lambda: "RX: COM1" in st.row(24), what="the receive port")
        st.keys("C-c")
        st.wait_text("Do you really want to quit ?")
        st.keys("y")
        st.wait_text("Save changes to .CFG file")
        st.keys("y")
        assert st.exit_code() == 0
        st.wait_text("73 de Vok - QZ9QZ!")
        assert st.file("ZELTRIX.CFG").startswith(b"RXPORT1\r\n"), st.file("ZELTRIX.CFG")


def test_sigint_from_outside_still_ends_cleanly():
    # The terminal no longer makes SIGINT of Ctrl-C; a kill -INT still ends at once.
    with Station(BINARY, station_files()) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("Alt-H  for help")
        st.signal(signal.SIGINT)
        assert st.exit_code() == 130
        st.wait_for(lambda: not alternate_screen_on(st), what="the normal screen")


def test_esc_in_the_buffer_menu_keeps_the_file_zeltrix_cfg_loaded():
    files = station_files(**{
        "A.BUF": "!1" + CRLF + "AAA" + CRLF, "B.BUF": "!1" + CRLF + "TT" + CRLF, "C.BUF": "!1" + CRLF + "CCC" + CRLF,
        "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\nB.BUF\r\n"})
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_for(lambda: "B.BUF" in st.row(20)[65:], what="the loaded buffer file")
        st.keys("M-b")
        st.wait_text("C.  C.BUF")
        st.keys("Escape")
        st.wait_for(lambda: gone(st, "BUFFER FILES"), what="the menu to close")
        assert st.row(20)[65:].strip() == "B.BUF", st.row(20)
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("F1")
        log = wait_log(st, lambda l: decode(l).strip() == "TT" and released(l), 30)
        assert decode(log).strip() == "TT", decode(log)


def test_keys_typed_while_the_terminal_is_too_small_are_dropped():
    with Station(BINARY, station_files(), width=100, height=30) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("Alt-H  for help")
        st.resize(60, 20)
        st.wait_text("Terminal too small")
        st.keys("Enter")  # would open NEW CORRESPONDENT
        st.keys("Escape")  # would open the exit dialog
        time.sleep(0.5)
        small = st.screen()
        st.resize(80, 25)
        st.wait_text("Alt-H  for help")
        time.sleep(0.5)
        assert gone(st, "NEW CORRESPONDENT") and gone(st, "quit"), "\n".join(st.screen())
        assert any("Keys typed meanwhile are ignored" in r for r in small), "\n".join(small)
        st.keys("Enter")  # keys act again once the screen shows
        st.wait_text("NEW CORRESPONDENT")


if __name__ == "__main__":
    run([test_ctrl_c_opens_the_exit_dialog_in_receive_mode_only, test_sigint_from_outside_still_ends_cleanly,
         test_esc_in_the_buffer_menu_keeps_the_file_zeltrix_cfg_loaded,
         test_keys_typed_while_the_terminal_is_too_small_are_dropped])
