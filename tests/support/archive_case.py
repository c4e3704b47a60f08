"""What the end-to-end tests of the archive steps and the virus scan share: a
board's working directory with its list and files, an upload folder, real ZIP
archives and the real archiver, extractor and scanner."""
import zipfile
from pathlib import Path

from karven_test import ALL_STEPS_OFF, BIN, SCAN_ENV, SOURCE, TempDirTestCase, karven_copy, run

TOOLS = dict(zipPath=BIN / "karvzip", unzipPath=BIN / "karvunzip")
SIGNATURES = SOURCE / "tools" / "scan" / "testdb"
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
COMMENT = b"\xc9\xcd\xbb Uploaded to \x1b[1;33mHALBERON\x1b[0m \xdb\xb1\r\n  line two\r\n"
AD = b"Call HALBERON, the board of boards.\r\n"
PASSED = b"\nEverything checked out Ok\n"


def result_line(code):
    return PASSED if code == 0 else f"\nError, returned error level #{code}\n".encode()


def write_zip(path, members):
    """members: name -> bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return path


def member_names(path):
    with zipfile.ZipFile(path) as archive:
        return sorted(archive.namelist())


def tree(root):
    """Every path below root, relative, links not followed."""
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*"))


class ArchiveCase(TempDirTestCase):
    """work/ is the processor's current directory, uploads/ holds the upload."""

    def setUp(self):
        super().setUp()
        self.work = self.dir / "work"
        self.uploads = self.dir / "uploads"
        self.work.mkdir()
        self.uploads.mkdir()
        (self.work / "LIST.DEL").write_bytes(b"*.BBS\r\n")
        (self.work / "COMMENT.TXT").write_bytes(COMMENT)
        (self.work / "VOQ.ADD").write_bytes(AD)

    def processor(self, **fields):
        return karven_copy(self.work, **{**ALL_STEPS_OFF, **TOOLS, **fields})

    def upload(self, name="UPLOAD.ZIP", members=None):
        return write_zip(self.uploads / name, members or {"README.TXT": b"read me\r\n", "PROG.EXE": b"MZ" * 100})

    def run_karven(self, karven, name="UPLOAD.ZIP", directory=None, env=None):
        directory = self.uploads if directory is None else directory
        return run([karven, "ZIP", name, directory, self.dir / "AREA.DIR"], cwd=self.work,
                   env={**SCAN_ENV, **(env or {})})

    def assert_result(self, result, code):
        self.assertEqual((result.returncode, result.stdout), (code, result_line(code)), result.stderr)

    def assert_work_unchanged(self):
        """Nothing the run made stays beside the board's own files but its log."""
        self.assertEqual([name for name in tree(self.work) if name != "KARVEN.LOG"],
                         ["COMMENT.TXT", "KARVEN.EXE", "LIST.DEL", "VOQ.ADD"])
