"""KARVSET.EXE for Windows under wine, in a real 80 x 25 terminal: the menu
drawn through the console's own screen buffer, keys as console key events,
the block written back at byte 28579, and the host's screen given back."""
import os
import sys
import unittest
from pathlib import Path

from karven_test import SETTINGS_OFFSET, SETTINGS_SIZE, SOURCE, TempDirTestCase, Tmux

sys.path.insert(0, str(SOURCE / "tests" / "editor"))
from test_karvset import PROMPT, STATUS_LINE, ZIP_PATH, KarvsetTestCase, expected_menu, parse_capture  # noqa: E402

WINE_RUN = SOURCE / "scripts" / "wine-run"
GOLDEN_BLOCK = SOURCE / "tests" / "processor" / "settings_block" / "default_block.hex"


def executable_with_the_shipped_block(path):
    """A file shaped as KARVEN.EXE is where it matters: the default block at
    its offset, other bytes around it."""
    block = bytes.fromhex(GOLDEN_BLOCK.read_text())
    assert len(block) == SETTINGS_SIZE
    before = bytes((i * 7 + i // 251) & 0xFF for i in range(SETTINGS_OFFSET))
    path.write_bytes(before + block + b"MZ after the block" * 100)
    return path


@unittest.skipUnless(os.environ.get("KARVEN_WINDOWS_BIN"), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class WindowsKarvset(KarvsetTestCase):
    def setUp(self):
        TempDirTestCase.setUp(self)
        self.exe = executable_with_the_shipped_block(self.dir / "KARVEN.EXE")
        self.shipped = self.exe.read_bytes()
        self.term = Tmux()
        self.addCleanup(self.term.kill)

    def start(self, first_name=""):
        karvset = Path(os.environ["KARVEN_WINDOWS_BIN"]) / "KARVSET.EXE"
        self.term.start(f"'{WINE_RUN}' '{karvset}'; echo {STATUS_LINE}$?; read x", cwd=self.dir)
        self.term.wait_for(PROMPT.rstrip(), timeout=30)
        # Wine's console sets the terminal raw only once the prompt is out.
        self.term.wait_for_raw_input(timeout=30)
        self.type(first_name)
        self.term.send("Enter")
        return self.term.wait_for("HALBERON UPLOAD PROCEDURE CONFIGURATION", timeout=30)

    def test_the_menu_is_drawn_cell_for_cell_in_its_colours(self):
        self.start()
        self.screen_when(lambda screen: "Cancel changes" in screen)
        cells = parse_capture(self.term.capture(colours=True))
        self.assertEqual(cells[:22], expected_menu(selected_row=2))

    def test_a_retyped_path_is_written_into_the_block_and_nowhere_else(self):
        self.start()
        self.keys("Enter", *["BSpace"] * 12)
        self.type("C:\\KARVEN\\KARVZIP.EXE")
        self.keys("Enter")
        self.screen_when(lambda screen: "C:\\KARVEN\\KARVZIP.EXE" in screen)
        self.save_as()
        after = self.exe.read_bytes()
        start, size = SETTINGS_OFFSET + ZIP_PATH[0], ZIP_PATH[1]
        changed = [i for i, (a, b) in enumerate(zip(self.shipped, after)) if a != b]
        self.assertTrue(changed and all(start <= i < start + size for i in changed), changed)
        self.assertEqual(after[start:start + 22], b"C:\\KARVEN\\KARVZIP.EXE\0")
        self.assertEqual(len(after), len(self.shipped))

    def test_cancel_gives_the_hosts_screen_back_and_leaves_the_file(self):
        self.start()
        self.keys("Down", "Down", "Enter")  # an edit made, then cancelled
        self.type("X:\\ELSEWHERE")
        self.keys("Enter")
        self.screen_when(lambda screen: "X:\\ELSEWHERE" in screen)
        self.keys(*["Down"] * 14, "Enter")
        self.assertEqual(self.exit_status(), 1)
        self.assertEqual(self.exe.read_bytes(), self.shipped)
        screen = self.term.capture()
        self.assertNotIn("HALBERON", screen, "the menu's screen buffer is no longer shown")
        self.assertIn(PROMPT.rstrip(), screen)


if __name__ == "__main__":
    unittest.main()
