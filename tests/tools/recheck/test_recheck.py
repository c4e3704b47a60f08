"""karven-recheck on generated file bases: every record right and nothing of
the base changed; killed and resumed; nightly runs with a state; quarantine;
two clamds, one killed mid-run; the progress line on a real terminal."""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from clamd_daemon import CLAMD, Clamd
from file_base import (EICAR, EICAR_NAME, CLEAN_ZIP, make_file_base, many_files, tree_fingerprint, zip_bytes)
from karven_test import BIN, SOURCE, TempDirTestCase, Tmux, copies_for_another_user, run

RECHECK = BIN / "karven-recheck"
KARVUNZIP = BIN / "karvunzip"
SIGNATURES = Path(os.environ.get("KARVEN_TEST_SIGNATURES", SOURCE / "tools" / "scan" / "testdb"))
CLAMD_OPTIONS = "StreamMaxLength 100M\nMaxThreads 4\nAlertEncrypted yes\nAlertExceedsMax yes\n"


def recheck(*args, timeout=300):
    return run([RECHECK, "--signatures", SIGNATURES, *args], timeout=timeout)


def start_recheck(*args, clamd=False, env=None):
    scanner = [] if clamd else ["--signatures", str(SIGNATURES)]
    return subprocess.Popen([str(RECHECK), *scanner, *map(str, args)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True, env=env)


def read_report(path):
    """(file records, summaries) of a report; every line must be whole JSON."""
    records, summaries = [], []
    for line in Path(path).read_bytes().split(b"\n")[:-1]:
        item = json.loads(line)
        (summaries if "summary" in item else records).append(item)
    return records, summaries


def by_path(testcase, records):
    found = {}
    for record in records:
        testcase.assertNotIn(record["path"], found, "a file with two records")
        found[record["path"]] = record
    return found


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def wait_for_lines(path, count, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_bytes().count(b"\n") >= count:
            return
        if process.poll() is not None:
            raise AssertionError(f"the run ended first: {process.stderr.read().decode()}")
        time.sleep(0.005)
    raise AssertionError("the report did not grow")


def kill_group(process):
    os.killpg(process.pid, signal.SIGKILL)
    process.communicate()


class FileBase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.dir / "base"
        self.expected = make_file_base(self.base)
        self.report = self.dir / "report.jsonl"

    def check_records(self, records):
        found = by_path(self, records)
        self.assertEqual(set(found), set(self.expected))
        for path, (outcome, findings) in self.expected.items():
            with self.subTest(path=path):
                record = found[path]
                if outcome is None:
                    outcome = "damaged" if run([KARVUNZIP, path, "-t"]).returncode else "clean"
                self.assertEqual((record["outcome"], record["findings"]), (outcome, findings), record["reason"])
                self.assertEqual(record["size"], os.path.getsize(path))
                self.assertEqual(record["sha256"], sha256(path))
                self.assertEqual(record["reason"] == "", outcome == "clean", record["reason"])

    def test_every_file_gets_its_record_and_nothing_in_the_base_changes(self):
        before = tree_fingerprint(self.dir)
        result = recheck("--jobs", "4", "--report", self.report, self.base)
        self.assertEqual(result.returncode, 1, result.stderr)
        after = {p: v for p, v in tree_fingerprint(self.dir).items() if p != str(self.report)}
        self.assertEqual(after, before)
        records, summaries = read_report(self.report)
        self.check_records(records)
        self.assertEqual(len(summaries), 1)
        counts = summaries[0]["summary"]
        self.assertEqual(counts["files"], len(self.expected))
        for outcome in ("clean", "finding", "damaged", "not checked"):
            self.assertEqual(counts[outcome], sum(r["outcome"] == outcome for r in records), outcome)
        self.assertEqual(summaries[0]["bytes"], sum(os.path.getsize(p) for p in self.expected))

    def test_what_could_not_be_looked_into_is_said(self):
        result = recheck("--quiet", self.base / "ENCRYPTED.ZIP", self.base / "area" / "DEEPBOMB.ZIP")
        reasons = {Path(r["path"]).name: r["reason"] for r in map(json.loads, result.stdout.split(b"\n")[:-2])}
        # The extractor's words, where its test ends the check as it ends KARVEN's run; then the scanner's.
        self.assertIn("the integrity test failed: A.TXT: encrypted", reasons["ENCRYPTED.ZIP"])
        self.assertRegex(reasons["DEEPBOMB.ZIP"], r"^not scanned: level19\.zip: .*recursion")

    def test_only_zip_ans_and_qub_files_with_the_switch(self):
        result = recheck("--zip-ans-qub-only", "--report", self.report, self.base)
        self.assertEqual(result.returncode, 1, result.stderr)
        records, _ = read_report(self.report)
        board_kinds = re.compile(r"[^/]+\.(zip|ans|qub)$", re.I)
        self.assertEqual(set(by_path(self, records)), {p for p in self.expected if board_kinds.search(p)})

    def test_one_thread_and_many_give_the_same_records(self):
        reports = []
        for jobs in ("1", "16"):
            result = recheck("--jobs", jobs, "--quiet", self.base)
            self.assertEqual(result.returncode, 1, result.stderr)
            lines = result.stdout.split(b"\n")[:-1]
            reports.append(sorted(lines[:-1]))
            self.assertTrue(lines[-1].startswith(b'{"summary":'))
        self.assertEqual(reports[0], reports[1])

    def test_an_archive_is_damaged_exactly_when_the_extractors_test_fails(self):
        self.assertEqual(recheck("--report", self.report, self.base).returncode, 1)
        records, _ = read_report(self.report)
        for record in records:
            name = os.path.basename(record["path"]).lower()
            if not name.endswith(".zip") or name == ".zip":
                continue
            with self.subTest(path=record["path"]):
                tested = run([KARVUNZIP, record["path"], "-t"])
                self.assertEqual("the integrity test failed" in record["reason"], tested.returncode != 0,
                                 record["reason"] + tested.stderr.decode())

    def test_exit_status_follows_the_worst_file(self):
        cases = [(["CLEAN.ZIP", "CLEAN.ANS"], 0),
                 (["CLEAN.ZIP", "BADCRC.ZIP"], 1),
                 (["CLEAN.ZIP", "BOMB.ANS"], 1),
                 (["CLEAN.ZIP", "area/DEEPBOMB.ZIP"], 2),
                 (["INFECTED.ZIP", "area/DEEPBOMB.ZIP"], 1),
                 ([], 0)]
        for names, status in cases:
            with self.subTest(names=names):
                folder = Path(tempfile.mkdtemp(dir=self.dir))
                for name in names:
                    shutil.copy(self.base / name, folder / Path(name).name)
                result = recheck("--quiet", folder)
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertEqual(result.stderr, b"")

    def test_wrong_calls_check_nothing(self):
        for args in ([], ["--jobs", "0", self.base], ["--jobs", "x", self.base], ["--bogus", self.base],
                     ["--report"], ["--clamd", "/x.sock", self.base]):
            with self.subTest(args=args):
                result = recheck(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"usage: karven-recheck", result.stderr)
                self.assertEqual(result.stdout, b"")
        result = run([RECHECK, "--signatures", self.dir / "nothing", self.base])
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(b"karven-recheck: cannot load signatures"), result.stderr)

    def test_a_folder_that_cannot_be_read_is_reported_and_makes_the_status_2(self):
        result = recheck("--quiet", self.dir / "missing", self.base / "CLEAN.ZIP")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"missing: cannot look at it", result.stderr)
        self.assertIn(b'"unreadable_folders":1', result.stdout)
        self.assertIn(b'"outcome":"clean"', result.stdout)


class ManyFiles(TempDirTestCase):
    """A base of small archives, a tenth infected, and a report beside it."""
    COUNT = 1500

    def setUp(self):
        super().setUp()
        self.base = self.dir / "base"
        self.expected = many_files(self.base, self.COUNT)
        self.report = self.dir / "report.jsonl"


class Resume(ManyFiles):

    def check_complete(self, records):
        found = by_path(self, records)
        self.assertEqual(set(found), set(self.expected))
        for path, outcome in self.expected.items():
            self.assertEqual(found[path]["outcome"], outcome, path)

    def test_killed_mid_run_and_resumed_every_file_has_exactly_one_record(self):
        for torn in (False, True):
            with self.subTest(torn_last_line=torn):
                self.report.unlink(missing_ok=True)
                process = start_recheck("--jobs", "1", "--report", self.report, self.base)
                wait_for_lines(self.report, 200, process)
                kill_group(process)
                kept = self.report.read_bytes()
                self.assertNotIn(b'"summary"', kept, "the run ended before it was killed")
                if torn:
                    # A power cut: the last record only half on disk.
                    last = kept[:-1].rfind(b"\n") + 1
                    kept = kept[: last + (len(kept) - last) // 2]
                    self.report.write_bytes(kept)
                whole = kept[: kept.rfind(b"\n") + 1]
                result = run([RECHECK, "--signatures", SIGNATURES, "--jobs", "3", "--report", self.report,
                              self.base])
                self.assertEqual(result.returncode, 1, result.stderr)
                text = self.report.read_bytes()
                self.assertTrue(text.startswith(whole), "records of the first run were rewritten")
                records, summaries = read_report(self.report)
                self.check_complete(records)
                self.assertEqual(len(summaries), 1)
                self.assertEqual(summaries[0]["earlier"], whole.count(b"\n"))
                self.assertEqual(summaries[0]["checked"], self.COUNT - whole.count(b"\n"))
                self.assertEqual(summaries[0]["summary"]["files"], self.COUNT)
                self.assertEqual(b"not a whole record" in result.stderr, torn)

    def test_a_finished_report_run_again_checks_nothing_again(self):
        self.assertEqual(recheck("--report", self.report, self.base).returncode, 1)
        result = recheck("--report", self.report, self.base)
        self.assertEqual(result.returncode, 1, "the findings of the report still count")
        records, summaries = read_report(self.report)
        self.check_complete(records)
        self.assertEqual([s["checked"] for s in summaries], [self.COUNT, 0])

    def test_one_report_takes_one_run_at_a_time(self):
        first = start_recheck("--jobs", "1", "--report", self.report, self.base)
        try:
            wait_for_lines(self.report, 5, first)
            second = recheck("--report", self.report, self.base)
            self.assertEqual(second.returncode, 2)
            self.assertIn(b"is in use by another run", second.stderr)
        finally:
            kill_group(first)


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry.name))
    return found


def alive(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


class CheckingProcesses(ManyFiles):
    """Files are checked in worker processes: one that dies costs its own file
    only, and the members it was unpacking do not outlast the run."""

    def setUp(self):
        super().setUp()
        self.temporary = self.dir / "tmp"
        self.temporary.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.temporary))

    def start(self, *args, report=None):
        return start_recheck("--report", report or self.report, *args, self.base, env=self.env)

    def test_a_worker_killed_mid_run_leaves_only_its_file_not_checked(self):
        process = self.start("--jobs", "3")
        # The out-of-memory killer; an abort in the scanning library (a sanitizer would catch a SIGSEGV itself).
        signals = {100: signal.SIGKILL, 400: signal.SIGABRT}
        for lines, signal_sent in signals.items():
            wait_for_lines(self.report, lines, process)
            workers = children_of(process.pid)
            self.assertEqual(len(workers), 3, "three checking processes, a new one for each that died")
            os.kill(self.one_on_a_file(workers), signal_sent)
        process.communicate(timeout=300)
        self.assertEqual(process.returncode, 1, "the findings still count")
        records, summaries = read_report(self.report)
        found = by_path(self, records)
        self.assertEqual(set(found), set(self.expected))
        lost = [r for r in records if r["outcome"] == "not checked"]
        self.assertEqual(sorted(re.search(r"signal (\d+) ", r["reason"]).group(1) for r in lost),
                         sorted(str(s.value) for s in signals.values()), lost)
        for record in lost:
            self.assertRegex(record["reason"], r"^its checking process was killed by signal \d+ \(.+\) while on it$")
            self.assertEqual(record["sha256"], "")
        for path, outcome in self.expected.items():
            if found[path]["outcome"] != "not checked":
                self.assertEqual(found[path]["outcome"], outcome, path)
        self.assertEqual(summaries[0]["summary"]["not checked"], len(signals))
        self.assertEqual(list(self.temporary.iterdir()), [], "temporary files outlived the run")

    def one_on_a_file(self, workers):
        """A worker with a file of the base open: on a busy machine a worker
        may be between files, waiting for the next, and lose none."""
        for _ in range(2000):
            for pid in workers:
                try:
                    fds = os.listdir(f"/proc/{pid}/fd")
                    if any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith(f"{self.base}/") for fd in fds):
                        return pid
                except OSError:  # a file closed while it was looked at
                    continue
            time.sleep(0.001)
        self.fail("no checking process was ever on a file")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user with a process limit")
    def test_with_no_worker_to_be_had_nothing_passes(self):
        """A user at its process limit: the run cannot start a single worker."""
        import resource
        # A user of this test's own: the limit counts every process of the
        # user, and one of nobody's elsewhere (another test's) failed the exec.
        loner = 3_000_000_000 + os.getpid()
        for folder in (self.dir, self.temporary):
            os.chmod(folder, 0o777)
        report = self.dir / "loner.jsonl"
        program, signatures = copies_for_another_user(self.dir / "loner", RECHECK, SIGNATURES)

        def as_loner_at_its_limit():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            os.setgid(loner)
            os.setuid(loner)

        # A leak check would need a thread of its own, which the limit denies too.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = subprocess.run([str(program), "--signatures", str(signatures), "--jobs", "2", "--quiet", "--report",
                                 str(report), str(self.base)], env=env, preexec_fn=as_loner_at_its_limit,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 2, result.stderr)
        records, summaries = read_report(report)
        self.assertEqual(set(by_path(self, records)), set(self.expected))
        for record in records:
            self.assertEqual(record["outcome"], "not checked")
            self.assertRegex(record["reason"], r"^no checking process could be started: .+")
        self.assertEqual(summaries[0]["summary"]["not checked"], self.COUNT)

    def test_a_killed_run_takes_its_workers_with_it_and_the_next_run_clears_its_temporaries(self):
        process = self.start("--jobs", "4")
        wait_for_lines(self.report, 50, process)
        workers = children_of(process.pid)
        self.assertEqual(len(workers), 4)
        os.kill(process.pid, signal.SIGKILL)
        process.communicate()
        deadline = time.monotonic() + 10
        while any(map(alive, workers)) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertFalse(any(map(alive, workers)), "checking processes outlived their run")
        self.assertEqual(len(list(self.temporary.glob("karven-recheck.*"))), 1, "the killed run's folder")
        # Nothing holds the report: the run goes on where it stopped.
        result = run([RECHECK, "--signatures", SIGNATURES, "--report", self.report, self.base], env=self.env,
                     timeout=300)
        self.assertEqual(result.returncode, 1, result.stderr)
        records, _ = read_report(self.report)
        self.assertEqual(set(by_path(self, records)), set(self.expected))
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_runs_side_by_side_leave_each_others_temporaries_alone(self):
        first = self.start("--jobs", "2")
        wait_for_lines(self.report, 20, first)
        # The second run clears what killed runs left while the first still goes.
        small = many_files(self.dir / "small", 30)
        second = run([RECHECK, "--signatures", SIGNATURES, "--report", self.dir / "second.jsonl", self.dir / "small"],
                     env=self.env, timeout=300)
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIsNone(first.poll(), "the first run ended before the second began")
        first.communicate(timeout=300)
        self.assertEqual(first.returncode, 1)
        for report, expected in ((self.report, self.expected), (self.dir / "second.jsonl", small)):
            records, _ = read_report(report)
            self.assertEqual({r["path"]: r["outcome"] for r in records}, expected)
        self.assertEqual(list(self.temporary.iterdir()), [])


class NightlyState(TempDirTestCase):
    def nightly(self, name, signatures=SIGNATURES):
        report = self.dir / f"{name}.jsonl"
        result = run([RECHECK, "--signatures", signatures, "--state", self.state, "--report", report, self.base])
        records, summaries = read_report(report)
        return result.returncode, {r["path"]: r["outcome"] for r in records}, summaries[-1]

    def test_only_new_and_changed_files_are_checked_until_the_signatures_change(self):
        self.base = self.dir / "base"
        self.state = self.dir / "recheck.state"
        expected = many_files(self.base, 40)
        infected = {p for p, o in expected.items() if o == "finding"}
        status, first, summary = self.nightly("night1")
        self.assertEqual((status, first), (1, expected))

        # Files with a finding are reported every night; clean ones once.
        status, second, summary = self.nightly("night2")
        self.assertEqual((status, set(second), summary["unchanged"]), (1, infected, 40 - len(infected)))

        changed = next(p for p, o in expected.items() if o == "clean")
        Path(changed).write_bytes(zip_bytes([("NEW.TXT", b"changed content")]))
        added = self.base / "NEW.ZIP"
        added.write_bytes(CLEAN_ZIP)
        touched = sorted(p for p, o in expected.items() if o == "clean" and p != changed)[0]
        os.utime(touched, ns=(0, 0))
        status, third, summary = self.nightly("night3")
        self.assertEqual(set(third), infected | {changed, str(added), touched})

        # A new signature (the hash of one clean file's member): everything again.
        signatures = self.dir / "newdb"
        shutil.copytree(SIGNATURES, signatures)
        data = b"changed content"
        (signatures / "local.hdb").write_text(f"{hashlib.md5(data).hexdigest()}:{len(data)}:Local.Test\n")
        status, fourth, summary = self.nightly("night4", signatures)
        self.assertEqual(set(fourth), set(expected) | {str(added)})
        self.assertEqual(fourth[changed], "finding")
        self.assertEqual(summary["unchanged"], 0)

    def test_a_damaged_state_is_refused_not_taken_for_empty(self):
        self.base = self.dir / "base"
        self.base.mkdir()
        self.state = self.dir / "recheck.state"
        self.state.write_text("karven-recheck state 1\nlibclamav database 1, 2 signatures\nsomething else\n")
        result = recheck("--state", self.state, self.base)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"is damaged", result.stderr)


class QuarantineFolder(TempDirTestCase):
    def check_quarantine(self, quarantine):
        base = self.dir / "base"
        expected = make_file_base(base)
        before = tree_fingerprint(base)
        report = self.dir / "report.jsonl"
        result = recheck("--quarantine", quarantine, "--report", report, base)
        self.assertEqual(result.returncode, 1, result.stderr)
        records, _ = read_report(report)
        found = by_path(self, records)
        moved = set()
        for path, (outcome, _) in expected.items():
            record = found[path]
            with self.subTest(path=path):
                if outcome != "finding":
                    self.assertNotIn("quarantine", record)
                    continue
                target = Path(record["quarantine"])
                self.assertEqual(target.parent, quarantine)
                self.assertEqual(sha256(target), record["sha256"])
                self.assertFalse(os.path.lexists(path))
                note = Path(str(target) + ".why").read_text()
                self.assertIn(json.dumps(path, ensure_ascii=False)[1:-1], note)
                self.assertIn(record["findings"][0], note)
                moved.add(path)
        # Only the folders that held a moved file changed (their times).
        after = tree_fingerprint(base)
        self.assertEqual(after.keys(), before.keys() - moved)
        for path, value in after.items():
            if not os.path.isdir(path) or os.path.islink(path):
                self.assertEqual(value, before[path], path)
        # Two files of one name (INFECTED.ZIP in two folders would collide): each kept.
        self.assertEqual(len(list(quarantine.glob("*.why"))), len(moved))
        return base, report

    def test_findings_move_beside_a_note_and_nothing_else_moves(self):
        self.check_quarantine(self.dir / "quarantine")

    def test_onto_another_file_system_a_synced_copy_then_the_original_goes(self):
        other = Path(tempfile.mkdtemp(dir="/dev/shm"))
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        if os.stat(other).st_dev == os.stat(self.dir).st_dev:
            self.skipTest("/dev/shm is on the same file system")
        self.check_quarantine(other / "quarantine")

    def test_names_that_meet_in_the_quarantine_are_both_kept(self):
        base = self.dir / "base"
        for area in ("a", "b"):
            (base / area).mkdir(parents=True)
            (base / area / "GAME.ZIP").write_bytes(zip_bytes([("EICAR.COM", EICAR), ("AREA", area.encode())]))
        quarantine = base / "quarantine"
        self.assertEqual(recheck("--quiet", "--quarantine", quarantine, base).returncode, 1)
        self.assertEqual(sorted(p.name for p in quarantine.iterdir()),
                         ["GAME.ZIP", "GAME.ZIP.why", "GAME.ZIP~2", "GAME.ZIP~2.why"])
        # The quarantine inside the base is never walked.
        result = recheck("--quiet", "--quarantine", quarantine, base)
        self.assertEqual((result.returncode, result.stdout.count(b"\n")), (0, 1), result.stdout)


    def test_names_too_long_for_a_note_or_a_number_are_moved_all_the_same(self):
        # The longest names a file system takes: NAME.why or NAME~2 would not fit.
        names = {
            "255 bytes": "L" * 251 + ".COM",
            "252 bytes, no room for the note's suffix": "M" * 248 + ".COM",
            "cut inside a UTF-8 character": "\u00c9" * 127 + "X",
        }
        base = self.dir / "base"
        for area in ("a", "b"):
            (base / area).mkdir(parents=True)
            for name in names.values():
                (base / area / name).write_bytes(EICAR)
        quarantine = self.dir / "quarantine"
        report = self.dir / "report.jsonl"
        result = recheck("--quiet", "--quarantine", quarantine, "--report", report, base, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        records, _ = read_report(report)
        self.assertEqual(len(records), 2 * len(names))
        for record in records:
            with self.subTest(path=record["path"]):
                self.assertNotIn("not quarantined", record["reason"])
                self.assertFalse(os.path.lexists(record["path"]))
                self.assertEqual(sha256(record["quarantine"]), record["sha256"])
        kept = [os.fsdecode(p.name) for p in quarantine.iterdir()]
        self.assertEqual(len(kept), 4 * len(names), kept)
        self.assertEqual(len([n for n in kept if n.endswith(".why")]), 2 * len(names))
        for name in kept:
            self.assertLessEqual(len(os.fsencode(name)), 255)
            os.fsencode(name).decode("utf-8")  # never cut inside a character

@unittest.skipUnless(CLAMD.exists(), "clamd (clamav-daemon) is not installed")
class TwoClamds(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.daemons = [Clamd(self.dir / name, SIGNATURES, CLAMD_OPTIONS) for name in ("clamd1", "clamd2")]
        for daemon in self.daemons:
            self.addCleanup(daemon.kill)
        self.addresses = [arg for d in self.daemons for arg in ("--clamd", str(d.socket))]
        self.report = self.dir / "report.jsonl"

    def test_same_records_as_the_engine_in_process(self):
        base = self.dir / "base"
        make_file_base(base)
        in_process = recheck("--quiet", base)
        through_clamd = run([RECHECK, *self.addresses, "--quiet", base])
        self.assertEqual(through_clamd.returncode, 1, through_clamd.stderr)
        strip = lambda out: sorted(out.split(b"\n")[:-2])
        self.assertEqual(strip(through_clamd.stdout), strip(in_process.stdout))
        self.assertTrue(all(d.scanned() > 0 for d in self.daemons), "both daemons take files")

    def test_a_killed_daemons_files_go_to_the_other(self):
        base = self.dir / "base"
        expected = many_files(base, 1200)
        process = start_recheck(*self.addresses, "--jobs", "4", "--report", self.report, base, clamd=True)
        wait_for_lines(self.report, 150, process)
        self.daemons[0].kill()
        _, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 1, err)
        records, summaries = read_report(self.report)
        found = by_path(self, records)
        self.assertEqual({p: r["outcome"] for p, r in found.items()}, expected)
        self.assertLess(self.daemons[0].scanned(), len(expected))
        self.assertGreater(self.daemons[0].scanned(), 0)

    def test_a_file_is_not_checked_only_when_no_daemon_can_take_it(self):
        base = self.dir / "base"
        expected = many_files(base, 1200, infected_every=None)
        process = start_recheck(*self.addresses, "--jobs", "4", "--report", self.report, base, clamd=True)
        wait_for_lines(self.report, 150, process)
        for daemon in self.daemons:
            daemon.kill()
        process.communicate(timeout=300)
        self.assertEqual(process.returncode, 2)
        records, _ = read_report(self.report)
        found = by_path(self, records)
        self.assertEqual(set(found), set(expected))
        self.assertEqual({r["outcome"] for r in records}, {"clean", "not checked"})
        self.assertIn("clamd", next(r["reason"] for r in records if r["outcome"] == "not checked"))

    def test_the_system_clamds_limits_bound_the_look_here(self):
        """A clamd its clamd.conf tells of is handed each file, and what it would pass over at its
        MaxFileSize in silence is not checked; of another nothing is known."""
        base = self.dir / "base"
        base.mkdir()
        (base / "BIG.ZIP").write_bytes(zip_bytes([("BIG.DAT", bytes(2 << 20))]))
        conf = self.dir / "system-clamd.conf"
        conf.write_text(f"LocalSocket {self.daemons[0].socket}\nMaxFileSize 1M\n")
        system = {**os.environ, "KARVEN_CLAMD_CONF": str(conf)}
        for address, env, outcome in ((self.daemons[0].socket, system, "not checked"),
                                      (self.daemons[1].socket, system, "clean"),
                                      (self.daemons[0].socket, {**system, "KARVEN_CLAMD_CONF": str(self.dir / "none")},
                                       "clean")):
            result = run([RECHECK, "--clamd", address, "--quiet", base], env=env)
            record = json.loads(result.stdout.splitlines()[0])
            self.assertEqual(record["outcome"], outcome, (address, env["KARVEN_CLAMD_CONF"], record))
            if outcome == "not checked":
                self.assertIn("over the file size limit", record["reason"])

    def test_without_jobs_half_as_many_workers_again_as_the_daemons_threads(self):
        """On one processor the default would be one worker, and both clamds' threads (4 each) would wait."""
        base = self.dir / "base"
        many_files(base, 1200, infected_every=None)
        one_processor = {sorted(os.sched_getaffinity(0))[0]}
        process = subprocess.Popen([str(RECHECK), *self.addresses, "--quiet", "--report", str(self.report), str(base)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=lambda: os.sched_setaffinity(0, one_processor))
        wait_for_lines(self.report, 1, process)
        workers = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
        _, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(len(workers), 12)

    def test_a_daemon_that_cannot_be_reached_at_the_start_is_left_out(self):
        base = self.dir / "base"
        many_files(base, 20)
        result = run([RECHECK, "--clamd", self.dir / "none.sock", *self.addresses[:2], "--quiet", base])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"left out: cannot reach clamd at", result.stderr)
        none = run([RECHECK, "--clamd", self.dir / "none.sock", "--quiet", base])
        self.assertEqual((none.returncode, none.stdout), (2, b""))


def keep_pane(command):
    """The command, then its status, then the pane stays open: a pane that
    ends at once may lose what was last drawn in it."""
    return f"{command}; s=$?; printf '\\n[exit %d]' $s; sleep 60"


class ProgressLine(TempDirTestCase):
    def test_one_live_line_on_a_terminal_redrawn_at_most_ten_times_a_second(self):
        base = self.dir / "base"
        many_files(base, 3000)
        raw = self.dir / "terminal.raw"
        terminal = Tmux(columns=120)
        self.addCleanup(terminal.kill)
        command = f"{RECHECK} --signatures {SIGNATURES} --jobs 1 --report {self.dir / 'r.jsonl'} {base}"
        # script(1) keeps every byte the program sent to its terminal.
        terminal.start(keep_pane(f"script -q -e -c '{command}' {raw}"))
        status = terminal.exit_status(timeout=120)
        self.assertEqual(status, 1)
        screen = terminal.capture()
        lines = [line for line in screen.splitlines() if " files, " in line]
        self.assertEqual(len(lines), 1, screen)
        self.assertRegex(lines[0], r"^3000 of 3000 files, [\d.]+ of [\d.]+ MiB, [\d.]+ files/s, "
                                   r"0:00:00 left, 300 findings$")
        records, summaries = read_report(self.dir / "r.jsonl")
        self.assertEqual(len(records), 3000)
        sent = raw.read_bytes()
        redraws = len(re.findall(rb"\r(?!\n)", sent))
        self.assertGreater(redraws, 2, "it was never redrawn while it ran")
        self.assertLessEqual(redraws, 10 * summaries[0]["seconds"] + 2)
        self.assertIn(b"\r1", sent, "the count grows on the one line")

    def test_a_narrow_terminal_gets_a_line_that_fits(self):
        base = self.dir / "base"
        many_files(base, 30)
        terminal = Tmux(columns=40)
        self.addCleanup(terminal.kill)
        terminal.start(keep_pane(f"{RECHECK} --signatures {SIGNATURES} --report {self.dir / 'r.jsonl'} {base}"))
        self.assertEqual(terminal.exit_status(timeout=60), 1)
        rows = terminal.capture().splitlines()
        self.assertTrue(rows[0].startswith("30 of 30 files, "), rows)
        self.assertLess(len(rows[0]), 40)
        self.assertEqual(rows[1:3], ["", "[exit 1]"])

    def test_without_a_terminal_plain_lines_and_quiet_nothing(self):
        base = self.dir / "base"
        many_files(base, 30)
        result = recheck("--report", self.dir / "a.jsonl", base)
        self.assertRegex(result.stderr.decode(), r"^karven-recheck: 30 of 30 files, .* 3 findings\n$")
        quiet = recheck("--quiet", "--report", self.dir / "b.jsonl", base)
        self.assertEqual(quiet.stderr, b"")


if __name__ == "__main__":
    unittest.main()
