#!/usr/bin/env python3
"""One engine per machine: what a board pays for its signatures, in one run,
with a database of the official one's size (make_database.py).

Starts one clamd on the database, then times, side by side:
- the scan of one default upload (bench/full_run's sample, extracted):
  SCAN.EXE with its own engine, SCAN.EXE through clamd, clamdscan (--fdpass
  and --stream) on the same clamd, clamscan;
- a whole default KARVEN.EXE run through clamd against the same calls made
  with Info-ZIP and clamdscan on the same clamd (goal: at most 0.8x), and
  KARVEN.EXE with its scanner's own engine;
- N runs at once (default 8), through clamd and with their own engines:
  the time until all are done and the most memory all of them held at once
  (PSS, clamd included: shared pages counted once).

Usage: one_engine.py [--database DIR] [--signatures 8600000] [--nodes 8]
                     [--runs 15] [--slow-runs 3] [BUILD_BIN]
Without --database one is made under /tmp (and removed). Runs at once
with their own engines are as many as half the machine's free memory holds
(up to N), each engine being as big as one run showed."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
FULL_RUN = SOURCE / "bench" / "full_run"
sys.path.insert(0, str(SOURCE / "tests" / "support"))
from clamd_daemon import Clamd  # noqa: E402

CLAMD_OPTIONS = ("StreamMaxLength 100M\nMaxFileSize 100M\nMaxScanSize 400M\nMaxThreads 16\nMaxQueue 200\n"
                 "AlertEncrypted yes\nAlertExceedsMax yes\n")
SAMPLE_SIGNATURES = 2


def run_once(args, cwd, env):
    """Wall seconds and the peak resident memory (MB) of the process itself."""
    start = time.monotonic()
    process = subprocess.Popen([str(a) for a in args], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{args[0]} ended with {code}: {errors[-2000:]}")
    return seconds, usage.ru_maxrss / 1024


def timed(label, args, cwd, env, runs, prepare=None):
    samples = []
    for _ in range(runs):
        if prepare:
            prepare()
        samples.append(run_once(args, cwd, env))
    seconds = statistics.median(s for s, _ in samples)
    memory = statistics.median(m for _, m in samples)
    return label, seconds, memory


def pss_kb(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def sessions_pss_kb(sessions):
    """PSS of every process in those sessions."""
    total = 0
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry.name}/stat").read_text()
        except OSError:
            continue
        # The session is the 6th field, after the command in parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) in sessions:
            total += pss_kb(entry.name)
    return total


def at_once(count, make_folder, args, env, clamd_pid=None):
    """Wall seconds until all are done, the most PSS (MB) held at once, and
    the most of it that clamd held."""
    folders = [make_folder(i) for i in range(count)]
    start = time.monotonic()
    processes = [subprocess.Popen([str(a) for a in args], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True) for folder in folders]
    sessions = {p.pid for p in processes}
    most = [0, 0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            by_clamd = pss_kb(clamd_pid) if clamd_pid else 0
            most[0] = max(most[0], sessions_pss_kb(sessions) + by_clamd)
            most[1] = max(most[1], by_clamd)
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    codes = [p.wait() for p in processes]
    seconds = time.monotonic() - start
    done.set()
    sampler.join()
    if any(codes):
        sys.exit(f"runs at once ended with {codes}")
    return seconds, most[0] / 1024, most[1] / 1024


class Board:
    """A scratch board: KARVEN.EXE set to our tools, the sample upload, its comment and ad file."""

    def __init__(self, root, bin_dir):
        self.root = root
        self.bin = bin_dir
        root.mkdir()
        subprocess.run([sys.executable, FULL_RUN / "make_sample.py"], cwd=root, check=True)
        (root / "COMMENT.TXT").write_bytes(b"Uploaded to HALBERON\r\n")
        (root / "VOQ.ADD").write_bytes(b"Call HALBERON\r\n")
        (root / "LIST.DEL").write_bytes(b"*.AD\r\nREADME.1ST\r\n")
        shutil.copy(bin_dir / "KARVEN.EXE", root)
        subprocess.run([bin_dir / "patch_settings", root / "KARVEN.EXE", f"zipPath={bin_dir / 'karvzip'}",
                        f"unzipPath={bin_dir / 'karvunzip'}", "deleteInfected=0"], check=True)
        self.files = root / "FILES"
        self.files.mkdir()
        subprocess.run(["unzip", "-q", root / "SAMPLE.ZIP", "-d", self.files], check=True)

    def node(self, name):
        """A folder of its own for one run: board files and a fresh copy of the upload in up/."""
        folder = self.root / name
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "up").mkdir(parents=True)
        for board_file in ("COMMENT.TXT", "VOQ.ADD", "LIST.DEL", "KARVEN.EXE"):
            os.link(self.root / board_file, folder / board_file)
        shutil.copy(self.root / "SAMPLE.ZIP", folder / "up" / "UP.ZIP")
        return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--database", help="a database made by make_database.py (kept)")
    parser.add_argument("--signatures", type=int, default=8_600_000, help="its size when one is made here")
    parser.add_argument("--nodes", type=int, default=8)
    parser.add_argument("--runs", type=int, default=15, help="of each quick run")
    parser.add_argument("--slow-runs", type=int, default=3, help="of each run that loads the database")
    options = parser.parse_args()
    for tool in ("zip", "unzip", "clamdscan", "clamscan"):
        if not shutil.which(tool):
            sys.exit(f"needs {tool}")
    bin_dir = Path(options.bin).resolve()
    work = Path(tempfile.mkdtemp(prefix="karven-one-engine-"))
    clamd = None
    try:
        database = Path(options.database) if options.database else work / "db"
        if not options.database:
            subprocess.run([sys.executable, HERE / "make_database.py", "--signatures", str(options.signatures),
                            database], check=True)
        started = time.monotonic()
        clamd = Clamd(work / "clamd", database, CLAMD_OPTIONS)
        clamd_load = time.monotonic() - started
        board = Board(work / "board", bin_dir)
        base_env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "KARVEN_NO_TERMINAL": "1", "KARVEN_LOG": "off",
                    "TMPDIR": str(work)}
        # Its own engine: a database of the sysop's own, so no clamd is tried.
        own = {**base_env, "KARVEN_SIGNATURES": str(database),
               "KARVEN_CLAMD_CONF": str(work / "no-clamd.conf")}
        (work / "no-clamd.conf").write_text(f"LocalSocket {work}/nobody.sock\n")
        # The system's clamd, found by its clamd.conf as SCAN.EXE finds Debian's.
        system = {**base_env, "KARVEN_CLAMD_CONF": str(clamd.config)}
        clamdscan = ["clamdscan", "--quiet", f"--config-file={clamd.config}"]
        scanner = bin_dir / "SCAN.EXE"
        print(f"database {database}: clamd took {clamd_load:.1f} s to load it and holds "
              f"{pss_kb(clamd.process.pid) / 1024:.0f} MB (PSS); {os.cpu_count()} processors, "
              f"load average {os.getloadavg()[0]:.1f} at the start")

        rows = [
            timed("SCAN.EXE, its own engine", [scanner, "*.*"], board.files, own, options.slow_runs),
            timed("clamscan", ["clamscan", "--quiet", f"--database={database}", "--", *os.listdir(board.files)],
                  board.files, base_env, options.slow_runs),
            timed("SCAN.EXE through clamd", [scanner, "*.*"], board.files, system, options.runs),
            timed("clamdscan --fdpass", [*clamdscan, "--fdpass", "--", *os.listdir(board.files)], board.files,
                  base_env, options.runs),
            timed("clamdscan --stream", [*clamdscan, "--stream", "--", *os.listdir(board.files)], board.files,
                  base_env, options.runs),
        ]
        folder = board.node("whole")
        fresh = lambda: shutil.copy(board.root / "SAMPLE.ZIP", folder / "up" / "UP.ZIP")  # noqa: E731
        karven = ["./KARVEN.EXE", "ZIP", "UP.ZIP", "up", "AREA.DIR"]
        calls = [FULL_RUN / "infozip_calls.sh", "up/UP.ZIP"]
        whole = [
            timed("KARVEN.EXE, whole run, scanner's own engine", karven, folder, own, options.slow_runs, fresh),
            timed("KARVEN.EXE, whole run, through clamd", karven, folder, system, options.runs, fresh),
            timed("Info-ZIP + clamdscan --fdpass, same calls, same clamd", [*calls, *clamdscan, "--fdpass"],
                  folder, base_env, options.runs, fresh),
        ]
        print(f"\nOne default upload (the sample of bench/full_run: 27 members, 500 KB), median of "
              f"{options.runs} runs ({options.slow_runs} where the database is loaded):\n")
        print("| run | seconds | peak MB of the process |")
        print("| --- | --- | --- |")
        for label, seconds, memory in rows + whole:
            print(f"| {label} | {seconds:.3f} | {memory:.0f} |")
        ratio = whole[1][1] / whole[2][1]
        print(f"\nthrough the same clamd, KARVEN.EXE takes {ratio:.2f}x the time of the Info-ZIP and clamdscan "
              "calls (goal: at most 0.8x)")

        nodes = options.nodes
        through = [at_once(nodes, lambda i: board.node(f"node{i}"), karven, system, clamd.process.pid)
                   for _ in range(options.slow_runs)]
        print(f"\nWhole runs at once, median of {options.slow_runs} rounds:\n")
        print("| runs | seconds until all are done | most memory held at once (PSS MB) | of it by clamd |")
        print("| --- | --- | --- | --- |")
        print(f"| {nodes} through one clamd | {statistics.median(r[0] for r in through):.2f} | "
              f"{statistics.median(r[1] for r in through):.0f} | {statistics.median(r[2] for r in through):.0f} |")
        # Each holds a whole engine: on a shared machine no more of them than half its free memory takes.
        one_engine = rows[0][2]
        available = int(next(line for line in Path("/proc/meminfo").read_text().splitlines()
                             if line.startswith("MemAvailable:")).split()[1]) / 1024
        own_nodes = min(nodes, int(available / 2 / one_engine))
        if own_nodes >= 2:
            own_rounds = [at_once(own_nodes, lambda i: board.node(f"node{i}"), karven, own)
                          for _ in range(options.slow_runs)]
            print(f"| {own_nodes} each with its scanner's own engine | "
                  f"{statistics.median(r[0] for r in own_rounds):.2f} | "
                  f"{statistics.median(r[1] for r in own_rounds):.0f} | |")
        else:
            print(f"| each with its scanner's own engine | left out: {available:.0f} MB free | | |")
        print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    finally:
        if clamd:
            clamd.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
