"""karvzip.exe and karvunzip.exe under wine, on real archives: the bytes the
Linux programs write for the same call (the oracle, where the Linux build is
there), the statuses and reasons they give, members with names Windows
would take for other things never landing outside the folder nor as a
device or a stream, and KARVEN.EXE running them on the sample upload."""
import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

from karven_test import SOURCE, TempDirTestCase
from test_karven_wine import ALL_STEPS_OFF, BIN, WINE_RUN, set_fields, windows_path

LINUX_BIN = Path(os.environ.get("KARVEN_LINUX_BIN", SOURCE / "build" / "bin"))
SAMPLE = SOURCE / "sample"
COMMENT = b"\xc9\xcd\xbb Uploaded\r\n\x1a still the comment \x1b[1;33m\r\n"


def write_zip(path, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return path


def member_bytes(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def damaged(path):
    """The first member's data with a byte flipped: its CRC no longer matches."""
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as archive:
        first = archive.infolist()[0]
    data[first.header_offset + 30 + len(first.filename.encode()) + len(first.extra) + 2] ^= 0xFF
    path.write_bytes(bytes(data))
    return path


def windows_attributes(path):
    """The letters cmd's attrib shows for a file: A, H, R, S, ..."""
    shown = subprocess.run([str(WINE_RUN), "cmd", "/c", "attrib", windows_path(path)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout.decode("latin-1")
    return set(shown.rpartition(windows_path(path))[0].split())


def tree(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*"))


@unittest.skipUnless(BIN.joinpath("karvzip.exe").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class ArchiveToolsOnWindows(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.dir / "work"
        self.work.mkdir()

    def windows(self, program, *words, stdin=b""):
        done = subprocess.run([str(WINE_RUN), str(BIN / f"{program}.exe"), *words], cwd=self.work, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode("latin-1").replace("\r\n", "\n")

    def linux(self, program, *words, stdin=b""):
        if not (LINUX_BIN / program).exists():
            self.skipTest("needs the Linux build to compare with (KARVEN_LINUX_BIN)")
        done = subprocess.run([str(LINUX_BIN / program), *words], cwd=self.work, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode("latin-1")

    def both(self, archive, program, *words, stdin=b""):
        """The call on a copy of archive by each build: their results, and the copies."""
        copies = []
        results = []
        for side, call in (("win", self.windows), ("lin", self.linux)):
            copy = self.work / f"{side}-{archive.name}"
            if archive.exists():
                shutil.copyfile(archive, copy)
            copies.append(copy)
            results.append(call(program, copy.name, *words, stdin=stdin))
        return results, copies

    def test_every_change_writes_the_bytes_the_linux_archiver_writes(self):
        added = self.work / "NOTES.TXT"
        added.write_bytes(b"notes\r\n" * 500)
        added.chmod(0o666)  # Windows reports every writable file so: the mode is in the archive
        (self.work / "EMPTY.DAT").write_bytes(b"")
        (self.work / "EMPTY.DAT").chmod(0o666)
        source = write_zip(self.dir / "SOURCE.ZIP", {"README.TXT": b"read me\r\n", "AD.BBS": b"ad", "sub/ad2.bbs": b"x",
                                                     "KEEP.DOC": b"k" * 70000, "NOTES.TXT": b"old notes"})
        calls = [("-d", "*.BBS"), ("-d", "NOMATCH.*"), ("-d", "*.*"), ("-z",), ("NOTES.TXT",), ("EMPTY.DAT",)]
        for words in calls:
            with self.subTest(call=words):
                results, (windows_copy, linux_copy) = self.both(source, "karvzip", *words, stdin=COMMENT)
                self.assertEqual(results[0][0], 0, results[0][2])
                self.assertEqual(results[0], results[1])
                self.assertEqual(windows_copy.read_bytes(), linux_copy.read_bytes())
                self.assertEqual([p.name for p in self.work.iterdir() if p.name.startswith(".karv")], [])
                self.assertNotIn("H", windows_attributes(windows_copy))
        # A missing archive is made, the same both ways.
        results, (windows_copy, linux_copy) = self.both(self.dir / "NEW.ZIP", "karvzip", "NOTES.TXT")
        self.assertEqual(results, [(0, b"", "")] * 2)
        self.assertEqual(windows_copy.read_bytes(), linux_copy.read_bytes())

    def test_a_comment_is_taken_byte_for_byte_from_standard_input(self):
        archive = write_zip(self.work / "A.ZIP", {"A.TXT": b"a"})
        code, _, said = self.windows("karvzip", "A.ZIP", "-z", stdin=COMMENT)
        self.assertEqual(code, 0, said)
        with zipfile.ZipFile(archive) as read:
            self.assertEqual(read.comment, COMMENT)
        code, _, said = self.windows("karvzip", "A.ZIP", "-z", stdin=b"x" * 65536)
        self.assertEqual((code, said), (1, "karvzip: the comment is longer than 65535 bytes\n"))

    def test_a_read_only_archive_is_rewritten_and_nothing_stays_beside_it(self):
        archive = write_zip(self.work / "RO.ZIP", {"A.TXT": b"a", "B.BAK": b"b"})
        archive.chmod(0o444)  # wine shows it as read-only
        code, _, said = self.windows("karvzip", "RO.ZIP", "-d", "*.BAK")
        self.assertEqual(code, 0, said)
        self.assertEqual(member_bytes(archive), {"A.TXT": b"a"})
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["RO.ZIP"])

    def test_statuses_and_reasons_are_the_linux_tools(self):
        good = write_zip(self.work / "GOOD.ZIP", {"A.TXT": b"a" * 5000, "B.TXT": b"b"})
        shutil.copyfile(good, self.work / "BAD.ZIP")
        damaged(self.work / "BAD.ZIP")
        (self.work / "FOLDER.ZIP").mkdir()
        (self.work / "out").mkdir()
        (self.work / "NOTAZIP.ZIP").write_bytes(b"MZ not an archive at all")
        cases = [  # program, words, status
            ("karvunzip", ["GOOD.ZIP", "-t"], 0),
            ("karvunzip", ["BAD.ZIP", "-t"], 1),
            ("karvunzip", ["BAD.ZIP", "-o", "out"], 1),
            ("karvunzip", ["NOTAZIP.ZIP", "-t"], 1),
            ("karvunzip", ["MISSING.ZIP", "-t"], 1),
            ("karvunzip", ["GOOD.ZIP", "-t", "--max-size=100"], 3),
            ("karvunzip", ["GOOD.ZIP", "-t", "--max-members=1"], 1),
            ("karvunzip", ["FOLDER.ZIP", "-t"], 3),
            ("karvunzip", ["GOOD.ZIP", "-o", "NOTAZIP.ZIP"], 1),
            ("karvunzip", ["GOOD.ZIP", "-x"], 2),
            ("karvzip", ["BAD.ZIP", "-d", "A.TXT"], 0),
            ("karvzip", ["NOTAZIP.ZIP", "-d", "*.*"], 1),
            ("karvzip", ["FOLDER.ZIP", "-d", "*.*"], 1),
            ("karvzip", ["GOOD.ZIP", "MISSING.TXT"], 1),
            ("karvzip", ["GOOD.ZIP"], 2),
        ]
        for program, words, status in cases:
            with self.subTest(program=program, words=words):
                windows = self.windows(program, *words)
                self.assertEqual(windows[0], status, windows[2])
                linux = self.linux(program, *words)
                # The reasons are the system's own where the system refused.
                if "MISSING" in words[0] or "MISSING" in words[-1]:
                    self.assertIn("No such file or directory", windows[2])
                elif program == "karvunzip" and "NOTAZIP.ZIP" == words[-1]:
                    self.assertIn("cannot open the folder NOTAZIP.ZIP", windows[2])
                elif "FOLDER.ZIP" in words and program == "karvzip":
                    self.assertIn("cannot open FOLDER.ZIP: it is a folder", windows[2])
                else:
                    self.assertEqual(windows, linux)

    def test_hostile_member_names_land_inside_as_files_of_their_own(self):
        names = {  # member name: the file it becomes on Windows
            "../UP.TXT": "UP.TXT", "../../../../../../tmp/ROOT.TXT": "ROOT.TXT", "/abs/ABS.TXT": "ABS.TXT",
            "C:WIN.INI": "WIN.INI", "C:\\windows\\system32\\DRV.SYS": "DRV.SYS", "c:/x/y/SLASH.TXT": "SLASH.TXT",
            "\\\\server\\share\\UNC.TXT": "UNC.TXT", "\\\\?\\C:\\LONG.TXT": "LONG.TXT",
            "CON": "MEMBER", "nul.txt": "MEMBER~2", "sub/COM1.log": "MEMBER~3", "AUX .c": "MEMBER~4",
            "LPT9": "MEMBER~5", "CONIN$": "MEMBER~6", "TRAIL.": "MEMBER~7", "SPACE ": "MEMBER~8",
            "x.txt:evil": "MEMBER~9", "x.txt::$DATA": "MEMBER~10", "q?.txt": "MEMBER~11", "tab\tname": "MEMBER~12",
            "README.TXT": "README.TXT", "readme.txt": "readme.txt~2", "ReadMe.Txt": "ReadMe.Txt~3",
            "..": "MEMBER~13", "ok.txt": "ok.txt", "COM\u00b9.txt": "MEMBER~14",
        }
        write_zip(self.work / "H.ZIP", {name: name.encode() for name in names})
        (self.work / "out").mkdir()
        code, _, said = self.windows("karvunzip", "H.ZIP", "-o", "out")
        self.assertEqual(code, 0, said)
        self.assertEqual(tree(self.work / "out"), sorted(names.values()))
        for name, file in names.items():
            self.assertEqual((self.work / "out" / file).read_bytes(), name.encode(), name)
        # Hidden only while written: a scanner that skips hidden files sees them all.
        self.assertEqual(windows_attributes(self.work / "out" / "README.TXT") & {"H", "R", "S"}, set())
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["H.ZIP", "out"])
        # Each member is one file, all of them here: none landed anywhere else.
        self.assertFalse(Path("/tmp/ROOT.TXT").exists())

    def test_extracted_files_replace_what_is_there_and_no_temporary_stays(self):
        write_zip(self.work / "A.ZIP", {"A.TXT": b"new", "B.TXT": b"b"})
        out = self.work / "out"
        out.mkdir()
        (out / "A.TXT").write_bytes(b"old and longer")
        (out / "B.TXT").mkdir()  # a folder is never replaced
        code, _, said = self.windows("karvunzip", "A.ZIP", "-o", "out")
        self.assertEqual(code, 1, said)
        self.assertIn("B.TXT: cannot replace", said)
        self.assertEqual((out / "A.TXT").read_bytes(), b"new")
        self.assertTrue((out / "B.TXT").is_dir())
        self.assertEqual(tree(out), ["A.TXT", "B.TXT"])

    def test_extraction_matches_the_linux_extractor(self):
        members = {"README.TXT": b"r" * 3000, "dir/FILE_ID.DIZ": b"desc", "dup/README.TXT": b"second",
                   "EMPTY/": b"", "big.bin": bytes(range(256)) * 40000}
        write_zip(self.work / "S.ZIP", members)
        for side, call in (("win", self.windows), ("lin", self.linux)):
            (self.work / side).mkdir()
            self.assertEqual(call("karvunzip", "S.ZIP", "-o", side, "--threads=4")[0], 0)
        self.assertEqual(tree(self.work / "win"), tree(self.work / "lin"))
        for name in tree(self.work / "lin"):
            self.assertEqual((self.work / "win" / name).read_bytes(), (self.work / "lin" / name).read_bytes())


@unittest.skipUnless(BIN.joinpath("KARVEN.EXE").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class KarvenWithOurArchiveTools(TempDirTestCase):
    """KARVEN.EXE's ZIP steps with karvzip.exe and karvunzip.exe, on the sample
    upload with the sample board's list, comment and ad file."""

    def setUp(self):
        super().setUp()
        self.exe = self.dir / "KARVEN.EXE"
        shutil.copyfile(BIN / "KARVEN.EXE", self.exe)
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            shutil.copyfile(SAMPLE / name, self.dir / name)
        self.uploads = self.dir / "up"
        self.uploads.mkdir()
        self.tools = dict(zipPath=windows_path(BIN / "karvzip.exe"), unzipPath=windows_path(BIN / "karvunzip.exe"))

    def karven(self, name, **fields):
        set_fields(self.exe, **{**ALL_STEPS_OFF, **self.tools, **fields})
        done = subprocess.run([str(WINE_RUN), str(self.exe), "ZIP", name, windows_path(self.uploads),
                               "X:\\AREA.DIR"], cwd=self.dir, env={**os.environ, "KARVEN_SCAN_ALL": "0"},
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return done.returncode, done.stderr.decode("latin-1")

    def test_the_sample_upload_is_cleaned_tested_commented_marked_and_given_the_ad(self):
        upload = self.uploads / "DEMO.ZIP"
        shutil.copyfile(SAMPLE / "upload" / "DEMO.ZIP", upload)
        code, said = self.karven("DEMO.ZIP", cleanZips=1, testIntegrity=1, commentZips=1, addZeroFile=1,
                                 addAdFile=1)
        self.assertEqual(code, 0, said)
        original = member_bytes(SAMPLE / "upload" / "DEMO.ZIP")
        kept = {name: data for name, data in original.items() if name not in ("TOOL.BAK", "OTHERBBS.AD")}
        self.assertEqual(member_bytes(upload), {**kept, "VoQ": b"", "VOQ.ADD": (SAMPLE / "VOQ.ADD").read_bytes()})
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.comment, (SAMPLE / "COMMENT.TXT").read_bytes())
            self.assertIsNone(archive.testzip())
        self.assertEqual(sorted(p.name for p in self.uploads.iterdir()), ["DEMO.ZIP"])
        self.assertEqual([p.name for p in self.dir.iterdir() if p.name.startswith((".karv", "VoQ"))], [])

    def test_a_damaged_upload_fails_its_test_and_goes_as_the_settings_say(self):
        for delete_bad, status in ((1, 6), (0, 7)):
            with self.subTest(deleteBad=delete_bad):
                upload = damaged(write_zip(self.uploads / "BAD.ZIP", {"README.TXT": b"read me\r\n" * 50}))
                code, said = self.karven("BAD.ZIP", testIntegrity=1, deleteBad=delete_bad)
                self.assertEqual(code, status, said)
                self.assertIn("the archive failed its integrity test", said)
                self.assertEqual(upload.exists(), not delete_bad)
                upload.unlink(missing_ok=True)

    def test_a_name_windows_would_shorten_is_the_archive_worked_on_never_the_one_beside_it(self):
        # "X.ZIP." and "X.ZIP " are X.ZIP to Windows' usual paths.
        for tail in (".", " ", ".."):
            with self.subTest(tail=repr(tail)):
                beside = write_zip(self.uploads / "X.ZIP", {"BESIDE.TXT": b"beside\r\n"})
                before = beside.read_bytes()
                upload = self.uploads / ("X.ZIP" + tail)
                shutil.copyfile(SAMPLE / "upload" / "DEMO.ZIP", upload)
                code, said = self.karven(upload.name, cleanZips=1, testIntegrity=1, commentZips=1)
                self.assertEqual(code, 0, said)
                self.assertNotIn("TOOL.BAK", member_bytes(upload))
                with zipfile.ZipFile(upload) as archive:
                    self.assertEqual(archive.comment, (SAMPLE / "COMMENT.TXT").read_bytes())
                damaged(upload)
                code, said = self.karven(upload.name, testIntegrity=1, deleteBad=1)
                self.assertEqual(code, 6, said)
                self.assertFalse(upload.exists())
                self.assertEqual(beside.read_bytes(), before)
                self.assertEqual(sorted(p.name for p in self.uploads.iterdir()), ["X.ZIP"])
                beside.unlink()

    def test_an_upload_over_the_extractors_size_cap_is_kept_on_its_answer(self):
        # 1 GiB and a little of zeros: karvunzip answers 3 on the channel, not read at all.
        upload = self.uploads / "HUGE.ZIP"
        with zipfile.ZipFile(upload, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
            with archive.open("ZEROS.BIN", "w", force_zip64=True) as member:
                block = bytes(1 << 20)
                for _ in range(1025):
                    member.write(block)
        code, said = self.karven("HUGE.ZIP", testIntegrity=1, deleteBad=1)
        self.assertEqual(code, 7, said)
        self.assertIn("HUGE.ZIP: the archive was not tested, it holds more than the extractor's size limit", said)
        self.assertTrue(upload.exists())


if __name__ == "__main__":
    unittest.main()
