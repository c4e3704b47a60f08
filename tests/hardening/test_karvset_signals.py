"""KARVSET.EXE hit by SIGINT, SIGTERM or SIGHUP while its menu is up, or
while a setting is being retyped, on a real terminal: the host's screen and
the terminal's mode come back, then the signal takes its normal effect, and
the processor's executable is left as it was."""
import os
import shutil
import unittest

from karven_test import KARVSET, TempDirTestCase, Tmux, host_with_mode_report, karven_copy, run

TITLE = "HALBERON UPLOAD PROCEDURE CONFIGURATION"


def screen_rows(capture):
    return capture.rstrip("\n").split("\n")


class KarvsetSignals(TempDirTestCase):

    def test_signals_give_the_terminal_back_then_take_effect(self):
        for state, keys in (("menu", []), ("editing a setting", [("Enter",), ("-l", "X")])):
            for name, number in (("TERM", 15), ("INT", 2), ("HUP", 1)):
                with self.subTest(state, signal=name):
                    self.signal_during(state, keys, name, number)

    def signal_during(self, state, keys, name, number):
        work = self.dir / f"{state.replace(' ', '-')}-{name}"
        work.mkdir()
        # A copy of its own in this folder, so that its command line names no other test's editor.
        editor = work / "KARVSET.EXE"
        shutil.copy2(KARVSET, editor)
        processor = karven_copy(work)
        shipped = processor.read_bytes()
        script = host_with_mode_report(work / "host.sh", f"'{editor}'")
        term = Tmux()
        self.addCleanup(term.kill)
        term.start(f"sh {script}", cwd=work)
        term.wait_for("Enter config file name")
        term.send("Enter")
        term.wait_for(TITLE)
        for key in keys:
            term.send(*key)
        if keys:
            term.wait_for("E:\\ZIP\\PKZIPX")  # typed into the field, not yet stored
        pids = run(["pgrep", "-f", f"^{editor}$"]).stdout.split()
        self.assertEqual(len(pids), 1)
        os.kill(int(pids[0]), number)
        rows = screen_rows(term.wait_for("icanon\necho"))  # grep writes a line at a time
        self.assertEqual(rows[0], "host line", "the host's screen is back")
        self.assertNotIn(TITLE, "\n".join(rows))
        after = rows[rows.index(f"status {128 + number}"):]
        self.assertEqual(after[1:3], ["icanon", "echo"], "the terminal's mode is back")
        self.assertEqual(processor.read_bytes(), shipped, "nothing was saved")


if __name__ == "__main__":
    unittest.main()
