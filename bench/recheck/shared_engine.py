#!/usr/bin/env python3
"""Memory of karven-recheck's workers: do they share the one loaded engine?

Makes a signature database big enough to see (hash and body signatures,
about 70 MB loaded), starts karven-recheck --jobs N on a generated base, and
reads /proc/PID/smaps_rollup of the run and each worker while they check.
Prints the resident memory each process counts, the proportional share
(PSS: shared pages divided among their sharers) and what each holds alone.

Usage: shared_engine.py [--jobs 8] [--archives 1500] [BUILD_BIN]"""
import argparse
import hashlib
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_recheck import make_base  # noqa: E402


def make_database(folder, hashes=400_000, bodies=60_000):
    rng = random.Random(7)
    folder.mkdir()
    with open(folder / "bench.hdb", "w") as out:
        for i in range(hashes):
            out.write(f"{hashlib.md5(str(i).encode()).hexdigest()}:{rng.randrange(100, 10**6)}:Bench.Hash-{i}\n")
    with open(folder / "bench.ndb", "w") as out:
        for i in range(bodies):
            out.write(f"Bench.Body-{i}:0:*:{rng.randbytes(12).hex()}\n")
    for test_signatures in (SOURCE / "tools" / "scan" / "testdb").iterdir():
        shutil.copy(test_signatures, folder)


def children(pid):
    """The run's workers: all its children are."""
    try:
        return [int(child) for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except OSError:
        return []


def memory_kb(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        name, value = line.split()[:2]
        fields[name.rstrip(":")] = int(value)
    return fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--archives", type=int, default=1500)
    options = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="karven-shared-engine-"))
    try:
        make_database(work / "db")
        make_base(work / "base", options.archives, options.archives // 5)
        process = subprocess.Popen([str(Path(options.bin) / "karven-recheck"), "--signatures", work / "db",
                                    "--jobs", str(options.jobs), "--quiet", "--report", work / "report.jsonl",
                                    work / "base"])
        workers = []
        while len(workers) < options.jobs and process.poll() is None:
            workers = children(process.pid)
            time.sleep(0.02)
        time.sleep(1)  # well into the checking
        rows = [("run", process.pid)] + [(f"worker {i + 1}", pid) for i, pid in enumerate(workers)]
        sampled = [(label, memory_kb(pid)) for label, pid in rows]
        process.wait()
        print("| process | RSS MB | PSS MB | private MB |")
        print("| --- | --- | --- | --- |")
        for label, kb in sampled:
            private = kb["Private_Clean"] + kb["Private_Dirty"]
            print(f"| {label} | {kb['Rss'] / 1024:.1f} | {kb['Pss'] / 1024:.1f} | {private / 1024:.1f} |")
        rss = sum(kb["Rss"] for _, kb in sampled) / 1024
        pss = sum(kb["Pss"] for _, kb in sampled) / 1024
        print(f"\n{len(sampled)} processes: {rss:.0f} MB counted resident by each, {pss:.0f} MB in fact (PSS); "
              f"one engine per process would be about {rss:.0f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
