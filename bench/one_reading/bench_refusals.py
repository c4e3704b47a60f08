#!/usr/bin/env python3
"""How long karvunzip -t takes to refuse archives with more than one reading,
and what the layout walk costs on a large clean one, beside Info-ZIP's
unzip -t. Builds the archives with tests/tools/archive/one_reading/zip_records.py and times
both as processes (median wall time of RUNS). Not run by CTest. Usage:
    bench_refusals.py [--bin BUILD/bin] [--runs 10] [--workdir DIR]
"""
import argparse
import copy
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "tools" / "archive" / "one_reading"))
from zip_records import EICAR, Member, archive  # noqa: E402


def overlap_bomb(entries):
    bomb = Member("bomb.bin", b"\0" * (100 << 20))
    named = []
    for i in range(entries):
        entry = copy.copy(bomb)
        entry.central = {"name": f"bomb{i}.bin".encode()}
        named.append((entry, 0))
    return archive([bomb], entries=named)


def shapes():
    return {
        "overlap bomb, 300 entries on 100 MiB": overlap_bomb(300),
        "overlap bomb, 65535 entries": overlap_bomb(65535),
        "archive in the comment": archive([Member("clean.txt", b"clean\n" * 1000)],
                                          comment=archive([Member("EICAR.COM", EICAR, method=0)])),
        "clean, 65535 empty members (the walk alone)": archive([Member(f"m{i}", b"", method=0) for i in range(65535)]),
    }


def median_seconds(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--workdir")
    options = parser.parse_args()
    work = Path(options.workdir or tempfile.mkdtemp(prefix="karvbench"))
    karvunzip = Path(options.bin) / "karvunzip"
    print(f"{'archive':46} {'bytes':>9} {'karvunzip -t':>13} {'exit':>4} {'unzip -t':>9}")
    for label, data in shapes().items():
        path = work / "shape.zip"
        path.write_bytes(data)
        status = subprocess.run([str(karvunzip), str(path), "-t"], capture_output=True).returncode
        ours = median_seconds([str(karvunzip), str(path), "-t"], options.runs)
        theirs = median_seconds(["unzip", "-tqq", str(path)], options.runs)
        print(f"{label:46} {len(data):>9} {ours * 1000:>10.1f} ms {status:>4} {theirs * 1000:>6.1f} ms")


if __name__ == "__main__":
    main()
