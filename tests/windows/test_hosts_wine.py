"""The Windows recipes of docs/hosts.md, read from it, expanded and started
under wine as each host does on Windows, with hostile upload names:
KARVEN.EXE judges the very file named, never a similar one beside it.

Synchronet (SynchronetBBS/sbbs): src/sbbs3/upload.cpp runs each testable
file type's command as external(cmdstr(cmd, path, ...), ex_mode | EX_OFFLINE).
cmdstr() in src/sbbs3/xtrn.cpp puts %f in double quotes when the path holds
a space (quoted_string), %F never, and makes %% one %. external() for
Windows puts "%COMSPEC% /C " first when the mode has EX_SH or the line holds
< > or |, copies the line into a MAX_PATH + 1 buffer (SAFEPRINTF: cut at 260)
and starts it with CreateProcess(NULL, line, ...) in its current folder
(ctrl\\, where src/sbbs3/main.cpp changes); an exit code but 0 rejects.

WWIV (wwivbbs/wwiv): check_ul_event() in bbs/xfer.cpp gives the event %2,
the area's folder, and %3, the file name, which CommandLine::stuff_in() in
bbs/stuffin.cpp puts in unquoted (%% one %); exec_cmdline() in
bbs/exec_win32.cpp copies the line into a MAX_PATH + 1 buffer and starts it
with CreateProcess(nullptr, line, ...) in the BBS folder
(bbs/execexternal.cpp), no shell; the upload is rejected when it is gone."""
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from karven_test import SOURCE, TempDirTestCase
from test_karven_wine import ALL_STEPS_OFF, BIN, BOMB, CLEAN, WINE_RUN, recorded_calls, set_fields, windows_path

HOSTS = (SOURCE / "docs" / "hosts.md").read_text()
RECIPE_FOLDER = "C:\\KARVEN\\"
COMSPEC = "C:\\windows\\system32\\cmd.exe"
WINDOWS_LINE = 260  # MAX_PATH + 1 characters with the terminating NUL


def recipes(section, pattern):
    text = HOSTS.split(f"### {section}\n", 1)[1].split("\n#", 1)[0]
    return re.findall(pattern, text, re.MULTILINE)


SYNCHRONET = recipes("Synchronet on Windows", r"^\s+cmd=(.*)$")
WWIV = recipes("WWIV 5 on Windows", r"^\s+UPLOAD_CMD = (.*)$")


def expanded(command, placeholders):
    """A host's placeholders put in, % followed by one character each."""
    def put(match):
        return placeholders[match.group(1)]
    return re.sub(r"%(.)", put, command)


def synchronet_line(command, path):
    line = expanded(command, {"f": f'"{path}"' if " " in path else path, "F": path, "%": "%"})
    if re.search(r"[<>|]", line):
        line = f"{COMSPEC} /C {line}"
    return line[:WINDOWS_LINE]


def wwiv_line(command, folder, name):
    line = expanded(command, {"2": folder, "3": name, "%": "%"})
    # strncpy_s into the buffer: a longer line is not run as written.
    assert len(line) < WINDOWS_LINE, line
    return line


@unittest.skipUnless(BIN.joinpath("KARVEN.EXE").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class HostsOnWindows(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.board = self.dir / "KARVEN"
        self.board.mkdir()
        self.exe = self.board / "KARVEN.EXE"
        shutil.copyfile(BIN / "KARVEN.EXE", self.exe)
        self.host = self.dir / "host"  # Synchronet's ctrl\, WWIV's BBS folder
        self.host.mkdir()
        self.uploads = self.dir / "dirs" / "bbs"
        self.uploads.mkdir(parents=True)
        self.record = self.dir / "words.txt"
        self.log = self.dir / "KARVEN.LOG"

    def ours(self, command):
        self.assertTrue(command.startswith(RECIPE_FOLDER), command)
        return windows_path(self.board) + "\\" + command[len(RECIPE_FOLDER):]

    def start(self, line):
        """The host's CreateProcess of the line, in its folder; the status."""
        (self.dir / "line.txt").write_text(line, encoding="utf-8")
        environment = {**os.environ, "KARVEN_LOG": windows_path(self.log), "KARVEN_SCAN_ALL": "0",
                       "KARVEN_TEST_WORDS": windows_path(self.record)}
        done = subprocess.run([str(WINE_RUN), str(BIN / "host_spawn.exe"), windows_path(self.dir / "line.txt")],
                              cwd=self.host, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.returncode

    def judged(self):
        """The upload path of each run in the log."""
        if not self.log.exists():
            return []
        return re.findall(r"^\S+ KARVEN\.EXE (.*) \(process \d+\)$", self.log.read_text(encoding="latin-1"),
                          re.MULTILINE)

    def synchronet_command(self, extension):
        return next(c for c in SYNCHRONET if c.split()[1] == extension)

    def test_the_recipes_are_there(self):
        self.assertEqual([c.split()[1] for c in SYNCHRONET], ["ANS", "QUB", "ZIP"])
        self.assertEqual(len(WWIV), 1)
        for command in SYNCHRONET + WWIV:
            self.assertIsNone(re.search(r"[<>|]", command), "a host would start it through cmd.exe")

    def test_synchronet_judges_the_named_ansi_upload_not_its_neighbour(self):
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        names = [  # the upload, a similar name beside it
            ("TWO WORDS.ANS", "TWO.ANS"),
            ("two  spaces.ANS", "two spaces.ANS"),
            ("it's 100% ^& x.ANS", "it's.ANS"),
            ("a&b.ANS", "a.ANS"),
            ("%OS%.ANS", "Windows_NT.ANS"),
            ("x (1) !y! $z.ANS", "x.ANS"),
            ("TRAIL.ANS.", "TRAIL.ANS"),
        ]
        for extension in ("ANS", "QUB"):
            command = self.ours(self.synchronet_command(extension))
            for name, neighbour in names:
                name, neighbour = name.replace(".ANS", "." + extension), neighbour.replace(".ANS", "." + extension)
                for upload_content, neighbour_content, status in ((BOMB, CLEAN, 8), (CLEAN, BOMB, 0)):
                    with self.subTest(extension=extension, name=name, bomb_is_the_upload=status == 8):
                        upload, beside = self.uploads / name, self.uploads / neighbour
                        upload.write_bytes(upload_content)
                        beside.write_bytes(neighbour_content)
                        path = windows_path(upload)
                        self.assertEqual(self.start(synchronet_line(command, path)), status)
                        self.assertEqual(upload.exists(), status == 0)
                        self.assertEqual(beside.read_bytes(), neighbour_content)
                        self.assertIn(path, self.judged()[-1])
                        for left in self.uploads.iterdir():
                            left.unlink()

    def test_synchronet_zip_tester_names_the_upload_to_the_tools(self):
        unzip = self.board / "PKUNZIP.EXE"
        shutil.copyfile(BIN / "word_recorder.exe", unzip)
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testIntegrity": 1, "unzipPath": windows_path(unzip)})
        for name in ("TWO WORDS 100%.ZIP", "a&b^c.ZIP", "TRAIL.ZIP."):
            with self.subTest(name=name):
                self.record.unlink(missing_ok=True)
                (self.uploads / name).write_bytes(b"PK\x05\x06" + bytes(18))
                path = windows_path(self.uploads / name)
                self.assertEqual(self.start(synchronet_line(self.ours(self.synchronet_command("ZIP")), path)), 0)
                self.assertEqual([(p, w) for p, w, _ in recorded_calls(self.record)],
                                 [("PKUNZIP.EXE", ["\\\\?\\" + path, "-t"])])

    def test_synchronet_lines_that_would_fail_fail_before_anything_is_touched(self):
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        command = self.ours(self.synchronet_command("ANS"))
        deep = self.uploads / ("d" * 60) / ("e" * 60)
        deep.mkdir(parents=True)

        def upload_for_line(length):
            """An upload in the deep folder whose expanded line is that long."""
            fixed = len(expanded(command, {"f": "", "%": "%"})) + len(windows_path(deep)) + 1
            self.assertGreater(length - fixed, 20)
            return deep / ("n" * (length - fixed - len(".ANS")) + ".ANS")

        cases = [  # what, the upload, the recipe, the status
            ("%F splits a name with a space", self.uploads / "TWO WORDS.ANS", command.replace("%f", "%F"), 255),
            ("a line cut at 260", upload_for_line(WINDOWS_LINE + 3), command, 255),
            ("a line of 260 is whole", upload_for_line(WINDOWS_LINE), command, 8),
        ]
        for what, upload, recipe, status in cases:
            with self.subTest(what):
                upload.write_bytes(BOMB)
                self.assertEqual(self.start(synchronet_line(recipe, windows_path(upload))), status)
                self.assertEqual(upload.exists(), status == 255)

    def test_a_line_through_cmd_judges_another_file(self):
        # Why the recipes hold none of < > |: Synchronet would start them
        # through cmd.exe, which reads the name before KARVEN does.
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        command = self.ours(self.synchronet_command("ANS")) + " >NUL"
        (self.uploads / "%OS%.ANS").write_bytes(BOMB)
        (self.uploads / "Windows_NT.ANS").write_bytes(CLEAN)
        line = synchronet_line(command, windows_path(self.uploads / "%OS%.ANS"))
        self.assertTrue(line.startswith(COMSPEC + " /C "))
        self.assertEqual(self.start(line), 0)
        self.assertIn("Windows_NT.ANS", self.judged()[-1])
        self.assertTrue((self.uploads / "%OS%.ANS").exists())

    def test_wwiv_names_the_upload_to_the_tools(self):
        unzip = self.board / "PKUNZIP.EXE"
        shutil.copyfile(BIN / "word_recorder.exe", unzip)
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testIntegrity": 1, "unzipPath": windows_path(unzip)})
        # Names WWIV takes (bbs/xfer.cpp okfn): no space, quote, ^, ; or ,.
        for name in ("%OS%.ZIP", "a&b.ZIP", "x(1)!.ZIP", "$x=~.ZIP"):
            for folder in (windows_path(self.uploads), windows_path(self.uploads) + "\\"):
                with self.subTest(name=name, folder=folder):
                    self.record.unlink(missing_ok=True)
                    (self.uploads / name).write_bytes(b"PK\x05\x06" + bytes(18))
                    (self.uploads / "Windows_NT.ZIP").write_bytes(b"not this one")
                    self.assertEqual(self.start(wwiv_line(self.ours(WWIV[0]), folder, name)), 0)
                    self.assertEqual([(p, w) for p, w, _ in recorded_calls(self.record)],
                                     [("PKUNZIP.EXE", [folder.rstrip("\\") + "\\" + name, "-t"])])


if __name__ == "__main__":
    unittest.main()
