#!/usr/bin/env python3
"""A paddle named in MACHINE.INI reaches the station: a `contacts` file on its
port, clocked in ticks, keys a record port as a straight key from the main
screen, the key line following the contact tick for tick; and a bad paddle
line stops the start with its one-line error."""

import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, record_log, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
TICK_US = 4369 * 1e6 / 1193181

# Two presses: (down, up) in microseconds from the start of the fast tick.
PRESSES = [(1_000_000, 1_100_000), (1_500_000, 1_550_000)]


def first_tick_at_or_after(us):
    return math.ceil(us / TICK_US)


def test_a_contacts_file_keys_the_record_port_tick_for_tick():
    rows = "".join("%d 1 0\n%d 0 0\n" % p for p in PRESSES)
    files = {
        "MACHINE.INI": "COM2 = record keying.log\nCOM3 = contacts paddle.txt\n"
                       "paddle = COM3 straight hang 300\nsound = none\n",
        "paddle.txt": "# <microseconds> <dot> <dash>\n" + rows,
    }
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")  # the fast tick starts as the help closes

        def changes():
            out, level = [], 0
            for tick, _, value in record_log(st.file("keying.log")):
                if (value & 1) != level:
                    level = value & 1
                    out.append((tick, level))
            return out
        st.wait_for(lambda: len(changes()) >= 2 * len(PRESSES), 15, "both presses keyed")
        expected = []
        for down, up in PRESSES:
            expected += [(first_tick_at_or_after(down), 1), (first_tick_at_or_after(up), 0)]
        assert changes() == expected, "%s, not %s" % (changes(), expected)
        # The paddle opened transmit mode; the hang gives it back.
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), 5, "receive mode after the hang")


def test_a_bad_paddle_line_stops_the_start_with_its_line():
    folder = tempfile.mkdtemp(prefix="zeltrix-e2e-")
    try:
        with open(os.path.join(folder, "MACHINE.INI"), "w") as f:
            f.write("COM3 = practice 20\npaddle = COM3 iambic-b\n")
        r = subprocess.run([os.path.abspath(BINARY)], cwd=folder, capture_output=True, text=True, timeout=10)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert r.returncode == 2, r.returncode
    assert r.stderr == "MACHINE.INI:2: dot on CTS, the line COM3's receive source drives (line 1)\n", r.stderr


if __name__ == "__main__":
    run([test_a_contacts_file_keys_the_record_port_tick_for_tick,
         test_a_bad_paddle_line_stops_the_start_with_its_line])
