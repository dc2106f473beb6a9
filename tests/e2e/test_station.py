#!/usr/bin/env python3
"""The whole station in a real terminal: start-up, receiving, a full contact,
the file menus, the exit with save, resizing and the ends by signal."""

import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, record_log, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
TICK_US = 4369 * 1e6 / 1193181

MORSE = {
    "A": ".-", "B": "-...", "C": "-.-.", "D": "-..", "E": ".", "F": "..-.", "G": "--.", "H": "....",
    "I": "..", "J": ".---", "K": "-.-", "L": ".-..", "M": "--", "N": "-.", "O": "---", "P": ".--.",
    "Q": "--.-", "R": ".-.", "S": "...", "T": "-", "U": "..-", "V": "...-", "W": ".--", "X": "-..-",
    "Y": "-.--", "Z": "--..", "0": "-----", "1": ".----", "2": "..---", "3": "...--", "4": "....-",
    "5": ".....", "6": "-....", "7": "--...", "8": "---..", "9": "----.", "?": "..--..", "=": "-...-",
    "/": "-..-.",
}
FROM_MORSE = {v: k for k, v in MORSE.items()}

MACHINE = "COM2 = record keying.log\nsound = none\n"
CRLF = "\r\n"


def changes(log):
    """(tick, level) of every change of DTR in a record log."""
    out, level = [], 0
    for tick, _, value in log:
        if (value & 1) != level:
            level = value & 1
            out.append((tick, level))
    return out


def decode(log, dot=14):
    """Text keyed in a record log, read from its exact tick lengths."""
    text, letter = "", ""
    ch = changes(log)
    for (t0, level), (t1, _) in zip(ch, ch[1:] + [(None, None)]):
        if level == 1:
            if t1 is None:
                break  # still keyed
            length = t1 - t0
            letter += "." if length < 2 * dot else "-"
        else:
            gap = None if t1 is None else t1 - t0
            if gap is None or gap > 2 * dot:
                text += FROM_MORSE.get(letter, "#")
                letter = ""
                if gap is not None and gap > 5 * dot:
                    text += " "
    return text


def station_files(**extra):
    files = {"MACHINE.INI": MACHINE}
    files.update(extra)
    return files


def wait_log(st, predicate, timeout=30.0):
    def ok():
        try:
            return predicate(record_log(st.file("keying.log")))
        except (FileNotFoundError, ValueError):
            return False
    st.wait_for(ok, timeout, "the record log")
    return record_log(st.file("keying.log"))


def released(log):
    return bool(log) and (log[-1][2] & 1) == 0


# --- tests ---------------------------------------------------------------------------


def test_start_up_screen_with_help():
    with Station(BINARY, station_files()) as st:
        st.wait_text("*** HELP ***")
        st.wait_text("ESC/ALT-X -  exit")
        assert "INPUT" in st.row(1), st.row(1)
        st.keys("Space")
        st.wait_for(lambda: not any("HELP" in r for r in st.screen()), what="help to close")
        assert "SPEED: 70" in st.row(24) and "RX: COM3/CTS" in st.row(24) and "TX:  70/COM2" in st.row(24), st.row(24)
        assert "Z E L T R I X v 2.3" in st.row(10), st.row(10)
        assert "CONFIG  FILE:  none" in st.row(22), st.row(22)
        st.keys("M-h")
        st.wait_text("*** HELP ***")
        st.keys("Left")  # an arrow closes help; its code is then ignored
        st.wait_for(lambda: not any("HELP" in r for r in st.screen()), what="help to close")
        assert "WORD-SEP:  7" in st.row(24), st.row(24)
        st.keys("Escape")
        st.wait_text("Do you really want to quit ?")
        st.keys("n")
        st.wait_for(lambda: not any("quit" in r for r in st.screen()), what="the dialog to close")
        st.keys("Escape", "y")
        assert st.exit_code() == 0
        st.wait_text("73 de Vok - QZ9QZ!")


def replay_of(text, wpm=20):
    dot_us = 1200000 // wpm
    t, lines = 500000, ["# " + text]
    for word in text.split(" "):
        for ch in word:
            for i, m in enumerate(MORSE[ch]):
                lines.append("%d 1" % t)
                t += dot_us * (1 if m == "." else 3)
                lines.append("%d 0" % t)
                t += dot_us
            t += 2 * dot_us
        t += 4 * dot_us
    return "\n".join(lines) + "\n"


def test_receiving_from_a_replay():
    text = "CQ CQ DE QZ9QZ QZ9QZ K " * 3
    files = station_files(**{"MACHINE.INI": MACHINE + "COM3 = replay contact.txt\n",
                             "contact.txt": replay_of(text.strip())})
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_for(lambda: "QZ9QZ K" in "".join(r[3:45] for r in st.screen()[9:17]), 60, "decoded text")
        assert "*" in st.row(24)[11] or "\u2191" in st.row(24) or "\u2193" in st.row(24), st.row(24)
        assert "\u25a0" in st.row(2) + st.row(3), "no mark in the INPUT window"


def test_full_contact():
    buf = "!1" + CRLF + "CQ TEST " + CRLF + "!2" + CRLF + "TU %2 73 " + CRLF
    files = station_files(**{"CONTEST.BUF": buf, "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\nCONTEST.BUF\r\n"})
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("CONTEST.BUF")
        # Correspondent entry: call, Enter on the empty report fills 599, name.
        st.keys("Enter")
        st.wait_text("NEW CORRESPONDENT")
        st.text("dl1abc")
        st.keys("Enter", "Enter")
        st.text("hans")
        st.keys("Enter")
        st.wait_for(lambda: "DL1ABC" in st.row(16) and "HANS" in st.row(18), what="the correspondent box")
        assert "599" in st.row(17), st.row(17)
        # Transmit with macro codes, read back from the record log.
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("%0 de qz9qz %1")
        log = wait_log(st, lambda l: decode(l).strip().endswith("599") and released(l), 60)
        assert decode(log).strip() == "DL1ABC DE QZ9QZ 599", decode(log)
        time.sleep(0.5)  # the last letter gap: a buffer key would cut it short
        # A buffer by F-key.
        st.keys("F2")
        log = wait_log(st, lambda l: decode(l).strip().endswith("73") and released(l), 60)
        assert decode(log).strip().endswith("TU HANS 73"), decode(log)
        time.sleep(0.5)  # the buffer's trailing blank; the bars send only on an empty queue
        # A buffer by mouse: box 1 of the buffer bar, row 20.
        st.click(3, 20)
        log = wait_log(st, lambda l: decode(l).strip().endswith("TEST") and released(l), 60)
        assert decode(log).strip().endswith("CQ TEST"), decode(log)
        time.sleep(0.5)
        # The macro bar: cell 2 (code 1) is the report.
        st.click(5, 22)
        log = wait_log(st, lambda l: decode(l).strip().endswith("TEST 599") and released(l), 60)
        # A held right button shows the buffer, releasing closes it.
        st.press(9, 20, button=2)
        st.wait_text("CURRENT BUFFER-2 TEXT")
        st.wait_text("TU %2 73")
        st.release(9, 20, button=2)
        st.wait_for(lambda: not any("CURRENT BUFFER" in r for r in st.screen()), what="the view to close")
        st.keys("Escape")
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="transmit mode to end")


def test_cq_test_is_keyed_with_exact_tick_lengths():
    with Station(BINARY, station_files()) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("cq test")
        log = wait_log(st, lambda l: decode(l).strip() == "CQ TEST" and released(l), 60)
        st.keys("Escape", "Escape")
        ch = changes(log)
        downs = [t1 - t0 for (t0, l0), (t1, _) in zip(ch, ch[1:]) if l0 == 1]
        ups = [t1 - t0 for (t0, l0), (t1, _) in zip(ch, ch[1:]) if l0 == 0]
        assert set(downs) == {14, 42}, downs          # dot and dash at the start timing
        assert set(ups) == {12, 45, 89}, ups          # element, letter and word gaps
        assert released(log)
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="receive mode")


def test_file_menus_and_exit_with_save():
    files = station_files(**{
        "A.BUF": "!1" + CRLF + "AAA" + CRLF, "B.BUF": "!1" + CRLF + "BBB" + CRLF, "C.BUF": "!1" + CRLF + "CCC" + CRLF,
        "DAILY.MAC": "5NN" + CRLF + "TU" + CRLF})
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "M-b")
        st.wait_text("BUFFER FILES")
        st.wait_text("C.  C.BUF")
        st.text("c")
        st.keys("Enter")
        st.wait_for(lambda: "C.BUF" in st.row(20)[65:], what="the buffer file name")
        # The picked file's first buffer goes out on F1.
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("F1")
        wait_log(st, lambda l: decode(l).strip() == "CCC" and released(l), 30)
        time.sleep(0.3)
        st.keys("Escape")
        st.wait_for(lambda: not any("TRANSMIT" in r for r in st.screen()), what="receive mode")
        st.keys("M-m")
        st.wait_text("MACRO FILES")
        st.keys("Enter")
        st.wait_for(lambda: "DAILY.MAC" in st.row(21)[65:], what="the macro file name")
        st.keys("M-1", "M-6")
        st.wait_for(lambda: "RX: COM1/DSR" in st.row(24), what="the receive port and line")
        st.keys("Escape", "y")
        st.wait_text("Save changes to .CFG file")
        st.keys("y")
        assert st.exit_code() == 0
        st.wait_text("73 de Vok - QZ9QZ!")
        assert st.file("ZELTRIX.CFG") == b"RXPORT1\r\nTXPORT2\r\nDSR\r\nDAILY.MAC\r\nC.BUF\r\n", st.file("ZELTRIX.CFG")
    # The saved settings come back on the next start.
    files["ZELTRIX.CFG"] = "RXPORT1\r\nTXPORT2\r\nDSR\r\nDAILY.MAC\r\nC.BUF\r\n"
    with Station(BINARY, files) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_for(lambda: "RX: COM1/DSR" in st.row(24) and "C.BUF" in st.row(20), what="the settings")
        assert "ZELTRIX.CFG" in st.row(22), st.row(22)


def test_resizing_below_80_by_25_and_back():
    with Station(BINARY, station_files(), width=100, height=30) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("Alt-H  for help")
        st.resize(60, 20)
        st.wait_for(lambda: any("80" in r and "25" in r for r in st.screen()), what="the size notice")
        assert not any("Alt-H  for help" in r for r in st.screen())
        st.resize(80, 25)
        st.wait_text("Alt-H  for help")
        assert "SPEED:" in st.row(24), st.row(24)


def alternate_screen_on(st):
    out = os.popen("tmux -L %s display -p -t %s '#{alternate_on}'" % (
        __import__("harness").SOCKET, st.session)).read().strip()
    return out == "1"


def test_sigterm_during_a_dash_restores_the_terminal_and_releases_the_key():
    with Station(BINARY, station_files()) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space", "F10")
        st.wait_text("*** TRANSMIT ***")
        st.text("TTTTTTTTTT")
        log = wait_log(st, lambda l: bool(l) and l[-1][2] & 1 == 1, 20)  # keyed, in a dash
        st.signal(signal.SIGTERM)
        assert st.exit_code() == 143
        log = record_log(st.file("keying.log"))
        assert released(log), log[-3:]
        st.wait_for(lambda: not alternate_screen_on(st), what="the normal screen")
        assert not any("TRANSMIT" in r for r in st.screen())


def tty_modes(st):
    """The local modes of the station's terminal, as stty prints them."""
    tty = os.popen("tmux -L %s display -p -t %s '#{pane_tty}'" % (
        __import__("harness").SOCKET, st.session)).read().strip()
    return os.popen("stty -a -F %s" % tty).read().split()


# Every signal whose default action ends the process, sent while a mark is keyed.
ENDING_SIGNALS = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGXCPU", "SIGXFSZ",
                  "SIGVTALRM", "SIGPROF", "SIGSYS", "SIGTRAP", "SIGPWR"]


def test_every_ending_signal_gives_the_terminal_back_and_keys_up_first():
    stations = [Station(BINARY, station_files()) for _ in ENDING_SIGNALS]
    try:
        for st in stations:
            st.wait_text("*** HELP ***")
            st.keys("Space", "F10")
        for st in stations:
            st.wait_text("*** TRANSMIT ***")
            st.text("T" * 60)  # keyed long enough for every station to be caught in a dash
        for st, name in zip(stations, ENDING_SIGNALS):
            # Keying: the log is written in batches, so its last line need not be
            # the wire as it stands; half the time the signal comes in a dash.
            wait_log(st, lambda l: any(v & 1 for _, _, v in l), 20)
            st.signal(getattr(signal, name))
        for st, name in zip(stations, ENDING_SIGNALS):
            number = getattr(signal, name)
            assert st.exit_code() == 128 + number, (name, st.exit_code())
            log = record_log(st.file("keying.log"))
            assert released(log), (name, log[-3:])
            st.wait_for(lambda: not alternate_screen_on(st), what="the normal screen after %s" % name)
            modes = tty_modes(st)
            assert "echo" in modes and "icanon" in modes, (name, modes)
    finally:
        for st in stations:
            st.close()


def test_a_signal_waiting_at_the_start_ends_the_station_before_it_takes_anything():
    # SIGTERM blocked and pending across exec: the station has it from its first instant.
    binary = os.path.abspath(BINARY)
    wrapper_dir = tempfile.mkdtemp(prefix="zeltrix-e2e-start-")
    wrapper = os.path.join(wrapper_dir, "start")
    with open(wrapper, "w") as f:
        f.write("#!/usr/bin/env python3\nimport os, signal\n"
                "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                "os.kill(os.getpid(), signal.SIGTERM)\n"
                "os.execv(%r, [%r])\n" % (binary, binary))
    os.chmod(wrapper, 0o755)
    # A long replay file keeps the start-up busy for a while.
    replay = "".join("%d %d\n" % (i * 1000, i % 2) for i in range(200000))
    files = station_files(**{"long.txt": replay})
    files["MACHINE.INI"] += "COM3 = replay long.txt\n"
    try:
        with Station(wrapper, files) as st:
            assert st.exit_code() == 143
            log = os.path.join(st.folder, "keying.log")
            assert not os.path.exists(log) or st.file("keying.log") == b"", st.file("keying.log")  # no port written
            assert not alternate_screen_on(st)
    finally:
        shutil.rmtree(wrapper_dir, ignore_errors=True)


if __name__ == "__main__":
    run([test_start_up_screen_with_help, test_receiving_from_a_replay, test_full_contact,
         test_cq_test_is_keyed_with_exact_tick_lengths, test_file_menus_and_exit_with_save,
         test_resizing_below_80_by_25_and_back,
         test_sigterm_during_a_dash_restores_the_terminal_and_releases_the_key,
         test_every_ending_signal_gives_the_terminal_back_and_keys_up_first,
         test_a_signal_waiting_at_the_start_ends_the_station_before_it_takes_anything])
