#!/usr/bin/env python3
"""A corpus of ordinary ANSI art in the shapes boards receive, none of it
holding a key reassignment, and what the scanner says of each file beside the
console driver's parser.

    bench/ansi/art_corpus.py [BIN_DIR] [--files N] [--keep DIR]

BIN_DIR holds ansi_differential (default: build/bin). N files of each shape
(default 20) are made in a temporary folder (or DIR, kept). Prints, per shape,
the files the driver would pass, the scanner's false alarms and misses, the
files that leave the driver inside a sequence (a finding too, though the
driver reassigns nothing while showing them alone), and each false alarm
with the bytes that set it off. Exits 1 on a miss."""
import argparse
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ansi_bench import realistic_art  # noqa: E402

ESC = b"\x1b"
BLOCKS = b"\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde "
WORDS = (b"people", b"top", b"happy", b"support", b"upload", b"sysop", b"help", b"press", b"keep",
         b"place", b"speed", b"\"quoted\"", b"it's", b"don't", b"p", b"ops", b"apply", b"zippy")


def sgr(rng):
    fields = [b"%d" % rng.choice((0, 1, 5, 7)) for _ in range(rng.randrange(0, 3))]
    fields += [b"%d" % (30 + rng.randrange(8)), b"%d" % (40 + rng.randrange(8))][: rng.randrange(0, 3)]
    return ESC + b"[" + b";".join(fields) + b"m"


def words(rng, count):
    return b" ".join(rng.choice(WORDS) for _ in range(count))


def sauce(rng):
    """The SAUCE record drawing programs append: EOF, a comment block, then
    128 bytes of title, author, group, date and file details."""
    comment = b"COMNT" + words(rng, 12).ljust(64)[:64]
    record = (b"SAUCE00" + b"Happy people".ljust(35) + b"sysop".ljust(20) + b"top crew".ljust(20)
              + b"19940704" + (4000).to_bytes(4, "little") + bytes([1, 1]) + (80).to_bytes(2, "little")
              + (25).to_bytes(2, "little") + bytes(4) + bytes([1, 1]) + b"IBM VGA".ljust(22, b"\0"))
    return b"\x1a" + comment + record


def thedraw(rng):
    """Screens as TheDraw and ACiDDraw save them: clear, colour runs,
    cursor skips, CR LF lines, a SAUCE record."""
    out = bytearray(ESC + b"[0m" + ESC + b"[2J" + ESC + b"[1;1H")
    for _ in range(25):
        for _ in range(rng.randrange(4, 14)):
            out += sgr(rng) if rng.random() < 0.6 else ESC + b"[%dC" % rng.randrange(1, 9)
            out += bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(1, 8)))
        if rng.random() < 0.3:
            out += ESC + b"[1;33m" + words(rng, 3)
        out += ESC + b"[0m\r\n"
    out += ESC + b"[s" + ESC + b"[255D" + ESC + b"[u" + ESC + b"[K"
    return bytes(out) + sauce(rng)


def pablodraw(rng):
    """iCE colours and line wrap switched off and on around each line, as
    PabloDraw and its kin write them; the cursor hidden during the drawing."""
    out = bytearray(ESC + b"[?33h" + ESC + b"[?25l" + ESC + b"[0;40;37m" + ESC + b"[2J")
    for row in range(1, 26):
        out += ESC + b"[?7l" + ESC + b"[%dH" % row
        for _ in range(rng.randrange(3, 10)):
            out += sgr(rng) + bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(1, 9)))
        out += words(rng, rng.randrange(0, 4)) + ESC + b"[?7h\r\n"
    out += ESC + b"[=7l" + words(rng, 5) + ESC + b"[=7h" + ESC + b"[?25h" + ESC + b"[0m"
    return bytes(out) + sauce(rng)


def positioned(rng):
    """A cursor position every few cells, as screen editors write a
    repainted screen."""
    out = bytearray()
    for _ in range(400):
        out += ESC + b"[%d;%dH" % (rng.randrange(1, 26), rng.randrange(1, 81)) + sgr(rng)
        out += bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(1, 5)))
        if rng.random() < 0.1:
            out += words(rng, 2)
    return bytes(out)


def long_colours(rng):
    """Long runs of colour fields, several per command."""
    out = bytearray()
    for _ in range(300):
        fields = b";".join(b"%d" % rng.choice((0, 1, 2, 5, 7, 30, 33, 37, 40, 44, 47)) for _ in range(rng.randrange(2, 12)))
        out += ESC + b"[" + fields + b"m" + bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(0, 4)))
        if rng.random() < 0.2:
            out += b"\r\n"
    return bytes(out)


def music(rng):
    """ANSI music, as terminal programs play it: ESC[M, then notes, ended by
    control N."""
    out = bytearray(thedraw(rng)[:2000])
    for _ in range(5):
        notes = b"".join(rng.choice((b"C", b"D", b"E", b"F", b"G", b"A", b"B", b"P4", b"O3", b"L8", b"T120"))
                         for _ in range(rng.randrange(5, 30)))
        out += ESC + b"[M" + rng.choice((b"F", b"B", b"")) + notes + b"\x0e" + words(rng, 4)
    return bytes(out)


def bench_lines(rng):
    """The speed benchmark's art."""
    return realistic_art(64 * 1024 + rng.randrange(4096))


def xterm(rng):
    """What a modern terminal program saves: 256 colours, cursor hiding, a
    window title (OSC), which ANSI.SYS shows as text."""
    out = bytearray(ESC + b"]0;" + words(rng, 3) + b"\x07")
    for _ in range(200):
        out += ESC + b"[38;5;%dm" % rng.randrange(256) + ESC + b"[48;5;%dm" % rng.randrange(256)
        out += bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(1, 6)))
        if rng.random() < 0.1:
            out += ESC + b"[?25l" + words(rng, 2) + ESC + b"[?25h\r\n"
    return bytes(out)


def vt100(rng):
    """VT100 habits in art made on other systems: save and restore with
    ESC 7 and ESC 8, character sets with ESC ( B."""
    out = bytearray()
    for _ in range(100):
        out += ESC + b"7" + words(rng, 2) + ESC + b"8" + ESC + b"(B" + sgr(rng)
        out += bytes(rng.choice(BLOCKS) for _ in range(rng.randrange(1, 6))) + b"\r\n"
    return bytes(out)


# Shapes made by DOS drawing programs, then shapes from other systems.
SHAPES = {
    "TheDraw/ACiDDraw screens, SAUCE": thedraw,
    "PabloDraw: iCE colours, wrap off/on, cursor hidden": pablodraw,
    "cursor position every few cells": positioned,
    "long colour runs": long_colours,
    "the speed benchmark's art": bench_lines,
    "ANSI music": music,
    "xterm: 256 colours, window title": xterm,
    "VT100: ESC 7 / ESC 8, ESC ( B": vt100,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(Path(__file__).resolve().parents[2] / "build" / "bin"))
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--keep")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="karven-art-") as scratch:
        folder = Path(options.keep or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        missed = False
        print(f"{'shape':52} {'files':>5} {'driver passes':>13} {'false alarms':>12} {'left open':>9} {'misses':>6}")
        for number, (shape, make) in enumerate(SHAPES.items()):
            names = []
            for i in range(options.files):
                path = folder / f"shape{number}-{i:03}.ans"
                path.write_bytes(make(random.Random(number * 1000 + i)))
                names.append(str(path))
            report = subprocess.run([str(Path(options.bin) / "ansi_differential"), *names],
                                    capture_output=True, text=True).stdout.splitlines()
            lines = report[:-1]
            alarms = [line for line in lines if ": false alarm" in line]
            left_open = [line for line in lines if ": left open: " in line]
            misses = [line for line in lines if line.endswith(": MISS")]
            passes = sum(line.endswith(": passes") for line in lines) + len(alarms) + len(left_open)
            missed |= bool(misses)
            print(f"{shape:52} {len(names):5} {passes:13} {len(alarms):12} {len(left_open):9} {len(misses):6}")
            for line in alarms[:3] + left_open[:3] + misses:
                print("    " + re.sub(r"^.*?/shape", "shape", line))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
