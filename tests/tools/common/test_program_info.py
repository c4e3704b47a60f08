"""--version and --help of every program: the project's version, what the
program is and its call, status 0; asked only as the whole call, so that
KARVEN.EXE's four arguments mean what they always did."""
import re
import unittest

from karven_test import BIN, SOURCE, TempDirTestCase, run

PROGRAMS = ["KARVEN.EXE", "KARVSET.EXE", "karvzip", "karvunzip", "SCAN.EXE", "karven-upload"]


def project_version():
    found = re.search(r"project\(karven VERSION (\S+)", (SOURCE / "CMakeLists.txt").read_text())
    return found.group(1)


class ProgramInfo(TempDirTestCase):

    def test_version_is_one_line_with_the_projects_version(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run([BIN / program, "--version"], cwd=self.dir)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"{program} {project_version()}\n".encode(), b""))

    def test_help_says_what_the_program_is_and_its_call(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run([BIN / program, "--help"], cwd=self.dir)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = result.stdout.decode()
                self.assertTrue(text.startswith(f"{program} "), text)
                self.assertRegex(text, rf"\nusage: {re.escape(program)}( |\n)")

    def test_karvens_other_calls_keep_the_usage_and_255(self):
        calls = [["--help", "x"], ["--version", "x"], ["-h"], ["--HELP"], ["--help", "A", "B"],
                 ["--version", "A", "B", "C", "D"]]
        for arguments in calls:
            with self.subTest(arguments=arguments):
                result = run([BIN / "KARVEN.EXE", *arguments], cwd=self.dir)
                self.assertEqual(result.returncode, 255)
                self.assertTrue(result.stdout.startswith(b"Usage : KARVEN.EXE [extension]"), result.stdout)

    def test_karvens_four_arguments_are_an_upload_whatever_they_say(self):
        # An upload with the extension "--version" is checked, not answered.
        result = run([BIN / "KARVEN.EXE", "--version", "--help", ".", "AREA.DIR"], cwd=self.dir,
                     env={"PATH": "/usr/bin:/bin", "KARVEN_SCAN_ALL": "0"})
        self.assertEqual((result.returncode, result.stdout), (0, b"\nEverything checked out Ok\n"))


if __name__ == "__main__":
    unittest.main()
