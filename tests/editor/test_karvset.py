"""KARVSET.EXE as the operator uses it: prompts, the menu on a real terminal,
and the settings block written back into a copy of the built KARVEN.EXE."""
import os
import re
import subprocess
import time
import unittest

from karven_test import (BIN, KARVSET, SETTINGS_OFFSET, SETTINGS_SIZE, TempDirTestCase, Tmux, held_at_work, karven_copy,
                         run)

PROMPT = "Enter config file name [KARVEN.EXE] : "
CANNOT_OPEN = "\nUnable to open output file"
STATUS_LINE = "karvset exit status "
BOMB = b"\x1b[2J\x1b[1;33mart\x1b[0;68;\"dir\";13p more art\x1b[0m"

# Block offsets of the fields the tests change.
ZIP_PATH = (30, 120)
DELETE_INFECTED = 604

# ---- the menu as the terminal shows it --------------------------------------

LABELS = [
    (2, "Path to Phzip", "E:\\ZIP\\PKZIP"),
    (3, "Path to PhUnZip", "E:\\ZIP\\PKUNZIP.EXE"),
    (4, "Clean zip file list name", "LIST.DEL"),
    (5, "Comment file name", "COMMENT.TXT"),
    (6, "0k file name", "VoQ"),
    (7, "Zip add file name", "VOQ.ADD"),
    (9, "Clean zips", "YES"),
    (10, "Add 0k file", "YES"),
    (11, "Add a ZipAdd", "YES"),
    (12, "Comment Zips", "YES"),
    (13, "Test ANSis", "YES"),
    (14, "Test for viruses", "YES"),
    (15, "Test zip file integrety", "YES"),
    (17, "Delete bad files", "NO "),
    (18, "Delete infected files", "YES"),
    (20, "Accept changes and exit to dos", None),
    (21, "Cancel changes", None),
]
TITLE = " HALBERON UPLOAD PROCEDURE CONFIGURATION "
BOX, FIELD, SELECTED = 0x1F, 0x7F, 0x4F


def expected_menu(selected_row):
    """The first screen of the menu with default values: rows of (character, attribute)."""
    cells = [[[" ", BOX] for _ in range(80)] for _ in range(22)]

    def put(column, row, text, attribute):
        for i, character in enumerate(text):
            cells[row - 1][column - 1 + i] = [character, attribute]

    for row in range(2, 22):
        put(1, row, "│", BOX)
        put(80, row, "│", BOX)
    for row, (left, right) in {1: "┌┐", 8: "├┤", 16: "├┤", 19: "├┤", 22: "└┘"}.items():
        put(1, row, left + "─" * 78 + right, BOX)
    put(20, 1, TITLE, BOX)
    for row, label, value in LABELS:
        width = 25 if value is not None else 49
        put(3, row, label.ljust(width), SELECTED if row == selected_row else BOX)
        if value is not None:
            put(28, row, value.ljust(51 if row <= 7 else 3), FIELD)
    return cells


ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse_capture(capture):
    """Rows of [character, attribute] from tmux's capture-pane -e (colours carry over lines)."""
    foreground, background = None, None
    rows = []
    for line in capture.rstrip("\n").split("\n"):
        row, position = [], 0
        for match in list(SGR.finditer(line)) + [None]:
            end = match.start() if match else len(line)
            for character in line[position:end]:
                attribute = None if foreground is None or background is None else background << 4 | foreground
                row.append([character, attribute])
            if match is None:
                break
            position = match.end()
            for parameter in (match.group(1) or "0").split(";"):
                n = int(parameter or 0)
                if n == 0:
                    foreground, background = None, None
                elif 30 <= n <= 37:
                    foreground = ANSI_TO_PC[n - 30]
                elif 90 <= n <= 97:
                    foreground = ANSI_TO_PC[n - 90] | 8
                elif 40 <= n <= 47:
                    background = ANSI_TO_PC[n - 40]
                elif n == 39:
                    foreground = None
                elif n == 49:
                    background = None
        rows.append(row)
    return rows


def files_without_the_block(directory, shipped):
    """Files a sysop may name by mistake, none holding "CONFIG" at the block's
    offset: {name: contents}, written into directory."""
    files = {"DATA.BIN": bytes((i * 7 + i // 251) & 0xFF for i in range(40000)),
             "SHIFTED.EXE": b"\0" + shipped,
             "LOWER.EXE": shipped[:SETTINGS_OFFSET] + b"config" + shipped[SETTINGS_OFFSET + 6:]}
    for name, contents in files.items():
        (directory / name).write_bytes(contents)
    return files


class KarvsetTestCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.exe = karven_copy(self.dir)
        self.shipped = self.exe.read_bytes()
        self.term = Tmux()
        self.addCleanup(self.term.kill)

    def start(self, first_name=""):
        """KARVSET on the terminal, the first name typed, the menu on the screen.
        A shell reports its status and keeps the screen as it left it (tmux
        does not always collect the status of a pane's program)."""
        self.term.start(f"'{KARVSET}'; echo {STATUS_LINE}$?; read x", cwd=self.dir)
        self.term.wait_for(PROMPT.rstrip())
        self.type(first_name)
        self.term.send("Enter")
        return self.term.wait_for("HALBERON UPLOAD PROCEDURE CONFIGURATION")

    def exit_status(self):
        screen = self.term.wait_for(STATUS_LINE)
        return int(re.search(re.escape(STATUS_LINE) + r"(\d+)", screen).group(1))

    def type(self, text):
        if text:
            self.term.send("-l", text)

    def keys(self, *names):
        for name in names:
            self.term.send(name)

    def screen_when(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.term.capture()
            if predicate(screen):
                return screen
            time.sleep(0.05)
        raise AssertionError(f"the terminal never showed what was expected:\n{self.term.capture()}")

    def save_as(self, name=""):
        """Picks the save row from the first row, answers the second prompt."""
        self.keys(*["Down"] * 15, "Enter")
        self.screen_when(lambda screen: screen.count(PROMPT.rstrip()) == 2)
        self.type(name)
        self.term.send("Enter")
        self.assertEqual(self.exit_status(), 1)

    def changed_offsets(self, before, after):
        self.assertEqual(len(after), len(before), "the file keeps its length")
        return [i for i, (a, b) in enumerate(zip(before, after)) if a != b]


class Menu(KarvsetTestCase):
    def test_drawn_menu_matches_the_image_and_the_selection_is_white_on_red(self):
        self.start()
        drawn = parse_capture(self.term.capture(colours=True))
        for row, expected in enumerate(expected_menu(selected_row=2), start=1):
            self.assertEqual(drawn[row - 1], expected, f"row {row}")
        self.assertEqual([c for c, _ in sum(drawn[22:25], [])].count(" "), len(sum(drawn[22:25], [])),
                         "rows 23 to 25 stay blank")

        self.keys("Down", "Down")
        self.screen_when(lambda _: parse_capture(self.term.capture(colours=True))[3][2][1] == SELECTED)
        drawn = parse_capture(self.term.capture(colours=True))
        self.assertEqual(drawn[:22], expected_menu(selected_row=4))

        self.keys(*["Down"] * 14, "Enter")
        self.assertEqual(self.exit_status(), 1)

    def test_keys_other_than_the_arrows_and_enter_do_nothing(self):
        self.start()
        self.keys("Right", "Left", "Escape", "F1", "PageDown", "Home", "Tab", "Space")
        self.type("x8")
        self.keys("Down", "Enter")  # row 1 now edits, proving the selection moved by one only
        self.screen_when(lambda _: parse_capture(self.term.capture(colours=True))[2][27][1] == BOX)
        self.keys("Enter", *["Down"] * 15, "Enter")
        self.assertEqual(self.exit_status(), 1)
        self.assertEqual(self.exe.read_bytes(), self.shipped)


class KeysWithModifiers(KarvsetTestCase):
    """Ctrl, Alt and Shift make other keys than the plain ones, as the BIOS
    reports them; tmux sends them as xterm does (CSI 1;5A, LF for Ctrl+J)."""

    def selected_row(self):
        drawn = parse_capture(self.term.capture(colours=True))
        return [row for row, *_ in LABELS if drawn[row - 1][2][1] == SELECTED]

    def record_output(self):
        """What KARVSET writes to the terminal from now on, bells included."""
        path = self.dir / "terminal-output"
        self.term.tmux("pipe-pane", f"cat > '{path}'")
        return path

    def test_menu_neither_moves_nor_picks_on_modified_arrows_or_ctrl_j(self):
        self.start()
        self.keys("Down", "C-Down", "C-Down", "C-Up", "M-Down", "C-End", "C-PageDown", "C-j")
        self.type("x")
        self.keys("Down")  # the plain key still works, and shows that the others were read
        self.screen_when(lambda _: self.selected_row() == [4])
        screen = self.term.capture()
        self.assertIn("Path to PhUnZip          E:\\ZIP\\PKUNZIP.EXE ", screen)
        self.assertIn("Clean zip file list name LIST.DEL ", screen, "Ctrl+J started no edit")
        self.keys(*["Down"] * 14, "Enter")  # Cancel
        self.assertEqual(self.exit_status(), 1)
        self.assertEqual(self.exe.read_bytes(), self.shipped)

    def test_line_editor_refuses_modified_arrows_and_ctrl_j_with_a_beep(self):
        self.start()
        output = self.record_output()
        refused = ["C-Left", "C-Right", "C-Up", "C-Down", "C-j", "M-Left"]
        self.keys("Enter", *refused)
        self.type("x")
        self.keys("Enter")
        # Left would have erased, Right typed a space, Up, Down and Enter ended the edit.
        self.screen_when(lambda screen: "Path to Phzip            E:\\ZIP\\PKZIPx " in screen)
        self.screen_when(lambda _: self.selected_row() == [2])
        deadline = time.monotonic() + 5
        while output.read_bytes().count(b"\a") < len(refused) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(output.read_bytes().count(b"\a"), len(refused), "one refusal beep for each key")
        self.keys(*["Down"] * 16, "Enter")
        self.assertEqual(self.exit_status(), 1)


class Saving(KarvsetTestCase):
    def test_flipped_flag_is_saved_in_place_and_the_processor_follows_it(self):
        self.start()  # Enter alone: KARVEN.EXE in the current directory
        self.keys(*["Down"] * 14, "Enter")
        self.screen_when(lambda screen: "Delete infected files    NO " in screen)
        self.keys(*["Up"] * 14)
        self.save_as()
        after = self.exe.read_bytes()
        self.assertEqual(self.changed_offsets(self.shipped, after), [SETTINGS_OFFSET + DELETE_INFECTED])
        self.assertEqual(after[SETTINGS_OFFSET + DELETE_INFECTED:][:2], b"\0\0")

        art = self.dir / "ART.ANS"
        art.write_bytes(BOMB)
        result = run([self.exe, "ANS", "ART.ANS", self.dir, "a.dir"], cwd=self.dir)
        self.assertEqual(result.returncode, 9, "found, and kept as the flag now says")
        self.assertTrue(art.exists())

    def test_retyped_zip_path_is_saved_to_the_file_named_at_the_second_prompt(self):
        other = self.dir / "OTHER.EXE"
        other.write_bytes(self.shipped)
        self.start("KARVEN.EXE")
        self.keys("Enter", *["BSpace"] * 11, "Left")
        self.type("/opt/karven/archive")
        self.keys("Right", "Left", "Enter")
        self.screen_when(lambda screen: "/opt/karven/archive " in screen)
        self.save_as("OTHER.EXE")

        self.assertEqual(self.exe.read_bytes(), self.shipped)
        after = other.read_bytes()
        start, size = SETTINGS_OFFSET + ZIP_PATH[0], ZIP_PATH[1]
        changed = self.changed_offsets(self.shipped, after)
        self.assertTrue(changed and all(start <= i < start + size for i in changed), changed)
        self.assertEqual(after[start:start + 20], b"/opt/karven/archive\0")

    def test_retyped_zip_path_is_the_archiver_the_processor_runs(self):
        archiver = BIN / "karvzip"
        self.start()
        self.keys("Enter", *["BSpace"] * 11, "Left")
        self.type(str(archiver))
        self.keys("Enter", *["Down"] * 11, "Enter", "Down", "Enter")  # no integrity test, no scan
        self.screen_when(lambda screen: "Test zip file integrety  NO " in screen)
        self.keys(*["Up"] * 12)
        self.save_as()

        upload = self.dir / "UP.ZIP"
        member = self.dir / "README.TXT"
        member.write_text("hello\n")
        subprocess.run(["zip", "-q", upload, member.name], cwd=self.dir, check=True)
        member.unlink()
        (self.dir / "COMMENT.TXT").write_bytes(b"set by the archiver KARVSET named\r\n")
        result = run([self.exe, "ZIP", upload.name, self.dir, "a.dir"], cwd=self.dir)
        self.assertEqual(result.returncode, 0)
        listing = subprocess.run(["unzip", "-l", upload], stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertIn("set by the archiver KARVSET named", listing)
        self.assertRegex(listing, r"\s0 .*VoQ\n")

    def test_cancel_after_changes_leaves_the_file_byte_for_byte(self):
        self.start()
        self.keys("Enter")
        self.type("C:\\ELSEWHERE")
        self.keys("Enter", *["Down"] * 6, "Enter", "Down", "Enter", *["Down"] * 6, "Enter")
        self.screen_when(lambda screen: "Delete bad files         YES" in screen)
        self.keys("Down", "Down", "Down", "Enter")
        self.assertEqual(self.exit_status(), 1)
        self.assertEqual(self.exe.read_bytes(), self.shipped)
        rows = self.term.capture().rstrip("\n").split("\n")
        self.assertEqual(rows, ["", PROMPT.rstrip(), STATUS_LINE + "1"], "the host's screen is back, nothing written")

    def test_save_to_a_file_that_cannot_take_the_block(self):
        short = self.dir / "SHORT.EXE"
        short.write_bytes(self.shipped[:SETTINGS_OFFSET + SETTINGS_SIZE - 1])
        others = files_without_the_block(self.dir, self.shipped)
        # Nothing follows the open failure: the shell's next words go on in its line.
        cases = {"MISSING.EXE": CANNOT_OPEN + STATUS_LINE, "SHORT.EXE": "too short to hold the settings",
                 **{name: f"{name} does not hold KARVEN's settings" for name in others}}
        for name, message in cases.items():
            with self.subTest(name=name):
                self.term.kill()
                self.term = Tmux()
                self.addCleanup(self.term.kill)
                self.start()
                self.keys(*["Down"] * 6, "Enter", *["Up"] * 6)
                self.save_as(name)
                self.assertIn(message, self.term.capture())
        self.assertFalse((self.dir / "MISSING.EXE").exists())
        self.assertEqual(short.read_bytes(), self.shipped[:SETTINGS_OFFSET + SETTINGS_SIZE - 1])
        self.assertEqual(self.exe.read_bytes(), self.shipped)
        for name, contents in others.items():
            self.assertEqual((self.dir / name).read_bytes(), contents, name)

    def test_running_processor_cannot_be_written(self):
        fifo = held_at_work(self.exe, self.dir)
        processor = subprocess.Popen([self.exe, "ZIP", "SLOW.ZIP", self.dir, "a.dir"], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        try:
            with open(fifo, "wb"):
                result = run([KARVSET], cwd=self.dir, stdin=self.answers("\n"))
        finally:
            processor.wait(timeout=30)
        self.assertEqual((result.returncode, result.stdout.decode()), (1, "\n" + PROMPT + CANNOT_OPEN))

    def answers(self, text):
        path = self.dir / "answers.txt"
        path.write_bytes(text.encode())
        return path.open("rb")


class WithoutATerminal(TempDirTestCase):
    """The first prompt and its answers, before any terminal is needed."""

    def karvset(self, answer):
        path = self.dir / "answers.txt"
        path.write_bytes(answer)
        with path.open("rb") as stdin:
            return run([KARVSET], cwd=self.dir, stdin=stdin)

    def test_names_that_cannot_be_opened(self):
        (self.dir / "folder").mkdir()
        cases = {b"\n": "KARVEN.EXE: No such file or directory", b"": "KARVEN.EXE: No such file or directory",
                 b"MISSING.EXE\n": "MISSING.EXE: No such file or directory", b"folder\n": "folder: Is a directory",
                 b"karven.exe\n": "karven.exe: No such file or directory"}
        for answer, why in cases.items():
            with self.subTest(answer=answer):
                result = self.karvset(answer)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), "\n" + PROMPT + CANNOT_OPEN)
                name, reason = why.split(": ")
                self.assertEqual(result.stderr.decode(),
                                 f"KARVSET.EXE: cannot open {name} for reading and writing: {reason}\n")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["answers.txt", "folder"])

    def test_an_opened_file_needs_a_terminal_for_the_menu(self):
        exe = karven_copy(self.dir)
        shipped = exe.read_bytes()
        named = self.dir / ("N" * 79)
        named.write_bytes(shipped)
        for answer in (b"\n", b"", b"KARVEN.EXE\r\n", b"KARVEN.EXE", b"N" * 79 + b"\n"):
            with self.subTest(answer=answer):
                result = self.karvset(answer)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), "\n" + PROMPT)
                self.assertRegex(result.stderr.decode(), r"^KARVSET\.EXE: .*needs a terminal.*\n$")
        self.assertEqual(exe.read_bytes(), shipped)

    def test_files_without_the_block_are_not_read(self):
        files = files_without_the_block(self.dir, karven_copy(self.dir).read_bytes())
        for name, contents in files.items():
            with self.subTest(name=name):
                result = self.karvset(name.encode() + b"\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), "\n" + PROMPT)
                self.assertEqual(result.stderr.decode(), f"KARVSET.EXE: {name} does not hold KARVEN's settings "
                                                         f"(no \"CONFIG\" at byte {SETTINGS_OFFSET}); nothing was read\n")
                self.assertEqual((self.dir / name).read_bytes(), contents)

    def test_longer_names_are_refused_not_cut(self):
        karven_copy(self.dir)
        (self.dir / ("N" * 79)).write_bytes(b"")
        for answer in (b"N" * 80 + b"\n", b"N" * 79 + b"x\r\n", b"K" * 5000 + b"\n", b"KARVEN.EXE\0junk\n"):
            with self.subTest(length=len(answer)):
                result = self.karvset(answer)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), "\n" + PROMPT)
                self.assertRegex(result.stderr.decode(), r"^KARVSET\.EXE: the file name .*; nothing was done\n$")


if __name__ == "__main__":
    unittest.main()
