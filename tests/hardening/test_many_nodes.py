"""Many nodes, one board folder: runs started together give exactly what
each gives alone, and never see, scan, add or delete each other's files."""
import fcntl
import os
import signal
import time
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path


from archive_case import AD, BIN, COMMENT, EICAR, SCAN_ENV, TOOLS, tree, write_zip  # noqa: E402
from karven_test import TempDirTestCase, karven_copy, run  # noqa: E402

NODES = 20
ROUNDS = int(os.environ.get("KARVEN_NODE_ROUNDS", "5"))
BOARD_FILES = ["COMMENT.TXT", "KARVEN.EXE", "KARVEN.LOG", "LIST.DEL", "VOQ.ADD"]


def upload_members(node):
    """Clean and infected uploads mixed, each of its own size."""
    members = {f"README{node}.TXT": b"read me %d\r\n" % node, "PROG.EXE": b"MZ" + os.urandom(200 + 97 * node),
               "ADS.BBS": b"cleaned away"}
    if node % 3 == 0:
        members["EICAR.COM"] = EICAR
    return members


def member_table(path):
    """What an extractor sees: names, CRCs and sizes, and the comment (the
    marker's date is the only thing that changes from run to run)."""
    if not path.exists():
        return None
    with zipfile.ZipFile(path) as archive:
        return archive.comment, [(i.filename, i.CRC, i.file_size) for i in archive.infolist()]


class ManyNodes(TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.board = self.dir / "board"
        self.board.mkdir()
        (self.board / "LIST.DEL").write_bytes(b"*.BBS\r\n")
        (self.board / "COMMENT.TXT").write_bytes(COMMENT)
        (self.board / "VOQ.ADD").write_bytes(AD)
        # Every step on; infected uploads stay (in half of the areas), so
        # what became of each can be compared.
        self.karven = {}
        for delete in (0, 1):
            folder = self.dir / f"karven-{delete}"
            folder.mkdir()
            self.karven[delete] = karven_copy(folder, **TOOLS, deleteInfected=delete)
        (self.board / "KARVEN.EXE").write_bytes(self.karven[0].read_bytes())

    def area(self, node):
        return self.dir / f"area{node % 4}"

    def make_uploads(self):
        for node in range(NODES):
            self.area(node).mkdir(exist_ok=True)
            write_zip(self.area(node) / f"UP{node}.ZIP", self.uploads[node])

    def command(self, node):
        karven = self.karven[node % 2]
        return [str(karven), "ZIP", f"UP{node}.ZIP", str(self.area(node)), str(self.dir / "AREA.DIR")]

    def outcomes(self, results):
        return [(results[node], member_table(self.area(node) / f"UP{node}.ZIP")) for node in range(NODES)]

    def alone(self):
        self.make_uploads()
        results = [run(self.command(node), cwd=self.board, env=SCAN_ENV).returncode for node in range(NODES)]
        return self.outcomes(results)

    def together(self):
        self.make_uploads()
        runs = [subprocess.Popen(self.command(node), cwd=self.board, env=SCAN_ENV, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                for node in range(NODES)]
        results = []
        for started in runs:
            started.wait(timeout=120)
            results.append(started.returncode)
        return self.outcomes(results)

    def log_records(self):
        """The log's records, each whole: its first line names one run, its last the status."""
        records = (self.board / "KARVEN.LOG").read_text().split("\n\n")
        self.assertEqual(records.pop(), "")
        for record in records:
            lines = record.split("\n")
            self.assertRegex(lines[0], r"^\S+ KARVEN.EXE ZIP UP\d+.ZIP ")
            self.assertRegex(lines[-1], r"^  status \d+, the upload ")
        return records

    def test_runs_started_together_end_as_each_alone(self):
        self.uploads = [upload_members(node) for node in range(NODES)]
        expected = self.alone()
        self.assertEqual(sorted({status for status, _ in expected}), [0, 8, 9])
        self.assertEqual(tree(self.board), BOARD_FILES)
        for attempt in range(ROUNDS):
            with self.subTest(round=attempt):
                self.assertEqual(self.together(), expected)
                self.assertEqual(tree(self.board), BOARD_FILES)  # no scratch, no marker left
        # Every run left exactly one whole record, however they ended together.
        self.assertEqual(len(self.log_records()), NODES * (ROUNDS + 1))


class AbandonedScratch(TempDirTestCase):
    """A run killed midway leaves its scratch folder, with an upload's members
    in it; the next run that needs one clears it, but never one whose run is
    still going."""

    def test_abandoned_folders_go_and_live_ones_stay(self):
        board = self.dir / "board"
        outside = self.dir / "PRECIOUS.TXT"
        outside.write_bytes(b"keep me")
        abandoned = board / ".karven-run.Abc123"
        (abandoned / "VIRITEST").mkdir(parents=True)
        (abandoned / "VIRITEST" / "EICAR.COM").write_bytes(EICAR)
        (abandoned / "VoQ").write_bytes(b"")
        os.symlink(outside, abandoned / "VIRITEST" / "LINK.TXT")
        live = board / ".karven-run.Live42"
        (live / "VIRITEST").mkdir(parents=True)
        (live / "VIRITEST" / "MEMBER.TXT").write_bytes(b"being scanned")
        lock = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        karven = karven_copy(board, **TOOLS, cleanZips=0, commentZips=0, addAdFile=0)
        area = self.dir / "area"
        area.mkdir()
        write_zip(area / "UP.ZIP", {"README.TXT": b"hello"})
        result = run([karven, "ZIP", "UP.ZIP", area, "AREA.DIR"], cwd=board, env=SCAN_ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(outside.read_bytes(), b"keep me")
        # The abandoned folder's link is neither followed nor removed, so the folder stays for the sysop.
        self.assertEqual(tree(abandoned), ["VIRITEST", "VIRITEST/LINK.TXT"])
        self.assertEqual(tree(live), ["VIRITEST", "VIRITEST/MEMBER.TXT"])
        (abandoned / "VIRITEST" / "LINK.TXT").unlink()
        run([karven, "ZIP", "UP.ZIP", area, "AREA.DIR"], cwd=board, env=SCAN_ENV)
        self.assertFalse(abandoned.exists())
        self.assertTrue(live.exists())


    def test_a_run_killed_during_its_scan_is_cleared_by_the_next(self):
        board = self.dir / "board"
        board.mkdir()
        slow = self.dir / "slow"
        slow.mkdir()
        scanning = self.dir / "SCANNING"
        (slow / "SCAN.EXE").write_text(f"#!/bin/sh\ntouch '{scanning}'\nexec sleep 60\n")
        (slow / "SCAN.EXE").chmod(0o755)
        karven = karven_copy(board, **TOOLS, cleanZips=0, commentZips=0, addZeroFile=0, addAdFile=0)
        area = self.dir / "area"
        area.mkdir()
        write_zip(area / "UP.ZIP", {"EICAR.COM": EICAR})
        killed = subprocess.Popen([karven, "ZIP", "UP.ZIP", area, "AREA.DIR"], cwd=board,
                                  env={**SCAN_ENV, "PATH": f"{slow}:{SCAN_ENV['PATH']}"}, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 30
        while not scanning.exists():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        os.killpg(killed.pid, signal.SIGKILL)
        killed.wait()
        left = [p for p in tree(board) if p.endswith("/VIRITEST/EICAR.COM")]
        self.assertEqual(len(left), 1, tree(board))
        result = run([karven, "ZIP", "UP.ZIP", area, "AREA.DIR"], cwd=board, env=SCAN_ENV)
        self.assertEqual(result.returncode, 8)
        self.assertEqual(tree(board), ["KARVEN.EXE", "KARVEN.LOG"])


class UploadWhereTheScratchWouldBe(TempDirTestCase):
    """An upload in the board's own VIRITEST is checked like any other and
    never removed by the clean-up."""

    def test_upload_inside_the_board_viritest(self):
        board = self.dir / "board"
        (board / "VIRITEST").mkdir(parents=True)
        for name in ("COMMENT.TXT", "LIST.DEL", "VOQ.ADD"):
            (board / name).write_bytes(b"x\r\n")
        karven = karven_copy(board, **TOOLS, deleteInfected=0)
        for members, status in (({"README.TXT": b"read me"}, 0), ({"EICAR.COM": EICAR}, 9)):
            for directory in ("VIRITEST", str(board / "VIRITEST"), "./VIRITEST/."):
                with self.subTest(directory=directory, status=status):
                    upload = write_zip(board / "VIRITEST" / "UPLOAD.ZIP", members)
                    result = run([karven, "ZIP", "UPLOAD.ZIP", directory, "AREA.DIR"], cwd=board, env=SCAN_ENV)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn("VoQ", zipfile.ZipFile(upload).namelist())
                    self.assertEqual(tree(board / "VIRITEST"), ["UPLOAD.ZIP"])


if __name__ == "__main__":
    unittest.main()
