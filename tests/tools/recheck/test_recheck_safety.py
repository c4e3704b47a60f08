"""karven-recheck never harms the file base and counts each file once: a
report, state or quarantine named by a slip is refused untouched; a file
reached twice gets one record; a file renamed over while it is read is not
recorded clean."""
import ctypes
import json
import os
import select
import shutil
import struct
import subprocess
import zipfile
from pathlib import Path

from file_base import CLEAN_ZIP, EICAR, EICAR_NAME, tree_fingerprint, zip_bytes
from karven_test import TempDirTestCase, run
from test_recheck import RECHECK, SIGNATURES, read_report, recheck, sha256

INFECTED_ZIP = zip_bytes([("README.TXT", b"hello"), ("EICAR.COM", EICAR)])


def small_base(root):
    """Two areas, a clean and an infected archive in each, and ANSI art."""
    root = Path(root)
    for area in ("GAMES", "UTILS"):
        (root / area).mkdir(parents=True)
        (root / area / "CLEAN.ZIP").write_bytes(CLEAN_ZIP)
        (root / area / "INFECTED.ZIP").write_bytes(INFECTED_ZIP)
    (root / "LOGO.ANS").write_bytes(b"\x1b[1;33mart\x1b[0m\r\n")
    return root


def identity(path):
    info = os.stat(path)
    return info.st_dev, info.st_ino


def can_unshare_mounts():
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-m", "true"], capture_output=True).returncode == 0


def in_mount_namespace(binds, command):
    """The command in a mount namespace of its own, with each (folder, onto)
    bound first: the bind mounts end with it."""
    script = "".join(f'mount --bind "{a}" "{b}" && ' for a, b in binds) + 'exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, "sh", *map(str, command)]


class SomethingNamedBySlip(TempDirTestCase):
    """Whatever is named as the report or the state and is not one this
    program wrote is refused, as it is, before anything is checked or written."""

    def setUp(self):
        super().setUp()
        self.base = small_base(self.dir / "base")
        finished = self.dir / "finished.jsonl"
        recheck("--quiet", "--report", finished, self.base)
        self.records = finished.read_bytes().split(b"\n")[:-1]
        self.state = self.dir / "old.state"
        recheck("--quiet", "--state", self.state, self.base)

    def refused(self, option, target, expected_words, **kwargs):
        before = tree_fingerprint(self.dir)
        quarantine = self.dir / "quarantine"
        result = recheck("--quiet", "--quarantine", quarantine, option, target, self.base, timeout=20, **kwargs)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, b"", "something was checked")
        self.assertIn(expected_words, result.stderr)
        self.assertEqual(tree_fingerprint(self.dir), before, "something was written")
        self.assertFalse(os.path.lexists(quarantine))

    def not_ours(self):
        """(name, bytes) of files that are no report of this program."""
        record, summary = self.records[0], self.records[-1]
        return [
            ("KARVEN.LOG", b"01-03-27 23:10 Checked GAME.ZIP\r\n01-03-27 23:11 Checked OTHER.ZIP\r\n"),
            ("NOTES.TXT", b"a single line and no line feed"),
            ("BLANK.TXT", b"\n"),
            ("other-kind.jsonl", b'{"path":"/srv/x","status":"ok"}\n'),
            ("other-kind-torn.jsonl", b'{"path":"/srv/x","status":"o'),
            ("no-newline.json", b'{"path":"/srv/x","size":1}'),
            # A later version's report: the same records with a field more.
            ("newer.jsonl", record + b"\n" + record[:-1] + b',"version":2}\n'),
            ("newer-summary.jsonl", record + b"\n" + summary[:-1] + b',"version":2}\n'),
            ("damaged-middle.jsonl", record + b"\n" + record[:20] + b"\n" + record + b"\n"),
            ("foreign-tail.jsonl", record + b"\n" + b"tail of something else"),
            ("state-as-report", self.state.read_bytes()),
            ("INFECTED.ZIP.why", b'Moved here by karven-recheck on 2027-01-03 23:10:00 UTC.\nFrom: /srv/x\n'),
            ("GAME.ZIP", CLEAN_ZIP),
        ]

    def test_a_file_that_is_no_report_is_refused_as_it_is(self):
        for name, data in self.not_ours():
            with self.subTest(name=name):
                target = self.dir / name
                target.write_bytes(data)
                self.refused("--report", target, b"is not one of karven-recheck's")

    def test_a_huge_file_is_refused_without_being_read_to_its_end(self):
        """A big log, or a disk image with no line feed in it (sparse here):
        refused at its first line, or at a line longer than any record, its
        reads counted as they happen."""
        for option in ("--report", "--state"):
            for name, start in (("HUGE.LOG", b"01-03-27 23:10 Checked GAME.ZIP\r\n"), ("DISK.IMG", b"")):
                with self.subTest(option=option, name=name):
                    target = self.dir / name
                    with open(target, "wb") as f:
                        f.write(start)
                        f.truncate(1 << 30)
                    before = os.stat(target)
                    reads = []
                    args = [RECHECK, "--signatures", SIGNATURES, "--quiet", option, target, self.base]
                    try:
                        gate = Gate([target])
                    except OSError:
                        gate = None
                    process = subprocess.Popen(list(map(str, args)), stdin=subprocess.DEVNULL,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(process.kill)
                    if gate:
                        try:
                            gate.serve(process, lambda mask, fd: reads.append(mask & FAN_ACCESS_PERM))
                        finally:
                            gate.close()
                    out, err = process.communicate(timeout=60)
                    self.assertEqual((process.returncode, out), (2, b""), err)
                    self.assertIn(b"not one of karven-recheck's", err)
                    # 16 MiB at most, in reads of 64 KiB.
                    self.assertLessEqual(sum(1 for r in reads if r), 260)
                    after = os.stat(target)
                    self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ctime_ns),
                                     (before.st_size, before.st_mtime_ns, before.st_ctime_ns))
                    target.unlink()

    def test_a_report_that_is_no_regular_file_is_refused_without_waiting_on_it(self):
        own = self.dir / "own.jsonl"
        own.write_bytes(self.records[0] + b"\n")
        os.symlink(own, self.dir / "link.jsonl")
        os.symlink(self.dir / "missing.jsonl", self.dir / "dangling.jsonl")
        os.mkfifo(self.dir / "fifo.jsonl")
        (self.dir / "folder.jsonl").mkdir()
        cases = [("link.jsonl", b"is a symbolic link"), ("dangling.jsonl", b"is a symbolic link"), ("fifo.jsonl", b"is a FIFO"),
                 ("folder.jsonl", b"is a folder")]
        for name, words in cases:
            with self.subTest(name=name):
                self.refused("--report", self.dir / name, words)
        before = tree_fingerprint(self.dir)
        result = recheck("--quiet", "--report", "/dev/zero", self.base, timeout=20)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"is a character device", result.stderr)
        self.assertEqual(tree_fingerprint(self.dir), before)

    def test_a_state_that_is_not_one_is_refused_as_it_is(self):
        os.symlink(self.state, self.dir / "link.state")
        os.mkfifo(self.dir / "fifo.state")
        damaged = self.dir / "damaged.state"
        damaged.write_bytes(self.state.read_bytes() + b"not a line of a state\n")
        log = self.dir / "KARVEN.LOG"
        log.write_bytes(b"01-03-27 23:10 Checked GAME.ZIP\r\n")
        newer = self.dir / "newer.state"
        newer.write_bytes(self.state.read_bytes().replace(b"state 2", b"state 3", 1))
        report = self.dir / "report.jsonl"
        report.write_bytes(b"\n".join(self.records) + b"\n")
        cases = [(log, b"is not one of karven-recheck's"), (newer, b"of another version of karven-recheck"),
                 (report, b"is not one of karven-recheck's"), (damaged, b"is damaged"),
                 (self.dir / "link.state", b"is a symbolic link"), (self.dir / "fifo.state", b"is a FIFO"),
                 (Path("/dev/zero"), b"is a character device")]
        for target, words in cases:
            with self.subTest(state=target.name):
                self.refused("--state", target, words)

    def test_a_report_and_a_state_of_one_name_are_refused(self):
        (self.dir / "sub").mkdir()
        for report, state in (("night", "night"), ("night", "./night"), ("sub/../night", "night")):
            with self.subTest(report=report, state=state):
                before = tree_fingerprint(self.dir)
                result = run([RECHECK, "--signatures", SIGNATURES, "--quiet", "--report", report, "--state", state,
                              self.base], cwd=self.dir)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertIn(b"the report and the state are one file", result.stderr)
                self.assertEqual(tree_fingerprint(self.dir), before)

    def test_no_file_beside_the_state_is_written_over(self):
        state = self.dir / "night.state"
        beside = [self.dir / "night.state.new", self.dir / "night.state.XXXXXX"]
        for path in beside:
            path.write_bytes(b"the sysop's own file\n")
        os.symlink(self.dir / "KARVEN.LOG", self.dir / "night.state.tmp")
        for night in range(2):
            result = recheck("--quiet", "--state", state, "--report", self.dir / f"n{night}.jsonl", self.base)
            self.assertEqual(result.returncode, 1, result.stderr)
        for path in beside:
            self.assertEqual(path.read_bytes(), b"the sysop's own file\n")
        self.assertFalse(os.path.lexists(self.dir / "KARVEN.LOG"))
        self.assertEqual(sorted(p.name for p in self.dir.glob("night.state*")),
                         ["night.state", "night.state.XXXXXX", "night.state.new", "night.state.tmp"])

    def test_only_a_torn_last_line_of_its_own_report_is_cut(self):
        for cut in (1, 9, len(self.records[1]) // 2, len(self.records[1])):
            with self.subTest(cut=cut):
                report = self.dir / f"torn{cut}.jsonl"
                report.write_bytes(self.records[0] + b"\n" + self.records[1][:cut])
                result = recheck("--quiet", "--report", report, self.base)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"last line was not a whole record", result.stderr)
                records, summaries = read_report(report)
                self.assertEqual(report.read_bytes().split(b"\n")[0], self.records[0])
                self.assertEqual(len(records), 5)
                self.assertEqual(summaries[0]["earlier"], 1)


class StateOfNightlyRuns(TempDirTestCase):
    """A file is left out as unchanged only when nothing about it changed,
    its change time included; an earlier version's state is taken once."""

    def setUp(self):
        super().setUp()
        self.base = small_base(self.dir / "base")
        self.state = self.dir / "recheck.state"

    def night(self, name):
        report = self.dir / f"{name}.jsonl"
        result = recheck("--quiet", "--state", self.state, "--report", report, self.base)
        records, summaries = read_report(report)
        return result, {r["path"]: r["outcome"] for r in records}, summaries[-1]

    def test_a_file_written_to_with_its_times_put_back_is_checked_again(self):
        self.night("first")
        target = self.base / "GAMES" / "CLEAN.ZIP"
        info = os.stat(target)
        with open(target, "r+b") as f:
            f.seek(40)
            f.write(EICAR)
        os.utime(target, ns=(info.st_atime_ns, info.st_mtime_ns))
        self.assertEqual(os.stat(target).st_size, info.st_size)
        _, checked, summary = self.night("second")
        self.assertIn(str(target), checked, "left out as unchanged")
        self.assertNotEqual(checked[str(target)], "clean")
        self.assertEqual(summary["unchanged"], 2)

    def test_an_earlier_versions_state_is_taken_and_every_file_checked_once(self):
        self.night("first")
        lines = self.state.read_bytes().split(b"\n")
        self.assertEqual(lines[0], b"karven-recheck state 2")
        # As the version before wrote it: size, modification time, inode, path.
        older = [b"karven-recheck state 1", lines[1]]
        for line in lines[2:-1]:
            size, mtime, _ctime, _device, inode, path = line.split(b" ", 5)
            older.append(b" ".join((size, mtime, inode, path)))
        self.state.write_bytes(b"\n".join(older) + b"\n")
        result, checked, summary = self.night("second")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual((len(checked), summary["unchanged"]), (5, 0))
        _, checked, summary = self.night("third")
        self.assertEqual((len(checked), summary["unchanged"]), (2, 3))


class QuarantineIsTheCheckedFolder(TempDirTestCase):
    """A quarantine that is a folder being checked, by any name, is refused
    up front; one inside it is left out of the walk and the rest is checked."""

    def setUp(self):
        super().setUp()
        self.base = small_base(self.dir / "base")
        os.symlink(self.base, self.dir / "link-to-base")
        (self.dir / "other").mkdir()

    def check_refused(self, quarantine, folders, command=None, cwd=None):
        before = tree_fingerprint(self.dir)
        args = [RECHECK, "--signatures", SIGNATURES, "--quiet", "--quarantine", quarantine, *folders]
        result = run(in_mount_namespace(command, args) if command else args, cwd=cwd)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"which is to be checked", result.stderr)
        self.assertEqual(tree_fingerprint(self.dir), before)

    def test_the_checked_folder_by_any_name_is_refused_as_quarantine(self):
        base = self.base
        cases = [
            (base, [base]),
            (f"{base}/", [base]),
            ("base", [base]),
            (base / "GAMES" / "..", [base]),
            (self.dir / "link-to-base", [base]),
            (base, [self.dir / "link-to-base"]),
            (base / "UTILS", [base / "GAMES", base / "UTILS"]),
            (base / "UTILS", [base, base / "UTILS"]),
        ]
        for quarantine, folders in cases:
            with self.subTest(quarantine=str(quarantine), folders=[str(f) for f in folders]):
                self.check_refused(quarantine, folders, cwd=self.dir)

    def test_a_bind_mount_of_the_checked_folder_is_refused_as_quarantine(self):
        if not can_unshare_mounts():
            self.skipTest("cannot make a mount namespace here")
        mounted = self.dir / "other"
        self.check_refused(mounted, [self.base], command=[(self.base, mounted)])
        self.check_refused(self.base, [mounted], command=[(self.base, mounted)])

    def test_a_quarantine_inside_a_checked_folder_is_left_out_and_the_rest_checked(self):
        for quarantine in (self.base / "quarantine", self.base / "UTILS" / "q"):
            with self.subTest(quarantine=str(quarantine)):
                base = small_base(self.dir / quarantine.name / "base")
                quarantine = base / quarantine.relative_to(self.base)
                quarantine.mkdir()
                (quarantine / "OLD.ZIP").write_bytes(INFECTED_ZIP)
                result = recheck("--quiet", "--quarantine", quarantine, base)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = [json.loads(line) for line in result.stdout.split(b"\n")[:-1]]
                self.assertEqual(lines[-1]["summary"]["files"], 5)
                self.assertEqual(sorted(p.name for p in quarantine.iterdir()),
                                 ["INFECTED.ZIP", "INFECTED.ZIP.why", "INFECTED.ZIP~2", "INFECTED.ZIP~2.why",
                                  "OLD.ZIP"])


class EachFileOnce(TempDirTestCase):
    """However often a file is reached, it gets one record."""

    def setUp(self):
        super().setUp()
        self.base = small_base(self.dir / "base")
        os.symlink(self.base, self.dir / "link-to-base")
        self.files = {identity(p) for p in self.base.rglob("*") if p.is_file()}

    def records_of(self, *folders, command=None, extra=()):
        args = [RECHECK, "--signatures", SIGNATURES, "--quiet", *extra, *folders]
        result = run(in_mount_namespace(command, args) if command else args, cwd=self.dir)
        lines = [json.loads(line) for line in result.stdout.split(b"\n")[:-1]]
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, b"")
        return lines[:-1], lines[-1]

    def assert_once_each(self, records, summary, outside=()):
        seen = [identity(self.dir / r["path"]) for r in records]
        self.assertEqual(len(seen), len(set(seen)), [r["path"] for r in records])
        self.assertEqual(set(seen), self.files | set(outside))
        self.assertEqual(summary["summary"]["files"], len(records))
        self.assertEqual(summary["summary"]["finding"], sum(r["outcome"] == "finding" for r in records))

    def test_folders_named_twice_or_inside_one_another_give_each_file_one_record(self):
        base = self.base
        cases = [[base, base], [base, base / "UTILS"], [base / "UTILS", base], ["base", "./base/", base],
                 [base, base / "GAMES" / ".." / "UTILS"], [base, self.dir / "link-to-base"],
                 [base / "GAMES" / "INFECTED.ZIP", base, base / "GAMES" / "INFECTED.ZIP"],
                 [f"{base}/GAMES//INFECTED.ZIP", base], [base, base / "GAMES" / "INFECTED.ZIP"],
                 [base / "GAMES", self.dir / "link-to-base" / "GAMES" / "INFECTED.ZIP", base / "LOGO.ANS", base / "UTILS"]]
        for folders in cases:
            with self.subTest(folders=[str(f) for f in folders]):
                records, summary = self.records_of(*folders)
                self.assert_once_each(records, summary)
                self.assertTrue(all("hard_links" not in r for r in records), records)

    def test_a_bind_mount_inside_the_base_is_walked_once(self):
        if not can_unshare_mounts():
            self.skipTest("cannot make a mount namespace here")
        loop = self.base / "GAMES" / "loop"
        loop.mkdir()
        self.files = {identity(p) for p in self.base.rglob("*") if p.is_file()}
        # The base inside itself, and a second view of one of its areas.
        records, summary = self.records_of(self.base, self.dir / "link-to-base",
                                           command=[(self.base, loop)])
        self.assert_once_each(records, summary)

    def test_hard_links_are_one_file_and_each_name_leaves_for_the_quarantine(self):
        games = self.base / "GAMES"
        os.link(games / "INFECTED.ZIP", self.base / "UTILS" / "ALSO.ZIP")
        os.link(games / "INFECTED.ZIP", games / "AGAIN.ZIP")
        os.link(games / "CLEAN.ZIP", self.base / "UTILS" / "SAME.ZIP")
        records, summary = self.records_of(self.base)
        self.assert_once_each(records, summary)
        by_path = {r["path"]: r for r in records}
        self.assertEqual(by_path[str(games / "AGAIN.ZIP")]["hard_links"],
                         [str(games / "INFECTED.ZIP"), str(self.base / "UTILS" / "ALSO.ZIP")])
        self.assertEqual(by_path[str(games / "CLEAN.ZIP")]["hard_links"], [str(self.base / "UTILS" / "SAME.ZIP")])

        quarantine = self.dir / "quarantine"
        records, _ = self.records_of(self.base, extra=["--quarantine", quarantine])
        for name in ("AGAIN.ZIP", "INFECTED.ZIP"):
            self.assertFalse(os.path.lexists(games / name))
        self.assertFalse(os.path.lexists(self.base / "UTILS" / "ALSO.ZIP"))
        self.assertTrue((self.base / "UTILS" / "SAME.ZIP").exists())
        notes = sorted(quarantine.glob("*.why"))
        self.assertEqual(len(notes), 4, "three names of one infected file, and the other infected file")
        froms = {line for note in notes for line in note.read_text().splitlines() if line.startswith("From: ")}
        self.assertIn(f"From: {self.base / 'UTILS' / 'ALSO.ZIP'}", froms)
        moved = [r for r in records if "quarantine" in r]
        self.assertTrue(all(r["reason"].count("not quarantined") == 0 for r in moved), moved)

    def test_a_file_with_names_of_two_kinds_is_checked_as_each(self):
        art = self.base / "BOMB.ANS"
        art.write_bytes(b"\x1b[0;68;\"dir\";13p")
        os.link(art, self.base / "BOMB.ZIP")
        self.files.add(identity(art))
        records = self.records_of(self.base)[0]
        by_path = {r["path"]: r for r in records}
        self.assertEqual(by_path[str(art)]["findings"], ["ANSI key reassignment"])
        self.assertEqual(by_path[str(self.base / "BOMB.ZIP")]["outcome"], "damaged")


FAN_CLOEXEC, FAN_CLASS_CONTENT, FAN_MARK_ADD, FAN_ALLOW = 0x01, 0x04, 0x01, 0x01
FAN_OPEN_PERM, FAN_ACCESS_PERM = 0x00010000, 0x00020000
AT_FDCWD = -100
EVENT = struct.Struct("=IBBHQii")  # fanotify_event_metadata


class Gate:
    """Every open and read of the files marked waits until this process lets
    it through (fanotify permission events), so another process's reading of
    them can be stopped at the very point a test needs."""

    def __init__(self, paths):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        self.fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDWR)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        for path in paths:
            if libc.fanotify_mark(self.fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD,
                                  os.fsencode(path)) != 0:
                raise OSError(ctypes.get_errno(), "fanotify_mark")

    def serve(self, process, on_event):
        """Until the process ends: on_event(mask, fd of the file) for each open
        or read, which is then let through."""
        while process.poll() is None:
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            data = os.read(self.fd, 64 * 1024)
            while data:
                length, _, _, _, mask, fd, _ = EVENT.unpack_from(data)
                try:
                    on_event(mask, fd)
                finally:
                    os.write(self.fd, struct.pack("=iI", fd, FAN_ALLOW))
                    os.close(fd)
                data = data[length:]

    def close(self):
        os.close(self.fd)  # anything still waiting goes through


class RenamedOverWhileRead(TempDirTestCase):
    """Another process replaces files of the base while a worker reads them:
    none may be recorded clean with the old file's hash. Each worker's open
    and reads wait on the test, so each file is replaced at the point meant."""

    def setUp(self):
        super().setUp()
        self.base = self.dir / "base"
        self.base.mkdir()
        self.spare = self.dir / "spare"
        self.spare.mkdir()

    def big_zip(self, name, seed):
        # Four of the program's reads, so that one can come between two.
        with zipfile.ZipFile(self.base / name, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("DATA.BIN", seed * ((1 << 20) // len(seed)))
        return self.base / name

    def test_a_file_replaced_while_it_is_read_is_not_checked(self):
        infected = self.big_zip("INFECTED.ZIP", b"A" * 997 + os.urandom(27))
        twin = self.big_zip("TWIN.ZIP", b"B" * 997 + os.urandom(27))
        in_place = self.big_zip("INPLACE.ZIP", b"C" * 997 + os.urandom(27))
        (self.spare / infected.name).write_bytes(INFECTED_ZIP)
        # Same size and times as the file it replaces: only the inode tells.
        shutil.copy2(twin, self.spare / twin.name)
        with open(self.spare / twin.name, "r+b") as f:
            f.seek(-40, os.SEEK_END)
            f.write(b"x")
        os.utime(self.spare / twin.name, ns=(os.stat(twin).st_atime_ns, os.stat(twin).st_mtime_ns))
        try:
            gate = Gate([infected, twin, in_place])
        except OSError as error:
            self.skipTest(f"no fanotify here: {error}")
        inodes = {os.stat(p).st_ino: p for p in (infected, twin, in_place)}
        done, reads = set(), []

        def on_event(mask, fd):
            path = inodes[os.fstat(fd).st_ino]
            if path in done:
                return
            if mask & FAN_OPEN_PERM and path != in_place:
                # Its open goes on with the old file, which no name leads to any more.
                os.rename(self.spare / path.name, path)
                done.add(path)
            elif mask & FAN_ACCESS_PERM and path == in_place:
                reads.append(path)
                if len(reads) == 2:
                    # Read from already, written to now, its times put back.
                    info = os.fstat(fd)
                    os.pwrite(fd, EICAR, 100)
                    os.utime(fd, ns=(info.st_atime_ns, info.st_mtime_ns))
                    done.add(path)

        report = self.dir / "report.jsonl"
        process = subprocess.Popen([str(RECHECK), "--signatures", str(SIGNATURES), "--jobs", "2", "--quiet",
                                    "--report", str(report), str(self.base)], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(process.kill)
        try:
            gate.serve(process, on_event)
        finally:
            gate.close()
        _, err = process.communicate(timeout=120)
        self.assertEqual(done, {infected, twin, in_place})
        self.assertEqual(process.returncode, 2, err)
        records = {r["path"]: r for r in read_report(report)[0]}
        self.assertEqual(set(records), {str(p) for p in done})
        for path in done:
            with self.subTest(path=path.name):
                record = records[str(path)]
                self.assertEqual((record["outcome"], record["sha256"]), ("not checked", ""), record)
                self.assertRegex(record["reason"], "^(changed|replaced, moved or removed) while it was being checked$")
        # The next run checks what is there now.
        lines = recheck("--quiet", self.base).stdout.split(b"\n")[:-2]
        again = {r["path"]: r for r in map(json.loads, lines)}
        self.assertEqual(again[str(infected)]["findings"], [EICAR_NAME])
        for path in done:
            self.assertEqual(again[str(path)]["sha256"], sha256(path))


if __name__ == "__main__":
    import unittest
    unittest.main()
