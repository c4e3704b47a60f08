"""The archive steps of KARVEN.EXE end to end: real ZIP uploads, the real
archiver and extractor, the exit status and result line, what the archive
holds afterwards and what the window showed."""
import os
import unittest
import zipfile
from pathlib import Path

from archive_case import AD, COMMENT, SCAN_ENV, ArchiveCase, member_names, tree, write_zip
from recorded_terminal import run_recorded

DEFAULT_STEPS = dict(cleanZips=1, testIntegrity=1, commentZips=1, addZeroFile=1, addAdFile=1)
HOSTILE_NAMES = ["a b;touch PWNED.zip", "x>y.zip", "$(touch PWNED).zip", "`touch PWNED`.zip", "'q\".zip",
                 "-d.zip", "a|b&c(d).zip", "<PWNED.zip"]
LONG_X = "X" * 79


def window_lines(screen):
    """The text inside the frame's output window: columns 6 to 75, rows 9 to 16."""
    return [line[5:75].rstrip() for line in screen.splitlines()[8:16]]


def damaged(path):
    """Flips a byte of the first member's data: the CRC no longer matches."""
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as archive:
        first = archive.infolist()[0]
    start = first.header_offset + 30 + len(first.filename.encode()) + len(first.extra)
    data[start + 2] ^= 0xFF
    path.write_bytes(bytes(data))
    return path


class CleanList(ArchiveCase):

    MEMBERS = ["README.TXT", "ad.bbs", "Ad2.Bbs", "keep.doc", "data.bin", "DOTA.X",
               LONG_X, LONG_X + "YYYYYY", "YYYYYY", "last.one", "stays.txt"]
    LIST = (b"*.bbs\r\n" b"readme.TXT\r\n" b"\r\n" + LONG_X.encode() + b"YYYYYY\r\n"
            + b"d?ta.*\n" b"LAST.ONE")

    def test_each_entry_deletes_its_members_without_regard_to_case(self):
        (self.work / "LIST.DEL").write_bytes(self.LIST)
        upload = self.upload(members={name: name.encode() for name in self.MEMBERS})
        result = self.run_karven(self.processor(cleanZips=1, testIntegrity=1))
        self.assert_result(result, 0)
        # The 85-character line is two entries: the first 79 characters, then
        # "YYYYYY"; no member has the whole line as its name any more than
        # before, and the empty line matched nothing.
        self.assertEqual(member_names(upload), sorted(["keep.doc", LONG_X + "YYYYYY", "stays.txt"]))
        self.assert_work_unchanged()
        self.assertEqual(tree(self.uploads), ["UPLOAD.ZIP"])

    def test_window_shows_the_steps_in_order(self):
        # The spaces after each entry wipe out a longer one before it.
        (self.work / "LIST.DEL").write_bytes(b"NEWS-LETTER.BBS\r\nREADME.TXT\r\n")
        self.upload()
        shown = run_recorded([self.processor(**DEFAULT_STEPS), "ZIP", "UPLOAD.ZIP", self.uploads, "AREA.DIR"],
                             cwd=self.work, env=SCAN_ENV)
        self.assertEqual(shown.status, 0)
        lines = [line for line in window_lines(shown.last_screen) if line]
        self.assertEqual(lines, ["Cleaning zip file . . .",
                                 "Checking [README.TXT]",
                                 "Testing archive integrety . . . passed",
                                 "Commenting file . . . done",
                                 "Adding 0k file to ZIP . . . done",
                                 "Adding comment file to ZIP . . . done"])
        self.assertIn("Everything checked out Ok", shown.host_screen)
        self.assertNotIn("H A L B E R O N", shown.host_screen)

    def test_missing_list_is_reported_and_the_run_goes_on(self):
        (self.work / "LIST.DEL").unlink()
        (self.work / "LIST.DEL").mkdir()  # opens on POSIX, but is no list
        upload = self.upload()
        shown = run_recorded([self.processor(cleanZips=1, commentZips=1), "ZIP", "UPLOAD.ZIP", self.uploads,
                              "AREA.DIR"], cwd=self.work, env=SCAN_ENV)
        self.assertEqual(shown.status, 0)
        lines = [line for line in window_lines(shown.last_screen) if line]
        self.assertEqual(lines, ["Cleaning zip file . . .", "Unable to open check file",
                                 "Commenting file . . . done"])
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.comment, COMMENT)


class IntegrityTest(ArchiveCase):

    def test_failed_test_ends_the_run_before_any_later_step(self):
        cases = {"damaged member": lambda path: damaged(path),
                 "not an archive": lambda path: path.write_bytes(b"PK\x03\x04 but nothing else")}
        for label, spoil in cases.items():
            for delete_bad, code in ((0, 7), (1, 6)):
                with self.subTest(label, deleteBad=delete_bad):
                    upload = self.upload()
                    spoil(upload)
                    before = upload.read_bytes()
                    karven = self.processor(**DEFAULT_STEPS, testViruses=1, deleteBad=delete_bad)
                    self.assert_result(self.run_karven(karven), code)
                    if delete_bad:
                        self.assertFalse(upload.exists())
                    else:
                        self.assertEqual(upload.read_bytes(), before)  # no comment, no files added
                    self.assert_work_unchanged()  # neither VoQ nor VIRITEST was ever made
                    self.assertEqual(tree(self.uploads), [] if delete_bad else ["UPLOAD.ZIP"])
                    upload.unlink(missing_ok=True)

    def test_missing_extractor_fails_the_test_but_keeps_the_upload(self):
        # The board's setup is at fault, not the upload: 7 whatever deleteBad says.
        for unzip_path, delete_bad in (("/no/such/karvunzip", 0), (str(self.work / "nothing"), 1)):
            with self.subTest(unzip_path, deleteBad=delete_bad):
                upload = self.upload()
                karven = self.processor(testIntegrity=1, commentZips=1, unzipPath=unzip_path, deleteBad=delete_bad)
                result = self.run_karven(karven)
                self.assert_result(result, 7)
                self.assertIn(f"cannot start {unzip_path}: no such file; set Path to PhUnZip", result.stderr.decode())
                with zipfile.ZipFile(upload) as archive:
                    self.assertEqual(archive.comment, b"")

    def test_sound_archive_passes(self):
        upload = self.upload()
        self.assert_result(self.run_karven(self.processor(testIntegrity=1, deleteBad=1)), 0)
        self.assertEqual(member_names(upload), ["PROG.EXE", "README.TXT"])


class CommentAndAddedFiles(ArchiveCase):

    def test_comment_marker_and_ad_land_in_the_archive(self):
        upload = self.upload()
        self.assert_result(self.run_karven(self.processor(commentZips=1, addZeroFile=1, addAdFile=1)), 0)
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.comment, COMMENT)  # byte for byte: CP437, escapes, CR LF
            self.assertEqual(archive.read("VoQ"), b"")
            self.assertEqual(archive.read("VOQ.ADD"), AD)
            self.assertEqual(archive.read("README.TXT"), b"read me\r\n")
            self.assertIsNone(archive.testzip())
        self.assert_work_unchanged()
        self.assertEqual(tree(self.uploads), ["UPLOAD.ZIP"])

    def test_marker_never_stays_even_when_the_archiver_fails(self):
        for zip_path in ("/no/such/karvzip", str(self.work / "COMMENT.TXT")):
            with self.subTest(zip_path):
                upload = self.upload()
                before = upload.read_bytes()
                self.assert_result(self.run_karven(self.processor(addZeroFile=1, zipPath=zip_path)), 7)
                self.assertEqual(upload.read_bytes(), before)
                self.assert_work_unchanged()

    def test_a_step_whose_archiver_cannot_start_does_not_pass(self):
        # A typo in the path, a file that is no program, a folder: each step
        # that needs the archiver is not done, so the run keeps the upload and
        # says what to set, whatever "Delete bad files" says; the steps after
        # it never run.
        typo = str(self.work / "karvzipp")
        not_a_program = str(self.work / "COMMENT.TXT")
        steps = [("clean", dict(cleanZips=1), "cleaned"), ("comment", dict(commentZips=1), "commented"),
                 ("marker", dict(addZeroFile=1), "given its marker"),
                 ("advertisement", dict(addAdFile=1), "given its advertisement file")]
        for step, fields, undone in steps:
            for zip_path, why in ((typo, "no such file"), (not_a_program, "Permission denied"),
                                  (str(self.work), "Permission denied")):
                with self.subTest(step=step, zip_path=zip_path):
                    upload = self.upload()
                    before = upload.read_bytes()
                    karven = self.processor(**fields, testViruses=1, zipPath=zip_path, deleteBad=1)
                    result = self.run_karven(karven)
                    self.assert_result(result, 7)
                    self.assertEqual(upload.read_bytes(), before)
                    self.assertIn(f"KARVEN.EXE: the archive was not {undone}: cannot start {zip_path}: {why}; "
                                  "set Path to Phzip\n", result.stderr.decode())
                    log = (self.work / "KARVEN.LOG").read_text()
                    self.assertIn(f"  {step}\n", log)
                    self.assertNotIn("virus scan", log)
                    self.assertNotIn("passed", log.split("KARVEN.EXE ZIP")[-1])
                    self.assert_work_unchanged()

    def test_an_archiver_that_ran_and_failed_changes_no_status(self):
        failing = self.work / "failing-zip"
        failing.write_text("#!/bin/sh\nexit 3\n")
        failing.chmod(0o755)
        self.upload()
        karven = self.processor(cleanZips=1, commentZips=1, addZeroFile=1, addAdFile=1, zipPath=failing)
        self.assert_result(self.run_karven(karven), 0)
        failing.unlink()

    def test_marker_is_never_written_through_a_link(self):
        # The marker is made in a folder of the run's own: a name planted in
        # the board folder is neither written through nor removed.
        outside = self.dir / "precious.txt"
        outside.write_bytes(b"keep me")
        os.symlink(outside, self.work / "VoQ")
        upload = self.upload()
        self.assert_result(self.run_karven(self.processor(addZeroFile=1)), 0)
        self.assertEqual(outside.read_bytes(), b"keep me")
        self.assertTrue((self.work / "VoQ").is_symlink())
        (self.work / "VoQ").unlink()
        self.assert_work_unchanged()
        with zipfile.ZipFile(upload) as archive:
            self.assertEqual(archive.read("VoQ"), b"")

    def test_missing_comment_file_changes_nothing(self):
        (self.work / "COMMENT.TXT").unlink()
        upload = self.upload()
        before = upload.read_bytes()
        self.assert_result(self.run_karven(self.processor(commentZips=1)), 0)
        self.assertEqual(upload.read_bytes(), before)


class HostileNames(ArchiveCase):
    """Names a shell would act on are plain names: the right file is processed
    and nothing else happens."""

    def test_upload_names_are_one_plain_argument(self):
        karven = self.processor(**DEFAULT_STEPS, testViruses=1)
        for name in HOSTILE_NAMES:
            with self.subTest(name):
                upload = write_zip(self.uploads / name, {"NEWS.BBS": b"ad", "README.TXT": b"read me"})
                self.assert_result(self.run_karven(karven, name), 0)
                self.assertEqual(member_names(upload), ["README.TXT", "VOQ.ADD", "VoQ"])
                with zipfile.ZipFile(upload) as archive:
                    self.assertEqual(archive.comment, COMMENT)
                self.assertEqual(tree(self.uploads), [name])
                self.assert_work_unchanged()
                self.assertEqual(tree(self.dir), sorted(["work", "uploads", f"uploads/{name}"]
                                                        + [f"work/{n}" for n in tree(self.work)]))
                upload.unlink()

    def test_directory_argument_is_one_plain_argument(self):
        folder = self.dir / "up $(touch PWNED);x>y"
        folder.mkdir()
        upload = write_zip(folder / "-o.zip", {"README.TXT": b"read me"})
        result = self.run_karven(self.processor(**DEFAULT_STEPS, testViruses=1), "-o.zip", folder)
        self.assert_result(result, 0)
        self.assertEqual(member_names(upload), ["README.TXT", "VOQ.ADD", "VoQ"])
        self.assertEqual(tree(folder), ["-o.zip"])
        self.assertFalse([p for p in tree(self.dir) if Path(p).name in ("PWNED", "y")])


if __name__ == "__main__":
    unittest.main()
