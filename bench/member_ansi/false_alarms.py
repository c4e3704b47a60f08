#!/usr/bin/env python3
"""False alarms of the member ANSI test on real archives, and its cost.

Runs KARVEN.EXE with only the virus scan and the ANSI test on (test
signatures, nothing deleted, nothing rewritten) over every ZIP and JAR file
found under the given folders (default: /usr/share and /usr/lib, what Debian's
packages installed), once with the member test and once without, and prints
how many runs the member test alone turned into a key-reassignment finding,
and into a finding of a member that ends inside a sequence, with every such
member named. Not run by CTest. Usage:
    false_alarms.py [--bin BUILD/bin] [--jobs 8] [FOLDER...]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def archives(folders):
    for folder in folders:
        for path in Path(folder).rglob("*"):
            if path.suffix.lower() in (".zip", ".jar") and path.is_file() and not path.is_symlink():
                yield path


def check(karven, bin_dir, board, path, member_test):
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "KARVEN_SIGNATURES": str(ROOT / "tools/scan/testdb"),
           "KARVEN_LOG": "off", "KARVEN_MEMBER_ANSI": "1" if member_test else "0"}
    result = subprocess.run([str(karven), "ZIP", path.name, str(path.parent), "AREA.DIR"], cwd=board, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return result.returncode, result.stderr.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, default=ROOT / "build" / "bin")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("folders", nargs="*", default=["/usr/share", "/usr/lib"])
    args = parser.parse_args()
    found = sorted(set(archives(args.folders)))
    with tempfile.TemporaryDirectory(prefix="karven-alarms-") as folder:
        board = Path(folder)
        karven = board / "KARVEN.EXE"
        shutil.copy2(args.bin / "KARVEN.EXE", karven)
        subprocess.run([args.bin / "patch_settings", karven, f"unzipPath={args.bin.resolve() / 'karvunzip'}",
                        "cleanZips=0", "testIntegrity=0", "commentZips=0", "addZeroFile=0", "addAdFile=0",
                        "testViruses=1", "testAnsi=1", "deleteInfected=0", "deleteBad=0"], check=True)
        seconds, outcomes = {}, {}
        for member_test in (False, True):
            began = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                outcomes[member_test] = list(pool.map(lambda p: check(karven, args.bin.resolve(), board, p, member_test), found))
            seconds[member_test] = time.perf_counter() - began
    alarms = [(path, err) for path, (status, err) in zip(found, outcomes[True])
              if "a key reassignment was found" in err]
    left_open = [(path, err) for path, (status, err) in zip(found, outcomes[True])
                 if "which goes on in whatever is shown after it" in err]
    size = sum(p.stat().st_size for p in found) / 1e6
    print(f"{len(found)} archives, {size:.0f} MB, under {', '.join(args.folders)}")
    for member_test in (False, True):
        statuses = {}
        for status, _ in outcomes[member_test]:
            statuses[status] = statuses.get(status, 0) + 1
        label = "with the member test" if member_test else "without it"
        print(f"  {label:22} {seconds[member_test]:6.1f} s  statuses {dict(sorted(statuses.items()))}")
    print(f"  key-reassignment findings (false alarms): {len(alarms)}")
    for path, err in alarms:
        print(f"    {path}: {err.strip().splitlines()[-1]}")
    print(f"  members that leave the console driver inside a sequence: {len(left_open)}")
    for path, err in left_open:
        print(f"    {path}: {err.strip().splitlines()[-1]}")


if __name__ == "__main__":
    main()
