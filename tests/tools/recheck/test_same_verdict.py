"""One file, one verdict: KARVEN.EXE with its shipped settings (deleting
off) and karven-recheck over one corpus, every upload the suite's fixtures
make (clean, damaged, infected, ANSI bombs in art and in members, bombs,
hostile archives, other kinds) and generated ones of every kind the real
archivers write, give each file the same outcome class."""
import bz2
import gzip
import io
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from types import SimpleNamespace

from karven_test import BIN, SCAN_ENV, SOURCE, TempDirTestCase, karven_copy, run

for folder in ("tests/hardening", "tests/processor/virus_scan", "tests/processor/ansi_scanner",
               "tests/tools/archive/differential"):
    sys.path.insert(0, str(SOURCE / folder))

import file_base  # noqa: E402
import hostile  # noqa: E402
import test_every_upload  # noqa: E402
import test_hostile_uploads  # noqa: E402
import test_member_bombs  # noqa: E402
import zipedit  # noqa: E402
from archive_case import AD, COMMENT, TOOLS  # noqa: E402

EICAR = file_base.EICAR
BOMB = file_base.BOMB
RECHECK = BIN / "karven-recheck"
SIGNATURES = Path(SCAN_ENV["KARVEN_SIGNATURES"])

# The last step's verdict in KARVEN's log record, and the outcome class of each.
CLASS_OF_VERDICT = {"passed": "clean", "damaged": "damaged", "finding": "finding", "not tested": "not checked",
                    "not scanned": "not checked"}
STATUSES_OF_CLASS = {"clean": {0}, "damaged": {6, 7}, "finding": {8, 9}, "not checked": {7, 9}}
STEP_VERDICT = re.compile(rb"^    (passed|damaged|finding|not tested|not scanned) in ", re.M)


def extension_of(name):
    """What a host passes as the extension: after the last dot that is not the first character."""
    dot = name.rfind(".")
    return name[dot + 1:] if dot > 0 else ""


def tar_of(members, mode="w", tar_format=tarfile.GNU_FORMAT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode, format=tar_format) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def piped(program, data, *args):
    return subprocess.run([program, *args], input=data, stdout=subprocess.PIPE, check=True).stdout


# What every kind is made to hold: a clean file, a virus, a key
# reassignment in the description and in a text member, a virus one level down.
CONTENTS = {
    "CLEAN": [("README.TXT", b"read me\r\n" * 20), ("PROG.EXE", b"MZ" + bytes(range(256)) * 4)],
    "VIRUS": [("README.TXT", b"read me\r\n"), ("EICAR.COM", EICAR)],
    "DIZBOMB": [("FILE_ID.DIZ", BOMB), ("PROG.EXE", b"MZ" + bytes(200))],
    "TXTBOMB": [("README.TXT", b"read me\r\n" + BOMB + b"\r\nmore\r\n")],
    "NESTED": [("INNER.ZIP", file_base.zip_bytes([("EICAR.COM", EICAR)]))],
}


def made_with(archiver, folder, name, members):
    """An archive made by the real archiver from files of these names."""
    source = folder / f"source-{name}"
    source.mkdir()
    for member, data in members:
        (source / member).write_bytes(data)
    out = folder / name
    subprocess.run([*test_every_upload.ARCHIVERS[archiver], str(out), *[m for m, _ in members]], cwd=source,
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(source)
    return out.read_bytes()


def generated_kinds(scratch):
    """(name, bytes) of every kind, each holding each of CONTENTS."""
    for label, members in CONTENTS.items():
        tar = tar_of(members)
        yield f"{label}.TAR", tar
        yield f"{label}.TAR", tar_of(members, tar_format=tarfile.PAX_FORMAT)
        yield f"{label}.TGZ", gzip.compress(tar)
        yield f"{label}.TBZ", bz2.compress(tar)
        yield f"{label}.TXZ", lzma.compress(tar)
        yield f"{label}.TAR.Z", piped("compress", tar, "-c")
        yield f"{label}.TZS", piped("zstd", tar, "-c", "-q")
        yield f"{label}.ZIP", file_base.zip_bytes(members)
        yield f"{label}.EXE", file_base.zip_bytes(members)  # a ZIP by content only
        for archiver in test_every_upload.ARCHIVERS:
            # ARC keeps names of the DOS length only.
            yield f"{label}.{archiver}", made_with(archiver, scratch, f"{label}.{archiver}", members)
    for name, data in members_of_single_streams():
        yield name, data
    if shutil.which("genisoimage"):
        yield "BOTH.TAR", tar_and_iso(scratch)


def tar_and_iso(scratch):
    """A clean tar in the free system area of an ISO whose FILE_ID.DIZ holds a key reassignment."""
    source = scratch / "iso-source"
    source.mkdir()
    (source / "FILE_ID.DIZ").write_bytes(BOMB)
    subprocess.run(["genisoimage", "-quiet", "-o", str(scratch / "A.ISO"), str(source)], check=True)
    iso = (scratch / "A.ISO").read_bytes()
    tar = tar_of([("README.TXT", b"clean text\r\n")])
    return tar + iso[len(tar):]


def members_of_single_streams():
    for label, data in (("EICAR", EICAR), ("BOMB", BOMB), ("TEXT", b"plain text\r\n")):
        yield f"{label}.GZ", gzip.compress(data)
        yield f"{label}.BZ2", bz2.compress(data)
        yield f"{label}.XZ", lzma.compress(data)


def hostile_zips():
    """The one-reading differential's variants, on an archive with a virus and on a clean one."""
    for label, members in (("CLEAN", [("README.TXT", b"read me\r\n" * 30)]),
                           ("VIRUS", [("README.TXT", b"read me\r\n" * 30), ("EICAR.COM", EICAR)]),
                           ("DIZ", [("FILE_ID.DIZ", BOMB), ("README.TXT", b"read me\r\n")])):
        base = zipedit.new_archive(members).to_bytes()
        for variant in sorted({**hostile.VARIANTS, **hostile.BENIGN}):
            changed = hostile.variant_of(base, variant)
            if changed is not None:
                yield f"{label}-{variant}.ZIP", changed


def hostile_uploads(scratch):
    """The hardening suite's hostile uploads, as its builders make them."""
    case = SimpleNamespace(token="sameverdict")
    for number, hostile_case in enumerate(test_hostile_uploads.CASES):
        path = scratch / f"hostile-{number}"
        hostile_case.build(case, path)
        yield hostile_case.name.format(t=case.token), path.read_bytes()
        path.unlink()


def member_bombs():
    bombs = test_member_bombs
    yield "ARTDIZ.ZIP", file_base.zip_bytes([("FILE_ID.DIZ", bombs.ART[:200] + bombs.BOMB),
                                             ("PROG.EXE", bombs.PROGRAM)])
    yield "ARTONLY.ZIP", file_base.zip_bytes([("LOGO.ANS", bombs.ART), ("PROG.EXE", bombs.PROGRAM)])
    yield "SDI.ZIP", file_base.zip_bytes([("info/desc.sdi", bombs.BOMB)])
    yield "ART.ANS", bombs.ART
    yield "ARTBOMB.ANS", bombs.ART + bombs.BOMB


def corpus(scratch):
    """(name, bytes) of every upload, names repeated freely."""
    yield from ((Path(relative).name, data) for relative, data, _, _ in file_base.CASES)
    yield from ((name, data) for name, data, _, _ in file_base.OTHER_FILES)
    for name, infected, clean in test_every_upload.KINDS:
        yield name, infected
        yield name, clean
    yield from member_bombs()
    yield from hostile_uploads(scratch)
    yield from hostile_zips()
    yield from generated_kinds(scratch)


class SameVerdict(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.dir / "work"
        self.work.mkdir()
        (self.work / "LIST.DEL").write_bytes(b"*.BAK\r\n")
        (self.work / "COMMENT.TXT").write_bytes(COMMENT)
        (self.work / "VOQ.ADD").write_bytes(AD)
        self.karven = karven_copy(self.work, **TOOLS, deleteBad=0, deleteInfected=0)
        self.uploads = self.dir / "uploads"
        scratch = self.dir / "scratch"
        scratch.mkdir()
        # Each in a folder of its own: the run changes archives, and names repeat.
        self.files = []
        for number, (name, data) in enumerate(corpus(scratch)):
            path = self.uploads / f"{number:04d}" / name
            path.parent.mkdir(parents=True)
            path.write_bytes(data)
            self.files.append(path)

    def karven_class(self, path):
        """KARVEN's outcome class for the upload, from its log record and checked against its status."""
        log = path.parent / "KARVEN.LOG"
        result = run([self.karven, extension_of(path.name), path.name, path.parent, self.dir / "AREA.DIR"],
                     cwd=self.work, env={**SCAN_ENV, "KARVEN_LOG": str(log)})
        verdicts = STEP_VERDICT.findall(log.read_bytes())
        outcome = CLASS_OF_VERDICT[verdicts[-1].decode()] if verdicts else "clean"
        log.unlink()
        self.assertIn(result.returncode, STATUSES_OF_CLASS[outcome], (path, result.stderr))
        return outcome, result.stderr.decode(errors="replace").strip().splitlines()[-1:]

    maxDiff = None

    def test_karven_and_the_recheck_give_every_file_the_same_outcome(self):
        report = self.dir / "report.jsonl"
        checked = run([RECHECK, "--signatures", SIGNATURES, "--jobs", "8", "--quiet", "--report", report,
                       self.uploads], env=SCAN_ENV, timeout=120)
        self.assertIn(checked.returncode, (0, 1, 2), checked.stderr)
        records = {}
        for line in report.read_bytes().splitlines():
            record = json.loads(line)
            if "path" in record:
                records[record["path"]] = record
        self.assertEqual(set(records), {str(p) for p in self.files})

        with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            karven = dict(zip(self.files, pool.map(self.karven_class, self.files)))
        disagreements = [(str(path), outcome, why, records[str(path)]["outcome"], records[str(path)]["reason"])
                         for path, (outcome, why) in karven.items() if records[str(path)]["outcome"] != outcome]
        classes = {c: sum(o == c for o, _ in karven.values()) for c in STATUSES_OF_CLASS}
        print(f"{len(self.files)} files {classes}: {len(disagreements)} disagreements", file=sys.stderr)
        self.assertEqual(disagreements, [])
        # The corpus reaches every class.
        self.assertTrue(all(classes.values()), classes)


if __name__ == "__main__":
    unittest.main()
