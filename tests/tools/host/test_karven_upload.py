"""karven-upload as a host runs it: one path in, KARVEN.EXE's four arguments out."""
import json
import os
import shutil
import signal
import sys
import unittest
import zipfile
from pathlib import Path

from karven_test import ALL_STEPS_OFF, BIN, SCAN_ENV, TempDirTestCase, karven_copy, run

WRAPPER = BIN / "karven-upload"
BOMB = b"\x1b[2J\x1b[1;33mart\x1b[0;68;\"dir\";13p more art\x1b[0m"
OK_LINE = b"\nEverything checked out Ok\n"
USAGE_START = b"usage: karven-upload [--karven PATH] [--board DIR] [--quarantine DIR] [--no-terminal] [--cp437]\n"

# Names a shell, an option parser or a careless split would get wrong.
ODD_NAMES = [
    "with space",
    "quo'te\"s",
    "$HOME;rm -rf ~",
    "-rf",
    "--karven",
    "new\nline",
    "tab\there",
    "`id`$(id)",
    "x>y<z|w&",
    "*",
    "back\\slash",
    "ünïcödé ☃",
    os.fsdecode(b"latin1 \xe9t\xe9"),  # not UTF-8
]
ODD_DIRECTORY = "dir $x; 'q' \"d\"\n-o"


def bytes_of(arguments):
    return [os.fsencode(a) for a in arguments]


class WrapperCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.uploads = self.dir / ODD_DIRECTORY
        self.uploads.mkdir()

    def probe(self, body="", record="args.json"):
        """A stand-in KARVEN.EXE that writes down the arguments it got."""
        probe = self.dir / "probe.py"
        probe.write_text(f"#!{sys.executable}\nimport json, os, sys\n"
                         f"json.dump([os.fsencode(a).hex() for a in sys.argv[1:]], open({str(self.dir / record)!r}, 'w'))\n"
                         + body)
        probe.chmod(0o755)
        return probe

    def recorded(self, record="args.json"):
        path = self.dir / record
        return [bytes.fromhex(a) for a in json.loads(path.read_text())] if path.exists() else None

    def wrap(self, *arguments, cwd=None):
        return run([WRAPPER, *arguments], cwd=cwd or self.dir)


class OddNames(WrapperCase):
    def test_each_name_reaches_karven_as_its_own_three_arguments(self):
        probe = self.probe()
        for stem in ODD_NAMES:
            with self.subTest(name=stem):
                upload = self.uploads / f"{stem}.Zip"
                upload.write_bytes(b"")
                result = self.wrap("--karven", probe, "--data-file", "/bbs/data/area $1.dir", "--", upload)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.recorded(), bytes_of(["Zip", upload.name, self.uploads, "/bbs/data/area $1.dir"]))

    def test_each_name_cut_at_its_spaces_is_put_back_by_path_words(self):
        # As a host that cuts its command line at every single space hands it over.
        probe = self.probe()
        for stem in [*ODD_NAMES, "two  spaces", " lead", "trail "]:
            with self.subTest(name=stem):
                upload = self.uploads / f"{stem}.Zip"
                upload.write_bytes(b"")
                split = str(upload).split(" ")
                result = self.wrap("-k", probe, "-w", *split)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.recorded(), bytes_of(["Zip", upload.name, self.uploads, ""]))
                (self.dir / "args.json").unlink()
                if len(split) > 1:  # without it, no word is taken for the upload
                    result = self.wrap("-k", probe, "--", *split)
                    self.assertEqual(result.returncode, 2)
                    self.assertIsNone(self.recorded())

    def test_relative_paths_keep_their_directory(self):
        probe = self.probe()
        (self.dir / "sub").mkdir()
        for path, directory in (("A.ZIP", "."), ("sub/A.ZIP", "sub"), ("./sub//A.ZIP", "./sub")):
            with self.subTest(path=path):
                (self.dir / path).write_bytes(b"")
                result = self.wrap(f"--karven={probe}", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.recorded(), bytes_of(["ZIP", "A.ZIP", directory, ""]))

    def test_real_karven_finds_and_deletes_each_odd_ansi_bomb(self):
        karven = karven_copy(self.dir, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        decoy = self.uploads / "decoy.ans"
        decoy.write_bytes(BOMB)
        for stem in ODD_NAMES:
            with self.subTest(name=stem):
                upload = self.uploads / f"{stem}.ans"
                upload.write_bytes(BOMB)
                result = self.wrap("--karven", karven, "--", upload)
                self.assertEqual((result.returncode, result.stdout), (8, b"\nError, returned error level #8\n"),
                                 result.stderr)
                self.assertFalse(upload.exists())
        self.assertEqual(sorted(self.uploads.iterdir()), [decoy])

    def test_real_karven_and_archiver_comment_each_odd_zip(self):
        karven = karven_copy(self.dir, **{**ALL_STEPS_OFF, "commentZips": 1}, zipPath=BIN / "karvzip")
        (self.dir / "COMMENT.TXT").write_bytes(b"Checked by KARVEN\r\n")
        for stem in ODD_NAMES:
            with self.subTest(name=stem):
                upload = self.uploads / f"{stem}.zip"
                with zipfile.ZipFile(upload, "w") as archive:
                    archive.writestr("README.TXT", "hello")
                result = self.wrap("--karven", karven, "--data-file=area.dir", "--", upload)
                self.assertEqual((result.returncode, result.stdout), (0, OK_LINE), result.stderr)
                with zipfile.ZipFile(upload) as archive:
                    self.assertEqual(archive.comment, b"Checked by KARVEN\r\n")


class Statuses(WrapperCase):
    def test_karvens_status_and_output_come_through_unchanged(self):
        cases = {
            0: (dict(ALL_STEPS_OFF), "A.ANS", BOMB),
            7: ({**ALL_STEPS_OFF, "testIntegrity": 1, "unzipPath": BIN / "karvunzip"}, "A.ZIP", b"not a zip"),
            8: ({**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1}, "A.ANS", BOMB),
            9: ({**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 0}, "A.ANS", BOMB),
        }
        for status, (fields, name, content) in cases.items():
            with self.subTest(status=status):
                karven = karven_copy(self.dir, **fields)
                upload = self.uploads / name
                upload.write_bytes(content)
                result = self.wrap(f"--karven={karven}", upload)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, OK_LINE if status == 0 else
                                 f"\nError, returned error level #{status}\n".encode())
                self.assertEqual(upload.exists(), status != 8)

    def test_karven_runs_in_place_of_the_wrapper(self):
        # No child in between: the host sees KARVEN's own death by a signal.
        probe = self.probe("os.kill(os.getpid(), 15)\n")
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(b"")
        result = self.wrap("--karven", probe, upload)
        self.assertEqual(result.returncode, -signal.SIGTERM)


class FindingKarven(WrapperCase):
    def setUp(self):
        super().setUp()
        self.host_bin = self.dir / "bbs"
        self.host_bin.mkdir()
        shutil.copy2(WRAPPER, self.host_bin / "karven-upload")
        self.upload = self.uploads / "A.TXT"
        self.upload.write_bytes(b"text")

    def test_the_karven_beside_the_wrapper_runs_even_through_a_link(self):
        karven_copy(self.host_bin)
        link = self.dir / "elsewhere"
        link.symlink_to(self.host_bin / "karven-upload")
        for wrapper in (self.host_bin / "karven-upload", link):
            with self.subTest(wrapper=wrapper.name):
                result = run([wrapper, self.upload], cwd=self.dir, env=SCAN_ENV)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, OK_LINE, b""))

    def test_a_karven_that_cannot_start_is_status_4(self):
        not_executable = self.dir / "KARVEN.EXE"
        not_executable.write_bytes(b"")
        cases = {
            "beside": ([self.host_bin / "karven-upload", self.upload],
                       f"cannot start {self.host_bin}/KARVEN.EXE: No such file or directory"),
            "named": ([WRAPPER, "--karven", self.dir / "missing", self.upload],
                      f"cannot start {self.dir}/missing: No such file or directory"),
            "not executable": ([WRAPPER, "--karven", not_executable, self.upload],
                               f"cannot start {not_executable}: Permission denied"),
        }
        for what, (args, message) in cases.items():
            with self.subTest(what=what):
                result = run(args, cwd=self.dir)
                self.assertEqual((result.returncode, result.stdout), (4, b""))
                self.assertEqual(result.stderr.decode(), f"karven-upload: {message}\n")


class Refusals(WrapperCase):
    def test_a_path_that_is_no_upload_is_status_3_and_karven_never_runs(self):
        probe = self.probe()
        os.mkfifo(self.dir / "pipe.zip")
        (self.dir / "folder.zip").mkdir()
        paths = {self.uploads / "missing.zip": "No such file or directory"}
        paths[self.dir / "folder.zip"] = "not checked, it is a folder"
        paths[self.uploads] = "not checked, it is a folder"
        paths[f"{self.uploads}/"] = "not checked, it is a folder"
        paths[self.dir / "pipe.zip"] = "not checked, it is a FIFO"
        for path, reason in paths.items():
            with self.subTest(path=str(path)):
                result = self.wrap("--karven", probe, "--", path)
                self.assertEqual((result.returncode, result.stdout), (3, b""))
                shown = str(path).replace("\n", "\\x0a")
                self.assertEqual(result.stderr.decode(), f"karven-upload: {shown}: {reason}\n")
                self.assertIsNone(self.recorded())

    def test_a_name_with_no_extension_reaches_karven_with_an_empty_one(self):
        # Every upload is scanned whatever its name: none is refused for it.
        probe = self.probe()
        for name in ("README", "README.", ".profile", "-"):
            with self.subTest(name=name):
                upload = self.uploads / name
                upload.write_bytes(b"")
                result = self.wrap("--karven", probe, "--", upload)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.recorded(), bytes_of(["", name, self.uploads, ""]))

    def test_a_wrong_call_is_status_2_with_the_usage(self):
        upload = self.uploads / "A.ZIP"
        upload.write_bytes(b"")
        cases = {
            "nothing": ([], "no upload given"),
            "empty": ([""], "the upload path is empty"),
            "two paths": ([upload, "area.dir"], "more than one upload path: a name split at its spaces?"),
            "no path": (["--karven"], "--karven needs a path"),
            "unknown": (["-x", upload], "unknown option -x (an upload whose name starts with \"-\" goes after \"--\")"),
        }
        for what, (args, reason) in cases.items():
            with self.subTest(what=what):
                result = self.wrap(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                line, _, usage = result.stderr.partition(b"\n")
                self.assertTrue(line.startswith(f"karven-upload: {reason}".encode()), result.stderr)
                self.assertTrue(usage.startswith(USAGE_START), result.stderr)
                self.assertTrue(result.stderr.endswith(
                    b"Runs KARVEN.EXE EXTENSION FILE DIRECTORY DATA-FILE for the upload at UPLOAD.\n"))

    def test_help_is_the_usage_on_standard_output(self):
        result = self.wrap("--help")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(USAGE_START, result.stdout)


if __name__ == "__main__":
    unittest.main()
