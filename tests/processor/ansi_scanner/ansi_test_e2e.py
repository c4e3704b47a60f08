"""The ANSI test of KARVEN.EXE, end to end: real uploads, the built program,
its exit status and result line, the upload kept or gone, and what reaches a
real terminal."""
import fcntl
import os
import pty
import struct
import termios
import unittest

from karven_test import ALL_STEPS_OFF, TempDirTestCase, Tmux, karven_copy, run

ESC = b"\x1b"
CLEAN_ART = (ESC + b"[0m" + ESC + b"[2J" + b"\xdc\xdb\xdf art " * 20
             + ESC + b"[1;33;44m" + ESC + b"[3;5H" + b"text" + ESC + b"[K"
             + ESC + b'[0;"no key here"m' + ESC + b"[s" + ESC + b"[8;70H" + ESC + b"[u"
             + b"a p outside any sequence" + ESC + b"[2A" + ESC + b"[1;31;44m")
BOMBS = {
    "double-quoted dir": ESC + b'[0;68;"dir";13p',
    "format in double quotes": ESC + b'[13;"format c:";13p',
    "format in single quotes": ESC + b"[0;59;'format';13p",
}
# A malformed start, then a reassignment the console driver reads and obeys.
AFTER_MALFORMED_STARTS = {
    "stray quote after ESC and a letter": ESC + b'x"' + BOMBS["format in double quotes"],
    "doubled ESC": ESC + ESC + BOMBS["format in double quotes"],
    "stray quote after ESC[>": ESC + b'[>"' + BOMBS["format in double quotes"],
    "stray quote after an ESC in an open sequence": ESC + b'[5' + ESC + b'"' + BOMBS["format in single quotes"],
    "nested ESC[": ESC + b"[1;" + ESC + b'[2;"' + BOMBS["format in double quotes"],
    "the driver's own R": ESC + b'[6R"' + BOMBS["double-quoted dir"],
    "ours ends inside the driver's string": ESC + b"x" + ESC + b'[1;"f' + ESC + b'[2J";13p',
}
# Wrap off and on around text with a p in it, as drawing programs write it.
RESET_MODE_ART = (ESC + b"[?7l" + b"Top 10 people" + ESC + b"[0m" + CLEAN_ART + ESC + b"[=7l"
                  + b"plain p text" + ESC + b"[?7h")
DELETED = b"\nError, returned error level #8\n"
KEPT = b"\nError, returned error level #9\n"
PASSED = b"\nEverything checked out Ok\n"


def ansi_settings(**fields):
    return {**ALL_STEPS_OFF, "testAnsi": 1, "deleteInfected": 1, **fields}


def run_on_terminal(args, cwd):
    """Runs a program on a fresh 80 x 25 pseudo-terminal; returns its exit
    status and every byte it drew."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(cwd)
            os.execv(str(args[0]), [str(a) for a in args])
        finally:
            os._exit(127)
    drawn = bytearray()
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # the terminal closes when the program ends
            break
        if not data:
            break
        drawn += data
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), bytes(drawn)


LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
CURSOR_QUERY = b"\x1b[?25$p\x1b[c"  # the live run's question; played again, its answer would be echoed


def last_frame(drawn, directory):
    """What a real terminal showed just before the program gave the screen
    back: the drawn bytes up to that point, replayed into tmux. Returns the
    rows as text and with colours."""
    replay = directory / "drawn.bin"
    replay.write_bytes(drawn[: drawn.rindex(LEAVE_ALTERNATE_SCREEN)].replace(CURSOR_QUERY, b""))
    terminal = Tmux()
    try:
        terminal.start(f"cat {replay}; sleep 60")
        terminal.wait_for("Abort procedure")
        return terminal.capture().splitlines(), terminal.capture(colours=True).splitlines()
    finally:
        terminal.kill()


class AnsiTestCase(TempDirTestCase):

    def processor(self, **fields):
        return karven_copy(self.dir, **ansi_settings(**fields))

    def upload(self, name, content):
        uploads = self.dir / "uploads"
        uploads.mkdir(exist_ok=True)
        path = uploads / name
        path.write_bytes(content)
        return path

    def run_karven(self, karven, extension, name):
        return run([karven, extension, name, self.dir / "uploads", self.dir / "AREA.DIR"], cwd=self.dir)


class Outcomes(AnsiTestCase):

    def test_a_reassignment_deletes_the_upload_and_gives_8(self):
        karven = self.processor()
        for label, bomb in BOMBS.items():
            with self.subTest(label):
                upload = self.upload("BOMB.ANS", CLEAN_ART + bomb + CLEAN_ART)
                result = self.run_karven(karven, "ANS", "BOMB.ANS")
                self.assertEqual(result.returncode, 8)
                self.assertEqual(result.stdout, DELETED)
                self.assertFalse(upload.exists())

    def test_a_reassignment_after_a_malformed_start_is_found(self):
        karven = self.processor()
        for label, bomb in AFTER_MALFORMED_STARTS.items():
            with self.subTest(label):
                upload = self.upload("AFTER.ANS", CLEAN_ART + bomb + CLEAN_ART)
                result = self.run_karven(karven, "ANS", "AFTER.ANS")
                self.assertEqual((result.returncode, result.stdout), (8, DELETED))
                self.assertFalse(upload.exists())

    def test_art_that_resets_a_mode_passes(self):
        karven = self.processor()
        upload = self.upload("WRAP.ANS", RESET_MODE_ART * 20)
        result = self.run_karven(karven, "ANS", "WRAP.ANS")
        self.assertEqual((result.returncode, result.stdout), (0, PASSED))
        self.assertEqual(upload.read_bytes(), RESET_MODE_ART * 20)

    def test_with_delete_infected_off_the_upload_stays_and_gives_9(self):
        karven = self.processor(deleteInfected=0)
        content = CLEAN_ART + BOMBS["format in double quotes"]
        upload = self.upload("BOMB.QUB", content)
        result = self.run_karven(karven, "QUB", "BOMB.QUB")
        self.assertEqual(result.returncode, 9)
        self.assertEqual(result.stdout, KEPT)
        self.assertEqual(upload.read_bytes(), content)

    def test_clean_art_passes_and_stays(self):
        karven = self.processor()
        upload = self.upload("CLEAN.ANS", CLEAN_ART * 50)
        result = self.run_karven(karven, "ANS", "CLEAN.ANS")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, PASSED)
        self.assertEqual(upload.read_bytes(), CLEAN_ART * 50)

    def test_a_command_inside_an_unclosed_quote_leaves_the_rest_one_open_sequence(self):
        karven = self.processor()
        self.upload("OPEN.ANS", CLEAN_ART + ESC + b'[13;"format c:;13p' + CLEAN_ART)
        self.assertEqual(self.run_karven(karven, "ANS", "OPEN.ANS").returncode, 0)

    def test_the_extension_selects_the_test_in_any_letter_case(self):
        karven = self.processor(deleteInfected=0)
        self.upload("BOMB", CLEAN_ART + BOMBS["double-quoted dir"])
        for extension, code in [("ANS", 9), ("ans", 9), ("Qub", 9), ("qUB", 9),
                                ("TXT", 0), ("AN", 0), ("ANSI", 0), ("QU", 0)]:
            with self.subTest(extension):
                self.assertEqual(self.run_karven(karven, extension, "BOMB").returncode, code)

    def test_with_test_ansi_off_a_bomb_is_not_looked_at(self):
        karven = self.processor(testAnsi=0)
        upload = self.upload("BOMB.ANS", BOMBS["format in single quotes"])
        result = self.run_karven(karven, "ANS", "BOMB.ANS")
        self.assertEqual((result.returncode, result.stdout), (0, PASSED))
        self.assertTrue(upload.exists())

    def test_a_reassignment_split_across_reads_deep_in_a_large_file_is_found(self):
        karven = self.processor()
        art = (CLEAN_ART * 40000)[: 128 * 1024 * 3 - 9]  # the bomb straddles a read boundary
        upload = self.upload("DEEP.ANS", art + BOMBS["format in double quotes"] + CLEAN_ART)
        self.assertEqual(self.run_karven(karven, "ANS", "DEEP.ANS").returncode, 8)
        self.assertFalse(upload.exists())

    def test_a_missing_upload_passes_but_one_that_is_no_file_does_not(self):
        karven = self.processor()
        self.upload("PRESENT.ANS", b"")
        uploads = self.dir / "uploads"
        (uploads / "FOLDER.ANS").mkdir()
        (uploads / "LINK.ANS").symlink_to(self.dir / "nowhere")
        os.mkfifo(uploads / "PIPE.ANS")
        result = self.run_karven(karven, "ANS", "MISSING.ANS")
        self.assertEqual((result.returncode, result.stdout), (0, PASSED))
        # Something is there, but no bytes of its own to check: kept, not passed.
        for name, kind in [("FOLDER.ANS", "a folder"), ("LINK.ANS", "a symbolic link"), ("PIPE.ANS", "a FIFO")]:
            with self.subTest(name):
                result = self.run_karven(self.processor(deleteInfected=1), "ANS", name)
                self.assertEqual(result.returncode, 9)
                self.assertIn(f"{name}: not checked, it is {kind}", result.stderr.decode())
                self.assertTrue(os.path.lexists(uploads / name))


class OpenEnds(AnsiTestCase):
    """The console driver goes on from where a file leaves it with whatever
    is shown next: art that ends inside a sequence, where the file ends or
    where TYPE stops at its Ctrl-Z, is a finding, though the rest of the
    bomb comes in another file that holds no ESC at all."""

    OPEN = {
        "after ESC": (CLEAN_ART + ESC, "it ends right after an ESC"),
        "in parameters": (CLEAN_ART + ESC + b"[0;68;", "it ends in the parameters of an escape sequence"),
        "in a quoted string": (CLEAN_ART + ESC + b'[0;68;"', "it ends in a quoted string of an escape sequence"),
        "at the end of a long file": (CLEAN_ART * 20000 + ESC + b'[0;68;"', "it ends in a quoted string"),
        "only up to its end-of-file mark": (CLEAN_ART + ESC + b"[1\x1am" + CLEAN_ART,
                                            "where TYPE stops, at an end-of-file mark, it is in the parameters"),
        "only after its end-of-file mark": (CLEAN_ART + b"\x1aSAUCE00" + ESC + b"[", "it ends in the parameters"),
    }

    def test_art_that_ends_inside_a_sequence_is_a_finding(self):
        for delete_infected, code in ((1, 8), (0, 9)):
            karven = self.processor(deleteInfected=delete_infected)
            for label, (content, said) in self.OPEN.items():
                with self.subTest(label, deleteInfected=delete_infected):
                    upload = self.upload("OPEN.ANS", content)
                    result = self.run_karven(karven, "ANS", "OPEN.ANS")
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertIn(b"OPEN.ANS: " + said.encode(), result.stderr)
                    self.assertEqual(upload.exists(), not delete_infected)
                    upload.unlink(missing_ok=True)

    def test_art_at_rest_at_its_end_and_at_its_mark_passes(self):
        karven = self.processor()
        for label, content in {"SAUCE record after the mark": CLEAN_ART + ESC + b"[0m\x1aSAUCE00 title\x1a",
                               "the second half of a split bomb": b'dir";13p',
                               "text with a stray p": b"plain p text\r\n"}.items():
            with self.subTest(label):
                self.upload("REST.ANS", content)
                self.assertEqual(self.run_karven(karven, "ANS", "REST.ANS").returncode, 0)


class OnATerminal(AnsiTestCase):

    def test_messages_show_in_the_output_window(self):
        karven = self.processor()
        self.upload("CLEAN.ANS", CLEAN_ART)
        code, drawn = run_on_terminal([karven, "ANS", "CLEAN.ANS", self.dir / "uploads", "AREA.DIR"], self.dir)
        self.assertEqual(code, 0)
        rows, coloured = last_frame(drawn, self.dir)
        # The art cleared the window and drew nothing of its own; its last
        # commands left the cursor at window row 1, column 5, light red on blue.
        self.assertEqual(rows[15][5:75].strip(), "")
        self.assertEqual(rows[8][5:75], "     passed".ljust(70))
        self.assertIn("\x1b[91m\x1b[44m passed", coloured[8])

        code, drawn = run_on_terminal([karven, "ANS", "MISSING.ANS", self.dir / "uploads", "AREA.DIR"], self.dir)
        self.assertEqual(code, 0)
        rows, _ = last_frame(drawn, self.dir)
        self.assertEqual(rows[15][5:75], "Unable to open input file".ljust(70))
        self.assertNotIn("Testing", "".join(rows))

    def test_the_message_before_the_art_shows_what_it_scrolled(self):
        karven = self.processor()
        self.upload("PLAIN.ANS", b"only text, no sequences")
        code, drawn = run_on_terminal([karven, "ANS", "PLAIN.ANS", self.dir / "uploads", "AREA.DIR"], self.dir)
        self.assertEqual(code, 0)
        rows, _ = last_frame(drawn, self.dir)
        self.assertEqual(rows[15][5:75], "Testing ANSi file . . . passed".ljust(70))
        self.assertNotIn("only text", "".join(rows))

    def test_only_the_outcome_is_drawn_not_every_step_of_the_art(self):
        karven = self.processor()
        busy = ESC + b"[2J" + ESC + b"[1;3%dm" + ESC + b"[4;%dH" + ESC + b"[K"
        content = b"".join(busy % (i % 8, i % 60 + 1) for i in range(20000))
        self.upload("BUSY.ANS", content)
        code, drawn = run_on_terminal([karven, "ANS", "BUSY.ANS", self.dir / "uploads", "AREA.DIR"], self.dir)
        self.assertEqual(code, 0)
        rows, _ = last_frame(drawn, self.dir)
        self.assertEqual(rows[11][5:75], " " * 20 + "passed" + " " * 44)
        # The frame, the message and the result: a few screens' worth, not 20000.
        self.assertLess(len(drawn), 40000)


if __name__ == "__main__":
    unittest.main()
