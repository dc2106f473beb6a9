#!/usr/bin/env python3
"""A paddle named in MACHINE.INI reaches the station: a `contacts` file on its
port, clocked in ticks, keys a record port as a straight key from the main
screen, the key line following the contact tick for tick; an iambic paddle
keys a text that is echoed and logged, stops a buffer being sent, is stopped
by Esc, and goes out behind PTT's lead while its sidetone does not wait for
it; and a bad paddle line stops the start with its one-line error."""

import math
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, key_changes, record_wires, run, tmux  # noqa: E402
from test_station import MORSE  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
TICK_US = 4369 * 1e6 / 1193181
CRLF = "\r\n"

# The keyer's start timing in ticks: marks, the gap after each, and how long a
# press is held (less than a dot, so that no element repeats).
DOT, DASH, GAP, HOLD = 14, 42, 12, 4

# PTT's lead and tail in ticks, rounded as the station counts them.
LEAD, TAIL = round(100e3 / TICK_US), round(300e3 / TICK_US)  # 27, 82

# Two presses: (down, up) in microseconds from the start of the fast tick.
PRESSES = [(1_000_000, 1_100_000), (1_500_000, 1_550_000)]


def first_tick_at_or_after(us):
    return math.ceil(us / TICK_US)


def at_tick(tick):
    """A contact row's time that the tick-clocked file hands the keyer at TICK."""
    return round((tick - 0.5) * TICK_US)


def contact_rows(presses):
    """Contacts file text for presses [(tick, dash, ticks held)]."""
    rows = ["# <microseconds> <dot> <dash>"]
    for tick, dash, held in presses:
        rows.append("%d %d %d" % (at_tick(tick), not dash, dash))
        rows.append("%d 0 0" % at_tick(tick + held))
    return "\n".join(rows) + "\n"


def paddle_presses(text, start):
    """Presses that key TEXT from tick START, and the marks [(down, up)] the
    keyer gives them: each element's paddle is pressed on the tick its
    predecessor's gap ends, and held briefly; the next letter starts 3 dots
    after the last mark, the next word 7 dots after it."""
    presses, marks, t = [], [], start
    for word in text.split(" "):
        for ch in word:
            for element in MORSE[ch]:
                dash = element == "-"
                presses.append((t, dash, HOLD))
                up = t + (DASH if dash else DOT)
                marks.append((t, up))
                t = up + GAP
            t = up + 3 * DOT
        t = up + 7 * DOT
    return presses, marks


def marks_of(changes):
    """Key-down runs [(down, up)]; a mark still down has up None."""
    marks = []
    for tick, level in changes:
        if level:
            marks.append((tick, None))
        elif marks:
            marks[-1] = (marks[-1][0], tick)
    return marks


def keyed(st, name="keying.log"):
    try:
        return marks_of(key_changes(record_wires(st.file(name))[0]))
    except FileNotFoundError:
        return []


def copy_log_tx(st):
    try:
        lines = st.file("copy.log").decode().splitlines()
    except FileNotFoundError:
        return []
    return [line.split(" TX ", 1)[1] for line in lines if " TX " in line]


def transmit_popup(st):
    """The TRANSMIT popup's text, rows joined by newlines; None when it is closed."""
    rows = st.screen()
    top = next((i for i, r in enumerate(rows) if "*** TRANSMIT ***" in r), None)
    if top is None:
        return None
    inside = []
    for r in rows[top + 1:]:
        if "\u255a" in r:  # the popup's bottom edge
            break
        inside.append(r[r.index("\u2551") + 1:r.rindex("\u2551")].rstrip())
    return "\n".join(inside).strip()


def in_transmit_mode(st):
    return transmit_popup(st) is not None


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
            return key_changes(record_wires(st.file("keying.log"))[0])
        st.wait_for(lambda: len(changes()) >= 2 * len(PRESSES), 15, "both presses keyed")
        expected = []
        for down, up in PRESSES:
            expected += [(first_tick_at_or_after(down), 1), (first_tick_at_or_after(up), 0)]
        assert changes() == expected, "%s, not %s" % (changes(), expected)
        # The paddle opened transmit mode; the hang gives it back.
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), 5, "receive mode after the hang")


PADDLE_INI = "COM2 = record keying.log\nCOM3 = contacts paddle.txt\npaddle = COM3 iambic-b\nsound = none\n"


def test_the_paddle_keys_a_call_from_the_main_screen_echoed_logged_and_left_after_the_hang():
    text = "CQ QZ9QZ"
    presses, marks = paddle_presses(text, 300)
    files = {"MACHINE.INI": PADDLE_INI + "log = copy.log\n", "paddle.txt": contact_rows(presses)}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        # The echo is read back from the paddle's elements; the hang closes it.
        st.wait_for(lambda: transmit_popup(st) == text, 20, "the echo %r" % text)
        st.wait_for(lambda: keyed(st) == marks, 5, "the marks in the record log")
        st.wait_for(lambda: not in_transmit_mode(st), 10, "receive mode after the hang")
        st.wait_for(lambda: copy_log_tx(st), 10, "the copy log's TX line")
        assert copy_log_tx(st) == [text], copy_log_tx(st)
        lengths = [up - down for down, up in keyed(st)]
        assert sorted(set(lengths)) == [DOT, DASH], lengths
        assert len(lengths) == sum(len(MORSE[c]) for c in text.replace(" ", "")), lengths


def test_a_press_stops_the_buffer_being_sent_and_only_its_element_follows():
    buffer = "PARIS " * 20  # some 50 s at the start speed: still being sent at the press
    press = 2200  # 8 s after the fast tick started
    files = {"MACHINE.INI": PADDLE_INI + "log = copy.log\n",
             "paddle.txt": contact_rows([(press, False, HOLD)]),
             "LONG.BUF": "!1" + CRLF + buffer + CRLF,
             "ZELTRIX.CFG": "RXPORT1\r\nTXPORT2\r\nCTS\r\nLONG.BUF\r\n"}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("LONG.BUF")
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("F1")
        # The cut text and the paddle's dot are two texts; the dot's ends 2 s after it.
        st.wait_for(lambda: len(copy_log_tx(st)) == 2, 30, "two TX lines")
        tx = copy_log_tx(st)
        changes = key_changes(record_wires(st.file("keying.log"))[0])
    before = [c for c in changes if c[0] < press]
    after = [c for c in changes if c[0] >= press]
    assert len(before) >= 2, "F1's text had not started keying by the press: %s" % changes
    if before[-1][1] == 1:
        # A mark of the text was running: cut at the press, the dot an element gap later.
        assert after == [(press, 0), (press + GAP, 1), (press + GAP + DOT, 0)], after
    else:
        assert after == [(press, 1), (press + DOT, 0)], after
    assert tx[0] and buffer.startswith(tx[0]) and len(tx[0]) < len(buffer.strip()), tx
    assert tx[1] == "E", tx


def test_esc_stops_a_held_paddle_at_once_and_it_keys_again_once_both_contacts_opened():
    hold, squeeze, release, again = 300, 2600, 3000, 3300
    rows = ["# <microseconds> <dot> <dash>",
            "%d 0 1" % at_tick(hold),        # the dash paddle held: dash after dash
            "%d 1 1" % at_tick(squeeze),     # the dot paddle too, the dash still held
            "%d 0 1" % at_tick(squeeze + HOLD),
            "%d 0 0" % at_tick(release),     # both open
            "%d 1 0" % at_tick(again),       # a dot
            "%d 0 0" % at_tick(again + HOLD)]
    files = {"MACHINE.INI": PADDLE_INI, "paddle.txt": "\n".join(rows) + "\n"}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_for(lambda: len(keyed(st)) >= 3, 20, "three dashes of the held paddle")
        time.sleep(0.1)  # likely into the next dash's mark; Esc in its gap is checked too
        st.keys("Escape")
        st.wait_for(lambda: keyed(st) and keyed(st)[-1][0] >= again and keyed(st)[-1][1], 40,
                    "the dot after both contacts opened")
        writes = record_wires(st.file("keying.log"))[0]
        # The first Esc stops the keying only; transmit mode stays.
        assert in_transmit_mode(st)
    before = [w for w in writes if w[0] < again]
    stop = before[-1][0]  # Esc's key-up; nothing keys after it while a contact stays closed
    assert stop < squeeze, "the key still written at tick %d, past the squeeze: the held paddle " \
        "keyed on after Esc, or Esc came too late" % stop
    assert before[-1][1] & 1 == 0, before[-1]
    marks = marks_of(key_changes(before))
    period = DASH + GAP
    assert [down for down, _ in marks] == [hold + k * period for k in range(len(marks))], marks
    assert all(up - down == DASH for down, up in marks[:-1]), marks
    down, up = marks[-1]
    assert down <= stop < down + period, (marks, stop)  # the next dash never came
    if up - down < DASH:
        # Cut in its mark: up within a tick or two of the last tick that held it down.
        held = max(t for t, v in before if v & 1)
        assert up == stop and up - held <= 2, (marks, held, stop)
    else:
        assert up == down + DASH <= stop, (marks, stop)  # stopped in the gap: the mark was whole
    after = [w for w in writes if w[0] > stop]
    assert after and after[0][0] == again, after[:3]
    assert marks_of(key_changes(after)) == [(again, again + DOT)], after


def test_behind_ptt_the_paddle_keys_the_wire_a_lead_later_and_ptt_falls_a_tail_after_it():
    # Two transmissions: CQ, and K after a pause longer than lead and tail.
    first, first_marks = paddle_presses("CQ", 300)
    second, second_marks = paddle_presses("K", first_marks[-1][1] + 300)
    marks = first_marks + second_marks
    files = {"MACHINE.INI": "COM2 = record keying.log key RTS ptt DTR lead 100 tail 300\n"
                            "COM3 = contacts paddle.txt\npaddle = COM3 iambic-b\nsound = none\n",
             "paddle.txt": contact_rows(first + second)}
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")

        def sent():
            wires = record_wires(st.file("keying.log"))[1]
            return len(wires["key"]) == 2 * len(marks) and len(wires["ptt"]) == 4
        st.wait_for(sent, 30, "both transmissions on the wires")
        writes, wires = record_wires(st.file("keying.log"))
    station = key_changes(writes)
    # The keyer follows the paddle at once; the key wire the lead behind it.
    assert marks_of(station) == marks, marks_of(station)
    assert wires["key"] == [(t + LEAD, level) for t, level in station], (wires["key"], station)
    assert wires["ptt"] == [(first_marks[0][0], 1), (first_marks[-1][1] + LEAD + TAIL, 0),
                            (second_marks[0][0], 1), (second_marks[-1][1] + LEAD + TAIL, 0)], wires["ptt"]


class ToneTap:
    """An ALSA device for the station (`sound = tap` with HOME here): a file
    plugin over the null sink writing into a FIFO, read as it comes, each read
    stamped with the monotonic clock, the record log's clock."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="zeltrix-e2e-alsa-")
        self.fifo = os.path.join(self.home, "tone.fifo")
        os.mkfifo(self.fifo)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.tap {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n' % self.fifo)
        self.reads = []  # (monotonic s, bytes)
        self.done = False
        # Open before the station: its open of the FIFO for writing waits for a reader.
        self.fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.done:
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            if data:
                self.reads.append((time.monotonic(), data))
            else:
                time.sleep(0.002)  # no writer yet, or between two

    def first_tone(self, level=1000):
        """When the first read holding a sample above LEVEL came, or None."""
        for t, data in list(self.reads):
            samples = memoryview(data[:len(data) // 2 * 2]).cast("h")
            if any(abs(x) > level for x in samples):
                return t
        return None

    def close(self):
        self.done = True
        self.thread.join()
        os.close(self.fd)
        shutil.rmtree(self.home, ignore_errors=True)


def test_the_sidetone_sounds_with_the_paddle_not_the_lead_later():
    lead_ms = 500
    lead = round(lead_ms * 1e3 / TICK_US)
    presses, marks = paddle_presses("K", 1100)
    files = {"MACHINE.INI": "COM2 = record keying.log key RTS ptt DTR lead %d tail 300\n"
                            "COM3 = contacts paddle.txt\npaddle = COM3 iambic-b\nsound = tap\n" % lead_ms,
             "paddle.txt": contact_rows(presses)}
    tap = ToneTap()
    try:
        with Station(BINARY, files, env={"HOME": tap.home}) as st:
            st.wait_text("*** HELP ***")
            st.keys("Space")
            st.wait_text("SPEED:")
            # F10's key-up write ties the record log's clock to this one: it was
            # made after this moment, so the tone's time below is an upper bound.
            before_f10 = time.monotonic()
            tmux("send-keys", "-t", st.session, "F10")
            st.wait_text("*** TRANSMIT ***")

            def sent():
                wires = record_wires(st.file("keying.log"))[1]
                return len(wires["key"]) == 2 * len(marks) and len(wires["ptt"]) == 2
            st.wait_for(sent, 30, "K on the wires")
            st.wait_for(lambda: tap.first_tone() is not None, 5, "the sidetone")
            tone_at = tap.first_tone()
            data = st.file("keying.log")
    finally:
        tap.close()
    writes, wires = record_wires(data)
    rows = [line.split() for line in data.decode().splitlines()]
    f10 = [int(r[1]) for r in rows if len(r) == 3 and int(r[0]) < presses[0][0]]
    assert len(f10) == 1, "not F10's write alone before the paddle: %s" % rows[:3]
    tone_us = f10[0] + (tone_at - before_f10) * 1e6
    ptt_us = next(int(r[1]) for r in rows if r[2:] == ["ptt", "1"])
    assert marks_of(key_changes(writes)) == marks, key_changes(writes)
    assert wires["key"][0] == (marks[0][0] + lead, 1), wires["key"]
    assert wires["ptt"][0] == (marks[0][0], 1), wires["ptt"]
    # The file plugin holds one buffer (100 ms) back before it writes: a tone
    # at the paddle comes some 100 ms after PTT, one held for the lead 500 ms more.
    assert ptt_us <= tone_us < ptt_us + lead_ms * 1e3 / 2, "the tone %.0f ms after PTT" % ((tone_us - ptt_us) / 1e3)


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
         test_the_paddle_keys_a_call_from_the_main_screen_echoed_logged_and_left_after_the_hang,
         test_a_press_stops_the_buffer_being_sent_and_only_its_element_follows,
         test_esc_stops_a_held_paddle_at_once_and_it_keys_again_once_both_contacts_opened,
         test_behind_ptt_the_paddle_keys_the_wire_a_lead_later_and_ptt_falls_a_tail_after_it,
         test_the_sidetone_sounds_with_the_paddle_not_the_lead_later,
         test_a_bad_paddle_line_stops_the_start_with_its_line])
