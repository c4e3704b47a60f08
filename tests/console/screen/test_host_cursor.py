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

from karven_test import KARVEN, KARVSET, TempDirTestCase, Tmux, karven_copy, run

HIDE, SHOW = "\\033[?25l", "\\033[?25h"
CURSOR_QUERY = b"\x1b[?25$p\x1b[c"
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
        fifo = self.dir / "SLOW.ANS"
        os.mkfifo(fifo)
        term = self.start_host(HIDE, f"'{KARVEN}' ANS SLOW.ANS '{self.dir}' a.dir")
        with open(fifo, "wb"):
            term.wait_for("H A L B E R O N")
            pids = run(["pgrep", "-f", f"SLOW.ANS {self.dir}"]).stdout.split()
            self.assertEqual(len(pids), 1)
            os.kill(int(pids[0]), signal.SIGTERM)
        self.assertEqual(term.exit_status(), 128 + signal.SIGTERM)
        self.assertEqual(self.cursor_flag(term), "0")


def play_terminal(argv, cwd, answer, typed_first=b"", timeout=20):
    """Runs argv on a pseudo-terminal of its own and plays the terminal: it
    types typed_first, and answers the cursor question with answer; returns
    the exit status and all the program wrote."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execv(argv[0], [str(a) for a in argv])
        finally:
            os._exit(127)
    output, answered = b"", False
    deadline = time.monotonic() + timeout
    try:
        os.write(master, typed_first)
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the program ended and closed its side
                break
            if not data:
                break
            output += data
            if not answered and CURSOR_QUERY in output:
                answered = True
                os.write(master, answer)
    finally:
        os.close(master)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output


class OnATerminalThatAnswers(TempDirTestCase):
    def karven(self, answer):
        return play_terminal([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], self.dir, answer)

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
        status, output = play_terminal([KARVSET], self.dir, ANSWER["hidden"] + CANCEL_FROM_THE_TOP + ATTRIBUTES,
                                       typed_first=ENTER)
        self.assertEqual(status, 1)
        self.assertTrue(output.partition(b"\x1b[?1049l")[0].endswith(HIDE_BYTES))


def play_slow_terminal(argv, cwd, delay, answer, typed_first=b"", typed_after=b"", timeout=20):
    """Runs argv on a pseudo-terminal whose side the program uses stays open
    here, as a host shell's would; the terminal types typed_first, answers the
    start-up questions only after delay seconds, then types typed_after. Returns the exit status
    and what is left unread on the terminal once the program ended: what the
    host's shell would read next."""
    master, slave = os.openpty()

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([str(a) for a in argv], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                               preexec_fn=controlling_terminal)
    output, answer_at, answered = b"", None, False
    deadline = time.monotonic() + timeout
    try:
        os.write(master, typed_first)
        # The answers are on their way whether or not the program still waits for them.
        while time.monotonic() < deadline and (process.poll() is None or (answer_at and not answered)):
            if select.select([master], [], [], 0.02)[0]:
                output += os.read(master, 4096)
            if answer_at is None and CURSOR_QUERY in output:
                answer_at = time.monotonic() + delay
            if answer_at and not answered and time.monotonic() >= answer_at:
                os.write(master, answer + typed_after)
                answered = True
        process.wait(timeout=max(deadline - time.monotonic(), 1))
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
        return process.returncode, left
    finally:
        os.close(master)
        os.close(slave)


class OnASlowTerminal(TempDirTestCase):
    """A terminal far away answers after the start-up wait: its answers must
    not reach the host's shell, nor be taken for keys."""

    def test_late_answers_do_not_reach_the_host(self):
        for delay in (0.3, 0.6):
            for answer in (ATTRIBUTES, ANSWER["hidden"] + ATTRIBUTES):
                with self.subTest(delay=delay, answer=answer):
                    status, left = play_slow_terminal([KARVEN, "TXT", "A.TXT", self.dir, "a.dir"], self.dir, delay,
                                                      answer)
                    self.assertEqual(status, 0)
                    self.assertEqual(left, b"", "the terminal's answer was left for the shell")

    def test_late_answers_are_not_keys(self):
        karven_copy(self.dir)
        # Enter takes the default file name; Cancel is picked behind the late answers.
        status, left = play_slow_terminal([KARVSET], self.dir, 0.4, ANSWER["hidden"] + ATTRIBUTES, typed_first=ENTER,
                                          typed_after=CANCEL_FROM_THE_TOP)
        self.assertEqual(status, 1)
        self.assertEqual(left, b"")


if __name__ == "__main__":
    unittest.main()
