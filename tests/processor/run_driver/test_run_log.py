"""Every run leaves one record in the board's log, readable months later."""
import io
import os
import re
import subprocess
import sys
import tarfile
import unittest
from pathlib import Path


from archive_case import EICAR, ArchiveCase, SCAN_ENV, write_zip  # noqa: E402
from karven_test import run  # noqa: E402

BOMB = b'\x1b[0;68;"del *.*";13p'


class RunLog(ArchiveCase):

    def processor(self, **fields):
        return super().processor(**{"cleanZips": 1, "testIntegrity": 1, "commentZips": 1, "addZeroFile": 1,
                                    "addAdFile": 1, "testViruses": 1, "testAnsi": 1, **fields})

    def record_of(self, karven, extension, name, env=None):
        log = self.work / "KARVEN.LOG"
        log.unlink(missing_ok=True)
        result = run([karven, extension, name, self.uploads, "AREA.DIR"], cwd=self.work,
                     env={**SCAN_ENV, **(env or {})})
        return result, log.read_text() if log.exists() else None

    def test_records_say_what_happened_and_why(self):
        karven = self.processor(deleteInfected=1, deleteBad=0)
        (self.uploads / "BROKEN.ZIP").write_bytes(b"PK\x03\x04 not really")
        write_zip(self.uploads / "INFECTED.ZIP", {"README.TXT": b"hi", "EICAR.COM": EICAR})
        (self.uploads / "BOMB.ANS").write_bytes(b"\x1b[1mart" + BOMB)
        self.upload("CLEAN.ZIP")
        cases = [
            ("ZIP", "CLEAN.ZIP", 0, ["  clean", "  test", "  comment", "  marker", "  advertisement", "  virus scan",
                                     "SCAN.EXE /NOMEM /NOPAUSE *.*: status 0",
                                     "      | Files scanned: 4, infected: 0",
                                     "  status 0, the upload was kept, changed"]),
            ("ZIP", "BROKEN.ZIP", 7, ["-t: status 1", "    damaged in ",
                                      "BROKEN.ZIP: the archive failed its integrity test",
                                      "  status 7, the upload was kept as it was"]),
            ("ZIP", "INFECTED.ZIP", 8, ["EICAR.COM: Karven.Test.EICAR", "    finding in ",
                                        "  status 8, the upload was deleted"]),
            ("ANS", "BOMB.ANS", 8, ["  ANSI test", 'BOMB.ANS: a key reassignment was found: \\x1b[0;68;"del *.*";13p',
                                    "  status 8, the upload was deleted"]),
        ]
        for extension, name, status, lines in cases:
            with self.subTest(name):
                result, record = self.record_of(karven, extension, name)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertRegex(record, rf"^\d{{4}}-\d\d-\d\dT\d\d:\d\d:\d\dZ KARVEN.EXE {extension} {name} "
                                         rf"{self.uploads} AREA.DIR \(process \d+\)\n")
                for line in lines:
                    self.assertIn(line, record)
                self.assertTrue(record.endswith("\n\n"))
                self.assertRegex(record, r"    (passed|damaged|finding) in \d+\.\d{3} s")

    def test_each_text_member_played_is_recorded_as_the_window_shows_it(self):
        """A ZIP's members, from the extractor, and another kind's, from karvunpack."""
        karven = self.processor(deleteInfected=0)
        art = b"\x1b[1;33mart\x1b[0m\r\n"
        members = {"FILE_ID.DIZ": art, "sub/NOTES.TXT": b"plain notes\r\n", "PROG.EXE": b"MZ\x00\x01" * 300}
        write_zip(self.uploads / "ART.ZIP", members)
        write_zip(self.uploads / "BOMB.ZIP", {**members, "sub/NOTES.TXT": b"notes" + BOMB})
        with tarfile.open(self.uploads / "ART.TAR", "w") as tar:
            for name, data in members.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        finding = 'finding: member NOTES.TXT: a key reassignment was found: \\x1b[0;68;"del *.*";13p'
        for extension, name, status, played in (
                # A ZIP has the advertisement file added by then.
                ("ZIP", "ART.ZIP", 0, ["FILE_ID.DIZ: passed", "NOTES.TXT: passed", "VOQ.ADD: passed"]),
                ("ZIP", "BOMB.ZIP", 9, ["FILE_ID.DIZ: passed", "NOTES.TXT: " + finding]),
                ("TAR", "ART.TAR", 0, ["FILE_ID.DIZ: passed", "NOTES.TXT: passed"])):
            with self.subTest(name):
                result, record = self.record_of(karven, extension, name)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = [line.removeprefix("    ANSI test of member ") for line in record.splitlines()
                         if line.startswith("    ANSI test of member ")]
                # The program is left out, as the window leaves it out.
                self.assertEqual(sorted(lines), sorted(played), record)
                self.assertGreater(record.index("    ANSI test of member "), record.index("  virus scan\n"))

    def test_missing_board_files_are_said_but_change_nothing(self):
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            (self.work / name).unlink()
        self.upload()
        result, record = self.record_of(self.processor(), "ZIP", "UPLOAD.ZIP")
        self.assertEqual(result.returncode, 0)
        for what, file, row in (("clean list", "LIST.DEL", "Clean zip file list name"),
                                ("comment file", "COMMENT.TXT", "Comment file name"),
                                ("advertisement file", "VOQ.ADD", "Zip add file name")):
            line = f"the {what} {file} cannot be read: No such file or directory; set {row} or make the file"
            self.assertIn(f"KARVEN.EXE: {line}\n", result.stderr.decode())
            self.assertIn(f"    note: {line}\n", record)

    def test_an_archiver_that_cannot_start_is_said_once(self):
        # The first step that needs it is not done: no step after it says "passed".
        self.upload()
        result, record = self.record_of(self.processor(zipPath="/no/such/karvzip"), "ZIP", "UPLOAD.ZIP")
        self.assertEqual(result.returncode, 7)
        line = "the archive was not cleaned: cannot start /no/such/karvzip: no such file; set Path to Phzip"
        self.assertEqual(result.stderr.decode().count("KARVEN.EXE: "), 1, result.stderr)
        self.assertIn(f"KARVEN.EXE: {line}\n", result.stderr.decode())
        self.assertRegex(record, r"  clean\n(.*\n)*    not tested in \d+\.\d{3} s: " + re.escape(line) + "\n")
        self.assertNotIn("passed", record)

    def test_the_log_can_be_named_or_turned_off(self):
        karven = self.processor()
        self.upload()
        elsewhere = self.dir / "logs" / "nodes.log"
        elsewhere.parent.mkdir()
        result, record = self.record_of(karven, "ZIP", "UPLOAD.ZIP", env={"KARVEN_LOG": str(elsewhere)})
        self.assertEqual((result.returncode, record), (0, None))
        self.assertIn("KARVEN.EXE ZIP UPLOAD.ZIP", elsewhere.read_text())
        result, record = self.record_of(karven, "ZIP", "UPLOAD.ZIP", env={"KARVEN_LOG": "off"})
        self.assertEqual((result.returncode, record), (0, None))

    def test_a_log_that_cannot_be_written_changes_no_outcome(self):
        karven = self.processor(deleteInfected=0)
        write_zip(self.uploads / "INFECTED.ZIP", {"EICAR.COM": EICAR})
        self.upload()
        for target in ("/nonexistent/KARVEN.LOG", "/dev/full"):
            for name, status in (("UPLOAD.ZIP", 0), ("INFECTED.ZIP", 9)):
                with self.subTest(target=target, upload=name):
                    result, _ = self.record_of(karven, "ZIP", name, env={"KARVEN_LOG": target})
                    self.assertEqual(result.returncode, status)
                    self.assertEqual(result.stderr.decode().count("the log"), 1, result.stderr)

    def test_hostile_names_are_shown_harmlessly(self):
        name = "X\x1b]0;owned\x07\x9b2J.ZIP"
        self.upload(name)
        result, record = self.record_of(self.processor(), "ZIP", name)
        self.assertEqual(result.returncode, 0)
        self.assertIn("X\\x1b]0;owned\\x07", record)
        self.assertFalse(any(ord(c) < 0x20 and c != "\n" for c in record))


if __name__ == "__main__":
    unittest.main()
