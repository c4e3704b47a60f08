"""KARVSET.EXE without a terminal: --show prints every setting, --set writes
them with the menu's own checks, and only the block's bytes ever change."""
import os
import subprocess
import unittest

from karven_test import KARVEN, KARVSET, SETTINGS_OFFSET, SETTINGS_SIZE, TempDirTestCase, held_at_work, run

SHOWN_DEFAULTS = [
    ("Path to Phzip", "zipPath", "E:\\ZIP\\PKZIP"),
    ("Path to PhUnZip", "unzipPath", "E:\\ZIP\\PKUNZIP.EXE"),
    ("Clean zip file list name", "cleanListName", "LIST.DEL"),
    ("Comment file name", "commentFileName", "COMMENT.TXT"),
    ("0k file name", "zeroFileName", "VoQ"),
    ("Zip add file name", "adFileName", "VOQ.ADD"),
    ("Clean zips", "cleanZips", "YES"),
    ("Add 0k file", "addZeroFile", "YES"),
    ("Add a ZipAdd", "addAdFile", "YES"),
    ("Comment Zips", "commentZips", "YES"),
    ("Test ANSis", "testAnsi", "YES"),
    ("Test for viruses", "testViruses", "YES"),
    ("Test zip file integrety", "testIntegrity", "YES"),
    ("Delete bad files", "deleteBad", "NO"),
    ("Delete infected files", "deleteInfected", "YES"),
]


def shown(output):
    """(label, field, value) of each line --show printed."""
    rows = []
    for line in output.decode().splitlines():
        label, field, value = line[:26].rstrip(), line[26:42].rstrip(), line[42:]
        rows.append((label, field, value))
    return rows


class Scripted(TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.karven = self.dir / "KARVEN.EXE"
        self.karven.write_bytes(KARVEN.read_bytes())
        self.karven.chmod(0o755)

    def karvset(self, *args):
        return run([KARVSET, *args], cwd=self.dir)

    def assert_only_block_changed(self, before):
        after = self.karven.read_bytes()
        self.assertEqual(len(after), len(before))
        self.assertEqual(after[:SETTINGS_OFFSET], before[:SETTINGS_OFFSET])
        self.assertEqual(after[SETTINGS_OFFSET + SETTINGS_SIZE:], before[SETTINGS_OFFSET + SETTINGS_SIZE:])

    def test_show_prints_every_setting_of_the_file_or_of_karven_exe_here(self):
        for args in ([str(self.karven)], []):
            with self.subTest(args=args):
                result = self.karvset("--show", *args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(shown(result.stdout), SHOWN_DEFAULTS)

    def test_set_then_show_round_trip_and_the_processor_uses_it(self):
        before = self.karven.read_bytes()
        path = "/srv/bbs/tools/" + "z" * 36  # 51 characters, as many as the menu shows
        result = self.karvset("--set", f"zipPath={path}", "unzipPath=", "testAnsi=no", "deleteBad=Yes",
                              str(self.karven))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        rows = dict((field, value) for _, field, value in shown(self.karvset("--show", str(self.karven)).stdout))
        self.assertEqual((rows["zipPath"], rows["unzipPath"], rows["testAnsi"], rows["deleteBad"]),
                         (path, "", "NO", "YES"))
        self.assert_only_block_changed(before)
        # The next run uses it: with the ANSI test off a bomb passes.
        (self.dir / "ART.ANS").write_bytes(b'\x1b[0;68;"dir";13p')
        ran = run([self.karven, "ANS", "ART.ANS", self.dir, "a.dir"], cwd=self.dir,
                  env={"KARVEN_SCAN_ALL": "0", "KARVEN_LOG": "off"})
        self.assertEqual(ran.returncode, 0)

    def test_refusals_change_nothing(self):
        before = self.karven.read_bytes()
        cases = {
            "unknown name": (["bogus=1"],
                             'no setting is called "bogus" (KARVSET.EXE --show lists every name, after its label)'),
            "a name in another case": (["zippath=/usr/bin/karvzip"],
                                       'no setting is called "zippath" (names are matched exactly: did you mean zipPath?)'),
            "a name in capitals": (["TESTANSI=NO"],
                                   'no setting is called "TESTANSI" (names are matched exactly: did you mean testAnsi?)'),
            "not an assignment": (["testAnsi"], None),
            "flag not YES or NO": (["testAnsi=1"], "testAnsi is YES or NO"),
            "path longer than the menu shows": (["zipPath=" + "p" * 52], "zipPath holds at most 51 characters"),
            "a good one, then a bad one": (["deleteBad=YES", "cleanZips=maybe"], "cleanZips is YES or NO"),
            "a label, not a field name": (["clean Zips=NO"],
                                          'no setting is called "clean Zips" (names are matched exactly: did you mean cleanZips?)'),
            "an exit of the menu": (["Cancel changes=YES"], 'no setting is called "Cancel changes" '
                                    "(KARVSET.EXE --show lists every name, after its label)"),
        }
        for label, (words, message) in cases.items():
            with self.subTest(label):
                result = self.karvset("--set", *words, str(self.karven))
                self.assertEqual(result.returncode, 1)
                if message:
                    self.assertIn(f"KARVSET.EXE: {message}; nothing was written", result.stderr.decode())
                self.assertEqual(self.karven.read_bytes(), before)

    def test_files_that_cannot_take_the_block_are_refused(self):
        data = self.dir / "AREA.DAT"
        data.write_bytes(bytes(range(256)) * 160)
        short = self.dir / "SHORT.EXE"
        short.write_bytes(KARVEN.read_bytes()[:SETTINGS_OFFSET + 100])
        cases = {data: "does not hold KARVEN's settings", short: "is too short to hold the settings",
                 self.dir / "MISSING.EXE": "Unable to open output file"}
        for path, message in cases.items():
            with self.subTest(path.name):
                before = path.read_bytes() if path.exists() else None
                result = self.karvset("--set", "testAnsi=NO", str(path))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, (result.stdout + result.stderr).decode())
                self.assertEqual(path.read_bytes() if path.exists() else None, before)

    def test_a_running_karven_is_busy_and_left_alone(self):
        fifo = held_at_work(self.karven, self.dir)
        running = subprocess.Popen([self.karven, "ZIP", "SLOW.ZIP", self.dir, "a.dir"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env={"KARVEN_SCAN_ALL": "0", "KARVEN_LOG": "off"}, start_new_session=True)
        try:
            with open(fifo, "wb") as upload:
                before = self.karven.read_bytes()
                result = self.karvset("--set", "testAnsi=NO", str(self.karven))
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"Unable to open output file", result.stdout)
                self.assertEqual(self.karven.read_bytes(), before)
                upload.write(b"held")
        finally:
            running.wait(timeout=30)

    def test_no_assignment_is_a_wrong_call(self):
        result = self.karvset("--set", str(self.karven))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"usage: KARVSET.EXE --show [FILE] | --set NAME=VALUE... [FILE]", result.stderr)


if __name__ == "__main__":
    unittest.main()
