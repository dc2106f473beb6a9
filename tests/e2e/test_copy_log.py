#!/usr/bin/env python3
"""The copy log of a running station: the TEXT window's rows as the receiver
fills them, a typed text as it was keyed, appended behind what the file held;
a log that cannot be opened stops the start with its MACHINE.INI line, and
lines the disk did not take are counted after the farewell."""

import calendar
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402
from test_station import BINARY, MACHINE, decode, released, replay_of, station_files, wait_log  # noqa: E402

LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)Z (RX|TX) (.*)")
OLD = "2026-01-01 00:00:00Z RX OLD COPY\n"


def copy_lines(st):
    try:
        return st.file("copy.log").decode("utf-8").splitlines()
    except FileNotFoundError:
        return []


def test_the_copy_log_keeps_what_was_received_and_sent():
    text = "CQ CQ DE QZ9QZ QZ9QZ K " * 3
    files = station_files(**{"MACHINE.INI": MACHINE + "COM3 = replay contact.txt\nlog = copy.log\n",
                             "contact.txt": replay_of(text.strip(), 30), "copy.log": OLD})
    started = time.time()
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        # The first row of the TEXT window fills (42 columns) and goes to the log.
        st.wait_for(lambda: any(" RX " in l for l in copy_lines(st)[1:]), 60, "a received line")
        first_row = "".join(st.screen()[9][3:45]).rstrip()
        st.wait_for(lambda: "QZ9QZ K" in st.screen()[10], 60, "the rest of the text")
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("tu 73")
        wait_log(st, lambda l: decode(l).strip() == "TU 73" and released(l), 60)
        # Ended by the pause after the queue ran empty, while still in transmit mode.
        st.wait_for(lambda: any(" TX " in l for l in copy_lines(st)), 10, "the sent line")
        st.keys("Escape")
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="transmit mode to end")
        st.keys("Escape")
        st.wait_text("Do you really want to quit ?")
        st.keys("y")
        assert st.exit_code() == 0
        lines = copy_lines(st)
    ended = time.time()
    assert lines[0] == OLD.strip(), lines
    parsed = [LINE.fullmatch(l) for l in lines[1:]]
    assert all(parsed), lines
    for m in parsed:
        stamp = calendar.timegm(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S"))
        assert started - 1 <= stamp <= ended + 1, (m.group(0), started, ended)
    received = [m.group(3) for m in parsed if m.group(2) == "RX"]
    sent = [m.group(3) for m in parsed if m.group(2) == "TX"]
    assert received[0] == first_row, (received, first_row)
    assert "QZ9QZ" in " ".join(received[1:]), received  # the rest, the open row at the end included
    assert sent == ["TU 73"], sent


def test_a_log_that_cannot_be_opened_stops_the_start():
    files = station_files(**{"MACHINE.INI": MACHINE + "log = no-such-folder/copy.log\n"})
    with Station(BINARY, files) as st:
        assert st.exit_code() == 2
        message = "MACHINE.INI:3: cannot open no-such-folder/copy.log for appending: No such file or directory"
        st.wait_for(lambda: message in "".join(st.screen()), what="the error line")


def test_lines_a_full_disk_did_not_take_are_counted_after_the_farewell():
    files = station_files(**{"MACHINE.INI": MACHINE + "log = /dev/full\n"})
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("e")
        wait_log(st, lambda l: decode(l).strip() == "E" and released(l), 30)
        time.sleep(0.5)  # past the letter gap: nothing left to stop
        st.keys("Escape")  # the text's line is lost when it ends
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="transmit mode to end")
        st.keys("Escape")
        st.wait_text("Do you really want to quit ?")
        st.keys("y")
        assert st.exit_code() == 0
        notice = "zeltrix: 1 line of the copy log /dev/full was lost (No space left on device)"
        st.wait_text(notice)
        rows = st.screen()
        farewell = next(i for i, r in enumerate(rows) if "73 de Vok" in r)
        assert [r for r in rows[farewell + 1:] if r.strip()] == [notice], rows


if __name__ == "__main__":
    run([test_the_copy_log_keeps_what_was_received_and_sent, test_a_log_that_cannot_be_opened_stops_the_start,
         test_lines_a_full_disk_did_not_take_are_counted_after_the_farewell])
