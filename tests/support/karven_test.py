"""Helpers for end-to-end tests of the built programs.

The tests run KARVEN.EXE, KARVSET.EXE and the tools as processes. KARVEN_BIN
names the folder that holds them (CTest sets it)."""
import io
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

BIN = Path(os.environ.get("KARVEN_BIN", Path(__file__).resolve().parents[2] / "build" / "bin"))
SOURCE = Path(os.environ.get("KARVEN_SOURCE", Path(__file__).resolve().parents[2]))
KARVEN = BIN / "KARVEN.EXE"
KARVSET = BIN / "KARVSET.EXE"
# SCAN.EXE from the build on the test signatures, for runs that scan.
SCAN_ENV = {"PATH": f"{BIN}:/usr/bin:/bin", "KARVEN_SIGNATURES": str(SOURCE / "tools" / "scan" / "testdb")}
# A PATH with no SCAN.EXE on it, even where the package put one in /usr/bin.
NO_SCANNER_PATH = "/nonexistent-karven-test-folder"
SETTINGS_OFFSET = 28579
SETTINGS_SIZE = 608

# Every step off: a run then only opens and closes its frame.
ALL_STEPS_OFF = dict(cleanZips=0, testIntegrity=0, commentZips=0, addZeroFile=0,
                     addAdFile=0, testViruses=0, testAnsi=0)


def _say_why_skipped(add_skip):
    """A skipped case names itself and its reason in the test's output, not
    only an "s"; CTest keeps that output in its log."""
    def add_skip_and_say_why(result, test, reason):
        add_skip(result, test, reason)
        if not getattr(result, "showAll", False):
            result.stream.writeln(f"\nskipped {test.id()}: {reason}")
            result.stream.flush()
    return add_skip_and_say_why


unittest.TextTestResult.addSkip = _say_why_skipped(unittest.TextTestResult.addSkip)


def patch_settings(executable, **fields):
    """Rewrites settings fields in a copy of KARVEN.EXE, as KARVSET would."""
    args = [str(BIN / "patch_settings"), str(executable)]
    args += [f"{name}={value}" for name, value in fields.items()]
    subprocess.run(args, check=True)


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    """A ZIP archive of members (name -> bytes or text), as bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, content in members.items():
            archive.writestr(name, content)
    return buffer.getvalue()


def karven_copy(directory, **fields):
    """A copy of the built KARVEN.EXE in directory, with fields patched."""
    copy = Path(directory) / "KARVEN.EXE"
    shutil.copy2(KARVEN, copy)
    if fields:
        patch_settings(copy, **fields)
    return copy


def held_at_work(executable, upload_folder):
    """Sets executable (a KARVEN.EXE) so that its run on `ZIP SLOW.ZIP
    upload_folder` stays at work, its frame up, until the test has opened the
    FIFO returned for writing and closed it again: its only step, the clean
    step, starts an archiver that reads the FIFO to its end. The upload must
    be a file of its own, so the FIFO is the archiver's, not the upload."""
    folder = Path(upload_folder)
    fifo = folder / "HOLD.FIFO"
    os.mkfifo(fifo)
    archiver = folder / "holding-archiver"
    archiver.write_text(f"#!/bin/sh\nexec cat '{fifo}' > /dev/null\n")
    archiver.chmod(0o755)
    (folder / "LIST.DEL").write_bytes(b"*.BBS\r\n")
    (folder / "SLOW.ZIP").write_bytes(zip_bytes({"README.TXT": b"read me"}))
    patch_settings(executable, **{**ALL_STEPS_OFF, "cleanZips": 1, "zipPath": archiver,
                                  "cleanListName": folder / "LIST.DEL"})
    return fifo


def run(args, cwd=None, env=None, timeout=60, stdin=subprocess.DEVNULL):
    """Runs a program with no terminal: new session, no standard input."""
    return subprocess.run([str(a) for a in args], cwd=cwd, env=env, timeout=timeout,
                          stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True)


def host_with_mode_report(path, command_line):
    """A host shell for a Tmux: a line of its own on the screen, then the
    command, its status and the terminal's echo and icanon modes after it;
    then it waits, so the screen can be read."""
    path.write_text("printf 'host line\\n'\n" + command_line + "\n"
                    "printf 'status %s\\n' $?\nstty -a | tr ' ' '\\n' | grep -x -e echo -e icanon\nread y\n")
    return path


def make_unwritable(test, folder):
    """Makes folder unwritable for this test: by its mode, or as root, whom no
    mode stops, by a read-only bind mount (skipping where none can be made)."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        test.addCleanup(folder.chmod, 0o755)
        return
    if subprocess.run(["mount", "--bind", str(folder), str(folder)], capture_output=True).returncode:
        test.skipTest("cannot make a bind mount here")
    test.addCleanup(subprocess.run, ["umount", "-l", str(folder)])
    subprocess.run(["mount", "-o", "remount,bind,ro", str(folder)], check=True)


def copies_for_another_user(folder, *paths):
    """Copies of programs and folders that another user can read and run, in
    folder (whose parent that user must be able to enter): the build and the
    source may lie in a home folder of mode 700, such as root's."""
    folder.mkdir(exist_ok=True)
    copies = []
    for path in map(Path, paths):
        copy = folder / path.name
        if path.is_dir():
            shutil.copytree(path, copy)
        else:
            shutil.copy2(path, copy)
        for item in (folder, copy, *copy.rglob("*")):
            wanted = 0o555 if item.is_dir() or os.access(item, os.X_OK) else 0o444
            item.chmod(item.stat().st_mode | wanted)
        copies.append(copy)
    return copies


class TempDirTestCase(unittest.TestCase):
    """Each test gets a fresh directory, removed afterwards."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="karven-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)


class Tmux:
    """A real terminal: a detached tmux server of its own, 80 x 25 by default."""

    def __init__(self, columns=80, rows=25):
        self.socket = Path(tempfile.mkdtemp(prefix="karven-tmux-")) / "socket"
        self.columns, self.rows = columns, rows

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", str(self.socket), *args], check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def start(self, command, cwd=None, env=None):
        """Runs a shell command line in a new window; its exit status is shown after it."""
        config = self.socket.parent / "tmux.conf"
        # No status line: the pane is the whole terminal. The pane stays when
        # the command ends, so its last screen can be read.
        config.write_text("set -g status off\nset -g remain-on-exit on\n")
        script = self.socket.parent / "command.sh"
        exports = "".join(f"export {k}='{v}'\n" for k, v in (env or {}).items())
        # The status is read off the screen: tmux does not always reap the pane's
        # process, so its own record of the status cannot be relied on.
        script.write_text(f"{exports}{command}\nprintf '\\n[exit %d]' $?\n")
        self.tmux("-f", str(config), "new-session", "-d", "-x", str(self.columns), "-y", str(self.rows),
                  *(["-c", str(cwd)] if cwd else []), f"sh {script}")

    def send(self, *keys):
        self.tmux("send-keys", *keys)

    def capture(self, colours=False):
        args = ["capture-pane", "-p"] + (["-e"] if colours else [])
        return self.tmux(*args).stdout

    def cursor(self):
        out = self.tmux("display-message", "-p", "#{cursor_x} #{cursor_y}").stdout.split()
        return int(out[0]), int(out[1])

    def wait_for(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.capture()
            if text in screen:
                return screen
            time.sleep(0.05)
        raise AssertionError(f"{text!r} never appeared on the terminal:\n{self.capture()}")

    def wait_for_raw_input(self, timeout=10.0):
        """Waits until the pane's program reads keys one at a time: a key sent
        while the terminal still turns CR into LF reaches it as another key."""
        tty = self.tmux("display-message", "-p", "#{pane_tty}").stdout.strip()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            modes = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout.split()
            if "-icanon" in modes:
                return
            time.sleep(0.05)
        raise AssertionError(f"the terminal's program never read raw keys:\n{self.capture()}")

    def exit_status(self, timeout=10.0):
        """Waits until the command ended; returns its exit status."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.findall(r"\[exit (\d+)\]", self.capture())
            if found:
                return int(found[-1])
            time.sleep(0.05)
        raise AssertionError(f"the command on the terminal did not end:\n{self.capture()}")

    def kill(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.socket.parent, ignore_errors=True)
