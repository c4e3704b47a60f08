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


def run_recorded(args, cwd, env=None, timeout=30.0):
    live, replay = Tmux(), Tmux()
    recording = live.socket.parent / "drawn.bin"
    try:
        # A placeholder holds the pane while the recording is switched on.
        live.start("sleep 600", cwd=cwd)
        live.tmux("pipe-pane", "-o", f"cat >> {recording}")
        environment = [f"{name}={value}" for name, value in (env or {}).items()]
        live.tmux("respawn-pane", "-k", "-c", str(cwd), "/usr/bin/env", *environment, *[str(a) for a in args])
        status = live.dead_status(timeout)
        host_screen = live.capture()
        drawn = _wait_for_file_with(recording, LEAVE_SCREEN, timeout)

        # The request for the cursor is the live run's; played again, its
        # answer would only be echoed.
        frame = drawn[:drawn.rfind(LEAVE_SCREEN)].replace(CURSOR_REPORT_REQUEST, b"")
        played = replay.socket.parent / "frame.bin"
        played.write_bytes(frame + b"\x1b[?25l")
        shown = replay.socket.parent / "shown"
        player = ("import sys, time; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()); "
                  "sys.stdout.flush(); open(sys.argv[2], 'w').close(); time.sleep(600)")
        replay.start(f"{sys.executable} -c \"{player}\" {played} {shown}")
        deadline = time.monotonic() + timeout
        while not shown.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        return RecordedRun(status, replay.capture(), host_screen, drawn)
    finally:
        live.kill()
        replay.kill()
