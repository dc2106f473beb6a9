#!/usr/bin/env python3
"""zeltrix --decode against the running station: the same recording on the
station's receive line (a WAV file, a replay file) gives on the screen's TEXT
window and in the copy log the lines that --decode prints for it."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Station, run  # noqa: E402
from test_station import BINARY, MACHINE, station_files  # noqa: E402

CWGEN = os.path.join(os.path.dirname(BINARY), "zeltrix-cwgen")
TEXT = "CQ CQ DE G9IZM G9IZM K = UR RST 589 589 NAME ANN QTH OSLO HW? K"
DECODED = re.compile(r"(\d\d):(\d\d) (.*)")


def recordings(folder):
    wav, replay = os.path.join(folder, "ex.wav"), os.path.join(folder, "ex.txt")
    subprocess.run([CWGEN, "--text", TEXT, "--wpm", "30", "--snr", "10", "--replay", replay, wav], check=True,
                   capture_output=True)
    return wav, replay


def decoded(path):
    r = subprocess.run([BINARY, "--decode", path], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", (r.returncode, r.stderr)
    lines = r.stdout.splitlines()
    assert all(DECODED.fullmatch(l) for l in lines), lines
    return [DECODED.fullmatch(l).group(3) for l in lines]


def test_the_screen_and_the_copy_log_hold_what_decode_prints():
    folder = tempfile.mkdtemp(prefix="zeltrix-e2e-decode-")
    wav, replay = recordings(folder)
    for kind, path in (("wav", wav), ("replay", replay)):
        want = decoded(path)
        assert 2 <= len(want) <= 8 and "OSLO" in " ".join(want), want  # all on the screen at the end
        name = os.path.basename(path)
        files = station_files(**{"MACHINE.INI": MACHINE + "COM3 = %s %s\nlog = copy.log\n" % (kind, name)})
        with open(path, "rb") as f:
            files[name] = f.read()
        with Station(BINARY, files) as st:
            st.wait_text("*** HELP ***")
            st.keys("Space")
            text_rows = lambda: [r for r in ("".join(r[3:45]).rstrip() for r in st.screen()[9:17]) if r]
            st.wait_for(lambda: len(text_rows()) == len(want) and text_rows()[-1] == want[-1], 90, "the last line")
            rows = text_rows()
            st.keys("Escape")
            st.wait_text("Do you really want to quit ?")
            st.keys("y")
            assert st.exit_code() == 0
            logged = [l.split(" RX ", 1)[1] for l in st.file("copy.log").decode("utf-8").splitlines()]
        assert rows == want, (kind, rows, want)
        assert logged == want, (kind, logged, want)


def test_an_ogg_from_ebook2cw_a_given_tone_and_running_text():
    folder = tempfile.mkdtemp(prefix="zeltrix-e2e-decode-")
    with open(os.path.join(folder, "text.txt"), "w") as f:
        f.write(TEXT + "\n")
    # ebook2cw keeps a configuration in $HOME: a home of its own. MP3 by default, -O for OGG/Vorbis.
    for encoding in ([], ["-O"]):
        subprocess.run(["ebook2cw", "-w", "30", "-s", "8000", "-f", "700", "-o", "eb"] + encoding + ["text.txt"], cwd=folder,
                       check=True, capture_output=True, env=dict(os.environ, HOME=folder))
    for name in ("eb0000.mp3", "eb0000.ogg"):
        lines = decoded(os.path.join(folder, name))
        assert "OSLO HW?" in " ".join(lines), (name, lines)
    ogg = os.path.join(folder, "eb0000.ogg")
    r = subprocess.run([BINARY, "--decode", ogg, "--tone", "700", "--text"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "" and r.stdout.count("\n") == 1, (r.returncode, r.stderr, r.stdout)
    assert "UR RST 589 589 NAME ANN QTH OSLO HW? K" in r.stdout, r.stdout
    r = subprocess.run([BINARY, "--decode", ogg, "--tone", "1000"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and "OSLO" not in r.stdout, r.stdout  # nothing keyed at 1000 Hz
    for args, error in ((["--tone"], "--tone needs a value"),
                        (["--tone", "50"], "bad tone '50': auto or 100 to 2400 Hz"),
                        (["--tone", "auto", "--tone", "700"], "--tone given twice"),
                        (["--text", "more"], "unexpected argument 'more'")):
        r = subprocess.run([BINARY, "--decode", ogg] + args, capture_output=True, text=True, timeout=60)
        assert r.returncode == 2 and r.stdout == "" and r.stderr == "zeltrix: %s (try --help)\n" % error, (args, r.stderr)


if __name__ == "__main__":
    run([test_the_screen_and_the_copy_log_hold_what_decode_prints, test_an_ogg_from_ebook2cw_a_given_tone_and_running_text])
