"""karven-upload for the hosts as they are: a board folder of its own, a
quarantine for what did not pass (hosts that judge by the file's presence, or
read a death by a signal as success), runs kept off the host's terminal, and
the setup check."""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest
import zipfile
from pathlib import Path

from karven_test import ALL_STEPS_OFF, BIN, SCAN_ENV, SOURCE, TempDirTestCase, Tmux, karven_copy, run, zip_bytes

WRAPPER = BIN / "karven-upload"
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
BOMB = b"art\x1b[0;68;\"dir\";13p more art"
SIGNATURES = SOURCE / "tools" / "scan" / "testdb"
# Every step of a real board, the archive tools set.
BOARD_SETTINGS = dict(zipPath=BIN / "karvzip", unzipPath=BIN / "karvunzip")


CLEAN_ZIP = zip_bytes({"README.TXT": "hello"})
INFECTED_ZIP = zip_bytes({"README.TXT": "hello", "EICAR.COM": EICAR})


class BoardCase(TempDirTestCase):
    """A board folder with its files and its own KARVEN.EXE, an upload folder
    and a quarantine folder; the host starts us somewhere else."""

    def setUp(self):
        super().setUp()
        self.board = self.dir / "board"
        self.uploads = self.dir / "uploads"
        self.held = self.dir / "held"
        self.elsewhere = self.dir / "host-start"
        for folder in (self.board, self.uploads, self.held, self.elsewhere):
            folder.mkdir()
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            (self.board / name).write_bytes((SOURCE / "sample" / name).read_bytes())

    def karven(self, **fields):
        return karven_copy(self.board, **{**BOARD_SETTINGS, **fields})

    def stand_in(self, body):
        """A stand-in KARVEN.EXE: a Python script with the given body."""
        path = self.dir / "stand-in.py"
        path.write_text(f"#!{sys.executable}\nimport os, signal, sys, time\n{body}\n")
        path.chmod(0o755)
        return path

    def wrap(self, karven, upload, *options, env=SCAN_ENV, **kwargs):
        return run([WRAPPER, "--karven", karven, "--board", self.board, "--quarantine", self.held, *options,
                    "--", upload], cwd=self.elsewhere, env=env, **kwargs)

    def held_files(self):
        return sorted(p.name for p in self.held.iterdir())

    def note(self, name):
        return (self.held / f"{name}.why").read_text()


class PresenceOnlyHost(BoardCase):
    """As WWIV judges an upload: listed when its file is still there."""

    def test_only_an_upload_that_passed_is_left_where_the_host_looks(self):
        cases = [
            # name, content, settings, status, where it ends: "listed", "held" or "gone"
            ("CLEAN.ZIP", CLEAN_ZIP, {}, 0, "listed"),
            ("DAMAGED.ZIP", b"PK\x03\x04 not really", {"deleteBad": 0}, 7, "held"),
            ("DAMAGED.ZIP", b"PK\x03\x04 not really", {"deleteBad": 1}, 6, "gone"),
            ("INFECTED.ZIP", INFECTED_ZIP, {"deleteInfected": 0}, 9, "held"),
            ("INFECTED.ZIP", INFECTED_ZIP, {"deleteInfected": 1}, 8, "gone"),
            ("EICAR.COM", EICAR, {"deleteInfected": 0}, 9, "held"),
            ("EICAR", EICAR, {"deleteInfected": 0}, 9, "held"),
            ("ART.ANS", BOMB, {"deleteInfected": 0}, 9, "held"),
            ("README", b"plain text", {}, 0, "listed"),
        ]
        for name, content, fields, status, place in cases:
            with self.subTest(name=name, fields=fields):
                for leftover in self.held.iterdir():
                    leftover.unlink()
                upload = self.uploads / name
                upload.write_bytes(content)
                result = self.wrap(self.karven(**fields), upload)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(upload.exists(), place == "listed")
                self.assertEqual(self.held_files(), [name, f"{name}.why"] if place == "held" else [])
                if place == "held" and not name.endswith(".ZIP"):  # an archive has had its steps
                    self.assertEqual((self.held / name).read_bytes(), content)
                    self.assertIn(f"status: {status} (", self.note(name))
                    self.assertIn(f"moved to {self.held / name}", result.stderr.decode())
                upload.unlink(missing_ok=True)

    def test_the_note_says_when_and_why_with_karvens_own_lines(self):
        upload = self.uploads / "DAMAGED.ZIP"
        upload.write_bytes(b"not a zip")
        result = self.wrap(self.karven(deleteBad=0), upload)
        self.assertEqual(result.returncode, 7)
        note = self.note("DAMAGED.ZIP").splitlines()
        self.assertEqual(note[0], f"upload: {upload}")
        self.assertEqual(note[1], "status: 7 (the archive failed the integrity test)")
        self.assertRegex(note[2], r"^time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(note[3], "standard error:")
        self.assertIn("  KARVEN.EXE: DAMAGED.ZIP: the archive failed its integrity test", note)
        # The host still gets every line as it came.
        self.assertIn(b"KARVEN.EXE: DAMAGED.ZIP: the archive failed its integrity test\n", result.stderr)
        self.assertEqual(result.stdout, b"\nError, returned error level #7\n")

    def test_nothing_in_the_quarantine_is_ever_replaced(self):
        # Same names again, and uploads named as another's note or its next name.
        karven = self.stand_in("sys.exit(9)")
        names = ["A.ZIP", "A.ZIP", "A.ZIP.why", "A.ZIP.1", "A.ZIP", "A.ZIP.2.why"]
        for number, name in enumerate(names):
            upload = self.uploads / name
            upload.write_bytes(f"kept {number}".encode())
            self.assertEqual(self.wrap(karven, upload).returncode, 9)
            self.assertFalse(upload.exists())
        contents = {p.name: p.read_bytes() for p in self.held.iterdir() if not p.name.endswith(".why")}
        self.assertEqual(sorted(contents.values()), sorted(f"kept {n}".encode() for n in range(len(names))))
        for name in contents:
            self.assertTrue((self.held / f"{name}.why").exists(), name)

    def test_a_quarantine_on_another_file_system_gets_a_whole_copy(self):
        other = Path("/dev/shm")
        if not other.is_dir() or os.stat(other).st_dev == os.stat(self.dir).st_dev or not os.access(other, os.W_OK):
            self.skipTest("no writable folder on another file system (/dev/shm)")
        self.held = Path(subprocess.check_output(["mktemp", "-d", "-p", str(other)], text=True).strip())
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.held)])
        upload = self.uploads / "BIG.ZIP"
        content = os.urandom(3 << 20)
        upload.write_bytes(content)
        result = self.wrap(self.karven(deleteBad=0), upload)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertFalse(upload.exists())
        self.assertEqual((self.held / "BIG.ZIP").read_bytes(), content)

    def test_a_quarantine_that_cannot_take_it_is_said_and_the_status_stays(self):
        upload = self.uploads / "DAMAGED.ZIP"
        upload.write_bytes(b"not a zip")
        (self.dir / "a-file").write_bytes(b"")
        self.held = self.dir / "a-file" / "held"
        result = self.wrap(self.karven(deleteBad=0), upload)
        self.assertEqual(result.returncode, 7)
        self.assertIn(f"karven-upload: cannot quarantine {upload}: cannot open {self.held}: "
                      "Not a directory; it is still in place", result.stderr.decode())


class AnyUploadLeaves(BoardCase):
    """Whatever did not pass leaves the host's folder, whatever its name's
    length or its kind, and never in place of anything in the quarantine."""

    def other_file_system(self):
        other = Path("/dev/shm")
        if not other.is_dir() or os.stat(other).st_dev == os.stat(self.dir).st_dev or not os.access(other, os.W_OK):
            self.skipTest("no writable folder on another file system (/dev/shm)")
        held = Path(subprocess.check_output(["mktemp", "-d", "-p", str(other)], text=True).strip())
        self.addCleanup(subprocess.run, ["rm", "-rf", str(held)])
        return held

    def notes(self):
        return {p.name: p.read_text() for p in self.held.iterdir() if p.name.endswith(".why")}

    def test_a_name_of_any_length_leaves_with_its_note(self):
        karven = self.stand_in("sys.exit(9)")
        # 255 bytes is the longest name: no ".why" or ".1" fits after it.
        names = ["A" * 251 + ".ZIP", "B" * 250 + ".ZIP", "C" * 248 + ".ZIP", "\u00e9" * 127 + "X"]
        for name in names:
            with self.subTest(length=len(os.fsencode(name))):
                for leftover in self.held.iterdir():
                    leftover.unlink()
                for number in range(3):  # the same name again gets another
                    upload = self.uploads / name
                    upload.write_bytes(f"kept {number}".encode())
                    result = self.wrap(karven, upload)
                    self.assertEqual(result.returncode, 9, result.stderr)
                    self.assertFalse(upload.exists(), result.stderr)
                kept = {p.name: p.read_bytes() for p in self.held.iterdir() if not p.name.endswith(".why")}
                self.assertEqual(sorted(kept.values()), [b"kept 0", b"kept 1", b"kept 2"])
                self.assertIn(name, kept)
                notes = self.notes()
                self.assertEqual(len(notes), 3, notes.keys())
                for held_as in kept:
                    self.assertEqual(sum(f"kept as: {self.held / held_as}\n" in n for n in notes.values()), 1)
                    self.assertTrue(all(f"upload: {upload}\n" in n for n in notes.values()))

    def test_an_upload_that_is_no_file_leaves_as_the_entry_it_is(self):
        outside = self.dir / "outside.zip"
        outside.write_bytes(CLEAN_ZIP)
        karven = self.stand_in("sys.exit(9)")
        kinds = {
            "link.zip": lambda path: path.symlink_to(outside),
            "dangling.zip": lambda path: path.symlink_to(self.dir / "nowhere"),
            "fifo.zip": lambda path: os.mkfifo(path),
            "socket.zip": lambda path: bind_socket(self, path),
        }
        for name, make in kinds.items():
            with self.subTest(kind=name):
                upload = self.uploads / name
                make(upload)
                before = os.lstat(upload)
                result = self.wrap(karven, upload, timeout=20)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(os.path.lexists(upload), result.stderr)
                after = os.lstat(self.held / name)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                self.assertIn(f"upload: {upload}\n", self.note(name))
        self.assertEqual(os.readlink(self.held / "link.zip"), str(outside))
        self.assertEqual(outside.read_bytes(), CLEAN_ZIP)

    def test_a_folder_named_as_the_upload_is_never_moved(self):
        upload = self.uploads / "FOLDER.ZIP"
        upload.mkdir()
        result = self.wrap(self.stand_in("sys.exit(0)"), upload)
        self.assertEqual(result.returncode, 3)
        self.assertTrue(upload.is_dir())
        self.assertEqual(self.held_files(), [])
        self.assertIn(b"it is a folder, which is never moved", result.stderr)

    def test_a_link_moves_as_a_link_to_another_file_system_and_a_fifo_stays_said(self):
        self.held = self.other_file_system()
        outside = self.dir / "outside.zip"
        outside.write_bytes(CLEAN_ZIP)
        link, fifo = self.uploads / "link.zip", self.uploads / "fifo.zip"
        link.symlink_to(outside)
        os.mkfifo(fifo)
        karven = self.stand_in("sys.exit(9)")
        self.assertNotEqual(self.wrap(karven, link).returncode, 0)
        self.assertFalse(os.path.lexists(link))
        self.assertEqual(os.readlink(self.held / "link.zip"), str(outside))
        result = self.wrap(karven, fifo, timeout=20)
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(fifo.is_fifo())
        self.assertIn(f"cannot quarantine {fifo}: {fifo} is a FIFO, which cannot be moved to {self.held} on another "
                      "file system; it is still in place", result.stderr.decode())
        self.assertEqual(self.held_files(), ["link.zip", "link.zip.why"])

    def test_runs_at_once_never_take_each_others_names(self):
        # Nodes quarantining uploads of one name together, into a folder
        # none of them has made yet.
        self.held = self.dir / "new" / "held"
        karven = self.stand_in("time.sleep(0.2)\nsys.exit(9)")
        name = "N" * 251 + ".ZIP"
        runs = []
        for node in range(8):
            folder = self.dir / f"node{node}"
            folder.mkdir()
            (folder / name).write_bytes(f"node {node}".encode())
            runs.append(subprocess.Popen([str(WRAPPER), "-k", str(karven), "-q", str(self.held), "--",
                                          str(folder / name)], cwd=self.elsewhere, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True))
        for wrapper in runs:
            _, errors = wrapper.communicate(timeout=30)
            self.assertEqual(wrapper.returncode, 9, errors)
        kept = {p.read_bytes() for p in self.held.iterdir() if not p.name.endswith(".why")}
        self.assertEqual(kept, {f"node {node}".encode() for node in range(8)})
        self.assertEqual(len(self.notes()), 8)

    def test_a_quarantine_not_there_yet_is_made(self):
        self.held = self.dir / "new" / "held"
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(b"kept")
        self.assertEqual(self.wrap(self.stand_in("sys.exit(7)"), upload).returncode, 7)
        self.assertEqual(self.held_files(), ["A.ZIP", "A.ZIP.why"])
        self.assertEqual(self.held.stat().st_mode & 0o777, 0o700)


def bind_socket(test, path):
    listener = socket.socket(socket.AF_UNIX)
    test.addCleanup(listener.close)
    listener.bind(str(path))


class KilledRun(BoardCase):
    """A run that did not end by itself never reads as a pass, not even for a
    host that reads a death by a signal as 0."""

    @staticmethod
    def as_read_by_a_host_that_takes_signals_as_zero(returncode):
        return returncode if returncode >= 0 else 0

    def test_a_karven_that_dies_of_a_signal_gives_non_zero_and_the_upload_is_held(self):
        for signal_number in (signal.SIGTERM, signal.SIGKILL, signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal=signal_number.name):
                for leftover in self.held.iterdir():
                    leftover.unlink()
                upload = self.uploads / "A.ZIP"
                upload.write_bytes(CLEAN_ZIP)
                karven = self.stand_in(f"os.kill(os.getpid(), {int(signal_number)})")
                result = self.wrap(karven, upload)
                self.assertEqual(result.returncode, 128 + signal_number)
                self.assertNotEqual(self.as_read_by_a_host_that_takes_signals_as_zero(result.returncode), 0)
                self.assertFalse(upload.exists())
                self.assertIn(f"KARVEN.EXE was killed by signal {int(signal_number)} before it finished",
                              self.note("A.ZIP"))

    def test_a_host_that_stops_the_wrapper_stops_karven_first(self):
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(CLEAN_ZIP)
        started = self.dir / "started"
        karven = self.stand_in(f"open({str(started)!r}, 'w').close()\ntime.sleep(60)")
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                started.unlink(missing_ok=True)
                upload.write_bytes(CLEAN_ZIP)
                for leftover in self.held.iterdir():
                    leftover.unlink()
                wrapper = subprocess.Popen([str(WRAPPER), "--karven", str(karven), "--board", str(self.board),
                                            "--quarantine", str(self.held), str(upload)],
                                           cwd=self.elsewhere, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, start_new_session=True)
                deadline = time.monotonic() + 10
                while not started.exists() and time.monotonic() < deadline:
                    time.sleep(0.02)
                wrapper.send_signal(signal_number)
                wrapper.communicate(timeout=20)
                self.assertEqual(wrapper.returncode, 128 + signal_number)
                self.assertFalse(upload.exists())
                self.assertEqual(self.held_files(), ["A.ZIP", "A.ZIP.why"])

    def test_a_karven_that_cannot_start_is_status_4_and_the_upload_is_held(self):
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(CLEAN_ZIP)
        result = self.wrap(self.dir / "missing", upload)
        self.assertEqual(result.returncode, 4)
        self.assertFalse(upload.exists())
        self.assertIn(f"cannot start {self.dir / 'missing'}: No such file or directory", self.note("A.ZIP"))

    def test_a_board_folder_that_is_not_there_holds_the_upload(self):
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(CLEAN_ZIP)
        self.board = self.dir / "no-board"
        result = self.wrap(self.stand_in("sys.exit(0)"), upload)
        self.assertEqual(result.returncode, 4)
        self.assertIn(f"cannot work in {self.board}: No such file or directory", self.note("A.ZIP"))


class BoardFolder(BoardCase):

    def test_karven_works_in_the_board_folder_and_finds_the_upload_from_where_the_host_is(self):
        record = self.dir / "seen"
        karven = self.stand_in(f"open({str(record)!r}, 'w').write(repr((os.getcwd(), sys.argv[1:])))")
        (self.elsewhere / "in").mkdir()
        upload = self.elsewhere / "in" / "A.ZIP"
        upload.write_bytes(b"")
        for options in ((), ("--quarantine", self.held)):
            with self.subTest(options=options):
                result = run([WRAPPER, "--karven", karven, "--board", "../board", *options, "in/A.ZIP"],
                             cwd=self.elsewhere)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(record.read_text(),
                                 repr((str(self.board), ["ZIP", "A.ZIP", f"{self.elsewhere}/in", ""])))

    def test_the_board_files_are_those_of_the_board_folder(self):
        (self.board / "COMMENT.TXT").write_bytes(b"This board's own comment\r\n")
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(CLEAN_ZIP)
        karven = self.karven(**{**ALL_STEPS_OFF, "commentZips": 1})
        result = run([WRAPPER, "--karven", karven, "--board", self.board, upload], cwd=self.elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.comment, b"This board's own comment\r\n")
        self.assertEqual(sorted(p.name for p in self.elsewhere.iterdir()), [])


class StepSwitches(BoardCase):

    def test_options_set_karvens_switches_and_leave_the_rest_of_the_environment(self):
        record = self.dir / "env"
        karven = self.stand_in(f"open({str(record)!r}, 'w').write(repr({{k: os.environ.get(k) for k in "
                               "('KARVEN_MEMBER_ANSI', 'KARVEN_SCAN_ALL', 'KARVEN_NO_TERMINAL', 'OTHER')}))")
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(b"")
        base = {"PATH": "/usr/bin:/bin", "OTHER": "kept", "KARVEN_SCAN_ALL": "1"}
        cases = {
            (): {"KARVEN_MEMBER_ANSI": None, "KARVEN_SCAN_ALL": "1", "KARVEN_NO_TERMINAL": None},
            ("--member-ansi=no",): {"KARVEN_MEMBER_ANSI": "0", "KARVEN_SCAN_ALL": "1", "KARVEN_NO_TERMINAL": None},
            ("--scan-all=no",): {"KARVEN_MEMBER_ANSI": None, "KARVEN_SCAN_ALL": "0", "KARVEN_NO_TERMINAL": None},
            ("--scan-all=no", "--scan-all=yes", "--no-terminal"):
                {"KARVEN_MEMBER_ANSI": None, "KARVEN_SCAN_ALL": "1", "KARVEN_NO_TERMINAL": "1"},
        }
        for options, expected in cases.items():
            for watched in ((), ("--quarantine", self.held)):
                with self.subTest(options=options, watched=bool(watched)):
                    result = run([WRAPPER, "--karven", karven, *watched, *options, upload], cwd=self.dir, env=base)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(eval(record.read_text()), {**expected, "OTHER": "kept"})

    def test_the_switches_reach_the_real_karven(self):
        bare = self.uploads / "EICAR.COM"
        bomb_zip = self.uploads / "ART.ZIP"
        karven = self.karven(**{**ALL_STEPS_OFF, "testViruses": 1, "testAnsi": 1, "deleteInfected": 0})
        cases = [
            (bare, EICAR, (), 9),
            (bare, EICAR, ("--scan-all=no",), 0),
            (bomb_zip, zip_bytes({"FILE_ID.DIZ": BOMB}), (), 9),
            (bomb_zip, zip_bytes({"FILE_ID.DIZ": BOMB}), ("--member-ansi=no",), 0),
        ]
        for upload, content, options, status in cases:
            with self.subTest(upload=upload.name, options=options):
                upload.write_bytes(content)
                result = run([WRAPPER, "--karven", karven, "--board", self.board, *options, upload],
                             cwd=self.elsewhere, env=SCAN_ENV)
                self.assertEqual(result.returncode, status, result.stderr)
                upload.unlink()


class NoTerminal(BoardCase):
    """A host started from a terminal hands it to every run: with the switch
    nothing of KARVEN's or its tools' reaches it but the result line."""

    def drawn_on_a_terminal(self, command, env):
        terminal = Tmux()
        self.addCleanup(terminal.kill)
        recording, go, ended = (terminal.socket.parent / name for name in ("drawn", "go", "ended"))
        exports = " ".join(f"{k}='{v}'" for k, v in env.items())
        script = terminal.socket.parent / "host.sh"
        script.write_text(f"while [ ! -e {go} ]; do sleep 0.02; done\n"
                          f"env {exports} {' '.join(repr(str(w)) for w in command)}\n"
                          f"echo $? > {ended}\nsleep 600\n")
        terminal.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", str(self.elsewhere), f"sh {script}")
        terminal.tmux("pipe-pane", "-o", f"cat >> {recording}")
        go.touch()
        deadline = time.monotonic() + 30
        while not ended.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        return int(ended.read_text()), recording.read_bytes() if recording.exists() else b""

    def test_the_switch_keeps_the_frame_and_the_scanner_off_the_terminal(self):
        karven = self.karven(**{**ALL_STEPS_OFF, "testViruses": 1, "deleteInfected": 0})
        upload = self.uploads / "A.ZIP"
        ways = {
            "option": ([WRAPPER, "--karven", karven, "--board", self.board, "--no-terminal", upload], {}),
            "option, watched": ([WRAPPER, "--karven", karven, "--board", self.board, "--no-terminal",
                                 "--quarantine", self.held, upload], {}),
            "environment": ([karven, "ZIP", "A.ZIP", self.uploads, "AREA.DIR"], {"KARVEN_NO_TERMINAL": "1"}),
        }
        for way, (command, env) in ways.items():
            with self.subTest(way=way):
                upload.write_bytes(CLEAN_ZIP)
                status, drawn = self.drawn_on_a_terminal(command, {**SCAN_ENV, **env})
                self.assertEqual(status, 0)
                self.assertNotIn(b"\x1b[?1049h", drawn)  # no screen of its own
                self.assertNotIn(b"Files scanned", drawn)
                self.assertIn(b"Everything checked out Ok", drawn)

    def test_without_the_switch_the_frame_is_drawn(self):
        # The same run shows that the terminal is really there.
        karven = self.karven(**{**ALL_STEPS_OFF, "testViruses": 1})
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(CLEAN_ZIP)
        status, drawn = self.drawn_on_a_terminal([WRAPPER, "--karven", karven, "--board", self.board, upload],
                                                 SCAN_ENV)
        self.assertEqual(status, 0)
        self.assertIn(b"\x1b[?1049h", drawn)
        self.assertIn(b"Files scanned", drawn)


if __name__ == "__main__":
    unittest.main()
