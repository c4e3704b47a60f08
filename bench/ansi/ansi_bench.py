#!/usr/bin/env python3
"""Speed and memory of the ANSI test, whole process, side by side with a plain
read of the same file and with libvterm's parser and screen fed the same file
(vterm_feed, built when Debian's libvterm-dev is installed).

    bench/ansi/ansi_bench.py [BIN_DIR] [--megabytes N] [--runs N]

BIN_DIR holds KARVEN.EXE, patch_settings and vterm_feed (default: build/bin). Inputs of
N MB (default 100) are made in a temporary folder and removed afterwards. Each
figure is the median of --runs runs (default 5), each program's runs taken in
turn with cat's, as the machine may be shared. Exits 1 when a figure misses
its target."""
import argparse
import os
import pty
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ESC = b"\x1b"
MB = 1024 * 1024


def realistic_art(size):
    """Lines of block art: colour changes every few cells, cursor skips, CR LF."""
    rng = random.Random(1994)
    line_parts = []
    for _ in range(2000):
        line = bytearray()
        while len(line) < 200:
            choice = rng.random()
            if choice < 0.35:
                line += ESC + b"[%d;%d;%dm" % (rng.choice((0, 1)), 30 + rng.randrange(8), 40 + rng.randrange(8))
            elif choice < 0.45:
                line += ESC + b"[%dC" % rng.randrange(1, 20)
            elif choice < 0.5:
                line += ESC + b"[%d;%dH" % (rng.randrange(1, 25), rng.randrange(1, 80))
            else:
                line += bytes(rng.choice(b"\xb0\xb1\xb2\xdb\xdc\xdf ") for _ in range(rng.randrange(1, 12)))
        line_parts.append(bytes(line) + b"\r\n")
    block = b"".join(line_parts)
    return repeat_to(block, size)


def drawn_art(size):
    """The second corpus's screens as DOS drawing programs save them: SAUCE
    records, long colour runs, a cursor position every few cells."""
    import art_corpus  # it takes realistic_art from here
    rng = random.Random(1996)
    shapes = (art_corpus.thedraw, art_corpus.pablodraw, art_corpus.positioned, art_corpus.long_colours)
    parts, made = [], 0
    while made < 4 * MB:
        parts.append(rng.choice(shapes)(rng))
        made += len(parts[-1])
    return repeat_to(b"".join(parts), size)


def repeat_to(block, size):
    return (block * (size // len(block) + 1))[:size]


# Name, target in MB/s, and how to make the input; made one at a time.
def inputs(size):
    many = ESC + b"[" + b";".join(b"%d" % (30 + i % 18) for i in range(300))
    return [
        ("realistic ANSI art", 1000, lambda: realistic_art(size)),
        ("drawn art (art_corpus.py)", 1000, lambda: drawn_art(size)),
        ("ESC[2J repeated", 1000, lambda: repeat_to(ESC + b"[2J", size)),
        ("one open sequence, digits", 1000, lambda: ESC + b"[" + repeat_to(b"12;", size - 2)),
        ("one open sequence, quoted", 1000, lambda: ESC + b'[13;"' + repeat_to(b"format c: ", size - 5)),
        ("300 parameters, m", 300, lambda: repeat_to(many + b"m", size)),
        ("300 parameters, H", 300, lambda: repeat_to(many + b"H", size)),
    ]


QUERIES = b"\x1b[?25$p\x1b[c"  # cursor shown?, device attributes
QUERY_ANSWERS = b"\x1b[?25;1$y\x1b[?62;22c"
TIME = "/usr/bin/time"  # GNU time: peak resident memory of the program it runs


def peak_kilobytes(report):
    return int(report.read_text().split()[-1])


# KARVEN's 9: a finding, kept (the inputs cut at a size, and the open
# sequences, end inside a sequence), timed all the same.
KARVEN_ENDS = (0, 9)


def timed(args, report, ends=(0,)):
    """Wall time and peak resident memory (KB) of one process."""
    start = time.perf_counter()
    status = subprocess.run([TIME, "-o", str(report), "-f", "%M", *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status not in ends:
        raise subprocess.CalledProcessError(status, args)
    return time.perf_counter() - start, peak_kilobytes(report)


def timed_on_terminal(args, report):
    """As timed, with an 80 x 25 pseudo-terminal as the controlling terminal;
    also counts the bytes drawn on it. It answers the cursor and attribute
    queries as a terminal does, so the figure holds no wait for a reply."""
    import fcntl
    import termios
    start = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execv(TIME, [TIME, "-o", str(report), "-f", "%M", *args])
    drawn = 0
    while True:
        try:
            data = os.read(master, 1 << 16)
        except OSError:
            break
        if not data:
            break
        if QUERIES in data:
            os.write(master, QUERY_ANSWERS)
        drawn += len(data)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(master)
    if os.waitstatus_to_exitcode(status) not in KARVEN_ENDS:
        raise SystemExit(f"{args[0]} failed on the terminal with status {status}")
    return elapsed, peak_kilobytes(report), drawn


def slow_runs(runs, measure):
    """Runs of a program that may take minutes on an input (libvterm clears
    its whole screen for each ESC[2J): one run when the first is that slow."""
    results = [measure()]
    if results[0][0] < 5:
        results += [measure() for _ in range(runs - 1)]
    return results


def median(results):
    """The run of median time (its memory and drawing with it)."""
    return sorted(results, key=lambda r: r[0])[len(results) // 2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(Path(__file__).resolve().parents[2] / "build" / "bin"))
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    size = options.megabytes * MB
    cat = shutil.which("cat")
    bin_dir = Path(options.bin).resolve()  # the runs go on in the bench's own folder
    vterm = bin_dir / "vterm_feed"
    if not vterm.exists():
        print(f"{vterm} is missing (install libvterm-dev and build): no libvterm figures")
        vterm = None
    work = Path(tempfile.mkdtemp(prefix="karven-ansi-bench-"))
    missed = False
    started_in = os.getcwd()
    # KARVEN.EXE runs in the board folder, as a board starts it: its log goes there.
    os.chdir(work)
    try:
        karven = work / "KARVEN.EXE"
        shutil.copy2(bin_dir / "KARVEN.EXE", karven)
        subprocess.run([str(bin_dir / "patch_settings"), str(karven), "cleanZips=0", "testIntegrity=0",
                        "commentZips=0", "addZeroFile=0", "addAdFile=0", "testViruses=0", "testAnsi=1",
                        "deleteInfected=0"], check=True)
        print(f"{'input':28} {'MB':>5} {'cat MB/s':>9} {'libvterm MB/s':>14} {'KARVEN MB/s':>12} {'x libvterm':>10} "
              f"{'target':>7} {'peak RSS':>9}")
        report = work / "time.txt"
        for name, target, make in inputs(size):
            upload = work / "UPLOAD.ANS"
            upload.write_bytes(make())
            os.sync()  # no write-back of the new file during the timing
            args = [str(karven), "ANS", upload.name, str(work), str(work / "AREA.DIR")]
            plain_runs, karven_runs = [], []
            for _ in range(options.runs):
                plain_runs.append(timed([cat, str(upload)], report))
                karven_runs.append(timed(args, report, KARVEN_ENDS))
            plain, _ = median(plain_runs)
            elapsed, rss = median(karven_runs)
            rate = size / MB / elapsed
            verdict = "" if rate >= target and rss <= 8 * 1024 else "  <- misses its target"
            missed |= bool(verdict)
            if vterm:
                try:
                    vterm_rate = size / MB / median(slow_runs(options.runs, lambda: timed([str(vterm), str(upload)], report)))[0]
                    beside = f"{vterm_rate:14.0f} {rate:12.0f} {rate / vterm_rate:9.1f}x"
                except subprocess.CalledProcessError as failure:  # libvterm 0.1.4 dies on some inputs
                    beside = f"{'died (' + str(failure.returncode) + ')':>14} {rate:12.0f} {'':10}"
            else:
                beside = f"{'':14} {rate:12.0f} {'':10}"
            print(f"{name:28} {size // MB:5} {size / MB / plain:9.0f} {beside} {target:7} {rss / 1024:7.1f} MB{verdict}",
                  flush=True)
            if name in ("realistic ANSI art", "ESC[2J repeated"):
                elapsed, rss, drawn = median([timed_on_terminal(args, report) for _ in range(options.runs)])
                rate = size / MB / elapsed
                verdict = "" if rate >= target and rss <= 8 * 1024 else "  <- misses its target"
                missed |= bool(verdict)
                print(f"{'  ... on a terminal':28} {size // MB:5} {'':9} {'':14} {rate:12.0f} {'':10} {target:7} "
                      f"{rss / 1024:7.1f} MB  ({drawn} bytes drawn){verdict}", flush=True)
            upload.unlink()
    finally:
        os.chdir(started_in)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
