#!/usr/bin/env python3
"""karvunzip -t against Info-ZIP's unzip -t on archives of PKZIP 1.x's methods.

Writes one archive per method with our own encoder (tests/tools/archive/old_methods/old_zip.py):
half text, half program-like bytes, MEGABYTES in all (default 4), then times
both extractors' integrity test with hyperfine and prints the medians and
each one's rate of uncompressed data. Debian's unzip has no reduce: for
reduce only karvunzip's rate is given. Not run by CTest. Usage:
    bench_old_methods.py [--bin BUILD/bin] [--megabytes 4] [--runs 10] [--workdir DIR]
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "tools" / "archive" / "old_methods"))
import old_zip  # noqa: E402

METHODS = {"shrink": True, "reduce4": False, "implode": True}  # name: Info-ZIP reads it


def median_seconds(command, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "2", "--runs", str(runs), "-N",
                        "--export-json", report.name, command], check=True, stdout=subprocess.DEVNULL)
        return json.load(open(report.name))["results"][0]["median"]


def unpacked_bytes(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(info.file_size for info in z.infolist())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    parser.add_argument("--megabytes", type=float, default=4)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--workdir")
    options = parser.parse_args()
    if not shutil.which("hyperfine"):
        raise SystemExit("hyperfine is needed: apt-get install -y hyperfine")
    work = Path(options.workdir or tempfile.mkdtemp(prefix="karv-old-bench"))
    work.mkdir(parents=True, exist_ok=True)
    karvunzip = Path(options.bin) / "karvunzip"
    if not all((work / f"{name}.zip").exists() for name in METHODS):
        print(f"writing {options.megabytes} MB per method into {work} ...", flush=True)
        old_zip.main(["old_zip.py", "scaled", str(work), str(options.megabytes)])
    print(f"{'method':10} {'MB':>6} {'packed':>7} {'karvunzip -t':>14} {'unzip -t':>14}")
    for name, info_zip in METHODS.items():
        archive = work / f"{name}.zip"
        megabytes = unpacked_bytes(archive) / 1e6
        ours = median_seconds(f"{karvunzip} {archive} -t", options.runs)
        line = f"{name:10} {megabytes:6.1f} {archive.stat().st_size / 1e6 / megabytes:6.0%} " \
               f"{ours * 1000:6.1f} ms {megabytes / ours:4.0f} MB/s"
        if info_zip and shutil.which("unzip"):
            theirs = median_seconds(f"unzip -tqq {archive}", options.runs)
            line += f" {theirs * 1000:6.1f} ms {megabytes / theirs:4.0f} MB/s  ({theirs / ours:.1f} x)"
        else:
            line += "   (no reduce in Info-ZIP)"
        print(line)
    if not options.workdir:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
