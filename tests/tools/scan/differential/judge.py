"""One case against SCAN.EXE, KARVEN.EXE and every extractor.

A case's infected upload is a **way past** when some extractor (or chain of
them, layer after layer) writes a file that begins with the EICAR bytes,
which the test signatures find, while SCAN.EXE or KARVEN.EXE (default
settings) passes it with 0. Its clean twin is a **clean upload lost** when
every extractor of its kind reads it, layer after layer, without an error
and none writes the EICAR bytes, while SCAN.EXE or KARVEN.EXE does not pass
it. A clean twin that some extractor cannot read either and that we refuse
is refused by design: what cannot be read whole does not pass.
"""
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import extractors
from cases import CLEAN, PAYLOAD, CannotWrite
from archive_case import EICAR
from karven_test import BIN, SCAN_ENV, karven_copy

TIMEOUT = 120


@dataclass
class Side:
    """What became of one of a case's two uploads."""
    scan_status: int
    scan_lines: str
    karven_status: int
    readings: dict  # chain of extractors -> extractors.Reading

    def extractors_with_payload(self):
        return sorted(chain for chain, r in self.readings.items() if any(c.startswith(EICAR) for _, c in r.files))

    def failed_extractors(self):
        return sorted(chain for chain, r in self.readings.items() if not r.ok)

    def extractors_agree(self):
        """Every extractor's chains end in the same contents."""
        firsts = {chain.split(" > ")[0] for chain in self.readings}
        ends = [extractors.leaves(self.readings, first) for first in firsts]
        return all(end == ends[0] for end in ends)


@dataclass
class Outcome:
    case: str
    kind: str
    infected: Side = None
    clean: Side = None
    not_written: str = ""  # why the writer could not make it
    harness_error: str = ""
    notes: list = field(default_factory=list)

    @property
    def way_past(self):
        side = self.infected
        return bool(side and side.extractors_with_payload() and 0 in (side.scan_status, side.karven_status))

    @property
    def clean_lost(self):
        side = self.clean
        return bool(side and side.readings and self.read_alike and (side.scan_status, side.karven_status) != (0, 0))

    @property
    def read_alike(self):
        """Every extractor reads the clean twin without an error, to the same
        contents, none the EICAR bytes."""
        side = self.clean
        return not side.failed_extractors() and not side.extractors_with_payload() and side.extractors_agree()

    @property
    def refused_unread(self):
        """A clean twin refused that some extractor could not read either, or
        that the extractors read differently: refused by design."""
        side = self.clean
        return bool(side and side.readings and not self.read_alike
                    and (side.scan_status, side.karven_status) != (0, 0))

    @property
    def unread_by_all(self):
        """No extractor gives the payload: the case shows nothing."""
        return bool(self.infected and not self.infected.extractors_with_payload())


class Judge:
    """A worker's scratch folder and copy of KARVEN.EXE."""

    def __init__(self, scratch, run_karven=True):
        self.scratch = Path(tempfile.mkdtemp(dir=scratch))
        self.work = self.scratch / "work"
        self.work.mkdir()
        self.karven = karven_copy(self.work) if run_karven else None
        self.extractors = extractors.available()

    def scan(self, upload_bytes, extension):
        folder = Path(tempfile.mkdtemp(dir=self.scratch))
        try:
            (folder / f"UPLOAD.{extension}").write_bytes(upload_bytes)
            done = subprocess.run([BIN / "SCAN.EXE", "/NOMEM", "/NOPAUSE", "*.*"], cwd=folder,
                                  env={**os.environ, **SCAN_ENV}, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
            lines = [line for line in (done.stdout + done.stderr).decode(errors="replace").splitlines()
                     if not line.startswith("Files scanned")]
            return done.returncode, "; ".join(lines)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def karven_status(self, upload_bytes, extension):
        if self.karven is None:
            return 0
        uploads = Path(tempfile.mkdtemp(dir=self.scratch))
        try:
            name = f"UPLOAD.{extension}"
            (uploads / name).write_bytes(upload_bytes)
            done = subprocess.run([self.karven, extension, name, uploads, self.scratch / "AREA.DIR"], cwd=self.work,
                                  env={**os.environ, **SCAN_ENV}, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT, start_new_session=True)
            return done.returncode
        finally:
            shutil.rmtree(uploads, ignore_errors=True)

    def side(self, upload_bytes, case):
        status, lines = self.scan(upload_bytes, case.extension)
        karven = self.karven_status(upload_bytes, case.extension)
        folder = Path(tempfile.mkdtemp(dir=self.scratch))
        try:
            upload = folder / f"UPLOAD.{case.extension}"
            upload.write_bytes(upload_bytes)
            readings = extractors.read_all(upload, folder, self.extractors, case.kind)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return Side(status, lines, karven, readings)

    def judge(self, case):
        outcome = Outcome(case.name, case.kind)
        try:
            infected = case.make(self.scratch / "make", PAYLOAD)
            clean = case.make(self.scratch / "make", CLEAN)
        except CannotWrite as error:
            outcome.not_written = str(error)
            return outcome
        except Exception as error:  # noqa: BLE001 - a harness fault is reported, the run goes on
            outcome.harness_error = f"writing: {error!r}"
            return outcome
        outcome.infected = self.side(infected, case)
        outcome.clean = self.side(clean, case)
        return outcome

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
