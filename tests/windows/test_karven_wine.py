"""KARVEN.EXE for Windows under wine: the ANSI test's statuses and the
upload's fate, uploads that are no file, the words of hostile names through
CreateProcessW, the .COM-before-.EXE search, the virus scan in a VIRITEST of
the run's own with a stand-in scanner, the frame in an 80 x 25 tmux and the
host's screen given back, and the block edited by KARVSET.EXE read by the
run."""
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from karven_test import SETTINGS_OFFSET, SOURCE, TempDirTestCase, Tmux

sys.path.insert(0, str(SOURCE / "tests" / "editor"))
from test_karvset import PROMPT, STATUS_LINE  # noqa: E402

WINE_RUN = SOURCE / "scripts" / "wine-run"
BIN = Path(os.environ.get("KARVEN_WINDOWS_BIN", SOURCE / "build-windows" / "bin"))
BOMB = b'Hello \x1b[0;68;"DIR";13p world\r\n'
CLEAN = b"\x1b[1;31mred\x1b[0m and plain\r\n"
TITLE = "H A L B E R O N  U P L O A D  P R O C E D U R E"

# (offset, size) in the block; a size of 2 is a flag.
FIELDS = {"zipPath": (30, 120), "unzipPath": (150, 120), "cleanListName": (270, 80), "deleteBad": (350, 2),
          "commentFileName": (352, 80), "commentZips": (432, 2), "cleanZips": (434, 2), "testIntegrity": (436, 2),
          "addZeroFile": (438, 2), "zeroFileName": (440, 80), "addAdFile": (520, 2), "adFileName": (522, 80),
          "testAnsi": (602, 2), "deleteInfected": (604, 2), "testViruses": (606, 2)}
ALL_STEPS_OFF = dict(cleanZips=0, testIntegrity=0, commentZips=0, addZeroFile=0, addAdFile=0, testViruses=0,
                     testAnsi=0)


def windows_path(path):
    """The path wine's Z: drive gives a path of this machine."""
    return "Z:" + str(path).replace("/", "\\")


def set_fields(executable, **fields):
    data = bytearray(executable.read_bytes())
    for name, value in fields.items():
        offset, size = FIELDS[name]
        at = SETTINGS_OFFSET + offset
        if size == 2:
            data[at:at + 2] = int(value).to_bytes(2, "little", signed=True)
        else:
            text = value.encode("latin-1")
            assert len(text) < size
            data[at:at + size] = text + bytes(size - len(text))
    executable.write_bytes(bytes(data))


def recorded_calls(record):
    """Each call: the program's file name, its words, the files where it ran."""
    calls = []
    for line in record.read_text().splitlines():
        words_part, _, files_part = line.partition(" |")
        decode = lambda part: [bytes.fromhex(w).decode("utf-16-be") for w in part.split()]  # noqa: E731
        words = decode(words_part)
        calls.append((words[0], words[1:], decode(files_part)))
    return calls


@unittest.skipUnless(BIN.joinpath("KARVEN.EXE").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class KarvenOnWindows(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.exe = self.dir / "KARVEN.EXE"
        shutil.copyfile(BIN / "KARVEN.EXE", self.exe)
        self.uploads = self.dir / "up"
        self.uploads.mkdir()
        self.record = self.dir / "words.txt"

    def karven(self, extension, name, env=None, directory=None):
        environment = {**os.environ, "KARVEN_SCAN_ALL": "0", "KARVEN_TEST_WORDS": windows_path(self.record),
                       **(env or {})}
        folder = directory if directory is not None else windows_path(self.uploads)
        done = subprocess.run([str(WINE_RUN), str(self.exe), extension, name, folder, "X:\\AREA.DIR"],
                              cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stderr.decode("latin-1")

    def stand_in(self, name):
        shutil.copyfile(BIN / "word_recorder.exe", self.dir / name)
        return self.dir / name

    def test_the_ansi_test_judges_and_the_settings_say_the_fate(self):
        cases = [  # content, deleteInfected, status, upload still there
            (BOMB, 1, 8, False),
            (BOMB, 0, 9, True),
            (CLEAN, 1, 0, True),
        ]
        for content, delete, status, kept in cases:
            with self.subTest(content=content, deleteInfected=delete):
                set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": delete})
                upload = self.uploads / "ART.ANS"
                upload.write_bytes(content)
                code, said = self.karven("ANS", "ART.ANS")
                self.assertEqual(code, status, said)
                self.assertEqual(upload.exists(), kept)
                if status:
                    self.assertIn("key reassignment", said)
                log = (self.dir / "KARVEN.LOG").read_text()
                self.assertIn(f"status {status}, the upload " + ("was deleted" if not kept else "was kept"), log)

    def test_an_upload_that_is_no_file_is_not_checked(self):
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        (self.uploads / "FOLDER.ANS").mkdir()
        for name, folder, kind in [("FOLDER.ANS", None, "it is a folder"), ("NUL", "\\\\.", "it is a device")]:
            with self.subTest(name=name):
                code, said = self.karven("ANS", name, directory=folder)
                self.assertEqual(code, 9, said)
                self.assertIn(f"{name}: not checked, {kind}", said)
        self.assertTrue((self.uploads / "FOLDER.ANS").is_dir())

    def test_the_entry_named_is_judged_and_deleted_never_one_windows_would_take_for_it(self):
        # Windows drops a trailing dot or space from a name and takes NUL or
        # AUX.ANS for devices; a file of such a name (made through \\?\ or
        # from another system) would hand the run the file beside it. So
        # would the ANSI code page's best fit of a name outside it.
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1})
        cases = [  # upload name, its content, the other entry Windows would take, its content, status
            ("BOMB.ANS.", BOMB, "BOMB.ANS", CLEAN, 8),
            ("CLEAN.ANS.", CLEAN, "CLEAN.ANS", BOMB, 0),
            ("SPACE.ANS ", BOMB, "SPACE.ANS", CLEAN, 8),
            ("DOTS.ANS...", BOMB, "DOTS.ANS", CLEAN, 8),
            ("NUL", BOMB, None, None, 8),
            ("AUX.ANS", BOMB, None, None, 8),
            # Names outside the ANSI code page: a best fit of them is another name.
            ("BESTą.ANS", BOMB, "BESTa.ANS", CLEAN, 8),
            ("FITą.ANS", CLEAN, "FITa.ANS", BOMB, 0),
            ("ＷＩＤＥ.ANS", BOMB, "WIDE.ANS", CLEAN, 8),
            ("ЖУК.ANS", BOMB, None, None, 8),
        ]
        for name, content, other, other_content, status in cases:
            with self.subTest(name=name):
                (self.uploads / name).write_bytes(content)
                if other:
                    (self.uploads / other).write_bytes(other_content)
                code, said = self.karven("ANS", name)
                self.assertEqual(code, status, said)
                self.assertEqual((self.uploads / name).exists(), status == 0)
                if other:
                    self.assertEqual((self.uploads / other).read_bytes(), other_content)
                    (self.uploads / other).unlink()
                (self.uploads / name).unlink(missing_ok=True)

    def test_hostile_names_reach_the_tools_as_the_very_words(self):
        pkzip = self.stand_in("PKZIP.EXE")
        entries = ['a "quoted" entry', "trailing\\", "back\\\\slashes\\\" \\", "%PATH% ^& | < > !x!", "it's"]
        (self.dir / "LIST.DEL").write_text("\r\n".join(entries) + "\r\n")
        set_fields(self.exe, **{**ALL_STEPS_OFF, "cleanZips": 1, "testIntegrity": 1, "zipPath": windows_path(pkzip.with_suffix("")), "unzipPath": windows_path(pkzip), "cleanListName": windows_path(self.dir / "LIST.DEL")})
        name = "an upload's name 100% ^& x.ZIP"
        (self.uploads / name).write_bytes(b"PK\x05\x06" + bytes(18))
        folder = windows_path(self.uploads) + "\\"  # a trailing backslash of the host's own
        code, said = self.karven("ZIP", name, directory=folder)
        self.assertEqual(code, 0, said)
        path = folder + name
        self.assertEqual([(program, words) for program, words, _ in recorded_calls(self.record)],
                         [("PKZIP.EXE", [path, "-d", entry]) for entry in entries] + [("PKZIP.EXE", [path, "-t"])])

    def test_a_com_program_is_found_before_the_exe(self):
        self.stand_in("PKZIP.EXE")
        self.stand_in("PKZIP.COM")
        (self.dir / "LIST.DEL").write_text("*.BAK\r\n")
        set_fields(self.exe, **{**ALL_STEPS_OFF, "cleanZips": 1, "zipPath": windows_path(self.dir / "PKZIP"), "cleanListName": windows_path(self.dir / "LIST.DEL")})
        (self.uploads / "A.ZIP").write_bytes(b"PK\x05\x06" + bytes(18))
        code, said = self.karven("ZIP", "A.ZIP")
        self.assertEqual(code, 0, said)
        self.assertEqual([program for program, _, _ in recorded_calls(self.record)], ["PKZIP.COM"])

    def test_the_scanner_runs_in_a_viritest_of_the_runs_own_on_the_upload(self):
        self.stand_in("SCAN.EXE")
        cases = [  # the scanner's status, KARVEN's, upload kept, the reason KARVEN gives
            ("0", 0, True, None),
            ("1", 8, False, "the scanner reported a finding: TOOL.BIN: Test.Sig"),
            # Windows statuses are 32 bits: none above a byte is a pass, 256 no 0.
            ("256", 9, True, "it ended with code 0x00000100"),
            ("0xC0000005", 9, True, "it ended with code 0xC0000005"),
        ]
        for scanner_status, status, kept, reason in cases:
            with self.subTest(scanner=scanner_status):
                self.record.unlink(missing_ok=True)
                set_fields(self.exe, **{**ALL_STEPS_OFF, "testViruses": 1, "deleteInfected": 1})
                upload = self.uploads / "TOOL.BIN"
                upload.write_bytes(b"MZ just bytes")
                code, said = self.karven("BIN", "TOOL.BIN", env={
                    "KARVEN_SCAN_ALL": "1", "KARVEN_MEMBER_ANSI": "0", "KARVEN_TEST_STATUS": scanner_status,
                    "KARVEN_TEST_SAY": "TOOL.BIN: Test.Sig FOUND", "WINEPATH": windows_path(self.dir)})
                self.assertEqual(code, status, said)
                if reason:
                    self.assertIn(reason, said)
                # What the scanner said, kept through the pipe for the log.
                self.assertIn("      | TOOL.BIN: Test.Sig FOUND\n", (self.dir / "KARVEN.LOG").read_text())
                self.assertEqual(upload.exists(), kept)
                [(program, words, files)] = recorded_calls(self.record)
                self.assertEqual((program, words, files), ("SCAN.EXE", ["/NOMEM", "/NOPAUSE", "*.*"], ["TOOL.BIN"]))
                self.assertEqual([p.name for p in self.dir.iterdir() if p.name.startswith(".karven")], [])

    def test_only_an_answer_on_the_channel_makes_a_status_ours(self):
        tool = self.stand_in("PKUNZIP.EXE")
        self.stand_in("SCAN.EXE")
        cases = [  # the step, the tool's status, what it does on the channel, KARVEN's status, kept, said
            ("test", "3", "own", 7, True, "it holds more than the extractor's size limit"),
            ("test", "3", "other", 6, False, "the archive failed its integrity test"),
            ("test", "3", "forged", 6, False, "the archive failed its integrity test"),
            ("test", "3", "", 6, False, "the archive failed its integrity test"),
            ("scan", "2", "own", 9, True, "not all of it could be scanned"),
            ("scan", "3", "own", 9, True, "the scanner could not work"),
            ("scan", "2", "forged", 8, False, None),
            ("scan", "3", "", 8, False, None),
        ]
        for step, tool_status, answer, status, kept, said in cases:
            with self.subTest(step=step, status=tool_status, answer=answer):
                fields = ({"testIntegrity": 1, "deleteBad": 1, "unzipPath": windows_path(tool)} if step == "test"
                          else {"testViruses": 1, "deleteInfected": 1})
                set_fields(self.exe, **{**ALL_STEPS_OFF, **fields})
                upload = self.uploads / "A.ZIP"
                upload.write_bytes(b"PK\x05\x06" + bytes(18))
                code, text = self.karven("ZIP", "A.ZIP", env={
                    "KARVEN_SCAN_ALL": "1", "KARVEN_MEMBER_ANSI": "0", "KARVEN_TEST_STATUS": tool_status,
                    "KARVEN_TEST_ANSWER": answer, "WINEPATH": windows_path(self.dir)})
                self.assertEqual(code, status, text)
                self.assertEqual(upload.exists(), kept)
                if said:
                    self.assertIn(said, text)

    def test_a_killed_runs_folder_is_removed_and_one_being_made_is_left(self):
        self.stand_in("SCAN.EXE")
        killed = self.dir / ".karven-run.killed"
        (killed / "VIRITEST").mkdir(parents=True)
        (killed / "VIRITEST" / "MEMBER.TXT").write_text("left by a run killed mid-scan")
        (killed / "LOCK").write_text("")
        being_made = self.dir / ".karven-run.making"  # its lock not there yet
        being_made.mkdir()
        set_fields(self.exe, **{**ALL_STEPS_OFF, "testViruses": 1})
        (self.uploads / "TOOL.BIN").write_bytes(b"bytes")
        code, said = self.karven("BIN", "TOOL.BIN", env={"KARVEN_SCAN_ALL": "1", "KARVEN_MEMBER_ANSI": "0",
                                                         "WINEPATH": windows_path(self.dir)})
        self.assertEqual(code, 0, said)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name.startswith(".karven")),
                         [".karven-run.making"])

    def test_a_block_edited_by_karvset_changes_the_run(self):
        pkzip = self.stand_in("PKZIP.EXE")
        (self.dir / "LIST.DEL").write_text("*.BAK\r\n")
        set_fields(self.exe, **{**ALL_STEPS_OFF, "cleanZips": 1, "cleanListName": windows_path(self.dir / "LIST.DEL")})
        (self.uploads / "A.ZIP").write_bytes(b"PK\x05\x06" + bytes(18))
        code, said = self.karven("ZIP", "A.ZIP")
        self.assertEqual(code, 7, said)  # the shipped E:\ZIP\PKZIP is not there
        self.assertIn("set Path to Phzip", said)

        term = Tmux()
        self.addCleanup(term.kill)
        term.start(f"'{WINE_RUN}' '{BIN / 'KARVSET.EXE'}'; echo {STATUS_LINE}$?; read x", cwd=self.dir)
        term.wait_for(PROMPT.rstrip(), timeout=30)
        term.wait_for_raw_input(timeout=30)
        term.send("Enter")
        term.wait_for("HALBERON UPLOAD PROCEDURE CONFIGURATION", timeout=30)
        for key in ["Enter", *["BSpace"] * len("E:\\ZIP\\PKZIP")]:
            term.send(key)
        term.send("-l", windows_path(pkzip))
        term.send("Enter")
        term.wait_for(windows_path(pkzip)[-40:], timeout=10)
        for key in [*["Down"] * 15, "Enter"]:
            term.send(key)
        self.wait_until(lambda: term.capture().count(PROMPT.rstrip()) == 2)
        term.send("Enter")
        term.wait_for(STATUS_LINE + "1", timeout=30)

        code, said = self.karven("ZIP", "A.ZIP")
        self.assertEqual(code, 0, said)
        self.assertEqual(recorded_calls(self.record)[0][:2], ("PKZIP.EXE", [windows_path(self.uploads) + "\\A.ZIP",
                                                                            "-d", "*.BAK"]))

    def wait_until(self, condition, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, "never happened")
            time.sleep(0.05)

    def test_the_frame_is_drawn_and_the_hosts_screen_given_back(self):
        pkzip = self.stand_in("PKZIP.EXE")  # holds the run on the frame until told
        (self.dir / "LIST.DEL").write_text("*.BAK\r\n")
        set_fields(self.exe, **{**ALL_STEPS_OFF, "cleanZips": 1, "zipPath": windows_path(pkzip),
                                "cleanListName": windows_path(self.dir / "LIST.DEL")})
        (self.uploads / "A.ZIP").write_bytes(b"PK\x05\x06" + bytes(18))
        go = self.dir / "go"
        term = Tmux()
        self.addCleanup(term.kill)
        # The host's own lines on the console before the run, as a board's would be.
        (self.dir / "HOST.BAT").write_text(
            f"@echo the host was here\r\n@KARVEN.EXE ZIP A.ZIP {windows_path(self.uploads)} X:\\AREA.DIR\r\n")
        term.start(f"'{WINE_RUN}' cmd /c HOST.BAT", cwd=self.dir,
                   env={"KARVEN_TEST_WORDS": windows_path(self.record), "KARVEN_TEST_WAIT_FOR": windows_path(go)})
        screen = term.wait_for("Checking [*.BAK]", timeout=30)
        lines = screen.splitlines()
        self.assertEqual(lines[2][10:70], "\u2588     " + TITLE + "      \u2588")
        self.assertIn("Cleaning zip file . . .", screen)
        self.assertEqual(lines[17][2:43], "\u2588  Abort procedure, and exit back to bbs ")
        self.assertNotIn("the host was here", screen)
        go.write_text("")
        self.assertEqual(term.exit_status(timeout=30), 0)
        self.assertNotIn("H A L B E R O N", term.capture())
        # The lines that follow may scroll the host's up, out of the screen.
        history = term.tmux("capture-pane", "-p", "-S", "-100").stdout
        self.assertIn("the host was here\n\nEverything checked out Ok\n", history)


if __name__ == "__main__":
    unittest.main()
