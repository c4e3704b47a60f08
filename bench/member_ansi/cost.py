#!/usr/bin/env python3
"""What the member ANSI test adds to a default run (every step on) of
KARVEN.EXE on the archive benchmark's upload: 2,000 members, about 200 MB,
nine in ten of them text, so nearly every byte is played. Target: at most
5 % more than the same run with KARVEN_MEMBER_ANSI=0. Not run by CTest.
Usage: cost.py [--bin BUILD/bin] [--runs 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "archive_tools"))
sys.path.insert(0, str(ROOT / "bench" / "concurrency"))
from bench_archive_tools import make_members  # noqa: E402
from bench_nodes import make_board  # noqa: E402

TARGET = 0.05


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, default=ROOT / "build" / "bin")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    with tempfile.TemporaryDirectory(prefix="karven-member-cost-") as folder:
        work = Path(folder)
        (work / "members").mkdir()
        make_members(work / "members", 2000, 200)
        subprocess.run(["zip", "-qr", str(work / "SAMPLE.ZIP"), "."], cwd=work / "members", check=True)
        shutil.rmtree(work / "members")
        board, uploads = work / "board", work / "up"
        uploads.mkdir()
        karven = make_board(board, bin_dir)
        times = {"off": [], "on": []}
        for _ in range(args.runs + 1):  # the first round warms the caches and is dropped
            for label in times:
                shutil.copy2(work / "SAMPLE.ZIP", uploads / "UP.ZIP")
                os.sync()
                env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "KARVEN_LOG": "off",
                       "KARVEN_SIGNATURES": str(ROOT / "tools/scan/testdb"),
                       "KARVEN_MEMBER_ANSI": "1" if label == "on" else "0"}
                began = time.perf_counter()
                status = subprocess.run([karven, "ZIP", "UP.ZIP", uploads, "AREA.DIR"], cwd=board, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode
                times[label].append(time.perf_counter() - began)
                if status != 0:
                    raise SystemExit(f"the run gave {status}")
        off, on = (statistics.median(times[label][1:]) for label in ("off", "on"))
    print(f"default run, 2,000 members, median of {args.runs}: member test off {off:.3f} s, on {on:.3f} s: "
          f"+{(on / off - 1) * 100:.1f} % (target at most {TARGET * 100:.0f} %)")


if __name__ == "__main__":
    main()
