#!/usr/bin/env python3
"""Whole-process times of karvzip and karvunzip against Info-ZIP's zip and unzip.

Generates one archive (about 200 MB of data in 2,000 members, made by Info-ZIP
zip at its default level), then runs every operation of both tools in turn and
prints the medians side by side, with each tool's peak resident size. A
rewrite is held to Info-ZIP plus an fsync of its output, since ours syncs;
the two programs take turns, so a busy machine slows both alike.
With --xfs (as root, with xfsprogs) the rewrites run again on an XFS image
with reflink, loop-mounted in the work folder, where the kept part of the
archive is shared rather than copied. Not run by CTest. Usage:
    bench_archive_tools.py [--bin BUILD/bin] [--runs 5] [--members 2000] [--megabytes 200] [--workdir DIR] [--xfs]
"""
import argparse
import contextlib
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

# Against Info-ZIP, and for the rewrites against Info-ZIP plus an fsync of its output.
TARGETS = {"test": 0.5, "extract": 0.7, "delete": 1.0, "comment": 1.0, "add": 1.0}
SHARING_TARGETS = {"delete": 1.0, "comment": 0.1, "add": 0.1}


def timed(argv, stdin_path=None, executable=None):
    """Wall time of one run of a program."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    result = subprocess.run(argv, executable=executable, stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if stdin_path:
        stdin.close()
    if result.returncode != 0:
        raise SystemExit(f"{argv} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return elapsed


def peak_resident_mb(argv, stdin_path=None, executable=None):
    """Peak resident size by GNU time, run apart from the timed runs (a child of
    Python reports Python's own size as its peak)."""
    if not shutil.which("time", path="/usr/bin"):
        return float("nan")
    program = executable or shutil.which(argv[0])
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    result = subprocess.run(["/usr/bin/time", "-f", "%M", program, *argv[1:]], stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if stdin_path:
        stdin.close()
    return int(result.stderr.split()[-1]) / 1024


def make_members(folder, count, megabytes, seed=1):
    """Text-like members (deflate to about a third) and one in ten incompressible."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    corpus = " ".join(rng.choice(words) for _ in range(800000)).encode()
    size = megabytes * 1000 * 1000 // count
    for i in range(count):
        if i % 10 == 9:
            data = os.urandom(size)
        else:
            start = rng.randrange(len(corpus) - size)
            data = corpus[start:start + size]
        with open(os.path.join(folder, f"m{i:04}.txt"), "wb") as f:
            f.write(data)


def fsync_time(path):
    """One fsync of `path`."""
    fd = os.open(path, os.O_RDONLY)
    start = time.perf_counter()
    os.fsync(fd)
    elapsed = time.perf_counter() - start
    os.close(fd)
    return elapsed


def median_pair(runs, prepare, ours, theirs, their_output):
    """Median times of our program and theirs, run in turn on fresh inputs;
    theirs plus an fsync of `their_output` when given, what a safe rewrite adds."""
    mine, info, synced = [], [], []
    for _ in range(runs + 1):  # the first round warms the caches and is dropped
        for argv, stdin_path, executable, times in [(*ours, mine), (*theirs, None, info)]:
            prepare()
            os.sync()  # else the copy's dirty pages are flushed by an fsync and timed
            times.append(timed(argv, stdin_path, executable))
            if times is info:
                synced.append(times[-1] + (fsync_time(their_output) if their_output else 0.0))
    prepare()
    return tuple(statistics.median(values[1:]) for values in (mine, info, synced))


def file_system(path):
    return subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True, text=True).stdout.strip()


@contextlib.contextmanager
def xfs_mount(work, megabytes):
    """An XFS image with reflink, loop-mounted in `work`."""
    image, mount = os.path.join(work, "xfs.img"), os.path.join(work, "xfs")
    os.mkdir(mount)
    with open(image, "wb") as f:
        f.truncate(max(megabytes, 300) << 20)
    subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", image], check=True)
    subprocess.run(["mount", "-o", "loop", image, mount], check=True)
    try:
        yield mount
    finally:
        subprocess.run(["umount", mount], check=True)


def print_header():
    print(f"{'operation':<9} {'karv ms':>8} {'Info-ZIP ms':>12} {'+ fsync ms':>11} {'ratio':>7} {'target':>7} "
          f"{'karv RSS':>9} {'Info-ZIP RSS':>13}")


def run_cases(cases, runs, targets):
    """Prints each case against its target: a rewrite's ratio is to Info-ZIP
    plus an fsync of its output, the others' to Info-ZIP."""
    for name, prepare, (ours, our_input, program), (theirs, their_input), their_output in cases:
        mine, info, info_synced = median_pair(runs, prepare, (ours, our_input, program), (theirs, their_input),
                                              their_output)
        ratio = mine / info_synced
        verdict = "ok" if ratio <= targets[name] else "SLOW"
        synced = f"{info_synced * 1000:11.0f}" if their_output else f"{'':>11}"
        my_rss = peak_resident_mb(ours, our_input, program)
        info_rss = peak_resident_mb(theirs, their_input)
        print(f"{name:<9} {mine * 1000:8.0f} {info * 1000:12.0f} {synced} {ratio:6.2f}x {targets[name]:6.1f}x "
              f"{my_rss:7.1f}MB {info_rss:11.1f}MB  {verdict}")


def rewrite_cases(folder, archive, karvzip, comment, addition):
    """Delete, comment and add on fresh copies of `archive` in `folder`."""
    scratch = os.path.join(folder, "scratch.zip")

    def fresh_copy():
        shutil.copyfile(archive, scratch)

    return [
        ("delete", fresh_copy, (["", scratch, "-d", "m0100.txt"], None, karvzip),
         (["zip", "-q", "-d", scratch, "m0100.txt"], None), scratch),
        ("comment", fresh_copy, (["", scratch, "-z"], comment, karvzip), (["zip", "-q", "-z", scratch], comment),
         scratch),
        ("add", fresh_copy, (["", scratch, addition], None, karvzip), (["zip", "-q", "-j", scratch, addition], None),
         scratch),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--members", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--xfs", action="store_true")
    args = parser.parse_args()
    karvzip = os.path.abspath(os.path.join(args.bin, "karvzip"))
    karvunzip = os.path.abspath(os.path.join(args.bin, "karvunzip"))

    work = tempfile.mkdtemp(prefix="karvbench", dir=args.workdir)
    try:
        data = os.path.join(work, "data")
        os.mkdir(data)
        make_members(data, args.members, args.megabytes)
        archive = os.path.join(work, "bench.zip")
        subprocess.run(["zip", "-q", archive, *sorted(os.listdir(data))], cwd=data, check=True)
        print(f"archive: {os.path.getsize(archive) / 1e6:.1f} MB, {args.members} members, "
              f"{args.megabytes} MB of data; runs: {args.runs}")
        print(f"on {file_system(work)} ({work})")

        out = os.path.join(work, "out")
        comment = os.path.join(work, "comment.txt")
        with open(comment, "wb") as f:
            f.write(b"Uploaded to the board, checked and commented.\r\n" * 4)
        addition = os.path.join(work, "added.txt")
        shutil.copyfile(os.path.join(data, "m0000.txt"), addition)

        def fresh_folder():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)

        def nothing():
            pass

        cases = [
            ("test", nothing, (["", archive, "-t"], None, karvunzip), (["unzip", "-tq", archive], None), None),
            ("extract", fresh_folder, (["", archive, "-o", out], None, karvunzip),
             (["unzip", "-oqj", archive, "-d", out], None), None),
        ]
        print_header()
        run_cases(cases + rewrite_cases(work, archive, karvzip, comment, addition), args.runs, TARGETS)
        if args.xfs:
            with xfs_mount(work, os.path.getsize(archive) * 4 >> 20) as mount:
                kept = os.path.join(mount, "bench.zip")
                shutil.copyfile(archive, kept)
                print(f"on xfs with reflink (loop image {mount})")
                print_header()
                run_cases(rewrite_cases(mount, kept, karvzip, comment, addition), args.runs, SHARING_TARGETS)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
