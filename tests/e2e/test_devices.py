#!/usr/bin/env python3
"""The host's devices as a new user meets them: a station with nothing behind
its ports says so once it has ended."""

import fcntl
import os
import sys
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


if __name__ == "__main__":
    run([test_without_machine_ini_and_without_a_port_the_end_says_so_once])
