"""A run of KARVEN.EXE on a real terminal, with everything it drew recorded.

The frame is gone once the run ends, so the recording is played again, up to
the moment the processor leaves its screen, on a second terminal: what that
shows is the last screen of the run, as a terminal draws it."""
import sys
import time
from dataclasses import dataclass

from karven_test import Tmux

LEAVE_SCREEN = b"\x1b[?1049l"
CURSOR_REPORT_REQUEST = b"\x1b[6n"
CURSOR_QUERY = b"\x1b[?25$p\x1b[c"  # is the cursor shown, then the device attributes


@dataclass
class RecordedRun:
    status: int
    last_screen: str  # the terminal just before the processor gave it back
    host_screen: str  # the terminal after the run
    drawn: bytes      # every byte the terminal received


def _wait_for_file_with(path, marker, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        data = path.read_bytes() if path.exists() else b""
        if marker in data:
            return data
        time.sleep(0.05)
    raise AssertionError(f"{marker!r} was never drawn")


def _wait_for_file(path, timeout):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            raise AssertionError("the program on the terminal did not end")
        time.sleep(0.02)


def _start(terminal, cwd, argv):
    """A program started directly, no shell, on a terminal of its own."""
    terminal.tmux("new-session", "-d", "-x", str(terminal.columns), "-y", str(terminal.rows), "-c", str(cwd),
                  *[str(word) for word in argv])
    terminal.tmux("set-option", "-g", "status", "off")


def _settled_screen(terminal, timeout):
    """The screen once it stopped changing."""
    deadline = time.monotonic() + timeout
    screen = terminal.capture()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        again = terminal.capture()
        if again == screen:
            return screen
        screen = again
    return screen


def run_recorded(args, cwd, env=None, timeout=30.0):
    live, replay = Tmux(), Tmux()
    recording = live.socket.parent / "drawn.bin"
    try:
        # The run starts once the recording is on. Its status is kept in a
        # file, and the terminal stays open after it to show the host's screen.
        go, ended = live.socket.parent / "go", live.socket.parent / "status"
        host = ("import os, subprocess, sys, time\n"
                "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
                "status = subprocess.call(sys.argv[3:])\n"
                "open(sys.argv[2] + '.new', 'w').write(str(status))\n"
                "os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                "time.sleep(600)")
        environment = [f"{name}={value}" for name, value in (env or {}).items()]
        _start(live, cwd, [sys.executable, "-c", host, go, ended, "/usr/bin/env", *environment, *args])
        live.tmux("pipe-pane", "-o", f"cat >> {recording}")
        go.touch()
        _wait_for_file(ended, timeout)
        status = int(ended.read_text())
        drawn = _wait_for_file_with(recording, LEAVE_SCREEN, timeout)
        host_screen = _settled_screen(live, timeout)

        # The questions to the terminal are the live run's; played again,
        # their answers would only be echoed.
        frame = drawn[:drawn.rfind(LEAVE_SCREEN)].replace(CURSOR_REPORT_REQUEST, b"").replace(CURSOR_QUERY, b"")
        played = replay.socket.parent / "frame.bin"
        played.write_bytes(frame + b"\x1b[?25l")
        shown = replay.socket.parent / "shown"
        player = ("import sys, time; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()); "
                  "sys.stdout.flush(); open(sys.argv[2], 'w').close(); time.sleep(600)")
        _start(replay, cwd, [sys.executable, "-c", player, played, shown])
        _wait_for_file(shown, timeout)
        return RecordedRun(status, _settled_screen(replay, timeout), host_screen, drawn)
    finally:
        live.kill()
        replay.kill()
