"""The host's cursor after KARVEN.EXE and KARVSET.EXE: shown or hidden as the
host had it, on a terminal that cannot be asked (tmux) and on one that answers
the question (a terminal played by this test on a pseudo-terminal)."""
import fcntl
import os
import pty
import select
import signal
import subprocess
import termios
import time
import unittest

from karven_test import BIN, KARVEN, KARVSET, SCAN_ENV, TempDirTestCase, Tmux, held_at_work, karven_copy, run, zip_bytes

HIDE, SHOW = "\\033[?25l", "\\033[?25h"
CURSOR_QUERY = b"\x1b[?25$p\x1b[c"
CURSOR_REPORT_REQUEST = b"\x1b[6n"
ATTRIBUTES = b"\x1b[?62;22c"
ANSWER = {"shown": b"\x1b[?25;1$y", "hidden": b"\x1b[?25;2$y", "unknown mode": b"\x1b[?25;0$y"}
SHOW_BYTES, HIDE_BYTES = b"\x1b[?25h", b"\x1b[?25l"
DOWN, ENTER = b"\x1b[B", b"\r"
CANCEL_FROM_THE_TOP = DOWN * 16 + ENTER


class OnTmux(TempDirTestCase):
    """tmux does not answer the question: the cursor is left alone."""

    def start_host(self, host_cursor, command):
        """The host sets its cursor, runs the command, and stays to be looked
        at (tmux reports no cursor for a pane whose program has ended)."""
        term = Tmux()
        self.addCleanup(term.kill)
        term.start(f"printf '{host_cursor}'\n{command}\nprintf '\\n[exit %d]' $?\nread x", cwd=self.dir)
        return term

    def cursor_flag(self, term):
        return term.tmux("display-message", "-p", "#{cursor_flag}").stdout.strip()

    def cursor_after(self, host_cursor, command, keys=()):
        term = self.start_host(host_cursor, command)
        for key in keys:
            term.send(*key)
        status = term.exit_status()
        return status, self.cursor_flag(term)

    def test_cursor_comes_back_as_the_host_had_it(self):
        karven_copy(self.dir)
        programs = {
            "KARVEN": (f"'{KARVEN}' TXT A.TXT '{self.dir}' a.dir", (), 0),
            "KARVSET": (f"'{KARVSET}'", [("Enter",)] + [("Down",)] * 16 + [("Enter",)], 1),
        }
        for name, (command, keys, status) in programs.items():
            for host_cursor, flag in ((HIDE, "0"), (SHOW, "1")):
                with self.subTest(program=name, host=host_cursor):
                    self.assertEqual(self.cursor_after(host_cursor, command, keys), (status, flag))

    def test_hidden_cursor_stays_hidden_after_a_signal(self):
        karven = karven_copy(self.dir)
        fifo = held_at_work(karven, self.dir)
        term = self.start_host(HIDE, f"'{karven}' ZIP SLOW.ZIP '{self.dir}' a.dir")
        with open(fifo, "wb"):
            term.wait_for("H A L B E R O N")
            pids = run(["pgrep", "-f", f"SLOW.ZIP {self.dir}"]).stdout.split()
            self.assertEqual(len(pids), 1)
            os.kill(int(pids[0]), signal.SIGTERM)
        self.assertEqual(term.exit_status(), 128 + signal.SIGTERM)
        self.assertEqual(self.cursor_flag(term), "0")


def play_terminal(argv, cwd, answers, typed_first=b"", typed_after=b"", env=None, timeout=20):
    """Runs argv on a pseudo-terminal whose program side stays open here, as a
    host shell's would, and plays the terminal: it types typed_first, answers
    every question in answers ({question: (answer, delay in seconds)}) each
    time it is asked, that much later, whether or not the program still
    waits, and types typed_after behind its first answer. Returns the exit
    status, all the program wrote, and what is left unread once it ended:
    what the host's shell would read next."""
    master, slave = os.openpty()

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([str(a) for a in argv], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                               env=env, preexec_fn=controlling_terminal)
    output, due, asked, first = b"", [], {question: 0 for question in answers}, True
    deadline = time.monotonic() + timeout
    try:
        os.write(master, typed_first)
        while time.monotonic() < deadline and (process.poll() is None or due):
            if select.select([master], [], [], 0.02)[0]:
                output += os.read(master, 4096)
            for question, (answer, delay) in answers.items():
                while asked[question] < output.count(question):
                    asked[question] += 1
                    due.append((time.monotonic() + delay, answer + (typed_after if first else b"")))
                    first = False
            for when, answer in [d for d in due if d[0] <= time.monotonic()]:
                os.write(master, answer)
                due.remove((when, answer))
        process.wait(timeout=max(deadline - time.monotonic(), 1))
        while select.select([master], [], [], 0)[0]:
            output += os.read(master, 4096)
        mode = termios.tcgetattr(slave)
        mode[3] &= ~(termios.ICANON | termios.ECHO)
        mode[6][termios.VMIN], mode[6][termios.VTIME] = 0, 0
        termios.tcsetattr(slave, termios.TCSANOW, mode)
        left = b""
        while select.select([slave], [], [], 0.2)[0]:
            chunk = os.read(slave, 4096)
            if not chunk:
                break
            left += chunk
        return process.returncode, output, left
    finally:
        os.close(master)
        os.close(slave)


class OnATerminalThatAnswers(TempDirTestCase):
    def karven(self, answer):
        status, output, _ = play_terminal([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], self.dir,
                                          {CURSOR_QUERY: (answer, 0)})
        return status, output

    def test_cursor_shows_during_the_run_and_comes_back_as_the_terminal_said(self):
        for said, last in (("hidden", HIDE_BYTES), ("shown", SHOW_BYTES)):
            with self.subTest(host=said):
                status, output = self.karven(ANSWER[said] + ATTRIBUTES)
                self.assertEqual(status, 0)
                during = output.partition(CURSOR_QUERY)[2].partition(b"\x1b[?1049l")[0]
                self.assertTrue(during.endswith(last), "given back as it was, last thing before the host's screen")
                self.assertIn(SHOW_BYTES, during[:-len(last)], "the frame's cursor shows")

    def test_without_an_answer_the_cursor_is_never_touched(self):
        for said, answer in (("attributes only", ATTRIBUTES), ("unknown mode", ANSWER["unknown mode"] + ATTRIBUTES),
                             ("nothing at all", b"")):
            with self.subTest(terminal=said):
                status, output = self.karven(answer)
                self.assertEqual(status, 0)
                self.assertNotIn(SHOW_BYTES, output)
                self.assertNotIn(HIDE_BYTES, output)

    def test_keys_typed_while_the_terminal_answers_are_kept(self):
        karven_copy(self.dir)
        # Enter takes the default file name; Cancel is picked with keys that
        # come between the two answers.
        status, output, _ = play_terminal([KARVSET], self.dir,
                                          {CURSOR_QUERY: (ANSWER["hidden"] + CANCEL_FROM_THE_TOP + ATTRIBUTES, 0)},
                                          typed_first=ENTER)
        self.assertEqual(status, 1)
        self.assertTrue(output.partition(b"\x1b[?1049l")[0].endswith(HIDE_BYTES))


class OnASlowTerminal(TempDirTestCase):
    """A terminal far away answers after the start-up wait: its answers must
    not reach the host's shell, nor be taken for keys."""

    def test_late_answers_do_not_reach_the_host(self):
        for delay in (0.3, 0.6):
            for answer in (ATTRIBUTES, ANSWER["hidden"] + ATTRIBUTES):
                with self.subTest(delay=delay, answer=answer):
                    status, _, left = play_terminal([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], self.dir,
                                                    {CURSOR_QUERY: (answer, delay)})
                    self.assertEqual(status, 0)
                    self.assertEqual(left, b"", "the terminal's answer was left for the shell")

    def test_late_cursor_reports_do_not_reach_the_host(self):
        # The scanner draws on the terminal; the cursor is asked for after it.
        karven_copy(self.dir, cleanZips=0, testIntegrity=0, commentZips=0, addZeroFile=0, addAdFile=0,
                    testViruses=1, unzipPath=str(BIN / "karvunzip"))
        (self.dir / "UP.ZIP").write_bytes(zip_bytes({"README.TXT": b"hello"}))
        for delay in (0.3, 0.6):
            with self.subTest(delay=delay):
                status, output, left = play_terminal(
                    [self.dir / "KARVEN.EXE", "ZIP", "UP.ZIP", self.dir, "a.dir"], self.dir,
                    {CURSOR_QUERY: (ATTRIBUTES, 0), CURSOR_REPORT_REQUEST: (b"\x1b[12;40R", delay)},
                    env=dict(os.environ, **SCAN_ENV))
                self.assertEqual(status, 0)
                self.assertIn(CURSOR_REPORT_REQUEST, output, "the cursor was asked for")
                self.assertEqual(left, b"", "a cursor report was left for the shell")

    def test_late_answers_are_not_keys(self):
        karven_copy(self.dir)
        # Enter takes the default file name; Cancel is picked behind the late answers.
        status, _, left = play_terminal([KARVSET], self.dir, {CURSOR_QUERY: (ANSWER["hidden"] + ATTRIBUTES, 0.4)},
                                        typed_first=ENTER, typed_after=CANCEL_FROM_THE_TOP)
        self.assertEqual(status, 1)
        self.assertEqual(left, b"")


if __name__ == "__main__":
    unittest.main()
