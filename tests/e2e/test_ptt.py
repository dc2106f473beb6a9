#!/usr/bin/env python3
"""A transmitter with PTT behind a record port: a buffer sent with F1 reaches
the wires with the lead before the first mark, every mark and gap as long as
the station keyed it, and PTT held for the tail after the last mark."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, key_changes, record_wires, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
CRLF = "\r\n"
TICK_MS = 4369 * 1000 / 1193181
LEAD_TICKS = round(100 / TICK_MS)  # 27
TAIL_TICKS = round(300 / TICK_MS)  # 82


def test_a_buffer_reaches_the_wires_after_the_lead_and_ptt_holds_for_the_tail():
    files = {
        "MACHINE.INI": "COM2 = record keying.log key RTS ptt DTR lead 100 tail 300\nsound = none\n",
        "PTT.BUF": "!1" + CRLF + "TEST" + CRLF,
        "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\nPTT.BUF\r\n",
    }
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("PTT.BUF")
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("F1")

        def sent():
            writes, wires = record_wires(st.file("keying.log"))
            return len(key_changes(writes)) == 2 * 6 and bool(wires["ptt"]) and wires["ptt"][-1][1] == 0
        st.wait_for(sent, 30, "TEST sent and PTT dropped")
        st.keys("Escape", "Escape")
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="receive mode")

        writes, wires = record_wires(st.file("keying.log"))
        station = key_changes(writes)
        assert len(station) == 12, station  # T E S T: six marks
        assert wires["key"] == [(t + LEAD_TICKS, level) for t, level in station], (wires["key"], station)
        first_mark, last_release = station[0][0], station[-1][0]
        assert wires["ptt"] == [(first_mark, 1), (last_release + LEAD_TICKS + TAIL_TICKS, 0)], wires["ptt"]


def key_is_down(st):
    key = record_wires(st.file("keying.log"))[1]["key"]
    return bool(key) and key[-1][1] == 1


def test_sigterm_while_ptt_is_up_drops_the_key_and_then_ptt():
    files = {"MACHINE.INI": "COM2 = record keying.log key RTS ptt DTR lead 100 tail 2000\nsound = none\n"}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("TTTTTTTTTT")
        st.wait_for(lambda: key_is_down(st), 20, "the key on the wire")
        st.signal(signal.SIGTERM)
        assert st.exit_code() == 143
        tail = [line.split()[2:] for line in st.file("keying.log").decode().splitlines()[-3:]]
        assert tail == [["00"], ["key", "0"], ["ptt", "0"]], tail


if __name__ == "__main__":
    run([test_a_buffer_reaches_the_wires_after_the_lead_and_ptt_holds_for_the_tail,
         test_sigterm_while_ptt_is_up_drops_the_key_and_then_ptt])
