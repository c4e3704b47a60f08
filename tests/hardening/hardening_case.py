"""What the hardening tests share: the whole default run of KARVEN.EXE on a
board's working directory, a record of what the scanner found in VIRITEST,
and a picture of every file under the test's folder before and after, so
that any change the run was not meant to make shows."""
import os
import shutil
import stat
import sys
import tempfile
import uuid
import zipfile
from pathlib import Path


from archive_case import BIN, COMMENT, EICAR, SCAN_ENV, TOOLS, ArchiveCase  # noqa: E402,F401
from karven_test import karven_copy  # noqa: E402

REAL_SCANNER = BIN / "SCAN.EXE"
ADDED_MEMBERS = ["VoQ", "VOQ.ADD"]  # what the default run adds to every archive it passes


def snapshot(root):
    """Every path under root, links not followed: what a file is and which
    version of it is there. Folders only by kind and mode: their times move
    whenever an entry comes and goes."""
    pictures = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder) / name
            info = path.lstat()
            if stat.S_ISDIR(info.st_mode):
                pictures[path] = ("folder", info.st_mode)
            else:
                pictures[path] = (stat.S_IFMT(info.st_mode), info.st_mode, info.st_size, info.st_mtime_ns,
                                  info.st_ino)
    return pictures


def member_table(path):
    """(name, CRC, size) of every member in archive order, duplicates included."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, info.CRC, info.file_size) for info in archive.infolist()]


class HardeningCase(ArchiveCase):
    """work/ is the board's directory, uploads/ holds the upload; both under
    self.dir, which is pictured whole. The scanner on PATH is a wrapper that
    notes what VIRITEST held (kinds and names) in a folder outside self.dir,
    then becomes the real SCAN.EXE."""

    def setUp(self):
        super().setUp()
        self.token = uuid.uuid4().hex[:12]
        self.aux = Path(tempfile.mkdtemp(prefix="karven-hard-aux-"))
        self.addCleanup(shutil.rmtree, self.aux, ignore_errors=True)
        self.seen_log = self.aux / "seen"
        scanners = self.aux / "scanner"
        scanners.mkdir()
        wrapper = scanners / "SCAN.EXE"
        wrapper.write_text("#!/bin/sh\n"
                           f"find . -mindepth 1 -printf '%y %P\\n' > '{self.seen_log}'\n"
                           f"exec '{REAL_SCANNER}' \"$@\"\n")
        wrapper.chmod(0o755)
        self.scan_env = {**SCAN_ENV, "PATH": f"{scanners}:{SCAN_ENV['PATH']}"}

    def default_run(self, folder=None, **fields):
        """KARVEN.EXE with its shipped settings, pointed at our archiver and extractor."""
        return karven_copy(folder or self.work, **{**TOOLS, **fields})

    def run_default(self, karven, name="UPLOAD.ZIP", directory=None, env=None):
        return self.run_karven(karven, name, directory, env={**self.scan_env, **(env or {})})

    def seen_by_scanner(self):
        """What VIRITEST held when the scanner started: {name: kind as find -printf %y gives it},
        or None if it never ran."""
        if not self.seen_log.exists():
            return None
        lines = self.seen_log.read_text(errors="surrogateescape").splitlines()
        return {name: kind for kind, name in (line.split(" ", 1) for line in lines)}

    def canary_places(self):
        """Where a name that escaped would land: the test's folders, every
        folder above them, the home folder and the system's temporary folder."""
        places = {Path("/"), Path(tempfile.gettempdir()), Path.home(), Path("/tmp"), Path("/etc")}
        places.update(self.dir.parents)
        return places

    def assert_no_canary(self):
        """No file whose name holds this test's token exists outside self.dir."""
        for place in self.canary_places():
            strays = [name for name in os.listdir(place) if self.token in name]
            self.assertEqual(strays, [], f"a name of the upload escaped into {place}")

    def assert_only_upload_changed(self, before, upload, allowed=()):
        """The run changed nothing under self.dir but the upload, the board's
        log (and allowed paths)."""
        after = snapshot(self.dir)
        exempt = {Path(upload), self.work / "KARVEN.LOG", *map(Path, allowed)}
        changed = sorted(str(p.relative_to(self.dir)) for p in before.keys() | after.keys()
                         if p not in exempt and before.get(p) != after.get(p))
        self.assertEqual(changed, [], "the run touched files it had no business with")
