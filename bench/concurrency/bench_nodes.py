#!/usr/bin/env python3
"""Eight nodes at once against eight in turn: whole default ZIP runs of
KARVEN.EXE (every step on) in one board folder, each on an upload of its own.

Each run works in a scratch folder of its own, so runs started together go
side by side; the figure is the wall time of 8 sequential runs over that of 8
concurrent ones (the speed-up), with each set's runs per second. Not run by
CTest. Usage:
    bench_nodes.py [--bin BUILD/bin] [--nodes 8] [--rounds 5] [--megabytes 8] [--signatures DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def make_upload(path, megabytes, seed):
    rng = random.Random(seed)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for index in range(40):
            words = b" ".join(rng.choice([b"upload", b"board", b"file", b"ansi", b"door"]) for _ in range(2000))
            archive.writestr(f"TEXT{index}.TXT", words)
            archive.writestr(f"DATA{index}.BIN", rng.randbytes(megabytes * 1024 * 1024 // 40))


def make_board(board, bin_dir):
    """A board folder with its three files and a KARVEN.EXE of its own, every
    step on, findings kept; shared by the benchmarks that run whole uploads."""
    board.mkdir()
    (board / "LIST.DEL").write_bytes(b"*.BBS\r\n")
    (board / "COMMENT.TXT").write_bytes(b"Uploaded to the board\r\n")
    (board / "VOQ.ADD").write_bytes(b"Call the board of boards\r\n")
    karven = board / "KARVEN.EXE"
    shutil.copy2(bin_dir / "KARVEN.EXE", karven)
    subprocess.run([bin_dir / "patch_settings", karven, f"zipPath={bin_dir / 'karvzip'}",
                    f"unzipPath={bin_dir / 'karvunzip'}", "deleteInfected=0"], check=True)
    return karven


def prepare(work, bin_dir, nodes, megabytes):
    board = work / "board"
    make_board(board, bin_dir)
    originals = work / "originals"
    originals.mkdir()
    for node in range(nodes):
        make_upload(originals / f"UP{node}.ZIP", megabytes, node)
    return board, originals


def fresh_uploads(work, originals, nodes):
    uploads = work / "uploads"
    shutil.rmtree(uploads, ignore_errors=True)
    uploads.mkdir()
    for node in range(nodes):
        shutil.copy2(originals / f"UP{node}.ZIP", uploads / f"UP{node}.ZIP")
    return uploads


def command(board, uploads, node):
    return [str(board / "KARVEN.EXE"), "ZIP", f"UP{node}.ZIP", str(uploads), str(board / "AREA.DIR")]


def start(argv, board, env):
    return subprocess.Popen(argv, cwd=board, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def sequential(board, uploads, nodes, env):
    began = time.perf_counter()
    for node in range(nodes):
        if start(command(board, uploads, node), board, env).wait() != 0:
            raise SystemExit(f"node {node} did not pass")
    return time.perf_counter() - began


def concurrent(board, uploads, nodes, env):
    began = time.perf_counter()
    runs = [start(command(board, uploads, node), board, env) for node in range(nodes)]
    if any(r.wait() != 0 for r in runs):
        raise SystemExit("a node did not pass")
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, default=ROOT / "build" / "bin")
    parser.add_argument("--nodes", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=8)
    parser.add_argument("--signatures", type=Path, default=ROOT / "tools" / "scan" / "testdb")
    args = parser.parse_args()
    env = {"PATH": f"{args.bin.resolve()}:/usr/bin:/bin", "KARVEN_SIGNATURES": str(args.signatures)}
    with tempfile.TemporaryDirectory(prefix="karven-nodes-") as folder:
        work = Path(folder)
        board, originals = prepare(work, args.bin.resolve(), args.nodes, args.megabytes)
        times = {"sequential": [], "concurrent": []}
        for _ in range(args.rounds):
            for label, runner in (("sequential", sequential), ("concurrent", concurrent)):
                uploads = fresh_uploads(work, originals, args.nodes)
                times[label].append(runner(board, uploads, args.nodes, env))
        medians = {label: statistics.median(values) for label, values in times.items()}
    cores = len(os.sched_getaffinity(0))
    print(f"{args.nodes} default runs, {args.megabytes} MB uploads, {cores} cores, median of {args.rounds}:")
    for label, seconds in medians.items():
        print(f"  {label:10}  {seconds:7.3f} s  {args.nodes / seconds:6.2f} runs/s")
    print(f"  speed-up of concurrent runs: {medians['sequential'] / medians['concurrent']:.2f}x")


if __name__ == "__main__":
    main()
