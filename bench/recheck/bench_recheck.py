#!/usr/bin/env python3
"""karven-recheck against `clamdscan --multiscan --fdpass` on one generated
file base, in one run: the same clamd, the same signatures, files in the
page cache for every pass. Also karven-recheck's own engine on 1 to N workers.

Usage: bench_recheck.py [--archives N] [--megabytes M] [--signatures DIR] [--jobs 1,2,4,8]
                        [--rounds R] [--clamd-only] [--base DIR] [BUILD_BIN]
The base is made once in a temporary folder (or --base DIR, kept)."""
import argparse
import io
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-"
         b"ANTIVIRUS-TEST-FILE!$H+H*")
DEFLATE_ALLOWANCE = 1.38
WORDS = b"the quick brown fox jumps over a lazy dog bbs sysop upload door game ansi art".split()


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + (b"\r\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def member(rng, size):
    """Half text (deflates well), half as incompressible as programs and images."""
    return text(rng, size) if rng.random() < 0.5 else rng.randbytes(size)


def archive(rng, target):
    buffer = io.BytesIO()
    count = rng.randint(1, 30)
    cuts = sorted(rng.randrange(target) for _ in range(count - 1))
    sizes = [b - a for a, b in zip([0] + cuts, cuts + [target])]
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr(zipfile.ZipInfo("FILE_ID.DIZ"), text(rng, 300), zipfile.ZIP_DEFLATED)
        for i, size in enumerate(sizes):
            data = member(rng, max(size, 1))
            method = zipfile.ZIP_STORED if rng.random() < 0.2 else zipfile.ZIP_DEFLATED
            name = f"PART{i:02d}.{rng.choice(['EXE', 'TXT', 'DAT', 'GIF'])}"
            z.writestr(zipfile.ZipInfo(name), data, method, compresslevel=1)
        if rng.random() < 0.01:
            z.writestr("EICAR.COM", EICAR)
    return buffer.getvalue()


def make_base(root, archives, megabytes, seed=19):
    """A mix like a real file area: most archives small, a few large, about the size asked."""
    rng = random.Random(seed)
    weights = [rng.lognormvariate(0, 1.2) for _ in range(archives)]
    # Text members shrink when deflated: the files on disk come to about the size asked.
    scale = DEFLATE_ALLOWANCE * megabytes * 1024 * 1024 / sum(weights)
    for i, weight in enumerate(weights):
        folder = root / f"AREA{i % 40:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"UP{i:05d}.ZIP").write_bytes(archive(rng, max(2000, int(weight * scale))))
        if i % 25 == 0:
            (folder / f"ART{i:05d}.ANS").write_bytes(b"\x1b[2J" + b"\x1b[1;3%dm###\x1b[0m" % (i % 8) * 2000)


def answers_ping(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(path))
            s.sendall(b"zPING\0")
            return s.recv(8) == b"PONG\0"
    except OSError:
        return False


def start_clamd(home, signatures, threads):
    sock = home / "clamd.sock"
    config = home / "clamd.conf"
    # No clean-file cache: every pass scans every file, whichever runs first.
    config.write_text(f"Foreground yes\nLocalSocket {sock}\nDatabaseDirectory {signatures}\n"
                      f"TemporaryDirectory {home}\nLogSyslog no\nSelfCheck 0\nDisableCache yes\n"
                      f"MaxThreads {threads}\nMaxQueue 200\nStreamMaxLength 200M\n"
                      "AlertEncrypted yes\nAlertExceedsMax yes\n")
    process = subprocess.Popen(["/usr/sbin/clamd", "-c", str(config)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    while not answers_ping(sock):
        if process.poll() is not None:
            sys.exit("clamd did not start")
        time.sleep(0.05)
    return process, sock, config


def timed(args, expect=(0, 1), env=None):
    start = time.monotonic()
    result = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    elapsed = time.monotonic() - start
    if result.returncode not in expect:
        sys.exit(f"{args[0]} failed ({result.returncode}): {result.stderr.decode()[-2000:]}")
    return elapsed, result


def load():
    return os.getloadavg()[0]


def compare_through_clamd(recheck, sock, config, base, work, rounds):
    """clamdscan and karven-recheck on its default --jobs (which follows the clamd's threads), in turn,
    round after round, so that both meet the same load on a shared machine; medians count."""
    clamdscan, through_clamd = [], []
    print("| round | load before | clamdscan --multiscan --fdpass s | karven-recheck --clamd s | ratio |")
    print("| --- | --- | --- | --- | --- |")
    for round_number in range(1, rounds + 1):
        before = load()
        clamdscan.append(timed(["clamdscan", "--multiscan", "--fdpass", "--no-summary", "--infected",
                                f"--config-file={config}", base])[0])
        report = work / "clamd.jsonl"
        report.unlink(missing_ok=True)
        # As the machine's own clamd, known by its clamd.conf: handed each file, as clamdscan --fdpass does.
        through_clamd.append(timed([recheck, "--clamd", sock, "--quiet", "--report", report, base],
                                   env={**os.environ, "KARVEN_CLAMD_CONF": str(config)})[0])
        print(f"| {round_number} | {before:.1f} | {clamdscan[-1]:.1f} | {through_clamd[-1]:.1f} | "
              f"{clamdscan[-1] / through_clamd[-1]:.2f}x |", flush=True)
    ratios = [a / b for a, b in zip(clamdscan, through_clamd)]
    print(f"median ratio {statistics.median(ratios):.2f}x (karven-recheck as fast as clamdscan = 1.00x); "
          f"load after {load():.1f}")
    return [("clamdscan --multiscan --fdpass, median", statistics.median(clamdscan)),
            ("karven-recheck --clamd (default --jobs), median", statistics.median(through_clamd))]


def engine_runs(recheck, signatures, threads, base, work, rounds, files):
    rows = []
    for n in threads:
        best = None
        for _ in range(rounds):
            report = work / f"engine{n}.jsonl"
            report.unlink(missing_ok=True)
            seconds, _ = timed([recheck, "--signatures", signatures, "--jobs", n, "--quiet", "--report", report, base])
            summary = json.loads(report.read_text().splitlines()[-1])
            assert summary["summary"]["files"] == files, summary
            best = seconds if best is None else min(best, seconds)
        rows.append((f"karven-recheck, engine in process, --jobs {n} (best)", best))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--archives", type=int, default=5000)
    parser.add_argument("--megabytes", type=int, default=1024)
    parser.add_argument("--signatures", default=str(SOURCE / "tools" / "scan" / "testdb"))
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--base", help="a base made before, kept (made there when missing)")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--clamd-only", action="store_true", help="only the pair through clamd, no engine runs")
    options = parser.parse_args()
    recheck = Path(options.bin) / "karven-recheck"
    work = Path(tempfile.mkdtemp(prefix="karven-recheck-bench-"))
    try:
        base = Path(options.base) if options.base else work / "base"
        if not base.exists():
            started = time.monotonic()
            make_base(base, options.archives, options.megabytes)
            print(f"made the base in {time.monotonic() - started:.0f} s", file=sys.stderr)
        files = [p for p in base.rglob("*") if p.is_file()]
        total = sum(p.stat().st_size for p in files)
        for path in files:  # into the page cache, for every pass alike
            path.read_bytes()
        threads = [int(t) for t in options.jobs.split(",")]
        most = max(threads)
        home = work / "clamd"
        home.mkdir()
        clamd, sock, config = start_clamd(home, options.signatures, most)
        try:
            print(f"base: {len(files)} files, {total / 2**20:.0f} MiB; signatures {options.signatures}; "
                  f"{os.cpu_count()} processors; clamd of {most} threads")
            rows = compare_through_clamd(recheck, sock, config, base, work, options.rounds)
            if not options.clamd_only:
                rows += engine_runs(recheck, options.signatures, threads, base, work, options.rounds, len(files))
        finally:
            clamd.kill()
            clamd.wait()
        one = next((s for label, s in rows if "--jobs 1 " in label), None)
        print("| run | seconds | files/s | MiB/s | vs 1 worker |")
        print("| --- | --- | --- | --- | --- |")
        for label, seconds in rows:
            versus = f"{one / seconds:.2f}x" if one else ""
            print(f"| {label} | {seconds:.2f} | {len(files) / seconds:.0f} | {total / 2**20 / seconds:.0f} | {versus} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
