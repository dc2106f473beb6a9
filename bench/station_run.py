#!/usr/bin/env python3
"""Benchmarks of the whole program on a pseudo terminal: CPU use idle in
receive mode, receiving at 40 WPM and sending, each with the sidetone on and
off; terminal bytes per second while receiving; start-up time to the first
frame; peak memory; and keying accuracy from the record log, beside the libcw
generator measured the same way where it is built. Prints table rows.

Usage: station_run.py ZELTRIX [LIBCW_KEYING]. BENCH_SECONDS (default 20) is
the length of each timed phase, the ones with every core busy included."""

import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import termios
import fcntl
import time

TICK_US = 4369 * 1e6 / 1193181  # one fast tick


# A user without CAP_SYS_NICE (and no RLIMIT_RTPRIO), as a desktop user is.
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def row(measure, result, target="-"):
    """One row of the benchmark table."""
    print("| %-46s | %-34s | %-12s |" % (measure, result, target))


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_cwdaemon(tty, port, shim, log):
    """Debian's network keyer daemon in the foreground, keying TTY (a device
    under /dev, which it takes by its name there) through the modem shim."""
    return subprocess.Popen(["cwdaemon", "-n", "-d", tty[len("/dev/"):], "-p", str(port), "-x", "n", "-y", "n"],
                            env=dict(os.environ, LD_PRELOAD=shim, MODEM_SHIM_LOG=log),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Run:
    def __init__(self, binary, machine_ini, files=None, unprivileged=False):
        self.folder = tempfile.mkdtemp(prefix="zeltrix-bench-")
        if unprivileged:
            os.chmod(self.folder, 0o777)
        with open(os.path.join(self.folder, "MACHINE.INI"), "w") as f:
            f.write(machine_ini)
        for name, data in (files or {}).items():
            size = None
            if isinstance(data, tuple):  # (head, size): the rest a hole of zeros
                data, size = data
            with open(os.path.join(self.folder, name), "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
                if size is not None:
                    f.truncate(size)
        self.bytes = 0
        self.first_frame = None
        self.started = time.monotonic()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.folder)
            os.environ["TERM"] = "xterm-256color"
            os.environ["COLORTERM"] = "truecolor"
            if unprivileged:
                os.execvp(AS_NOBODY[0], AS_NOBODY + [binary])
            os.execv(binary, [binary])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def pump(self, seconds):
        """Reads the terminal for Seconds; returns the bytes read meanwhile."""
        end = time.monotonic() + seconds
        got = 0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return got
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return got
                if not data:
                    return got
                if self.first_frame is None and b"INPUT" in data:
                    self.first_frame = time.monotonic() - self.started
                got += len(data)
                self.bytes += len(data)

    def send(self, data):
        os.write(self.fd, data)

    def cpu_seconds(self):
        """CPU time of all threads, to the nanosecond (clock ticks are too
        coarse for a fraction of a percent over 20 s)."""
        total = 0
        task = "/proc/%d/task" % self.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass  # a thread that has just ended
        return total / 1e9

    def policy(self):
        """The highest scheduling policy among the threads, as "SCHED_FIFO 60"."""
        best = (0, 0)
        task = "/proc/%d/task" % self.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "stat")) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            priority, policy = int(fields[37]), int(fields[38])  # fields 40 and 41 of stat
            if policy in (1, 2):
                best = max(best, (priority, policy))
        if best == (0, 0):
            return "SCHED_OTHER"
        return "%s %d" % ({1: "SCHED_FIFO", 2: "SCHED_RR"}[best[1]], best[0])

    def peak_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def end(self):
        os.kill(self.pid, signal.SIGTERM)
        try:
            self.pump(1.0)
        finally:
            os.waitpid(self.pid, 0)

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)



def wav_of_silence(seconds, rate=8000):
    """A 16-bit mono WAV file's header and size for Seconds of silence."""
    data = int(seconds * rate) * 2
    head = (b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) + b"data" + struct.pack("<I", data))
    return head, len(head) + data


def start_up_with_wav(binary, seconds):
    """Start-up to the first frame with a long WAV file on the receive line."""
    run = Run(binary, "COM2 = record keying.log\nCOM3 = wav long.wav\nsound = none\n",
              {"long.wav": wav_of_silence(seconds)})
    try:
        run.pump(0.5)
        for _ in range(200):
            if run.first_frame is not None:
                break
            run.pump(0.5)
        frame = run.first_frame
        run.end()
        return frame
    finally:
        run.close()


def cpu_share(run, seconds):
    c0, t0 = run.cpu_seconds(), time.monotonic()
    run.pump(seconds)
    return 100.0 * (run.cpu_seconds() - c0) / (time.monotonic() - t0)


def sound_device():
    """The sidetone's device: the default one where the machine has a sound
    card, else ALSA's null device, which takes the samples at the same pace."""
    try:
        with open("/proc/asound/cards") as f:
            if "no soundcards" not in f.read():
                return "default", "sound card"
    except OSError:
        pass
    return "null", "ALSA null device, no sound card"


def percentiles(values):
    """p50, p99, p99.9 and max."""
    if not values:
        return [float("nan")] * 4
    s = sorted(values)
    pick = lambda p: s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]
    return [pick(50), pick(99), pick(99.9), s[-1]]


def fmt4(values, unit="us"):
    return "%.0f / %.0f / %.0f / %.0f %s" % tuple(percentiles(values) + [unit])


# The keyer's start values, in ticks from one line change to the next: dot and
# dash key-down; key-up inside a character, between characters, across a blank.
STATION_MARKS = (14, 42)
STATION_GAPS = (12, 45)
STATION_WORD_GAP = 89
PARIS_WORD_TICKS = 10 * 14 + 4 * 42 + 9 * 12 + 4 * 45 + STATION_WORD_GAP
TEXT_WORD = b"PARIS "


def log_lines(run):
    """The complete lines of the record log so far."""
    data = run.file("keying.log")
    return data[:data.rfind(b"\n") + 1].decode().splitlines()


def lengths(edges, marks, gaps, word_gap):
    """Mark and gap lengths of a keying, each against the program's own
    intended length and against ideal PARIS timing at the program's effective
    speed. Edges: (level, microseconds), from the first key-down. Marks, gaps:
    the intended dot and dash, and element and character gap, in microseconds;
    word_gap the intended gap across a blank. Word gaps are given apart."""
    intervals = []
    for (level, t0), (_, t1) in zip(edges, edges[1:]):
        intervals.append((level, t1 - t0))
    word_limit = (gaps[1] + word_gap) / 2
    starts = [edges[0][1]] + [edges[i + 1][1] for i, (lv, d) in enumerate(intervals) if lv == 0 and d > word_limit]
    if len(starts) < 2:
        return None
    word_us = (starts[-1] - starts[0]) / (len(starts) - 1)
    dot = word_us / 50.0  # PARIS is 50 dots
    own, paris, words = [], [], []
    for level, d in intervals:
        if level == 0 and d > word_limit:
            words.append(d)
            continue
        table = marks if level == 1 else gaps
        which = min(range(2), key=lambda k: abs(d - table[k]))
        own.append(abs(d - table[which]))
        paris.append(abs(d - dot * (1, 3)[which]))
    return {"own": own, "paris": paris, "words": words, "wpm": 60e6 / word_us, "dot": dot,
            "word_gap": word_gap, "count": len(own)}


def moved_schedule(writes):
    """Each write's error against its tick's moment, as the station scheduled
    it. A tick a period or more late while keying is not caught up: the ticks
    due are given up and the schedule's origin moves to that tick, so every
    later tick stands a whole period after it. A write that stands a period or
    more behind the schedule so far starts a new stretch; its origin is taken
    at the stretch's earliest write (exact where the late tick itself wrote,
    else early by that write's own lateness). Writes: (tick, microseconds).
    Returns the errors, the moves and the ticks given up."""
    errors, moves, given_up = [], 0, 0
    origin = 0.0  # the log's microseconds count from the fast tick's start
    i = 0
    while i < len(writes):
        # The stretch: writes until one a period or more behind its start.
        start = origin if i == 0 else writes[i][1] - writes[i][0] * TICK_US
        j = i + 1
        while j < len(writes) and writes[j][1] - (start + writes[j][0] * TICK_US) < TICK_US:
            j += 1
        stretch = writes[i:j]
        if i > 0:
            moved = min(us - tick * TICK_US for tick, us in stretch)
            moves += 1
            given_up += max(0, int((moved - origin) // TICK_US))
            origin = moved
        errors += [us - (origin + tick * TICK_US) for tick, us in stretch]
        i = j
    return errors, moves, given_up


def station_keying(lines):
    """Edges and timing of the tick's writes: (tick, microseconds, value)."""
    writes = [(int(t), int(u), int(v, 16) & 1) for t, u, v in (l.split() for l in lines)]
    # Against the tick on which each was keyed, on the schedule as the station
    # moved it; a write a period or more from its tick's moment is off its tick.
    errors, moves, given_up = moved_schedule([(tick, us) for tick, us, _ in writes])
    edges, edge_errors, level = [], [], 0
    for (tick, us, v), err in zip(writes, errors):
        if v != level:
            edges.append((tick, us, v))
            edge_errors.append(err)
            level = v
    off_tick = sum(1 for err in errors if abs(err) >= TICK_US)
    wrong_ticks = 0
    for (t0, _, v), (t1, _, _) in zip(edges, edges[1:]):
        table = STATION_MARKS if v == 1 else STATION_GAPS + (STATION_WORD_GAP,)
        if (t1 - t0) not in table:
            wrong_ticks += 1
    r = lengths([(v, us) for _, us, v in edges], [m * TICK_US for m in STATION_MARKS],
                [g * TICK_US for g in STATION_GAPS], STATION_WORD_GAP * TICK_US)
    return edge_errors, off_tick, wrong_ticks, len(writes), r, given_up, moves


def shim_edges(changes, waits):
    """A tty port's key changes as the modem shim saw them, each against the
    deadline of the timer's last wait before it (the tick that keyed it):
    microseconds; None where no wait came within a period before the change
    (a tick run late, with no wait of its own)."""
    out, k = [], 0
    waits = sorted(waits)  # a wait cut short by a key is followed by an earlier one
    for us, _ in changes:
        while k + 1 < len(waits) and waits[k + 1] <= us:
            k += 1
        if k < len(waits) and waits[k] <= us < waits[k] + TICK_US:
            out.append(us - waits[k])
        else:
            out.append(None)
    return out


def read_lines(path):
    """The complete lines of a log file so far."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return data[:data.rfind(b"\n") + 1].decode().splitlines()


def sending(binary, seconds, sound="none", load=False, block=False, unprivileged=False, shim=None):
    """Queues "PARIS " for about Seconds of keying at once (as the old bench
    did, so that typing costs nothing while the CPU is measured) and waits
    until it has been keyed out before Esc. Every core is kept busy for less
    than Seconds. Returns the CPU share while keying, the tick's writes (those
    logged after entering transmit mode and before Esc), the foreground's
    writes, the number of words keyed, the policy and the timer's waits.
    With Shim (modem_shim.so) the key line is a tty port on a pseudo
    terminal: the writes are then the shim's "<microseconds> <level>" lines,
    and the waits the deadlines the timer thread slept until."""
    word_s = PARIS_WORD_TICKS * TICK_US / 1e6
    quiet_s = 1.5  # longer than any gap
    words = int((seconds - quiet_s) / word_s) if load else int(seconds / word_s) + 1
    words = max(1, min(words, 42))  # the queue holds 255 characters
    busy, pty_fds = [], []
    work = tempfile.mkdtemp(prefix="zeltrix-bench-shim-")
    if shim:
        pty_fds = list(os.openpty())
        env = dict(os.environ)
        changes, waits_path = os.path.join(work, "dtr.log"), os.path.join(work, "waits.log")
        os.environ.update({"LD_PRELOAD": shim, "MODEM_SHIM_LOG": changes, "MODEM_SHIM_WAITS": waits_path})
        tx = Run(binary, "COM2 = tty %s\nsound = %s\n" % (os.ttyname(pty_fds[1]), sound), unprivileged=unprivileged)
        os.environ.clear()
        os.environ.update(env)
        logged = lambda: read_lines(changes)
    else:
        tx = Run(binary, "COM2 = record keying.log\nsound = %s\n" % sound, unprivileged=unprivileged)
        logged = lambda: log_lines(tx)
    try:
        tx.pump(1.5)
        tx.send(b" ")
        tx.pump(0.5)
        tx.send(b"\x1b[21~")  # F10
        tx.pump(0.5)
        entering = logged()
        policy = tx.policy()
        if load:
            busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]
        tx.send(TEXT_WORD * words)
        block_s = 3 if block else 0
        if block:
            time.sleep(block_s)  # nothing reads the terminal meanwhile
        share = cpu_share(tx, max(1.0, min(seconds, words * word_s - 1 - block_s)))
        count, quiet_since, give_up = len(logged()), time.monotonic(), time.monotonic() + seconds + 10
        while time.monotonic() - quiet_since < quiet_s and time.monotonic() < give_up:
            tx.pump(0.1)
            n = len(logged())
            if n != count:
                count, quiet_since = n, time.monotonic()
        for b in busy:
            b.kill()
            b.wait()
        busy = []
        keyed = logged()
        tx.send(b"\x1b")
        tx.pump(0.3)
        tx.send(b"\x1b")
        tx.pump(0.5)
        after = logged()
        tx.end()
        waits = [int(l) for l in read_lines(waits_path)] if shim else []
        return share, keyed[len(entering):], entering + after[len(keyed):], words, policy, waits
    finally:
        for b in busy:
            b.kill()
            b.wait()
        for fd in pty_fds:
            os.close(fd)
        tx.close()
        shutil.rmtree(work, ignore_errors=True)


def libcw_keying(program, wpm, words):
    """The reference generator's parameters and edges, or None."""
    try:
        out = subprocess.run([program, "%.3f" % wpm, str(words), "60"], capture_output=True, text=True,
                             timeout=words * 6 + 30).stdout.splitlines()
    except (OSError, subprocess.TimeoutExpired):
        return None
    if not out or not out[0].startswith("# ") or out[0] == "# unavailable":
        return None
    dot, dash, eoe, eoc, eow, speed, rt = out[0][2:].split()
    edges = [(int(l), float(t)) for l, t in (line.split() for line in out[1:])]
    # A blank is a character of its own: its word delay and a character end.
    r = lengths(edges, [int(dot), int(dash)], [int(eoe), int(eoe) + int(eoc)], int(eoe) + 2 * int(eoc) + int(eow))
    if r:
        r["speed"], r["rt"] = int(speed), rt == "rt"
    return r


def length_rows(rows, who, r, extra=""):
    rows.append(("lengths vs own intent, %s (p50/p99/p99.9/max)" % who,
                 fmt4(r["own"]) + " of %d%s" % (r["count"], extra), "p99 < 200 us"))
    rows.append(("lengths vs PARIS at %.2f WPM, %s" % (r["wpm"], who), fmt4(r["paris"]), "-"))
    mean = sum(r["words"]) / len(r["words"]) if r["words"] else float("nan")
    rows.append(("word gap, %s (mean; own; PARIS 7 dots)" % who,
                 "%.1f ms; %.1f ms; %.1f ms" % (mean / 1e3, r["word_gap"] / 1e3, 7 * r["dot"] / 1e3), "-"))


def main():
    binary = os.path.abspath(sys.argv[1])
    libcw = sys.argv[2] if len(sys.argv) > 2 else None
    seconds = float(os.environ.get("BENCH_SECONDS", "20"))
    device, device_label = sound_device()
    rows = []

    rows.append(("sound device of the sound-on rows", "%s (%s)" % (device, device_label), "-"))
    for sound, label in (("none", "sound off"), (device, "sound on")):
        idle = Run(binary, "COM2 = record keying.log\nsound = %s\n" % sound)
        idle.pump(1.5)
        idle.send(b" ")  # close the help popup
        idle.pump(1.0)
        if sound == "none":
            rows.append(("start-up to first frame", "%.0f ms" % (1000 * (idle.first_frame or float("nan"))), "-"))
            for size, length in (("1 h", 3600), ("2 GiB", 37.2 * 3600)):
                frame = start_up_with_wav(binary, length)
                rows.append(("start-up to first frame, %s WAV on COM3" % size,
                             "%.0f ms" % (1000 * frame) if frame is not None else "no frame in 100 s",
                             "as without"))
        rows.append(("CPU, receive mode idle, %s (%.0f s)" % (label, seconds),
                     "%.2f %% of a core" % cpu_share(idle, seconds), "< 0.5 %"))
        if sound == "none":
            rows.append(("peak memory (idle)", "%d KiB" % idle.peak_kib(), "-"))
        idle.end()
        idle.close()

    for sound, label in (("none", "sound off"), (device, "sound on")):
        rx = Run(binary, "COM2 = record keying.log\nCOM3 = practice 40\nsound = %s\n" % sound)
        rx.pump(1.5)
        rx.send(b" ")
        rx.pump(3.0)
        b0, t0 = rx.bytes, time.monotonic()
        share = cpu_share(rx, seconds)
        rate = (rx.bytes - b0) / (time.monotonic() - t0)
        rows.append(("CPU, receiving 40 WPM, %s (%.0f s)" % (label, seconds), "%.2f %% of a core" % share, "-"))
        if sound == "none":
            rows.append(("terminal output while receiving", "%.0f bytes/s" % rate, "-"))
            rows.append(("peak memory (receiving)", "%d KiB" % rx.peak_kib(), "-"))
        rx.end()
        rx.close()

    share_on = sending(binary, seconds, sound=device)[0]
    share, keyed, foreground, words, policy, _ = sending(binary, seconds)
    rows.append(("CPU, sending, sound off (%.0f s)" % seconds, "%.2f %% of a core" % share, "-"))
    rows.append(("CPU, sending, sound on (%.0f s)" % seconds, "%.2f %% of a core" % share_on, "< 1 %"))
    station = None
    phases = (("idle", {}), ("cores busy", {"load": True}), ("cores busy, user nobody", {"load": True, "unprivileged": True}),
              ("tty unread 3 s", {"block": True}))
    for label, extra in phases:
        if extra:
            _, keyed, foreground, _, policy, _ = sending(binary, seconds, **extra)
        label = "%s, %s" % (label, policy)
        edge_errors, off_tick, wrong_ticks, writes, r, given_up, moves = station_keying(keyed)
        rows.append(("keying edges vs tick, %s (p50/p99/p99.9/max)" % label,
                     fmt4(edge_errors) + " of %d" % len(edge_errors), "p99 < 200 us"))
        rows.append(("keying writes off their tick, %s" % label,
                     "%d of %d; %d lengths not as keyed; %d ticks given up (%d moves)" %
                     (off_tick, writes, wrong_ticks, given_up, moves), "0"))
        if r:
            length_rows(rows, "station " + label, r)
            station = station or r
        rows.append(("foreground writes (F10, Esc, Esc), %s" % label,
                     "%d: %s" % (len(foreground), " ".join(l.split()[2] for l in foreground)), "apart"))

    # The key line where a radio sees it: the ioctl of a tty port's own
    # thread, stamped by the modem shim, against the tick that keyed it.
    shim = os.environ.get("BENCH_SHIM")
    if shim:
        _, changes, _, _, policy, waits = sending(binary, seconds, shim=os.path.abspath(shim))
        late = shim_edges([(int(u), int(v)) for u, v in (l.split() for l in changes)], waits)
        timed = [e for e in late if e is not None]
        rows.append(("tty key edges vs tick, %s (p50/p99/p99.9/max)" % policy,
                     fmt4(timed) + " of %d" % len(timed), "as record"))
        if len(timed) < len(late):
            rows.append(("tty key edges with no tick wait before", "%d of %d" % (len(late) - len(timed), len(late)), "0"))

    if libcw and station:
        ref = libcw_keying(libcw, station["wpm"], words)
        if ref:
            length_rows(rows, "libcw %d WPM%s" % (ref["speed"], "" if ref["rt"] else ", no RT"), ref)
        else:
            rows.append(("libcw keying", "generator not available", "-"))

    for name, value, target in rows:
        row(name, value, target)


if __name__ == "__main__":
    main()
