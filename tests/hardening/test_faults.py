"""Faults around a whole default run of KARVEN.EXE: a full disk, an upload
folder or upload that cannot be written, tools that are missing or die of a
signal, the archiver killed in the middle of a rewrite. Each time: the
status the run must end with, the upload kept unless a finding deletes it,
and no file left or changed anywhere else."""
import errno
import os
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from karven_test import NO_SCANNER_PATH
from hardening_case import ADDED_MEMBERS, COMMENT, EICAR, HardeningCase, snapshot

CLEAN = {"README.TXT": b"read me\r\n", "PROG.EXE": b"MZ" * 100}
INFECTED = {"README.TXT": b"read me\r\n", "EICAR.COM": EICAR}
KEPT, CHANGED, DELETED = "kept", "changed", "deleted"
NOT_RUN = None  # the scanner never started


def shown(members, added=True):
    """VIRITEST as the scanner finds it: the members, and the two files the run added."""
    return {name: "f" for name in (*members, *(ADDED_MEMBERS if added else ()))}


def mount_tmpfs(case, where, size):
    if os.geteuid() != 0:
        case.skipTest("mounting a file system needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(where)],
                             capture_output=True)
    if mounted.returncode != 0:
        case.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    case.addCleanup(subprocess.run, ["umount", "-l", str(where)])


def fill_up(folder):
    """Writes a file until the file system has no byte left."""
    with open(folder / "FILLER", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise


class FaultCase(HardeningCase):

    def check_run(self, karven, upload, status, outcome, seen, env=None):
        """Runs on upload; checks status, what became of it, what the scanner
        was shown and that nothing else under the test's folder changed."""
        members = self.read_members(upload) if outcome == CHANGED else None
        before_bytes, before = upload.read_bytes(), snapshot(self.dir)
        result = self.run_default(karven, upload.name, upload.parent, env)
        self.assert_result(result, status)
        if outcome == DELETED:
            self.assertFalse(upload.exists())
        elif outcome == KEPT:
            self.assertTrue(upload.read_bytes() == before_bytes, "the upload is byte for byte as it was")
        else:
            with zipfile.ZipFile(upload) as archive:
                self.assertEqual(sorted(archive.namelist()), sorted([*members, *ADDED_MEMBERS]))
                self.assertEqual({name: archive.read(name) for name in members}, members)
                self.assertEqual(archive.comment, COMMENT)
        self.assertEqual(self.seen_by_scanner(), seen)
        self.assert_only_upload_changed(before, upload)
        self.assert_no_canary()
        self.seen_log.unlink(missing_ok=True)

    @staticmethod
    def read_members(upload):
        with zipfile.ZipFile(upload) as archive:
            return {name: archive.read(name) for name in archive.namelist()}


class FullDisk(FaultCase):

    def test_full_upload_folder_keeps_the_upload_as_it_was(self):
        # Every rewrite fails for want of space and leaves nothing; the
        # scan, in the board's folder, still finds what is there.
        mount_tmpfs(self, self.uploads, "1m")
        karven = self.default_run()
        for members, status, outcome in ((CLEAN, 0, KEPT), (INFECTED, 8, DELETED)):
            with self.subTest(status=status):
                upload = self.upload(members=members)
                fill_up(self.uploads)
                self.check_run(karven, upload, status, outcome, shown(members, added=False))
                upload.unlink(missing_ok=True)
                (self.uploads / "FILLER").unlink()

    def test_full_board_folder_leaves_nothing_behind(self):
        # The upload and VIRITEST on one full disk: the extraction fails, so
        # the upload was never scanned and does not pass; it is kept, since
        # the board, not the upload, is at fault.
        board_files = {path.name: path.read_bytes() for path in self.work.iterdir()}  # the list and files
        mount_tmpfs(self, self.work, "1m")
        for name, data in board_files.items():
            (self.work / name).write_bytes(data)
        karven = self.default_run(self.aux)
        for members in (CLEAN, INFECTED):
            with self.subTest(members=sorted(members)):
                upload = self.upload(members=members)
                shutil.move(upload, self.work / upload.name)
                upload = self.work / upload.name
                fill_up(self.work)
                self.check_run(karven, upload, 9, KEPT, {})
                (self.work / "FILLER").unlink()



class UnwritableUpload(FaultCase):
    """Nothing can be written or deleted: no rewrite lands, and a finding
    that was to delete the upload ends with the status that says it was
    left in place, which it is."""

    CASES = [("sound upload", CLEAN, {}, 0, shown(CLEAN, added=False)),
             ("infected upload", INFECTED, {}, 9, shown(INFECTED, added=False)),
             ("damaged upload", "damaged", {"deleteBad": 1}, 7, NOT_RUN)]

    def run_cases(self, karven_for, make_unwritable, make_writable):
        for label, members, fields, status, seen in self.CASES:
            with self.subTest(label):
                upload = self.upload(members=CLEAN if members == "damaged" else members)
                if members == "damaged":
                    damage(upload)
                make_unwritable(upload)
                try:
                    self.check_run(karven_for(fields), upload, status, KEPT, seen)
                finally:
                    make_writable(upload)
                upload.unlink()

    def test_unwritable_upload_folder(self):
        if os.geteuid() == 0:
            # Root writes whatever the mode says: only a read-only mount stops it.
            self.bind_read_only_mount()
            unwritable, writable = self.remount(read_only=True), self.remount(read_only=False)
        else:
            unwritable = lambda upload: upload.parent.chmod(0o555)  # noqa: E731
            writable = lambda upload: upload.parent.chmod(0o755)  # noqa: E731
        self.run_cases(lambda fields: self.default_run(**fields), unwritable, writable)

    def bind_read_only_mount(self):
        bound = subprocess.run(["mount", "--bind", str(self.uploads), str(self.uploads)], capture_output=True)
        if bound.returncode != 0:
            self.skipTest("cannot make a bind mount here")
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.uploads)])

    def remount(self, read_only):
        option = "remount,bind,ro" if read_only else "remount,bind,rw"
        return lambda upload: subprocess.run(["mount", "-o", option, str(self.uploads)], check=True)

    def test_immutable_upload(self):
        def immutable(upload):
            if subprocess.run(["chattr", "+i", str(upload)], capture_output=True).returncode != 0:
                self.skipTest("chattr +i is refused here")

        def mutable(upload):
            subprocess.run(["chattr", "-i", str(upload)], capture_output=True)

        if shutil.which("chattr") is None:
            self.skipTest("no chattr")
        self.run_cases(lambda fields: self.default_run(**fields), immutable, mutable)

    def test_read_only_mode_is_kept(self):
        # A mode of 0444 forbids writing into the file, not replacing it: the
        # rewritten archive takes its place and keeps the mode.
        upload = self.upload(members=CLEAN)
        upload.chmod(0o444)
        self.check_run(self.default_run(), upload, 0, CHANGED, shown(CLEAN))
        self.assertEqual(upload.stat().st_mode & 0o777, 0o444)


def damage(upload):
    """Flips a byte of the first member's data: its CRC no longer matches."""
    data = bytearray(upload.read_bytes())
    with zipfile.ZipFile(upload) as archive:
        first = archive.infolist()[0]
    data[first.header_offset + 30 + len(first.filename) + len(first.extra) + 2] ^= 0xFF
    upload.write_bytes(bytes(data))


def killer(folder, name, signal_name):
    """A program that dies of a signal as soon as it starts, leaving no core."""
    folder.mkdir(exist_ok=True)
    program = folder / name
    program.write_text(f"#!/bin/sh\nulimit -c 0\nkill -{signal_name} $$\n")
    program.chmod(0o755)
    return program


class BrokenTools(FaultCase):
    """Only the integrity test and the scan act on a tool's status: a missing
    tool or one killed by a signal leaves the test (7) or the scan (9)
    undone, and the upload is kept whatever the delete settings say. An
    archiver that cannot start leaves its step undone (7, kept); one that
    ran and died changes nothing, and the other steps go on without it."""

    def cases(self):
        missing = self.aux / "missing"
        nowhere_path = {"PATH": NO_SCANNER_PATH}
        rows = [("archiver missing", {"zipPath": missing / "karvzip"}, {}, 7, KEPT, NOT_RUN),
                ("extractor missing", {"unzipPath": missing / "karvunzip"}, {}, 7, KEPT, NOT_RUN),
                ("scanner missing", {}, nowhere_path, 9, CHANGED, NOT_RUN),
                ("scanner missing, infected kept", {"deleteInfected": 0}, nowhere_path, 9, CHANGED, NOT_RUN),
                ("every tool missing", {"zipPath": missing / "z", "unzipPath": missing / "u"}, nowhere_path, 7, KEPT,
                 NOT_RUN)]
        for signal_name in ("KILL", "SEGV"):
            killers = self.aux / f"killers-{signal_name}"
            scanner_path = {"PATH": f"{killers}:/usr/bin:/bin"}
            killer(killers, "SCAN.EXE", signal_name)
            rows += [(f"archiver dies of SIG{signal_name}", {"zipPath": killer(killers, "karvzip", signal_name)}, {},
                      0, KEPT, shown(CLEAN, added=False)),
                     (f"extractor dies of SIG{signal_name}",
                      {"unzipPath": killer(killers, "karvunzip", signal_name)}, {}, 7, KEPT, NOT_RUN),
                     (f"scanner dies of SIG{signal_name}", {}, scanner_path, 9, CHANGED, NOT_RUN),
                     (f"scanner dies of SIG{signal_name}, infected kept", {"deleteInfected": 0}, scanner_path, 9,
                      CHANGED, NOT_RUN)]
        return rows

    def test_missing_and_killed_tools(self):
        for label, fields, env, status, outcome, seen in self.cases():
            with self.subTest(label):
                upload = self.upload(members=CLEAN)
                self.check_run(self.default_run(**fields), upload, status, outcome, seen, env)
                upload.unlink(missing_ok=True)



def children(pid):
    """The processes whose parent is pid, found by reading every /proc/N/stat."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as status:
                fields = status.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def open_files(pid):
    folder = f"/proc/{pid}/fd"
    try:
        return [os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)]
    except OSError:
        return []


class ArchiverKilledMidRewrite(FaultCase):
    """SIGKILL to the archiver KARVEN started for the comment, while it
    writes the new archive: the old one stays whole, no temporary file is
    left, and the run goes on to its later steps."""

    MEMBERS = {**{f"PART{i}.BIN": os.urandom(16 << 20) for i in range(3)}, "README.TXT": b"read me\r\n"}

    def stored_upload(self):
        upload = self.uploads / "UPLOAD.ZIP"
        with zipfile.ZipFile(upload, "w", zipfile.ZIP_STORED) as archive:
            for name, data in self.MEMBERS.items():
                archive.writestr(name, data)
        return upload

    def last_record(self):
        return (self.work / "KARVEN.LOG").read_text().split("\n\n")[-2]

    def kill_comment_rewrite(self, karven, upload):
        """Kills the comment's archiver once it holds a new file open beside the upload."""
        deadline = time.monotonic() + 30
        while karven.poll() is None and time.monotonic() < deadline:
            for child in children(karven.pid):
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as command:
                        if b"\0-z\0" not in command.read():
                            continue
                except OSError:
                    continue
                new_files = [path for path in open_files(child)
                             if path.startswith(str(self.uploads)) and path != str(upload)]
                if new_files:
                    os.kill(child, signal.SIGKILL)
                    return True
        return False

    def test_archiver_killed_during_the_comment_keeps_the_upload_whole(self):
        karven = self.default_run()
        for attempt in range(5):
            upload = self.stored_upload()
            before = snapshot(self.dir)
            process = subprocess.Popen([str(karven), "ZIP", upload.name, str(self.uploads), str(self.dir / "AREA.DIR")],
                                       cwd=self.work, env=self.scan_env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
            killed = self.kill_comment_rewrite(process, upload)
            stdout, stderr = process.communicate(timeout=120)
            # The kill may come just after the archiver ended: the run's log says which.
            if killed and "-z < COMMENT.TXT > NUL: killed by signal 9" in self.last_record():
                break
            upload.unlink()
        else:
            self.skipTest("the comment's rewrite always finished before it could be killed")
        self.assertEqual((process.returncode, stdout), (0, b"\nEverything checked out Ok\n"), stderr)
        with zipfile.ZipFile(upload) as archive:
            # Killed before its new file took the upload's name, or just after: one whole archive either way.
            self.assertIn(archive.comment, (b"", COMMENT), "the killed rewrite left no part of itself")
            self.assertEqual(sorted(archive.namelist()), sorted([*self.MEMBERS, *ADDED_MEMBERS]))
            self.assertEqual({name: archive.read(name) for name in self.MEMBERS}, self.MEMBERS)
            self.assertIsNone(archive.testzip())
        self.assertEqual(self.seen_by_scanner(), shown(self.MEMBERS))
        self.assert_only_upload_changed(before, upload)


if __name__ == "__main__":
    unittest.main()
