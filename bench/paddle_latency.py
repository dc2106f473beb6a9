#!/usr/bin/env python3
"""Time from a paddle's contact to the change of the key line, through the
whole station: a `contacts` file clocked `wall` closes the contacts at known
moments since the fast tick was programmed, the record log's own clock, and
the key changes are read from the record log. Iambic B (one element for each
short press of either paddle) and straight (the key follows the dot contact
down and up). Ticks count from the first tick at or after the contact, so a
keyer that keys on the tick that first sees it shows 0. Prints table rows.

Usage: paddle_latency.py ZELTRIX. BENCH_SECONDS (default 20) bounds the
presses of both phases together; nothing here keeps a core busy."""

import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import Run, TICK_US, percentiles, row  # noqa: E402

START_US = 1_000_000  # the main screen is up by then, in receive mode
MACHINE_INI = ("COM2 = record keying.log\n"
               "COM3 = contacts paddle.txt clock wall\n"
               "paddle = COM3 %s hang 10000\n"  # transmit mode stays open through the phase
               "sound = none\n")


def presses(seconds, spacing_us, hold_us, both, rng):
    """Presses from START_US on, each at a random moment within a tick, so
    that every phase against the ticks is met: (down_us, up_us, dot)."""
    out, t, dot = [], START_US, True
    while t < START_US + seconds * 1e6:
        down = int(t + rng.uniform(0, TICK_US))
        out.append((down, down + int(hold_us(rng)), dot))
        dot = not dot if both else True
        t += spacing_us
    return out


def contacts_file(press_list):
    rows = ["# <microseconds> <dot> <dash>"]
    for down, up, dot in press_list:
        rows.append("%d %d %d" % (down, 1 if dot else 0, 0 if dot else 1))
        rows.append("%d 0 0" % up)
    return "\n".join(rows) + "\n"


def key_edges(log):
    """(tick, microseconds, level) at each change of DTR in the record log."""
    edges, level = [], 0
    for line in log.decode().splitlines():
        fields = line.split()
        if len(fields) != 3 or not fields[0].isdigit():
            continue  # the log's own end lines
        tick, us, value = int(fields[0]), int(fields[1]), int(fields[2], 16) & 1
        if value != level:
            edges.append((tick, us, value))
            level = value
    return edges


def first_tick_at_or_after(us):
    return math.ceil(us / TICK_US)


def match(press_list, edges, level, at):
    """For each press, the first change of the key to Level at or after its
    contact moment (at(press)) and before the next press: (us, ticks)."""
    found = []
    for i, press in enumerate(press_list):
        t = at(press)
        limit = press_list[i + 1][0] if i + 1 < len(press_list) else float("inf")
        edge = next((e for e in edges if e[2] == level and t <= e[1] < limit), None)
        if edge:
            found.append((edge[1] - t, edge[0] - first_tick_at_or_after(t)))
    return found


def programmed_at(run, timeout=10.0):
    """The monotonic moment the fast tick was programmed, from the record
    log's first line as soon as it is written (0 when none comes)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            first = run.file("keying.log").split(b"\n", 1)
        except FileNotFoundError:
            first = []
        if len(first) == 2:
            return time.monotonic() - int(first[0].split()[1]) / 1e6
        run.pump(0.005)
    return 0


def phase(binary, mode, press_list):
    run = Run(binary, MACHINE_INI % mode, {"paddle.txt": contacts_file(press_list)})
    try:
        run.pump(1.5)
        run.send(b" ")  # the help popup: the station starts its fast tick when it closes
        origin = programmed_at(run)
        # To the last release and the element it keys.
        last_us = max(up for _, up, _ in press_list)
        run.pump(max(0.5, origin + last_us / 1e6 + 0.8 - time.monotonic()))
        run.end()
        return key_edges(run.file("keying.log"))
    finally:
        run.close()


def summary(pairs):
    if not pairs:
        return "none matched"
    us = [p[0] for p in pairs]
    ticks = [p[1] for p in pairs]
    p_us, p_ticks = percentiles(us), percentiles(ticks)
    return "%.0f / %.0f us; %d / %d ticks of %d" % (p_us[0], p_us[1], p_ticks[0], p_ticks[1], len(pairs))


def main():
    binary = os.path.abspath(sys.argv[1])
    seconds = float(os.environ.get("BENCH_SECONDS", "20")) / 2
    rng = random.Random(24)
    target = "p99 < %.0f us" % (TICK_US + 200)
    # Iambic B: a press shorter than a dot keys one element, which with its
    # gap ends well before the next press (a dash and its gap take 54 ticks
    # at the start speed).
    iambic = presses(seconds, 300_000, lambda r: 20_000, True, rng)
    # Straight: the key follows the dot contact as it is held.
    straight = presses(seconds, 250_000, lambda r: r.uniform(30_000, 120_000), False, rng)
    for mode, press_list, ups in (("iambic-b", iambic, False), ("straight", straight, True)):
        edges = phase(binary, mode, press_list)
        downs = match(press_list, edges, 1, lambda p: p[0])
        if not downs:
            row("paddle contact to key-down, %s" % mode,
                "no key change in %d presses" % len(press_list), "(keyer?)")
            continue
        # The first press opens transmit mode from the main screen.
        row("paddle contact to key-down, first, %s" % mode, "%.0f us; %d ticks" % downs[0], "-")
        row("paddle contact to key-down, %s (p50/p99)" % mode, summary(downs[1:]), target)
        if ups:
            row("paddle release to key-up, %s (p50/p99)" % mode,
                summary(match(press_list, edges, 0, lambda p: p[1])[1:]), target)
        missed = len(press_list) - len(downs)
        if missed:
            row("paddle presses without a key-down, %s" % mode, "%d of %d" % (missed, len(press_list)), "0")
        extra = sum(1 for e in edges if e[2] == 1) - len(downs)
        if extra:
            row("paddle key-downs besides one a press, %s" % mode, "%d in %d presses" % (extra, len(press_list)), "0")


if __name__ == "__main__":
    main()
