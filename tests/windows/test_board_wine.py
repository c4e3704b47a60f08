"""A Windows board's whole run under wine: KARVEN.EXE with every step on,
karvzip.exe and karvunzip.exe as its archivers, SCAN.EXE (through a clamd
of this machine on 127.0.0.1, with the EICAR-only test database) and
karvunpack.exe found on the board's PATH, on the sample upload and on its
infected, bombed and damaged siblings, under hostile names."""
import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

from archive_case import EICAR, SIGNATURES
from clamd_daemon import CLAMD, Clamd, free_tcp_port
from karven_test import TempDirTestCase
from test_archive_tools_wine import SAMPLE, damaged, member_bytes
from test_karven_wine import BIN, BOMB, WINE_RUN, set_fields, windows_path
from test_scan_wine import zip_of

EVERY_STEP = dict(cleanZips=1, testIntegrity=1, commentZips=1, addZeroFile=1, addAdFile=1, testViruses=1, testAnsi=1,
                  deleteBad=1, deleteInfected=1)
PROGRAMS = ("KARVEN.EXE", "karvzip.exe", "karvunzip.exe", "SCAN.EXE", "karvunpack.exe")


def sample_with(extra=None, replaced=None):
    """The sample upload's members, some replaced, some added."""
    members = {**member_bytes(SAMPLE / "upload" / "DEMO.ZIP"), **(replaced or {})}
    return {**members, **(extra or {})}


def zip_bytes_to(path, members):
    path.write_bytes(zip_of(members))
    return path


@unittest.skipUnless(all(BIN.joinpath(p).exists() for p in PROGRAMS), "needs the Windows build (KARVEN_WINDOWS_BIN)")
@unittest.skipUnless(CLAMD.exists(), "clamd (clamav-daemon) is not installed")
class BoardOnWindows(TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Path(os.environ.get("TMPDIR", "/tmp")) / f"karven-board-wine-{os.getpid()}"
        shutil.rmtree(cls.home, ignore_errors=True)
        cls.home.mkdir()
        cls.clamd = Clamd(cls.home / "clamd", SIGNATURES, on_loopback=True)
        cls.address = cls.clamd.address

    @classmethod
    def tearDownClass(cls):
        cls.clamd.kill()
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.board = self.dir / "board"
        self.programs = self.dir / "karven"
        for folder in (self.board, self.programs, self.board / "up"):
            folder.mkdir()
        for program in PROGRAMS:
            shutil.copyfile(BIN / program, self.programs / program)
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            shutil.copyfile(SAMPLE / name, self.board / name)
        self.uploads = self.board / "up"
        set_fields(self.programs / "KARVEN.EXE", **EVERY_STEP, zipPath=windows_path(self.programs / "karvzip.exe"),
                   unzipPath=windows_path(self.programs / "karvunzip.exe"))

    def karven(self, name, clamd=None):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("KARVEN_")}
        environment.update({"KARVEN_CLAMD": clamd or self.address, "WINEPATH": windows_path(self.programs),
                            "KARVEN_CLAMD_CONF": windows_path(self.dir / "no-clamd.conf")})
        done = subprocess.run([str(WINE_RUN), str(self.programs / "KARVEN.EXE"), "ZIP", name,
                               windows_path(self.uploads), "X:\\AREA.DIR"], cwd=self.board, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        return done.returncode, done.stderr.decode("latin-1")

    def assert_board_left_clean(self):
        leftovers = [p.name for p in self.board.iterdir() if p.name not in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD",
                                                                          "KARVEN.LOG", "up")]
        self.assertEqual(leftovers, [])

    def test_the_sample_upload_passes_every_step_and_comes_out_changed_as_the_board_says(self):
        upload = self.uploads / "DEMO.ZIP"
        shutil.copyfile(SAMPLE / "upload" / "DEMO.ZIP", upload)
        code, said = self.karven("DEMO.ZIP")
        self.assertEqual(code, 0, said)
        kept = {n: d for n, d in sample_with().items() if n not in ("TOOL.BAK", "OTHERBBS.AD")}
        self.assertEqual(member_bytes(upload), {**kept, "VoQ": b"", "VOQ.ADD": (SAMPLE / "VOQ.ADD").read_bytes()})
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.comment, (SAMPLE / "COMMENT.TXT").read_bytes())
            self.assertIsNone(archive.testzip())
        log = (self.board / "KARVEN.LOG").read_text(errors="replace")
        self.assertIn("ANSI test of member FILE_ID.DIZ: passed", log)
        self.assertIn("status 0, the upload was kept", log)
        self.assertGreater(self.clamd.scanned(), 0)
        self.assert_board_left_clean()

    def test_what_the_steps_find_deletes_the_upload_and_nothing_beside_it(self):
        rows = [  # name, members, status, what is said
            ("EICAR.ZIP", sample_with(extra={"TOOL.COM": EICAR}), 8, "Karven.Test.EICAR-NDB.UNOFFICIAL"),
            ("BOMB.ZIP", sample_with(replaced={"FILE_ID.DIZ": BOMB}), 8, "a key reassignment was found"),
            ("DEEP.ZIP", sample_with(extra={"INNER.ZIP": zip_of({"X/TOOL.COM": EICAR})}), 8,
             "Karven.Test.EICAR-NDB.UNOFFICIAL"),
            ("TWO WORDS & 100% ^.ZIP", sample_with(extra={"TOOL.COM": EICAR}), 8, "Karven.Test.EICAR-NDB.UNOFFICIAL"),
            ("X.ZIP.", sample_with(extra={"TOOL.COM": EICAR}), 8, "Karven.Test.EICAR-NDB.UNOFFICIAL"),
            ("Ｘ.ZIP", sample_with(extra={"TOOL.COM": EICAR}), 8, "Karven.Test.EICAR-NDB.UNOFFICIAL"),
        ]
        for name, members, status, reason in rows:
            with self.subTest(name=name):
                beside = zip_bytes_to(self.uploads / "X.ZIP", sample_with())
                before = beside.read_bytes()
                upload = zip_bytes_to(self.uploads / name, members)
                code, said = self.karven(name)
                self.assertEqual(code, status, said)
                self.assertIn(reason, said)
                self.assertFalse(upload.exists())
                self.assertEqual(beside.read_bytes(), before)
                beside.unlink()
                self.assert_board_left_clean()

    def test_a_damaged_upload_and_a_scanner_that_cannot_work_end_as_their_statuses_say(self):
        broken = damaged(zip_bytes_to(self.uploads / "BAD.ZIP", sample_with()))
        code, said = self.karven("BAD.ZIP")
        self.assertEqual(code, 6, said)
        self.assertFalse(broken.exists())
        upload = zip_bytes_to(self.uploads / "CLEAN.ZIP", sample_with(extra={"TOOL.COM": EICAR}))
        code, said = self.karven("CLEAN.ZIP", clamd=f"127.0.0.1:{free_tcp_port()}")
        self.assertEqual(code, 9, said)
        self.assertIn("the scanner could not work", said)
        self.assertTrue(upload.exists())
        self.assert_board_left_clean()



if __name__ == "__main__":
    unittest.main()
