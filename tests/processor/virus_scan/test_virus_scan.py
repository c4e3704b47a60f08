"""The virus scan step of KARVEN.EXE end to end: real ZIP uploads, the real
extractor and SCAN.EXE on the EICAR test database, the scratch directory
before and after, and what the scanner shows on a real terminal."""
import os
import shutil
import sys
import unittest
import zipfile
from pathlib import Path


from archive_case import BIN, EICAR, SCAN_ENV, ArchiveCase, tree  # noqa: E402
from karven_test import NO_SCANNER_PATH, make_unwritable  # noqa: E402
from recorded_terminal import run_recorded  # noqa: E402

PROBE = BIN / "runner_probe"


class ScanCase(ArchiveCase):

    def processor(self, **fields):
        return super().processor(testViruses=1, **fields)

    def infected_upload(self, name="UPLOAD.ZIP"):
        return self.upload(name, {"README.TXT": b"read me", "EICAR.COM": EICAR})

    def planted_scanner(self, path):
        """A program called SCAN.EXE that leaves a mark if it ever runs."""
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(PROBE, path)
        path.chmod(0o755)
        return path

    @property
    def mark(self):
        return self.dir / "PLANTED-SCANNER-RAN"


class Findings(ScanCase):

    def test_finding_deletes_or_keeps_the_upload_after_emptying_the_scratch_directory(self):
        for delete_infected, code in ((1, 8), (0, 9)):
            with self.subTest(deleteInfected=delete_infected):
                upload = self.infected_upload()
                result = self.run_karven(self.processor(deleteInfected=delete_infected))
                self.assert_result(result, code)
                self.assertEqual(upload.exists(), not delete_infected)
                self.assert_work_unchanged()
                upload.unlink(missing_ok=True)

    def test_clean_upload_passes_and_leaves_everything_as_it_was(self):
        upload = self.upload()
        before = upload.read_bytes()
        result = self.run_karven(self.processor(deleteInfected=1))
        self.assert_result(result, 0)  # the scanner's own output reaches no captured stream
        self.assertEqual(upload.read_bytes(), before)
        self.assert_work_unchanged()

    def test_missing_scanner_leaves_the_upload_unscanned_and_kept(self):
        upload = self.upload()
        result = self.run_karven(self.processor(deleteInfected=1), env={"PATH": NO_SCANNER_PATH})
        self.assert_result(result, 9)
        self.assertTrue(upload.exists())
        self.assertIn("cannot start SCAN.EXE: not found on PATH", result.stderr.decode())
        self.assert_work_unchanged()

    def test_relative_directory_names_the_upload_from_the_starting_directory(self):
        (self.work / "up").mkdir()
        upload = self.infected_upload()
        shutil.move(upload, self.work / "up" / "UPLOAD.ZIP")
        # The same relative name inside the scratch directory must survive.
        decoy = self.work / "VIRITEST" / "up" / "UPLOAD.ZIP"
        decoy.parent.mkdir(parents=True)
        decoy.write_bytes(b"decoy")
        self.assert_result(self.run_karven(self.processor(deleteInfected=1), directory="up"), 8)
        self.assertFalse((self.work / "up" / "UPLOAD.ZIP").exists())
        self.assertEqual(decoy.read_bytes(), b"decoy")
        self.assertEqual(tree(self.work / "VIRITEST"), ["up", "up/UPLOAD.ZIP"])


class PlantedScanner(ScanCase):
    """SCAN.EXE comes from PATH only, never from the uploader's files."""

    def test_scanner_carried_in_the_archive_never_runs(self):
        info = zipfile.ZipInfo("SCAN.EXE")
        info.external_attr = 0o100755 << 16
        with zipfile.ZipFile(self.uploads / "UPLOAD.ZIP", "w") as archive:
            archive.writestr(info, PROBE.read_bytes())
            archive.writestr("README.TXT", b"read me")
        for search_path in (SCAN_ENV["PATH"], f":.::VIRITEST:{SCAN_ENV['PATH']}"):
            with self.subTest(PATH=search_path):
                result = self.run_karven(self.processor(), env={"PATH": search_path, "PROBE_REPORT": str(self.mark)})
                self.assert_result(result, 0)
                self.assertFalse(self.mark.exists())
                self.assert_work_unchanged()

    def test_executable_scanner_left_in_a_scratch_directory_never_runs(self):
        self.planted_scanner(self.work / "VIRITEST" / "SCAN.EXE")
        self.upload()
        result = self.run_karven(self.processor(), env={"PATH": f":.:VIRITEST:{SCAN_ENV['PATH']}",
                                                        "PROBE_REPORT": str(self.mark)})
        self.assert_result(result, 0)
        self.assertFalse(self.mark.exists())
        (self.work / "VIRITEST" / "SCAN.EXE").unlink()
        (self.work / "VIRITEST").rmdir()
        self.assert_work_unchanged()


class BoardScratchDirectory(ScanCase):
    """Each run scans in a VIRITEST of its own: whatever the board folder
    holds under that name is never scanned, entered, emptied or followed."""

    def outside_files(self):
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "PRECIOUS.TXT").write_bytes(b"keep me")
        return outside

    def test_whatever_stands_at_viritest_is_left_alone(self):
        outside = self.outside_files()

        def folder(path):
            (path / "sub").mkdir(parents=True)
            (path / "sub" / "DEEP.TXT").write_bytes(b"deep")
            os.symlink(outside / "PRECIOUS.TXT", path / "LINK.TXT")
            os.symlink(outside, path / "FOLDER")
            (path / "OLD.COM").write_bytes(EICAR)
            (path / ".hidden").write_bytes(b"left over")

        cases = {"folder with files, links and a virus": folder,
                 "link to a folder": lambda path: os.symlink(outside, path),
                 "plain file": lambda path: path.write_bytes(b"not a folder")}
        for label, occupy in cases.items():
            with self.subTest(label):
                scratch = self.work / "VIRITEST"
                occupy(scratch)
                before = tree(scratch) if scratch.is_dir() and not scratch.is_symlink() else None
                upload = self.upload()
                self.assert_result(self.run_karven(self.processor(deleteInfected=1)), 0)
                self.assertTrue(upload.exists())
                self.assertEqual(tree(outside), ["PRECIOUS.TXT"])
                if before is not None:
                    self.assertEqual(tree(scratch), before)
                    shutil.rmtree(scratch)
                else:
                    scratch.unlink()
                self.assert_work_unchanged()

    def test_board_folder_that_cannot_be_written_keeps_the_upload_unscanned(self):
        karvens = {delete_infected: self.processor(deleteInfected=delete_infected) for delete_infected in (1, 0)}
        make_unwritable(self, self.work)
        for delete_infected, karven in karvens.items():
            with self.subTest(deleteInfected=delete_infected):
                upload = self.infected_upload()
                result = self.run_karven(karven)
                self.assert_result(result, 9)
                self.assertTrue(upload.exists())
                self.assertIn(f"cannot make a scratch folder in {self.work}", result.stderr.decode())
                self.assert_work_unchanged()

    def test_window_says_the_upload_was_not_scanned(self):
        karven = self.processor(deleteInfected=0)
        make_unwritable(self, self.work)
        self.upload()
        shown = run_recorded([karven, "ZIP", "UPLOAD.ZIP", self.uploads, "AREA.DIR"],
                             cwd=self.work, env=SCAN_ENV)
        self.assertEqual(shown.status, 9)
        window = [line[5:75].rstrip() for line in shown.last_screen.splitlines()[8:16]]
        self.assertEqual([line for line in window if line],
                         ["Checking for viri . . .", "Unable to enter VIRITEST, upload not scanned"])


class ScanScreen(ScanCase):

    def test_scanner_draws_on_the_plain_screen_and_passed_follows(self):
        self.upload()
        shown = run_recorded([self.processor(), "ZIP", "UPLOAD.ZIP", self.uploads, "AREA.DIR"],
                             cwd=self.work, env=SCAN_ENV)
        self.assertEqual(shown.status, 0)
        lines = shown.last_screen.rstrip("\n").splitlines()
        text = [line.rstrip() for line in lines if line.strip()]
        # No frame left: only the scanner's output, then "passed" after it.
        self.assertNotIn("H A L B E R O N", shown.last_screen)
        self.assertTrue(text[0].startswith("Files scanned: 2, infected: 0"), text)
        self.assertEqual(text[1:], ["passed"])
        self.assertEqual(lines[0].rstrip(), text[0])  # the scanner began at the top of the cleared screen
        # Then the host's screen is back, with the result line.
        self.assertNotIn("Files scanned", shown.host_screen)
        self.assertIn("Everything checked out Ok", shown.host_screen)
        self.assert_work_unchanged()

    def test_finding_is_shown_by_the_scanner(self):
        self.infected_upload()
        shown = run_recorded([self.processor(deleteInfected=1), "ZIP", "UPLOAD.ZIP", self.uploads, "AREA.DIR"],
                             cwd=self.work, env=SCAN_ENV)
        self.assertEqual(shown.status, 8)
        self.assertIn("EICAR.COM: ", shown.last_screen)
        self.assertIn("FOUND", shown.last_screen)
        self.assertNotIn("passed", shown.last_screen)
        self.assertIn("Error, returned error level #8", shown.host_screen)


if __name__ == "__main__":
    unittest.main()
