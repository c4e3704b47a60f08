"""karven-upload --check on a good board and on broken ones: the table names
what is wrong and the fix, and only a board where everything works gives 0."""
import os
import unittest

from clamd_daemon import CLAMD, Clamd
from karven_test import BIN, NO_SCANNER_PATH, SCAN_ENV, SOURCE, TempDirTestCase, karven_copy, make_unwritable, run

WRAPPER = BIN / "karven-upload"
BOARD_FILES = ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD")
ROWS = ["settings in", "Path to Phzip:", "Path to PhUnZip:", "Clean zip file list name:", "Comment file name:",
        "Zip add file name:", "board folder", "SCAN.EXE on PATH", "SCAN.EXE's engine",
        "quarantine folder", "a clean test upload gives 0", "an EICAR test upload gives a finding (8 or 9)"]


class CheckCase(TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.board = self.dir / "board"
        self.board.mkdir()
        for name in BOARD_FILES:
            (self.board / name).write_bytes((SOURCE / "sample" / name).read_bytes())

    def karven(self, **fields):
        return karven_copy(self.board, **{"zipPath": BIN / "karvzip", "unzipPath": BIN / "karvunzip", **fields})

    def check(self, karven, env=SCAN_ENV, options=()):
        result = run([WRAPPER, "--check", self.board, "--karven", karven, *options], cwd=self.dir, env=env,
                     timeout=120)
        self.assertEqual(result.stderr, b"")
        lines = result.stdout.decode().splitlines()
        rows = {}
        for number, line in enumerate(lines):
            if line.startswith(("OK    ", "FAIL  ")):
                what = next(row for row in ROWS if line[6:].startswith(row))
                rows[what] = "OK" if line.startswith("OK") else lines[number + 1].removeprefix(" " * 6)
        return result.returncode, rows, lines

    def board_listing(self):
        return sorted(p.name for p in self.board.iterdir())

    def assert_only_fails(self, rows, failing):
        self.assertEqual({what for what, result in rows.items() if result != "OK"}, set(failing), rows)


class GoodBoard(CheckCase):

    def test_every_check_passes_and_the_board_is_left_as_it_was(self):
        karven = self.karven()
        before = self.board_listing()
        status, rows, lines = self.check(karven)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertEqual(list(rows), [row for row in ROWS if row != "quarantine folder"])
        self.assert_only_fails(rows, [])
        self.assertEqual(lines[-1], f"All {len(ROWS) - 1} checks passed.")
        # Nothing left of the check but the log's records of its two test runs.
        self.assertEqual(self.board_listing(), sorted([*before, "KARVEN.LOG"]))
        log = (self.board / "KARVEN.LOG").read_text()
        self.assertEqual([log.count(f"KARVEN.EXE ZIP {name} ") for name in ("CHECK.ZIP", "EICAR.ZIP")], [1, 1])

    def engine_lines(self, lines):
        """The engine row, without its OK, and the notes under it."""
        first = next(n for n, line in enumerate(lines) if line.startswith("OK    SCAN.EXE's engine: "))
        notes = []
        for line in lines[first + 1:]:
            if not line.startswith(" " * 6):
                break
            notes.append(line[6:])
        return lines[first][6:], notes

    def test_the_engine_in_use_is_named_with_what_each_upload_pays_for_it(self):
        status, rows, lines = self.check(self.karven())
        self.assertEqual(status, 0, "\n".join(lines))
        engine, notes = self.engine_lines(lines)
        self.assertEqual(engine, "SCAN.EXE's engine: its own engine, loaded for every run: 2 signatures from "
                                 f"{SCAN_ENV['KARVEN_SIGNATURES']}")
        self.assertRegex(notes[0], r"^each upload: \d+\.\d\d s and \d+ MB to start the scanner$")
        self.assertEqual(notes[1:], [
            "limits: 100M a file or member, 400M scanned a file, 10000 members, 17 archives deep",
            "every upload loads the whole database: install clamav-daemon (SCAN.EXE then uses its socket), "
            "or name a running clamd with KARVEN_CLAMD"])

    @unittest.skipUnless(CLAMD.exists(), "clamd (clamav-daemon) is not installed")
    def test_a_system_clamd_that_answers_is_the_engine(self):
        clamd = Clamd(self.dir / "clamd", SCAN_ENV["KARVEN_SIGNATURES"], "MaxFileSize 30M\n")
        self.addCleanup(clamd.kill)
        # Its own database named again is still clamd's.
        status, rows, lines = self.check(self.karven(), env={**SCAN_ENV, "KARVEN_CLAMD_CONF": str(clamd.config)})
        self.assertEqual(status, 0, "\n".join(lines))
        engine, notes = self.engine_lines(lines)
        self.assertTrue(engine.startswith(f"SCAN.EXE's engine: clamd at {clamd.socket} (LocalSocket of "
                                          f"{clamd.config}), ClamAV "), engine)
        self.assertRegex(notes[0], r"^each upload: \d+\.\d\d s and \d+ MB to start the scanner$")
        self.assertEqual(notes[1:], ["limits: 30M a file or member, 400M scanned a file, 10000 members, "
                                     "17 archives deep"])
        # The test uploads were scanned by it.
        self.assertGreater(clamd.scanned(), 0)

    def test_a_file_of_a_step_that_is_off_is_not_needed(self):
        karven = self.karven(addAdFile=0)
        (self.board / "VOQ.ADD").unlink()
        status, rows, lines = self.check(karven)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertIn("OK    Zip add file name: VOQ.ADD (not used: Add a ZipAdd is NO)", lines)


class BrokenBoards(CheckCase):

    def test_each_broken_board_names_its_fault_and_fix(self):
        missing = self.dir / "no-such-tool"
        cases = {
            "missing extractor": (dict(unzipPath=missing), None, {},
                                  {"Path to PhUnZip:": f"cannot start {missing}: No such file or directory; "
                                                       "set Path to PhUnZip"},
                                  ["a clean test upload gives 0", "an EICAR test upload gives a finding (8 or 9)"]),
            "DOS archiver path": (dict(zipPath="E:\\ZIP\\PKZIP"), None, {},
                                  {"Path to Phzip:": f"cannot start {self.board}/E:\\ZIP\\PKZIP: No such file or "
                                                     "directory; set Path to Phzip"},
                                  ["a clean test upload gives 0", "an EICAR test upload gives a finding (8 or 9)"]),
            # KARVEN itself passes an upload without its ad file.
            "missing ad file": ({}, "VOQ.ADD", {},
                                {"Zip add file name:": f"no readable file {self.board}/VOQ.ADD: put it there, "
                                                       "or set Zip add file name"}, []),
            "no scanner on PATH": ({}, None, {"PATH": NO_SCANNER_PATH},
                                   {"SCAN.EXE on PATH": "not found: put the folder that holds SCAN.EXE (/usr/bin) "
                                                        "on PATH"},
                                   ["a clean test upload gives 0", "an EICAR test upload gives a finding (8 or 9)"]),
            "virus scan off": (dict(testViruses=0), None, {},
                               {"an EICAR test upload gives a finding (8 or 9)":
                                "status 0; set Test for viruses to YES"}, []),
        }
        for what, (fields, removed, env, fixes, also_failing) in cases.items():
            with self.subTest(what=what):
                karven = self.karven(**fields)
                if removed:
                    (self.board / removed).unlink()
                status, rows, lines = self.check(karven, env={**SCAN_ENV, **env})
                if removed:
                    (self.board / removed).write_bytes((SOURCE / "sample" / removed).read_bytes())
                self.assertEqual(status, 1, "\n".join(lines))
                self.assert_only_fails(rows, [*fixes, *also_failing])
                for row, fix in fixes.items():
                    self.assertEqual(rows[row], fix)
                self.assertRegex(lines[-1], r"^\d+ of \d+ checks failed\.$")

    def test_signatures_that_do_not_load_are_named(self):
        empty = self.dir / "no-signatures"
        empty.mkdir()
        status, rows, lines = self.check(self.karven(), env={**SCAN_ENV, "KARVEN_SIGNATURES": str(empty)})
        self.assertEqual(status, 1)
        self.assertTrue(rows["SCAN.EXE's engine"].startswith(
            "status 3; run freshclam, start clamav-daemon or set KARVEN_SIGNATURES (SCAN.EXE: "), rows)
        # A 9 because nothing could be scanned is no finding.
        self.assertTrue(rows["an EICAR test upload gives a finding (8 or 9)"].startswith("status 9; "), rows)

    def test_a_file_that_is_no_karven_is_named(self):
        not_karven = self.dir / "KARVEN.EXE"
        not_karven.write_bytes(b"\0" * 40000)
        status, rows, lines = self.check(not_karven)
        self.assertEqual(status, 1)
        self.assertEqual(rows["settings in"], 'no settings in it (no "CONFIG" at byte 28579); name the board\'s '
                                              "copy of KARVEN.EXE with --karven")

    def test_a_board_folder_that_cannot_be_written_is_named(self):
        karven = self.karven()
        make_unwritable(self, self.board)
        status, rows, lines = self.check(karven)
        self.assertEqual(status, 1)
        self.assertRegex(rows["board folder"], r"^cannot make a folder in it \((Permission denied|Read-only file "
                                               r"system)\): give \S+ write access to " + str(self.board) + "$")
        # The scan cannot make its scratch folder either: neither test upload gets its answer.
        self.assertNotEqual(rows["a clean test upload gives 0"], "OK")


    def test_a_board_folder_that_is_not_there_is_all_that_is_said(self):
        karven = self.karven()
        (self.dir / "a-file").write_bytes(b"")
        missing = "it does not exist: make it, or name the board's folder with --check"
        for board, fault in ((self.dir / "missing", missing),
                             (self.dir / "missing" / "deeper", missing),
                             (self.dir / "a-file", "it is not a folder: name the board's folder with --check"),
                             (self.dir / "a-file" / "below", "cannot look at it: Not a directory")):
            with self.subTest(board=board.relative_to(self.dir)):
                self.board = board
                status, rows, lines = self.check(karven, options=["--quarantine", self.dir / "held"])
                self.assertEqual((status, rows), (1, {"board folder": fault}), "\n".join(lines))
                self.assertEqual(lines[-1], "1 of 1 checks failed.")
                self.assertFalse((self.dir / "held").exists(), "a quarantine was made for a board not there")


class QuarantineFolder(CheckCase):
    """--check told the quarantine tries it as the runs will use it."""

    def test_a_quarantine_not_there_yet_is_made_as_a_run_makes_it(self):
        held = self.dir / "new" / "held"
        status, rows, lines = self.check(self.karven(), options=["-q", held])
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertEqual(rows["quarantine folder"], "OK")
        self.assertEqual((held.stat().st_mode & 0o777, list(held.iterdir())), (0o700, []))

    def test_a_quarantine_the_runs_cannot_use_is_named_with_its_fix(self):
        (self.dir / "a-file").write_bytes(b"")
        unwritable = self.dir / "unwritable"
        unwritable.mkdir()
        make_unwritable(self, unwritable)
        for held, reason in ((self.dir / "a-file" / "held", f"cannot open {self.dir}/a-file/held: Not a directory"),
                             (self.dir / "a-file", f"cannot open {self.dir}/a-file: Not a directory"),
                             (unwritable, rf"cannot write {unwritable}/\.karven-check\.\d+: (Permission denied|"
                                          r"Read-only file system)")):
            with self.subTest(held=held.name):
                status, rows, lines = self.check(self.karven(), options=["--quarantine", held])
                self.assertEqual(status, 1)
                self.assertRegex(rows["quarantine folder"], f"^{reason}: give \\S+ write access to it, or name "
                                                            "another$")


if __name__ == "__main__":
    unittest.main()
