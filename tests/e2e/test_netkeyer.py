#!/usr/bin/env python3
"""A contest logger drives the station over the network keyer port: Debian's
tlf, set to its network keyer, sends CQ, an exchange with speed steps and TU,
changes the speed and aborts a message. A relay between the two notes when
each datagram arrived. The record log shows each text keyed at the speed asked,
the abort's key-up within a tick of its arrival, and transmit mode left after
each message. Replies reach the sender once a text is keyed. A flood of 10,000
datagrams leaves the station answering keys."""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, record_log, run, shq, tmux  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
TICK_US = 4369 * 1e6 / 1193181
CRLF = "\r\n"

MORSE = {
    ".-": "A", "-...": "B", "-.-.": "C", "-..": "D", ".": "E", "..-.": "F", "--.": "G", "....": "H",
    "..": "I", ".---": "J", "-.-": "K", ".-..": "L", "--": "M", "-.": "N", "---": "O", ".--.": "P",
    "--.-": "Q", ".-.": "R", "...": "S", "-": "T", "..-": "U", "...-": "V", ".--": "W", "-..-": "X",
    "-.--": "Y", "--..": "Z", ".----": "1", "..---": "2", "...--": "3", "....-": "4", ".....": "5",
    "-....": "6", "--...": "7", "---..": "8", "----.": "9", "-----": "0",
}


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Relay:
    """Passes datagrams from the logger to the station and the replies back,
    noting the monotonic time at which each request was passed on."""

    def __init__(self, listen_port, station_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", listen_port))
        self.sock.settimeout(0.2)
        self.station = ("127.0.0.1", station_port)
        self.logger = None
        self.log = []  # (monotonic us, bytes)
        self.stop = False
        # The test's own polling holds the interpreter; the relay must get it
        # back within a fraction of a tick to note its times.
        sys.setswitchinterval(0.0002)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            try:
                data, sender = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            if sender == self.station:
                if self.logger:
                    self.sock.sendto(data, self.logger)
                continue
            self.logger = sender
            # Noted before it is passed on: the station cannot have it earlier.
            passed = time.monotonic_ns() // 1000
            self.sock.sendto(data, self.station)
            self.log.append((passed, data))

    def texts(self):
        return [(t, d) for t, d in self.log if not d.startswith(b"\x1b")]

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def key_changes(data):
    """The station's writes to the key line: [(tick, microseconds, level)] at each change."""
    out, level = [], 0
    for tick, us, value in record_log(data):
        if (value & 1) != level:
            level = value & 1
            out.append((tick, us, level))
    return out


def messages(changes, dot_ticks_max=60):
    """The keyed text split into messages at pauses of a second or more: for each,
    its first key-down, last key-up, the text read back and its shortest mark."""
    out, current = [], []
    for c in changes:
        if current and c[2] == 1 and c[0] - current[-1][0] > 273:
            out.append(current)
            current = []
        current.append(c)
    if current:
        out.append(current)
    result = []
    for m in out:
        marks = [m[i + 1][0] - m[i][0] for i in range(0, len(m) - 1, 2)]
        gaps = [m[i + 1][0] - m[i][0] for i in range(1, len(m) - 1, 2)]
        dot = min(marks[:-1] or marks)  # an abort may cut the last one short
        text, letter = "", ""
        for i, mark in enumerate(marks):
            letter += "." if mark < 2 * dot else "-"
            gap = gaps[i] if i < len(gaps) else 10**9
            if gap >= 2 * dot:
                text += MORSE.get(letter, "?")
                letter = ""
                if gap >= 5 * dot and gap < 10**9:
                    text += " "
        result.append({"start_us": m[0][1], "end_us": m[-1][1], "end_tick": m[-1][0],
                       "text": text, "dot": dot, "marks": marks})
    return result


def wpm_of(dot_ticks):
    # The station's counts: a dot of N ticks keys N tick periods; PARIS is 50 dot units.
    return 1200 / (dot_ticks * TICK_US / 1000)


class Tlf:
    def __init__(self, folder, port):
        os.makedirs(os.path.join(folder, "rules"), exist_ok=True)
        with open(os.path.join(folder, "logcfg.dat"), "w") as f:
            f.write("CALL=QZ9QZ\nCONTEST=zxtest\nNETKEYER\nNETKEYERPORT=%d\nCWSPEED=20\n" % port)
        with open(os.path.join(folder, "rules", "zxtest"), "w") as f:
            f.write("CONTEST=zxtest\nLOGFILE=zxtest.log\nF3=@ ++5NN-- 14\nF4=TU %\nF5=CQ TEST %\n"
                    "F8=CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ\n")
        self.session = "tlf%d" % (int(time.time() * 1000) % 10**9)
        tmux("new-session", "-d", "-s", self.session, "-x", "100", "-y", "30",
             "cd %s && TERM=xterm-256color tlf; sleep 30" % shq(folder))

    def screen(self):
        return tmux("capture-pane", "-p", "-t", self.session)

    def keys(self, *names):
        for n in names:
            tmux("send-keys", "-t", self.session, n)
            time.sleep(0.1)

    def text(self, s):
        tmux("send-keys", "-t", self.session, "-l", s)
        time.sleep(0.1)

    def wait(self, text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.screen():
                return
            time.sleep(0.1)
        raise AssertionError("tlf never showed %r:\n%s" % (text, self.screen()))

    def close(self):
        tmux("kill-session", "-t", self.session, check=False)


def station_files(port):
    return {
        "MACHINE.INI": "COM2 = record keying.log\nsound = none\ncwdaemon = %d\n" % port,
        "ZELTRIX.CFG": "RXPORT3\r\nTXPORT2\r\nCTS\r\n",
    }


def in_transmit_mode(st):
    return any("*** TRANSMIT ***" in r for r in st.screen())


def test_tlf_keys_cq_exchange_and_tu_at_its_speeds_and_aborts_within_a_tick():
    station_port, relay_port = free_port(), free_port()
    with Station(BINARY, station_files(station_port)) as st:
        relay = Relay(relay_port, station_port)
        tlf = Tlf(st.folder, relay_port)
        try:
            st.wait_text("*** HELP ***")
            st.keys("Space")
            tlf.wait("Press any key")
            tlf.keys("Space")
            tlf.wait("zxtest")

            def sent_and_back(count):
                def done():
                    if in_transmit_mode(st):
                        return False
                    try:
                        return len(messages(key_changes(st.file("keying.log")))) >= count
                    except (FileNotFoundError, ValueError):
                        return False
                st.wait_for(done, 30, "message %d keyed and receive mode again" % count)
                time.sleep(1.2)  # the next message must stand apart in the log

            tlf.keys("F5")  # F1 sends the CQ in CQ mode only
            sent_and_back(1)
            tlf.text("G9ABC")
            tlf.keys("F3")
            sent_and_back(2)
            tlf.keys("F4")
            sent_and_back(3)
            tlf.keys("PageUp", "PageUp")  # 22, then 24 WPM
            tlf.keys("F5")
            sent_and_back(4)
            tlf.keys("F8")  # a long CQ, cut short
            time.sleep(2.5)
            tlf.keys("Escape")
            sent_and_back(5)
        finally:
            tlf.close()
            relay.close()

        got = messages(key_changes(st.file("keying.log")))
        texts = [d for _, d in relay.texts()]
        assert [m["text"] for m in got[:4]] == ["CQ TEST QZ9QZ", "G9ABC 5NN 14", "TU QZ9QZ", "CQ TEST QZ9QZ"], \
            ([m["text"] for m in got], texts)
        assert got[4]["text"].startswith("CQ C") and len(got[4]["text"]) < 20, got[4]["text"]  # its last letter cut
        assert len(got) == 5, [m["text"] for m in got]  # and nothing keyed after the abort

        # The speeds asked: 20 WPM, the 5NN 4 WPM faster, 24 WPM after two PgUp.
        for m, wpm in ((got[0], 20), (got[2], 20), (got[3], 24)):
            assert abs(wpm_of(m["dot"]) - wpm) < wpm * 0.08, (m["text"], wpm_of(m["dot"]), wpm)
        exchange = got[1]["marks"]
        # G9ABC's dots, then 5NN's: shorter, then 14's as long as G9ABC's again.
        call_dot, nn_dot, end_dot = min(exchange[:18]), min(exchange[18:27]), min(exchange[27:])
        assert nn_dot < call_dot and end_dot == call_dot, exchange
        assert abs(wpm_of(nn_dot) - 24) < 24 * 0.08, wpm_of(nn_dot)

        # The abort: the key released within a tick of its arrival. The record
        # log's clock is related to the relay's by the text requests, each of
        # which keys its first mark on the next tick, half a tick later on
        # average; the median keeps one request held up by a busy machine out.
        offsets = sorted(arrived - m["start_us"] for (arrived, _), m in zip(relay.texts(), got))
        offset = offsets[len(offsets) // 2] + TICK_US / 2
        aborts = [t for t, d in relay.log if d == b"\x1b4"]
        assert aborts, relay.log
        latency = got[4]["end_us"] + offset - aborts[-1]
        print("     abort: key up %.1f ms after the request arrived (+-%.1f ms of clock alignment)"
              % (latency / 1000, TICK_US / 2000))
        # A tick, and half a tick for the alignment. An abort that arrives in
        # a gap finds the key up already (the latency is then negative): what
        # counts is that nothing is keyed after it, and a mark keyed later
        # would end the message later still.
        assert latency <= 1.5 * TICK_US, (latency, offsets)


def test_replies_reach_the_sender_after_the_text_is_keyed():
    port = free_port()
    with Station(BINARY, station_files(port)) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("WORD-SEP")
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.settimeout(10)
        station = ("127.0.0.1", port)
        client.sendto(b"\x1b240", station)
        marks = 0
        for request, reply, its_marks in ((b"tu 5nn^", b"tu 5nn\r\n", 13), (b"\x1bhdone", None, 0),
                                          (b"73", b"hdone\r\n", 10)):
            client.sendto(request, station)
            marks += its_marks
            if reply is None:
                continue
            got, sender = client.recvfrom(512)
            assert (got, sender) == (reply, station), (got, sender)
            # Sent once the text is keyed: every mark of it is in the log (written
            # out within 200 ms), and the station is back in receive mode.
            time.sleep(0.3)
            downs = [c for c in key_changes(st.file("keying.log")) if c[2] == 1]
            assert len(downs) == marks, (len(downs), marks)
            st.wait_for(lambda: not in_transmit_mode(st), 2, "receive mode with the reply")
        client.sendto(b"cq cq cq cq cq cq^", station)
        time.sleep(0.5)
        client.sendto(b"\x1b4", station)
        assert client.recvfrom(512)[0] == b"break\r\n"
        client.close()


def test_a_flood_of_10000_datagrams_leaves_the_station_answering_keys():
    station_port = free_port()
    with Station(BINARY, station_files(station_port)) as st:
        st.wait_text("*** HELP ***")
        st.keys("Space")
        st.wait_text("WORD-SEP")

        def rss_kb():
            with open("/proc/%d/status" % st.pid()) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            return 0

        before = rss_kb()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for i in range(10000):
            s.sendto(b"\x1b3600" if i % 2 else b"e" * 300, ("127.0.0.1", station_port))  # oversized texts
        for i in range(10000):
            s.sendto(b"e", ("127.0.0.1", station_port))
        s.close()
        st.wait_for(lambda: in_transmit_mode(st), 10, "the flood's text keyed")
        # Esc stops sending and a second leaves; what the socket still held of
        # the flood may fill the queue again in between, so Esc until it leaves.
        end = time.time() + 10
        while in_transmit_mode(st) and time.time() < end:
            st.keys("Escape")
            time.sleep(0.2)
        st.wait_for(lambda: not in_transmit_mode(st), 10, "receive mode after Esc")
        # What the socket still held of the flood may open transmit mode again
        # for a moment: F10 is typed once the station has stayed at its main screen.
        quiet = {"since": time.time()}

        def settled():
            if in_transmit_mode(st):
                quiet["since"] = time.time()
            return time.time() - quiet["since"] > 1.0
        st.wait_for(settled, 20, "the main screen, the flood's leftovers sent")
        st.keys("F10")
        st.wait_text("*** TRANSMIT ***")
        st.keys("Escape")
        st.wait_for(lambda: not in_transmit_mode(st), 10, "receive mode again")
        assert rss_kb() - before < 2048, (before, rss_kb())


def test_a_port_in_use_is_the_line_that_names_it_and_exit_2():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    try:
        files = {"MACHINE.INI": "sound = none\n\ncwdaemon = %d\n" % port}
        with Station(BINARY, files) as st:
            assert st.exit_code() == 2
            screen = "\n".join(st.screen())
            assert "MACHINE.INI:3: cwdaemon port %d: Address already in use" % port in screen, screen
    finally:
        s.close()


if __name__ == "__main__":
    run([test_a_port_in_use_is_the_line_that_names_it_and_exit_2,
         test_replies_reach_the_sender_after_the_text_is_keyed,
         test_a_flood_of_10000_datagrams_leaves_the_station_answering_keys,
         test_tlf_keys_cq_exchange_and_tu_at_its_speeds_and_aborts_within_a_tick])
