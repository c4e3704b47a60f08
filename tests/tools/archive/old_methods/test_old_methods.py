"""karvunzip as a process on archives of PKZIP 1.x's methods (shrink, reduce,
implode), made by our own encoder old_zip.py and checked against Info-ZIP's
unzip where it reads the method; and KARVEN.EXE testing an imploded upload
and making a whole run on old uploads."""
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

from karven_test import BIN, TempDirTestCase, run

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
sys.path.insert(0, str(HERE))
import old_zip  # noqa: E402
from archive_case import ArchiveCase  # noqa: E402

KARVUNZIP = BIN / "karvunzip"
MEMBERS = old_zip.fixture_members()


def karvunzip(*args):
    return run([KARVUNZIP, *args])


def reasons(result):
    """The lines karvunzip gave on standard error, without its name."""
    return [line.removeprefix("karvunzip: ") for line in result.stderr.decode(errors="replace").splitlines()]


def member_spans(archive):
    """name -> (start, end) of each member's compressed data, from the local headers."""
    spans, at = {}, 0
    while archive[at:at + 4] == b"PK\x03\x04":
        size, = struct.unpack_from("<I", archive, at + 18)
        name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
        start = at + 30 + name_length + extra_length
        spans[archive[at + 30:at + 30 + name_length].decode()] = (start, start + size)
        at = start + size
    return spans


class FixtureTest(TempDirTestCase):

    def test_fixtures_are_what_the_encoder_writes(self):
        old_zip.main(["old_zip.py", "fixtures", str(self.dir)])
        for name in MEMBERS:
            with self.subTest(name):
                self.assertEqual((self.dir / name).read_bytes(), (FIXTURES / name).read_bytes())

    @unittest.skipUnless(shutil.which("unzip"), "Info-ZIP unzip is not installed")
    def test_info_zip_reads_our_shrink_and_implode(self):
        for name in ("shrink.zip", "implode.zip"):
            with self.subTest(name):
                result = subprocess.run(["unzip", "-t", str(FIXTURES / name)], capture_output=True,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stdout.decode())
                self.assertIn(b"No errors detected", result.stdout)


class ReadTest(TempDirTestCase):

    def test_every_member_tests_and_extracts_byte_exact(self):
        for name, members in MEMBERS.items():
            with self.subTest(name):
                archive = FIXTURES / name
                tested = karvunzip(archive, "-t")
                self.assertEqual((tested.returncode, tested.stderr), (0, b""))
                folder = self.dir / name
                folder.mkdir()
                extracted = karvunzip(archive, "-o", folder)
                self.assertEqual((extracted.returncode, extracted.stderr), (0, b""))
                self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(m[0] for m in members))
                for member, data, _, _ in members:
                    self.assertEqual((folder / member).read_bytes(), data, member)

    def test_a_damaged_member_fails_with_its_reason(self):
        """One damaged byte in the middle of each member's data: each fails, one line each."""
        for name, members in MEMBERS.items():
            with self.subTest(name):
                archive = bytearray((FIXTURES / name).read_bytes())
                damaged = []
                for member, (start, end) in member_spans(archive).items():
                    if end - start >= 8:  # in fewer, the middle byte may be padding only
                        archive[(start + end) // 2] ^= 0x5A
                        damaged.append(member)
                path = self.dir / name
                path.write_bytes(bytes(archive))
                for action in (["-t"], ["-o", self.dir]):
                    result = karvunzip(path, *action)
                    self.assertEqual(result.returncode, 1)
                    lines = reasons(result)
                    self.assertEqual(sorted(line.split(":")[0] for line in lines), sorted(damaged), lines)
                    for line in lines:
                        self.assertRegex(line, r": (CRC error|bad compressed data|compressed data cut short)$")

    def test_cut_data_and_wrong_dictionary_fail(self):
        text = old_zip.text(20000, 40)
        packed, _ = old_zip.implode(text, True, True)
        cases = {
            "cut short": [("CUT.TXT", text, old_zip.IMPLODE, old_zip.BIG_DICTIONARY | old_zip.LITERAL_TREE,
                           packed[:len(packed) // 2])],
            "4 KiB flags on 8 KiB data": [("SMALL.TXT", text, old_zip.IMPLODE, old_zip.LITERAL_TREE, packed)],
            "two trees on three": [("TWO.TXT", text, old_zip.IMPLODE, old_zip.BIG_DICTIONARY, packed)],
            "shrink data as reduce": [("R.TXT", text, 5, 0, old_zip.shrink(text)[0])],
        }
        for label, members in cases.items():
            with self.subTest(label):
                path = self.dir / "case.zip"
                path.write_bytes(old_zip.zip_archive(members))
                result = karvunzip(path, "-t")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(reasons(result)), 1, reasons(result))
                self.assertRegex(reasons(result)[0], r"^\w+\.TXT: (CRC error|bad compressed data|compressed data cut short)$")

    def test_encrypted_members_are_refused_with_a_reason(self):
        text = b"secret " * 100
        members = [(f"M{method}{flags}.TXT", text, method, flags | old_zip.ENCRYPTED)
                   for method, flags in ((1, 0), (2, 0), (5, 0), (6, 0), (6, old_zip.BIG_DICTIONARY | old_zip.LITERAL_TREE))]
        path = self.dir / "locked.zip"
        path.write_bytes(old_zip.zip_archive(members))
        for action in (["-t"], ["-o", self.dir]):
            result = karvunzip(path, *action)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(sorted(reasons(result)), sorted(f"{m[0]}: encrypted, cannot be checked" for m in members))


class UploadTest(ArchiveCase):

    def test_imploded_upload_passes_the_integrity_test(self):
        upload = self.uploads / "UPLOAD.ZIP"
        upload.write_bytes((FIXTURES / "implode.zip").read_bytes())
        self.assert_result(self.run_karven(self.processor(testIntegrity=1, deleteBad=1)), 0)
        self.assertEqual(upload.read_bytes(), (FIXTURES / "implode.zip").read_bytes())

    def test_damaged_imploded_upload_is_deleted(self):
        upload = self.uploads / "UPLOAD.ZIP"
        archive = bytearray((FIXTURES / "implode.zip").read_bytes())
        start, end = member_spans(archive)["T8K3.TXT"]
        archive[(start + end) // 2] ^= 0x5A
        upload.write_bytes(bytes(archive))
        self.assert_result(self.run_karven(self.processor(testIntegrity=1, deleteBad=1)), 6)
        self.assertFalse(upload.exists())

    def test_whole_run_keeps_old_members_readable(self):
        """Every rewrite (clean, comment, marker, ad) copies the old members
        as they are, so the scan's extraction still reads each one."""
        every_step = dict(cleanZips=1, testIntegrity=1, commentZips=1, addZeroFile=1, addAdFile=1, testViruses=1)
        for fixture in ("shrink.zip", "reduce2.zip", "implode.zip"):
            with self.subTest(fixture):
                original = FIXTURES / fixture
                names = [m.filename for m in zipfile.ZipFile(original).infolist()]
                (self.work / "LIST.DEL").write_bytes(names[0].encode() + b"\r\n")
                upload = self.uploads / "UPLOAD.ZIP"
                upload.write_bytes(original.read_bytes())
                self.assert_result(self.run_karven(self.processor(**every_step)), 0)
                self.assertEqual(sorted(zipfile.ZipFile(upload).namelist()), sorted(names[1:] + ["VoQ", "VOQ.ADD"]))
                before, after = self.dir / "before", self.dir / "after"
                for folder, archive in ((before, original), (after, upload)):
                    shutil.rmtree(folder, ignore_errors=True)
                    folder.mkdir()
                    self.assertEqual(karvunzip(archive, "-o", folder).returncode, 0)
                for name in names[1:]:
                    self.assertEqual((after / name).read_bytes(), (before / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
