"""The processor's run from command line to exit status, as a host sees it."""
import os
import re
import time
import unittest
from pathlib import Path

from karven_test import (ALL_STEPS_OFF, KARVEN, SCAN_ENV, TempDirTestCase, Tmux, held_at_work, host_with_mode_report,
                         karven_copy, patch_settings, run)

USAGE = (
    "Usage : KARVEN.EXE [extension] [file] [directory] [path_to_data_file]\n"
    "\n"
    "\n"
    "[extension] = Extension of file being uploaded\n"
    "[file] = Full name of file\n"
    "[directory] = Directory file resides in\n"
    "[path_to_data_file] = full path to .DIR file\n"
    "\n"
    "Example : KARVEN.EXE ZIP HALBERON.ZIP f:\\xfer\\uploads f:\\halberon\\data\\area.dir\n"
)
OK_LINE = b"\nEverything checked out Ok\n"
BOMB = b"\x1b[2J\x1b[1;33mart\x1b[0;68;\"dir\";13p more art\x1b[0m"


def executables_under_test():
    """The built KARVEN.EXE, and any other build of it named by the suite (LTO)."""
    extra = [Path(p) for p in os.environ.get("KARVEN_MORE_EXECUTABLES", "").split(os.pathsep) if p]
    return [KARVEN] + extra


class ArgumentCount(TempDirTestCase):
    def test_wrong_count_gives_usage_and_255(self):
        for args in ([], ["ZIP"], ["ZIP", "A.ZIP", "."], ["ZIP", "A.ZIP", ".", "a.dir", "extra"]):
            with self.subTest(count=len(args)):
                result = run([KARVEN, *args], cwd=self.dir)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stdout.decode(), USAGE)
                self.assertEqual(result.stderr, b"")

    def test_four_arguments_selecting_no_step_check_out_ok(self):
        for extension in ("TXT", "ZI", "ZIPX", "", "ANSI", ".ZIP"):
            with self.subTest(extension=extension):
                result = run([KARVEN, extension, "A.TXT", self.dir, "a.dir"], cwd=self.dir)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, OK_LINE)
                self.assertEqual(result.stderr, b"")

    def test_zip_with_every_step_off_checks_out_ok(self):
        exe = karven_copy(self.dir, **ALL_STEPS_OFF)
        result = run([exe, "zip", "A.ZIP", self.dir, "a.dir"], cwd=self.dir)
        self.assertEqual((result.returncode, result.stdout), (0, OK_LINE))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["KARVEN.EXE", "KARVEN.LOG"])


class ArgumentLength(TempDirTestCase):
    def test_names_as_long_as_the_platform_allows_work(self):
        name = "N" * 251 + ".ANS"
        (self.dir / name).write_bytes(b"plain art")
        deep = self.dir / ("d" * 200) / ("e" * 200)
        deep.mkdir(parents=True)
        for directory, file_name in ((self.dir, name), (deep, "A.ZIP")):
            result = run([KARVEN, "TXT", file_name, directory, "x" * 4000], cwd=self.dir, env=SCAN_ENV)
            self.assertEqual((result.returncode, result.stdout), (0, OK_LINE))

    def test_longer_names_are_refused_untouched(self):
        cases = {
            "file name": ["ANS", "N" * 256, self.dir, "a.dir"],
            "directory": ["ANS", "A.ANS", "/" + "d" * 4095, "a.dir"],
            "data file": ["ANS", "A.ANS", self.dir, "x" * 4096],
            "full path": ["ANS", "N" * 200, "/" + "d" * 3900, "a.dir"],
        }
        for what, args in cases.items():
            with self.subTest(what=what):
                result = run([KARVEN, *args], cwd=self.dir)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stdout, b"")
                self.assertRegex(result.stderr.decode(), r"^KARVEN\.EXE: .*longer than \d+ bytes\n$")


class SettingsInTheExecutable(TempDirTestCase):
    """The block is used from the file as it stands: a patched copy behaves differently."""

    def test_patched_flag_changes_the_next_run(self):
        for number, exe in enumerate(executables_under_test()):
            with self.subTest(exe=str(exe)):
                work = self.dir / str(number)
                work.mkdir()
                shipped = work / "shipped.exe"
                shipped.write_bytes(exe.read_bytes())
                shipped.chmod(0o755)
                patched = karven_copy(work)
                patched.write_bytes(exe.read_bytes())
                patch_settings(patched, testAnsi=0)
                for copy, status in ((shipped, 8), (patched, 0)):
                    (work / "ART.ANS").write_bytes(BOMB)
                    result = run([copy, "ANS", "ART.ANS", work, "a.dir"], cwd=work, env=SCAN_ENV)
                    self.assertEqual(result.returncode, status, copy.name)

    def test_flag_holding_two_counts_as_yes(self):
        exe = karven_copy(self.dir, testAnsi=2, deleteInfected=2)
        (self.dir / "ART.ANS").write_bytes(BOMB)
        result = run([exe, "ANS", "ART.ANS", self.dir, "a.dir"], cwd=self.dir)
        self.assertEqual(result.returncode, 8)
        self.assertFalse((self.dir / "ART.ANS").exists())


def screen_rows(capture):
    return capture.rstrip("\n").split("\n")


class CallersDosTerminal(TempDirTestCase):
    """KARVEN_CHARSET=CP437 (karven-upload --cp437): the frame reaches the
    terminal as CP437 bytes, for a caller's DOS terminal behind the host."""

    def test_the_frame_is_drawn_in_cp437_bytes(self):
        from recorded_terminal import run_recorded
        (self.dir / "A.TXT").write_bytes(b"text")
        runs = {"KARVEN.EXE": ([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], {"KARVEN_CHARSET": "cp437"}),
                "karven-upload": ([KARVEN.parent / "karven-upload", "--cp437", self.dir / "A.TXT"], {})}
        for label, (args, env) in runs.items():
            with self.subTest(label):
                shown = run_recorded(args, cwd=self.dir, env={**SCAN_ENV, "KARVEN_SCAN_ALL": "0", **env})
                self.assertEqual(shown.status, 0)
                self.assertIn(b"\xdb", shown.drawn)          # the frame's full blocks, as bytes
                self.assertIn(b"\xb0", shown.drawn)          # its shade
                self.assertNotIn("█".encode(), shown.drawn)   # never as UTF-8
                self.assertNotIn("░".encode(), shown.drawn)
        plain = run_recorded([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], cwd=self.dir,
                             env={**SCAN_ENV, "KARVEN_SCAN_ALL": "0"})
        self.assertIn("█".encode(), plain.drawn)


class InARealTerminal(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.term = Tmux()
        self.addCleanup(self.term.kill)

    def host_script(self, karven_args, redirect=""):
        """A host that draws something, waits for Enter, runs the processor, then waits."""
        script = self.dir / "host.sh"
        script.write_text(
            "printf '\\033[31mred host text\\033[0m\\n\\033[1;44mbright on blue\\033[0m\\n'\n"
            "printf 'prompt> '\nread x\n"
            f"'{KARVEN}' {karven_args} {redirect}\n"
            "printf 'status %s' $?\nread y\n")
        return f"sh {script}"

    def run_host(self, karven_args, redirect=""):
        self.term.start(self.host_script(karven_args, redirect), cwd=self.dir)
        self.term.wait_for("prompt>")
        before, cursor = self.term.capture(colours=True), self.term.cursor()
        self.term.send("Enter")
        self.term.wait_for("status ")
        return before, cursor, self.term.capture(colours=True)

    def test_host_screen_colours_and_cursor_come_back_with_the_result_below(self):
        before, (column, row), after = self.run_host(f"TXT A.TXT '{self.dir}' a.dir")
        before_rows, after_rows = screen_rows(before), screen_rows(after)
        self.assertEqual(after_rows[:row + 1], before_rows[:row + 1])
        plain = screen_rows(self.term.capture())
        self.assertEqual(plain[row + 1], "")
        self.assertEqual(plain[row + 2], "Everything checked out Ok")
        self.assertEqual(plain[row + 3], "status 0")
        self.assertIn("\x1b[31m", before_rows[0])

    def test_usage_draws_no_frame(self):
        _, (_, row), _ = self.run_host("ZIP A.ZIP")
        plain = screen_rows(self.term.capture())
        self.assertEqual(plain[row + 1], USAGE.split("\n")[0])
        self.assertIn("status 255", plain[row + 10])

    def test_standard_output_gets_only_the_result_line(self):
        self.run_host(f"TXT A.TXT '{self.dir}' a.dir", redirect="> out.txt")
        self.assertEqual((self.dir / "out.txt").read_bytes(), OK_LINE)

    def test_frame_is_drawn_while_the_run_works(self):
        karven = karven_copy(self.dir)
        fifo = held_at_work(karven, self.dir)
        self.term.start(f"'{karven}' ZIP SLOW.ZIP '{self.dir}' a.dir", cwd=self.dir)
        with open(fifo, "wb"):
            screen = self.term.wait_for("H A L B E R O N")
            self.assertIn("Abort procedure, and exit back to bbs", screen)
            screen = self.term.wait_for("Checking [*.BBS]")
            self.assertIn("Cleaning zip file . . .", screen)
            coloured = self.term.capture(colours=True)
            self.assertRegex(coloured, re.escape("\x1b[34m") + "|" + re.escape("\x1b[34;"))
        self.assertEqual(self.term.exit_status(), 0)

    def test_signals_give_the_terminal_back_then_take_effect(self):
        for name, number in (("TERM", 15), ("INT", 2), ("HUP", 1)):
            with self.subTest(signal=name):
                work = self.dir / name
                work.mkdir()
                karven = karven_copy(work)
                fifo = held_at_work(karven, work)
                script = host_with_mode_report(work / "host.sh", f"'{karven}' ZIP SLOW.ZIP '{work}' a.dir")
                term = Tmux()
                self.addCleanup(term.kill)
                term.start(f"sh {script}", cwd=work)
                with open(fifo, "wb"):
                    term.wait_for("H A L B E R O N")
                    pids = run(["pgrep", "-f", f"SLOW.ZIP {work}"]).stdout.split()
                    self.assertEqual(len(pids), 1)
                    os.kill(int(pids[0]), number)
                rows = screen_rows(term.wait_for("icanon\necho"))  # grep writes a line at a time
                self.assertEqual(rows[0], "host line", "the host's screen is back")
                after = rows[rows.index(f"status {128 + number}"):]
                self.assertEqual(after[1:3], ["icanon", "echo"], "the terminal's mode is back")

    def test_small_terminal_still_runs_and_exits_right(self):
        self.term.kill()
        self.term = Tmux(columns=40, rows=10)
        self.addCleanup(self.term.kill)
        before, (_, row), after = self.run_host(f"TXT A.TXT '{self.dir}' a.dir")
        self.assertEqual(screen_rows(after)[:row + 1], screen_rows(before)[:row + 1])
        self.assertIn("Everything checked out Ok", self.term.capture())


if __name__ == "__main__":
    unittest.main()
