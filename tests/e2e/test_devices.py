#!/usr/bin/env python3
"""The host's devices and folder as a new user meets them: sound devices that
never answer hold up neither the start nor the end, a station with nothing
behind its ports says so once it has ended, and a folder of many files is
listed, not looked at file by file."""

import fcntl
import os
import shutil
import signal
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402

BINARY = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "zeltrix")
NOTICE = "no MACHINE.INI here and no serial port"
FAREWELL = "73 de Vok - QZ9QZ!"


def a_standard_port_answers():
    """Whether the station would find a /dev/ttySn of its own on this machine."""
    try:
        with open("/sys/class/tty/console/active") as f:
            console = f.read().split()
    except OSError:
        console = []
    for n in range(4):
        if "ttyS%d" % n in console:
            continue
        try:
            fd = os.open("/dev/ttyS%d" % n, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
        except OSError:
            continue
        try:
            fcntl.ioctl(fd, termios.TIOCMGET, b"\0\0\0\0")
            return True
        except OSError:
            pass
        finally:
            os.close(fd)
    return False


def end_normally(st):
    st.wait_text("*** HELP ***")
    st.keys("Space")
    st.wait_text("Alt-H  for help")
    st.keys("Escape")
    st.wait_text("Do you really want to quit ?")
    st.keys("y")
    assert st.exit_code() == 0
    st.wait_text(FAREWELL)


def test_without_machine_ini_and_without_a_port_the_end_says_so_once():
    if a_standard_port_answers():
        print("skip: a serial port of this machine answers")
        return
    with Station(BINARY, {}) as st:
        end_normally(st)
        screen = st.screen()
        lines = [i for i, r in enumerate(screen) if NOTICE in r]
        assert len(lines) == 1, "\n".join(screen)
        farewell = [i for i, r in enumerate(screen) if FAREWELL in r]
        assert farewell and lines[0] > farewell[-1], "the notice follows the farewell:\n" + "\n".join(screen)
    # A description that names no port is what was asked for: no word.
    with Station(BINARY, {}, machine_ini="sound = none\n") as st:
        end_normally(st)
        assert not any(NOTICE in r for r in st.screen()), "\n".join(st.screen())


def held_sound_station(folder):
    """A station whose capture and playback devices never answer: ALSA file
    plugins on FIFOs that no program opens, so their open and set-up wait
    (a card held by another program would answer EBUSY to a non-blocking
    open; no card can be held here)."""
    for name in ("in.fifo", "out.fifo"):
        os.mkfifo(os.path.join(folder, name))
    with open(os.path.join(folder, "asound.conf"), "w") as f:
        f.write("</usr/share/alsa/alsa.conf>\n"
                'pcm.held_in { type file slave.pcm { type null } file "/dev/null" infile "%s/in.fifo" format raw }\n'
                'pcm.held_out { type file slave.pcm { type null } file "%s/out.fifo" format raw }\n' % (folder, folder))
    wrapper = os.path.join(folder, ".with-held-sound")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nALSA_CONFIG_PATH=%s/asound.conf exec %s\n" % (folder, os.path.abspath(BINARY)))
    os.chmod(wrapper, 0o755)
    st = Station(wrapper, {}, machine_ini="COM3 = audio held_in\nsound = held_out\n", folder=folder)
    st.binary = os.path.abspath(BINARY)  # what the wrapper becomes, for signals
    return st


def test_sound_devices_that_never_answer_hold_up_neither_the_start_nor_the_end():
    if not os.path.exists("/usr/share/alsa/alsa.conf"):
        print("skip: no ALSA configuration")
        return
    with held_sound_station(tempfile.mkdtemp(prefix="zeltrix-e2e-")) as st:
        end_normally(st)
    with held_sound_station(tempfile.mkdtemp(prefix="zeltrix-e2e-")) as st:
        st.wait_text("*** HELP ***")
        st.signal(signal.SIGTERM)
        assert st.exit_code() == 128 + signal.SIGTERM


def stat_calls(machine_ini, count):
    """Stat calls of a start-up and end in a folder of Count .BUF files."""
    files = {"Q%05d.BUF" % i: "" for i in range(count)}
    files["ZELTRIX.CFG"] = "RXPORT3\r\nTXPORT2\r\nCTS\r\n"
    folder = tempfile.mkdtemp(prefix="zeltrix-e2e-")
    out = os.path.join(folder, ".strace")
    wrapper = os.path.join(folder, ".under-strace")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec strace -f -qq -c -U calls,name -o %s -e trace=?stat,?lstat,?newfstatat,?statx %s\n"
                % (out, os.path.abspath(BINARY)))
    os.chmod(wrapper, 0o755)
    with Station(wrapper, files, machine_ini=machine_ini, folder=folder) as st:
        end_normally(st)
        with open(out) as f:
            report = f.read()
    calls = sum(int(line.split()[0]) for line in report.splitlines() if line.split() and line.split()[0].isdigit())
    return calls, report


def test_start_up_in_a_folder_of_many_files_stats_almost_none_of_them():
    if not shutil.which("strace"):
        print("skip: strace not installed")
        return
    count = 3000
    for machine_ini in ("COM3 = practice 20\nsound = none\n",
                        "COM2 = record keying.log\nCOM3 = practice 20\nsound = none\n"):
        calls, report = stat_calls(machine_ini, count)
        print("  %d stat calls" % calls)
        assert calls < count // 10, "%d stat calls for %d files with %r:\n%s" % (calls, count, machine_ini, report)


if __name__ == "__main__":
    run([test_sound_devices_that_never_answer_hold_up_neither_the_start_nor_the_end,
         test_without_machine_ini_and_without_a_port_the_end_says_so_once,
         test_start_up_in_a_folder_of_many_files_stats_almost_none_of_them])
