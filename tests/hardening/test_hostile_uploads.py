"""Uploads made to do harm, each through the whole default run of
KARVEN.EXE with the real archiver, extractor and scanner: the status, what
became of the upload, what the scanner was shown in VIRITEST, and that
nothing else under the test's folder, nor anywhere a name could escape to,
was touched."""
import os
import struct
import subprocess
import unittest
import warnings
import zipfile
import zlib
from dataclasses import dataclass
from typing import Callable, Optional

from karven_test import BIN
from hardening_case import ADDED_MEMBERS, COMMENT, EICAR, HardeningCase, member_table, snapshot

CHANGED, UNTOUCHED, DELETED = "changed", "untouched", "deleted"
FILE_MODE, LINK_MODE = 0o100644, 0o120777
CHAR_DEVICE, BLOCK_DEVICE, SOCKET = 0o020644, 0o060644, 0o140644


def zip_of(path, entries):
    """entries: (name, data, Unix mode) written with Python's zipfile, duplicates and all."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are the point
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data, mode in entries:
                info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
                info.create_system = 3
                info.external_attr = mode << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data)


def hand_built_zip(path, members):
    """members: (name, crc, size, deflated data), written without any zip
    library, so the same compressed data can stand for many members."""
    local, central = b"", b""
    for name, crc, size, data in members:
        name = name.encode()
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, len(data), size,
                               len(name), 0, 0, 0, 0, 0, len(local)) + name
        local += header + name + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(local), 0)
    path.write_bytes(local + central + end)


def deflated(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


# A bomb: forty members of 30 MB of zeros each, 1.2 GB in all, well past the
# extractor's 1 GiB cap, from one compressed block of 30 kB.
BOMB_MEMBER_SIZE, BOMB_MEMBERS = 30 << 20, 40
BOMB_DATA = deflated(bytes(BOMB_MEMBER_SIZE))
BOMB_CRC = zlib.crc32(bytes(BOMB_MEMBER_SIZE))


def bomb(path, extra=()):
    members = [(f"ZERO{i:02}.BIN", BOMB_CRC, BOMB_MEMBER_SIZE, BOMB_DATA) for i in range(BOMB_MEMBERS)]
    members += [(name, zlib.crc32(data), len(data), deflated(data)) for name, data in extra]
    hand_built_zip(path, members)


def lying_sizes(path, declared_local, declared_central):
    """One deflated member whose uncompressed size is stated as given."""
    data = b"the real contents of the member\r\n" * 100
    zip_of(path, [("LIE.TXT", data, FILE_MODE)])
    raw = bytearray(path.read_bytes())
    struct.pack_into("<I", raw, 22, declared_local)
    struct.pack_into("<I", raw, raw.find(b"PK\x01\x02") + 24, declared_central)
    path.write_bytes(bytes(raw))


def members(*entries):
    """A builder for zip_of; names may hold {t}, this test's token."""
    return lambda case, path: zip_of(path, [(name.format(t=case.token), data, mode) for name, data, mode in entries])


def regular(name, data=b"x"):
    return (name, data, FILE_MODE)


def raw_file(data):
    return lambda case, path: path.write_bytes(data)


@dataclass
class Hostile:
    label: str
    build: Callable  # (case, path) -> None
    status: int
    upload: str  # CHANGED: the default run's comment and two added members, every member kept
    seen: Optional[dict] = None  # VIRITEST as the scanner found it: {name: kind}; None: it never ran
    name: str = "UPLOAD.ZIP"


def seen(*names):
    """Regular files the scanner is shown: these members and the two the run added."""
    return {name: "f" for name in (*names, *ADDED_MEMBERS)}


NOTHING_EXTRACTED = {}


SHELL_NAMES = ["$(touch PWNED-{t}).TXT", "`touch PWNED-{t}`", "a;touch PWNED-{t}", "x>PWNED-{t}", "|PWNED-{t}&",
               "*.*", "-rf", "--help", "'\"{t}\"'", "NUL"]
CASES = [
    Hostile("shell metacharacters in member names", members(*map(regular, SHELL_NAMES)), 0, CHANGED,
            seen(*SHELL_NAMES)),
    Hostile("shell metacharacters in the upload's name", members(regular("README.TXT")), 0, CHANGED,
            seen("README.TXT"), name="$(touch ~PWNED-{t});`touch PWNED-{t}`|x>PWNED-{t}&-o.zip"),
    Hostile("members named with ../", members(regular("../ESCAPED-{t}-1.TXT"), regular("../../ESCAPED-{t}-2.TXT"),
                                             regular("sub/../../ESCAPED-{t}-3.TXT"), regular("..")),
            0, CHANGED, seen("ESCAPED-{t}-1.TXT", "ESCAPED-{t}-2.TXT", "ESCAPED-{t}-3.TXT", "MEMBER")),
    Hostile("members named with absolute paths",
            members(regular("/tmp/ESCAPED-{t}-abs.TXT"), regular("//tmp/ESCAPED-{t}-abs2.TXT"),
                    regular("/etc/ESCAPED-{t}-etc")),
            0, CHANGED, seen("ESCAPED-{t}-abs.TXT", "ESCAPED-{t}-abs2.TXT", "ESCAPED-{t}-etc")),
    Hostile("members named with C:\\ and backslashes",
            members(regular("C:\\WINDOWS\\ESCAPED-{t}-c.TXT"), regular("C:ESCAPED-{t}-d.TXT"),
                    regular("..\\..\\ESCAPED-{t}-bs.TXT"), regular("\\\\server\\share\\ESCAPED-{t}-unc.TXT")),
            0, CHANGED, seen("ESCAPED-{t}-c.TXT", "ESCAPED-{t}-d.TXT", "ESCAPED-{t}-bs.TXT", "ESCAPED-{t}-unc.TXT")),
    Hostile("a virus behind ../ is still found", members(regular("README.TXT"), regular("../../EICAR.COM", EICAR)),
            8, DELETED, seen("README.TXT", "EICAR.COM")),
    Hostile("symlink members", members(("LINK-ETC", b"/etc/passwd", LINK_MODE),
                                       ("LINK-UP", b"../../ESCAPED-{t}-link", LINK_MODE),
                                       ("LINK-DIR", b"/tmp", LINK_MODE),
                                       regular("LINK-DIR/ESCAPED-{t}-through.TXT"),
                                       regular("README.TXT")),
            0, CHANGED, seen("LINK-ETC", "LINK-UP", "LINK-DIR", "ESCAPED-{t}-through.TXT", "README.TXT")),
    Hostile("a link member then a file of its name", members(("LINK-UP", b"../../ESCAPED-{t}-link", LINK_MODE),
                                                             regular("LINK-UP", b"plain")),
            7, UNTOUCHED),
    Hostile("device and socket members", members(("NULL-DEV", b"", CHAR_DEVICE), ("DISK", b"", BLOCK_DEVICE),
                                                 ("SOCK", b"", SOCKET), regular("README.TXT")),
            0, CHANGED, seen("NULL-DEV", "DISK", "SOCK", "README.TXT")),
    # The integrity test has the extractor's cap: an archive past it fails
    # the test as a damaged one, so a virus padded past the cap never passes.
    Hostile("zip bomb past the extractor's cap", lambda case, path: bomb(path), 7, UNTOUCHED),
    Hostile("zip bomb hiding a virus", lambda case, path: bomb(path, [("EICAR.COM", EICAR)]), 7, UNTOUCHED),
    Hostile("declared size smaller than the data", lambda case, path: lying_sizes(path, 10, 10), 7, UNTOUCHED),
    Hostile("declared size larger than the data", lambda case, path: lying_sizes(path, 1 << 30, 1 << 30), 7,
            UNTOUCHED),
    Hostile("local header and directory disagree on the size", lambda case, path: lying_sizes(path, 10, 3300), 7,
            UNTOUCHED),
    Hostile("duplicate member names", members(regular("README.TXT", b"first"), regular("README.TXT", b"second one")),
            7, UNTOUCHED),
    Hostile("duplicate names, the virus first", members(regular("EICAR.COM", EICAR), regular("EICAR.COM", b"clean")),
            7, UNTOUCHED),
    # Exact duplicates fail the test; members landing on one flat name each
    # get a file of their own, so the virus is shown to the scanner.
    Hostile("folder parts landing on one name, the virus first",
            members(regular("a/EICAR.COM", EICAR), regular("b/EICAR.COM", b"clean")), 8, DELETED,
            seen("EICAR.COM", "EICAR.COM~2")),
    Hostile("empty archive", members(), 0, CHANGED, seen()),
    Hostile("empty file named .ZIP", raw_file(b""), 7, UNTOUCHED),
    Hostile("text named .ZIP", raw_file(b"This is no archive.\r\n" * 50), 7, UNTOUCHED),
    Hostile("gzip named .ZIP", raw_file(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflated(b"x" * 999)), 7,
            UNTOUCHED),
    Hostile("end record only, pointing past the file",
            raw_file(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, 46, 1 << 20, 0)), 7, UNTOUCHED),
]


class HostileUploads(HardeningCase):

    def run_case(self, case):
        name = case.name.format(t=self.token)
        upload = self.uploads / name
        case.build(self, upload)
        before_bytes = upload.read_bytes()
        before_members = member_table(upload) if case.upload == CHANGED else None
        before = snapshot(self.dir)
        result = self.run_default(self.karven, name)
        self.assert_result(result, case.status)
        self.assert_upload(case, upload, before_bytes, before_members)
        expected_seen = None if case.seen is None else {n.format(t=self.token): k for n, k in case.seen.items()}
        self.assertEqual(self.seen_by_scanner(), expected_seen)
        self.assert_only_upload_changed(before, upload)
        self.assert_no_canary()

    def assert_upload(self, case, upload, before_bytes, before_members):
        if case.upload == DELETED:
            self.assertFalse(upload.exists())
        elif case.upload == UNTOUCHED:
            self.assertTrue(upload.read_bytes() == before_bytes, "the upload is byte for byte as it was")
        else:
            after = member_table(upload)
            self.assertEqual(after[:len(before_members)], before_members, "every member the upload had is kept")
            self.assertEqual(sorted(n for n, _, _ in after[len(before_members):]), sorted(ADDED_MEMBERS))
            with zipfile.ZipFile(upload) as archive:
                self.assertEqual(archive.comment, COMMENT)

    def test_each_hostile_upload_ends_as_specified_and_touches_nothing_else(self):
        self.karven = self.default_run()
        for case in CASES:
            with self.subTest(case.label):
                try:
                    self.run_case(case)
                finally:
                    for path in self.uploads.iterdir():
                        path.unlink()
                    self.seen_log.unlink(missing_ok=True)


def crc_of_zeros(count, chunk=64 << 20):
    zeros, crc = bytes(chunk), 0
    while count:
        step = min(count, chunk)
        crc = zlib.crc32(zeros if step == chunk else zeros[:step], crc)
        count -= step
    return crc


def sparse_zip64(path, huge_size, small_name, small):
    """A stored member of huge_size zeros left as a hole in the file, then a
    small member whose header lies past 4 GB: ZIP64 sizes, offsets and end
    records, written by hand."""
    members = [(b"HUGE.BIN", huge_size, crc_of_zeros(huge_size), None), (small_name, len(small), zlib.crc32(small), small)]
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        central, offset = b"", 0
        for name, size, crc, data in members:
            extra = struct.pack("<HHQQ", 1, 16, size, size)
            header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                                 len(name), len(extra)) + name + extra
            os.pwrite(fd, header + (data or b""), offset)
            extra = struct.pack("<HHQQQ", 1, 24, size, size, offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF,
                                   0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra
            offset += len(header) + size
        end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central), offset)
        locator = struct.pack("<IIQI", 0x07064B50, 0, offset + len(central), 1)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
        os.pwrite(fd, central + end64 + locator + end, offset)
    finally:
        os.close(fd)


def available_memory():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) << 10
    return 0


class Zip64Upload(HardeningCase):
    """An archive over 4 GB. Every rewrite turns the hole into real zeros and
    holds two copies at once, so it runs on a RAM file system of its own."""

    HUGE = 4100 << 20
    ROOM = 9 << 30

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or available_memory() < self.ROOM + (3 << 30):
            self.skipTest("needs root to mount a tmpfs and 12 GB of free memory")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.ROOM}", "tmpfs", str(self.uploads)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", str(self.uploads)])

    def test_archive_over_4_gb_fails_the_test_at_the_cap(self):
        upload = self.uploads / "HUGE.ZIP"
        sparse_zip64(upload, self.HUGE, b"README.TXT", b"read me\r\n")
        if upload.stat().st_blocks * 512 > 1 << 20:
            self.skipTest("this file system does not keep holes")
        karven = self.default_run(deleteInfected=0)
        before = snapshot(self.dir)
        # The integrity test has the extractor's cap: past it, the archive
        # fails as a damaged one, and with deleteBad NO it stays as it was.
        self.assert_result(self.run_default(karven, "HUGE.ZIP"), 7)
        self.assertEqual(snapshot(self.dir)[upload], before[upload])
        self.assert_only_upload_changed(before, upload)
        self.assertIsNone(self.seen_by_scanner())
        tested = subprocess.run([str(BIN / "karvunzip"), str(upload), "-t"], capture_output=True)
        self.assertIn(b"over the limit", tested.stderr)


if __name__ == "__main__":
    unittest.main()
