"""The extractors people use, karvunzip, and the property that ties them.

Every reader extracts into a folder of its own; what it leaves there (plain
files, by last name part and bytes) is what it extracted, whether or not it
also reported an error, since a file written before the error stays.
"""
import os
import shutil
import stat
import subprocess
import tempfile
import zipfile
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

BIN = Path(os.environ.get("KARVEN_BIN", Path(__file__).resolve().parents[4] / "build" / "bin"))
KARVUNZIP = BIN / "karvunzip"
TIMEOUT = 60
# Past this a reader's output is not worth holding: no test archive is near it.
MOST_BYTES = 64 << 20


@dataclass
class Reading:
    ok: bool
    members: list = field(default_factory=list)  # [(last name part, bytes)]
    message: str = ""


def _files_under(root):
    """(name, bytes) of the plain files anywhere under root, found through
    folder descriptors, so that no depth of folders is too long a path."""
    found = []
    for _, _, files, folder in os.fwalk(root):
        for name in files:
            try:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder)
            except OSError:  # a link or a FIFO a reader made: no bytes of a member
                continue
            with os.fdopen(fd, "rb") as file:
                if stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                    found.append((name, file.read(MOST_BYTES)))
    return sorted(found)


def _run(command, stdin_data=None, cwd=None):
    try:
        done = subprocess.run([str(c) for c in command], input=stdin_data, cwd=cwd,
                              stdin=None if stdin_data is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                              start_new_session=True)
    except subprocess.TimeoutExpired:
        return False, "timed out"
    return done.returncode == 0, (done.stderr + done.stdout).decode(errors="replace").strip()[-400:]


def _extracting(command_of):
    """A reader that runs a command to extract into a fresh folder."""

    def read(archive, scratch):
        root = Path(tempfile.mkdtemp(dir=scratch))
        out = root / "out"
        out.mkdir()
        command, stdin_data = command_of(Path(archive), out)
        ok, message = _run(command, stdin_data, cwd=out)
        reading = Reading(ok, _files_under(root), message)
        shutil.rmtree(root, ignore_errors=True)
        return reading

    return read


# -B keeps an earlier member of the same name as NAME~, NAME~1, ...
unzip = _extracting(lambda archive, out: (["unzip", "-qq", "-B", archive, "-d", out], None))
# -aou renames a member whose name was taken; a password is given so that
# an encrypted member fails rather than waits for one.
seven_zip = _extracting(lambda archive, out: (["7z", "x", "-y", "-aou", "-pkarven", "-bd", f"-o{out}", archive], None))
bsdtar = _extracting(lambda archive, out: (["bsdtar", "--passphrase", "karven", "-xf", archive, "-C", out], None))
# Read from a pipe, libarchive follows the local records instead of the directory.
bsdtar_stream = _extracting(lambda archive, out: (["bsdtar", "--passphrase", "karven", "-xf", "-", "-C", out],
                                                  archive.read_bytes()))


def _last_part(name):
    parts = [p for p in name.split("/") if p not in ("", ".", "..")]
    return parts[-1] if parts else None


def python_zipfile(archive, scratch=None):
    """What ZipFile.extractall writes, member after member, but past a failing
    member to the next (a later call for that member would write it)."""
    members, ok, message = [], True, ""
    try:
        with zipfile.ZipFile(archive) as opened:
            for info in opened.infolist():
                name = _last_part(info.filename)
                if info.is_dir() or name is None:
                    continue
                content = b""
                try:
                    with opened.open(info) as member:
                        while len(content) < MOST_BYTES:
                            chunk = member.read(1 << 16)
                            if not chunk:
                                break
                            content += chunk
                except Exception as error:  # noqa: BLE001 - any failure is the reader's verdict
                    ok, message = False, f"{info.filename}: {error!r}"
                    if not content:
                        continue
                members.append((name, content))
    except Exception as error:  # noqa: BLE001
        return Reading(False, sorted(members), repr(error))
    return Reading(ok, sorted(members), message)


READERS = {"unzip": unzip, "7z": seven_zip, "zipfile": python_zipfile, "bsdtar": bsdtar,
           "bsdtar_stream": bsdtar_stream}
FUZZ_READERS = {"unzip": unzip, "zipfile": python_zipfile}


def _karvunzip(*args):
    done = subprocess.run(["", *map(str, args)], executable=KARVUNZIP, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return done.returncode, done.stderr.decode(errors="replace").strip()


@dataclass
class Verdict:
    test_status: int
    test_message: str
    extract_status: int
    extract_message: str
    written: list  # [(file name, bytes)] that -o left
    readings: dict  # reader -> Reading

    def ways_past(self):
        """(reader, name) of every member a reader extracted whose bytes -o
        did not write, while -t passed. A file of zero bytes only (what
        libarchive leaves for a member it cannot decrypt) holds nothing a
        scan could miss."""
        if self.test_status != 0:
            return []
        written = {content for _, content in self.written}
        return [(reader, name) for reader, reading in self.readings.items()
                for name, content in reading.members if content.strip(b"\0") and content not in written]

    def agreed_members(self):
        """The members every agreeing reader extracted without a failure, when
        they all extracted the same ones; else None."""
        readings = list(self.readings.values())
        if len(readings) < len(READERS) or not all(r.ok for r in readings):
            return None
        first = Counter(readings[0].members)
        return first if all(Counter(r.members) == first for r in readings[1:]) else None

    def clean_lost(self):
        """Why an archive every reader reads alike was not passed and written
        whole by karvunzip; None when it was (or when readers differ)."""
        agreed = self.agreed_members()
        if agreed is None:
            return None
        if self.test_status != 0:
            return f"-t refused: {self.test_message}"
        if self.extract_status != 0:
            return f"-o failed: {self.extract_message}"
        remaining = list(self.written)
        for (name, content), count in agreed.items():
            for _ in range(count):
                match = next((w for w in remaining if w[1] == content and
                              (w[0] == name or w[0].startswith(name + "~"))), None)
                if match is None:
                    return f"-o did not write {name}"
                remaining.remove(match)
        return None

    def split_verdict(self):
        """-t and -o must pass or refuse alike."""
        if (self.test_status == 0) != (self.extract_status == 0):
            return f"-t status {self.test_status}, -o status {self.extract_status}"
        return None


def judge(archive_bytes, scratch, readers=READERS):
    """Runs karvunzip and every reader on the archive."""
    folder = Path(tempfile.mkdtemp(dir=scratch))
    try:
        archive = folder / "upload.zip"
        archive.write_bytes(archive_bytes)
        test_status, test_message = _karvunzip(archive, "-t")
        out = folder / "karvunzip"
        out.mkdir()
        extract_status, extract_message = _karvunzip(archive, "-o", out)
        written = _files_under(out)
        readings = {name: read(archive, folder) for name, read in readers.items()}
        return Verdict(test_status, test_message, extract_status, extract_message, written, readings)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
