"""Uploads that are no file of the upload folder's own: a link (to a file or
a folder outside, dangling, a loop), a FIFO, a character or block device, a
socket, a folder. Every program of ours is handed each, under a timeout: none
blocks on it, follows it or writes through it; none passes it; the entry and
whatever a link names are left exactly as they were; one line says what the
entry is. Then the same with the entry swapped while the programs work."""
import os
import signal
import socket
import stat
import subprocess
import threading
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from hardening_case import BIN, COMMENT, EICAR, HardeningCase

TIMEOUT = 20  # far past any run that does not wait; a run that waits is a failure
BOMB = b"\x1b[0;68;\"dir\";13p"
EXTENSIONS = ["ZIP", "ANS", "QUB", "COM"]


def target_archive(path):
    """Stored, so that both a virus and a key reassignment lie in its bytes as
    they are: whoever reads it through a link finds something."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("EICAR.COM", EICAR)
        archive.writestr("ART.ANS", b"art " + BOMB)


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(path))


def make_device(kind, major, minor):
    def make(path, outside):
        try:
            os.mknod(path, kind | 0o600, os.makedev(major, minor))
        except PermissionError:
            raise unittest.SkipTest("no devices can be made here")
    return make


# kind: (what the one line calls it, how the entry is made at path)
ENTRIES = {
    "link to an archive outside": ("a symbolic link", lambda path, outside: path.symlink_to(outside / "TARGET.ZIP")),
    "link to a folder outside": ("a symbolic link", lambda path, outside: path.symlink_to(outside)),
    "dangling link": ("a symbolic link", lambda path, outside: path.symlink_to(outside / "MISSING.ZIP")),
    "link loop": ("a symbolic link", lambda path, outside: path.symlink_to(path.name)),
    "FIFO": ("a FIFO", lambda path, outside: os.mkfifo(path)),
    "character device": ("a character device", make_device(stat.S_IFCHR, 1, 5)),  # /dev/zero: bytes for ever
    "block device": ("a block device", make_device(stat.S_IFBLK, 7, 0)),
    "socket": ("a socket", lambda path, outside: make_socket(path)),
    "folder": ("a folder", lambda path, outside: (path.mkdir(), (path / "EICAR.COM").write_bytes(EICAR))),
}


def run_bounded(argv, cwd, env=None, stdin=b""):
    """(status, stdout + stderr as text), or None when it was still at work
    after TIMEOUT; its whole group is killed then."""
    process = subprocess.Popen([str(a) for a in argv], cwd=cwd, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = process.communicate(stdin, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    return process.returncode, (out + err).decode(errors="replace")


def picture(root):
    """Each entry under root as it is, links not followed, with the bytes of files."""
    pictures = {}
    for path in sorted(Path(root).rglob("*")):
        info = path.lstat()
        content = path.read_bytes() if stat.S_ISREG(info.st_mode) else None
        target = os.readlink(path) if stat.S_ISLNK(info.st_mode) else None
        pictures[path] = (stat.S_IFMT(info.st_mode), info.st_size, info.st_mtime_ns, info.st_ino, content, target)
    return pictures


class EntriesThatAreNoFile(HardeningCase):

    def setUp(self):
        super().setUp()
        self.karven = self.default_run()

    def calls(self, uploads, kind):
        """(label, argv, cwd, stdin, statuses allowed, line expected) for every program and extension."""
        zip_entry = uploads / "UPLOAD.ZIP"
        scratch = self.aux / "out"
        scratch.mkdir(exist_ok=True)
        calls = []
        for extension in EXTENSIONS:
            name = f"UPLOAD.{extension}"
            # The integrity test would run only for a ZIP.
            status = 7 if extension == "ZIP" else 9
            calls.append((f"KARVEN.EXE {extension}", [self.karven, extension, name, uploads, self.dir / "AREA.DIR"],
                          self.work, b"", {status}, f"KARVEN.EXE: {name}: not checked, it is {kind}"))
            calls.append((f"SCAN.EXE {extension}", [BIN / "SCAN.EXE", name], uploads, b"", {2},
                          f"{name}: not scanned, it is {kind}"))
            calls.append((f"karven-upload {extension}", [BIN / "karven-upload", uploads / name], self.work, b"",
                          {3}, f"karven-upload: {uploads / name}: not checked, it is {kind}"))
        refused = f"karvzip: cannot open {zip_entry}: it is {kind}"
        calls += [
            ("karvzip -d", [BIN / "karvzip", zip_entry, "-d", "*.BBS"], self.work, b"", {1}, refused),
            ("karvzip -z", [BIN / "karvzip", zip_entry, "-z"], self.work, COMMENT, {1}, refused),
            ("karvzip add", [BIN / "karvzip", zip_entry, self.work / "VOQ.ADD"], self.work, b"", {1}, refused),
            ("karvunzip -t", [BIN / "karvunzip", zip_entry, "-t"], self.work, b"", {3},
             f"karvunzip: {zip_entry}: not checked, it is {kind}"),
            ("karvunzip -o", [BIN / "karvunzip", zip_entry, "-o", scratch], self.work, b"", {3},
             f"karvunzip: {zip_entry}: not checked, it is {kind}"),
        ]
        for extension in ("ZIP", "ANS"):
            entry = uploads / f"UPLOAD.{extension}"
            calls.append((f"karven-recheck {extension}", [BIN / "karven-recheck", entry], self.work, b"", {2},
                          f"{entry}: not checked, it is {kind}"))
        return calls

    def test_no_program_blocks_on_follows_or_passes_an_entry_that_is_no_file(self):
        for label, (kind, make) in ENTRIES.items():
            with self.subTest(entry=label):
                place = self.dir / label.replace(" ", "-")
                uploads, outside = place / "uploads", place / "outside"
                uploads.mkdir(parents=True)
                outside.mkdir()
                target_archive(outside / "TARGET.ZIP")
                for extension in EXTENSIONS:
                    make(uploads / f"UPLOAD.{extension}", outside)
                before = picture(place)
                calls = self.calls(uploads, kind)
                # A folder named to the re-check, through a link too, is one to walk: taken as given.
                if label in ("folder", "link to a folder outside"):
                    calls = [call for call in calls if not call[0].startswith("karven-recheck")]
                with ThreadPoolExecutor(8) as pool:
                    ends = list(pool.map(lambda call: run_bounded(call[1], call[2], self.scan_env, call[3]), calls))
                for (name, _, _, _, statuses, line), end in zip(calls, ends):
                    with self.subTest(entry=label, program=name):
                        self.assertIsNotNone(end, f"{name} was still waiting on {label}")
                        status, output = end
                        self.assertIn(status, statuses, output)
                        said = [said for said in output.splitlines() if said.endswith(line)]
                        self.assertEqual(len(said), 1, output)
                self.assertEqual(picture(place), before, f"something under {place} was changed")
                self.assertFalse(any(scratch for scratch in (self.aux / "out").iterdir()))


class BoardFilesThatAreNoFile(HardeningCase):
    """The board's own files the settings name are the sysop's, links
    included; but a FIFO or a device in their place never holds a run."""

    def test_a_fifo_or_device_as_a_board_file_is_said_and_passed_over(self):
        board_files = {"LIST.DEL": ("clean list", "Clean zip file list name"),
                       "COMMENT.TXT": ("comment file", "Comment file name"),
                       "VOQ.ADD": ("advertisement file", "Zip add file name")}
        stand_ins = {"a FIFO": lambda path, _: os.mkfifo(path), "a character device": make_device(stat.S_IFCHR, 1, 5)}
        karven = self.default_run()
        for name, (what, row) in board_files.items():
            for kind, make in stand_ins.items():
                with self.subTest(file=name, kind=kind):
                    board_file = self.work / name
                    kept = board_file.read_bytes()
                    board_file.unlink()
                    try:
                        make(board_file, None)
                        upload = self.upload()
                        end = run_bounded([karven, "ZIP", upload.name, self.uploads, self.dir / "AREA.DIR"],
                                          self.work, self.scan_env)
                    finally:
                        board_file.unlink(missing_ok=True)
                        board_file.write_bytes(kept)
                    self.assertIsNotNone(end, f"the run waited on {name}")
                    status, output = end
                    self.assertEqual(status, 0, output)
                    self.assertIn(f"KARVEN.EXE: the {what} {name} cannot be read: it is {kind}; set {row} or make "
                                  "the file", output.splitlines())


class EntrySwappedWhileUsed(HardeningCase):
    """The upload is a file when it is judged, and something else a moment
    later, over and over: what is used is always what was judged."""

    def swapping(self, upload, stand_in):
        """Puts stand_in(temporary path) and the upload's own file in turn under
        the upload's name until the returned event is set."""
        keep = upload.with_name("KEEP")
        os.link(upload, keep)
        stop = threading.Event()

        def swap():
            spare = upload.with_name("SPARE")
            while not stop.is_set():
                stand_in(spare)
                os.replace(spare, upload)
                os.link(keep, spare)
                os.replace(spare, upload)

        thread = threading.Thread(target=swap)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(stop.set)
        return stop

    def test_a_link_or_fifo_swapped_in_is_never_followed_nor_waited_on(self):
        outside = self.aux / "outside"
        outside.mkdir()
        target_archive(outside / "TARGET.ZIP")
        stand_ins = {"link to an archive outside": lambda path: path.symlink_to(outside / "TARGET.ZIP"),
                     "FIFO": lambda path: os.mkfifo(path)}
        for label, stand_in in stand_ins.items():
            with self.subTest(label):
                uploads = self.uploads / label.replace(" ", "-")
                uploads.mkdir()
                upload = self.upload(f"{uploads.name}/UPLOAD.ZIP")
                before = picture(outside)
                stop = self.swapping(upload, stand_in)
                karven = [self.karven_for_race(), "ZIP", "UPLOAD.ZIP", uploads, self.dir / "AREA.DIR"]
                # The extension is KARVEN's argument: the same file played as ANSI art, and scanned as it stands.
                calls = [([BIN / "karvzip", upload, "-z"], self.work), ([BIN / "karvunzip", upload, "-t"], self.work),
                         (karven, self.work), ([karven[0], "ANS", *karven[2:]], self.work),
                         ([karven[0], "COM", *karven[2:]], self.work), ([BIN / "SCAN.EXE", upload.name], uploads)]
                for _ in range(12):
                    for argv, cwd in calls:
                        end = run_bounded(argv, cwd, self.scan_env, COMMENT)
                        self.assertIsNotNone(end, f"{argv[0].name} {argv[1]} waited on the {label} swapped in")
                stop.set()
                self.assertEqual(picture(outside), before, "the archive a link named was changed")

    def karven_for_race(self):
        if not hasattr(self, "_karven"):
            self._karven = self.default_run()
        return self._karven


if __name__ == "__main__":
    unittest.main()
