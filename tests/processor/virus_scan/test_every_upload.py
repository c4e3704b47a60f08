"""Every upload is scanned, whatever its name: uploads no ZIP step reads are
scanned as they stand, and archives are told by their content."""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import unittest
from pathlib import Path


from archive_case import EICAR, ArchiveCase, SCAN_ENV, result_line, tree  # noqa: E402
from karven_test import run, zip_bytes  # noqa: E402


def tar_gz_bytes(members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


CLEAN = {"README.TXT": b"read me\r\n", "PROG.EXE": b"MZ" + bytes(range(256)) * 4}
INFECTED = {**CLEAN, "EICAR.COM": EICAR}

# name, bytes with a virus, the same kind clean
KINDS = [
    ("EICAR.COM", EICAR, b"\xb4\x4c\xcd\x21"),
    ("VIRUS.EXE", EICAR, b"MZ" + bytes(64)),
    ("TOOLS.TGZ", tar_gz_bytes(INFECTED), tar_gz_bytes(CLEAN)),
    ("ZIPPED.ARJ", zip_bytes(INFECTED), zip_bytes(CLEAN)),      # a ZIP by content, whatever its name
    ("ARCHIVE.EXE", zip_bytes(INFECTED), zip_bytes(CLEAN)),
    ("ART.ANS", EICAR, b"\x1b[1;33mart\x1b[0m\r\n"),
]


# The era's archivers, as Debian packages them: program, then the arguments
# before the archive and the member.
ARCHIVERS = {
    "ARJ": ["arj", "a", "-y", "-e"],
    "LZH": ["jlha", "a"],
    "7Z": ["7z", "a", "-bd", "-y"],
    "ARC": ["arc", "a"],
}


def made_with(archiver, folder, name, member_name, data):
    """An archive made by the real archiver, holding one member."""
    source = folder / f"source-{name}"
    source.mkdir()
    (source / member_name).write_bytes(data)
    out = folder / name
    subprocess.run([*ARCHIVERS[archiver], str(out), member_name], cwd=source, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(source)
    return out.read_bytes()


# Kinds libclamav alone read less of than their extractors, each made by its
# real writer in a folder holding the member M.COM (and the text R): the
# upload is unpacked as GNU tar, Python or the stream tool would unpack it.
OTHER_KINDS = [
    ("SPARSE.TAR", "truncate -s 1M M.COM && tar --format=pax --sparse --sparse-version=1.0 -cf OUT M.COM"),
    ("MANY.TBZ", "tar -cf T R M.COM && S=$((1024 + ($(stat -c %s R) + 511) / 512 * 512)) && "
                 "(head -c $S T | bzip2 -c; tail -c +$((S + 1)) T | bzip2 -c) > OUT"),
    ("PROG.Z", "compress -c M.COM > OUT"),
    ("TWO.ZST", "tar -cf T R M.COM && S=$((1024 + ($(stat -c %s R) + 511) / 512 * 512)) && "
                "(head -c $S T | zstd -q -c; tail -c +$((S + 1)) T | zstd -q -c) > OUT"),
    ("PROG.LZM", "tar -cf - M.COM | lzma -c > OUT"),
    ("DISK.ISO", "xorriso -outdev OUT -zisofs level=9 -map M.COM /M.COM -set_filter_r --zisofs / -- -commit"),
    ("PACKED.ZIP", "tar -cf - M.COM | compress -c > M.TAZ && zip -q OUT.ZIP M.TAZ && mv OUT.ZIP OUT"),
]


def made_by_script(folder, script, member):
    """What the writer's script left as OUT, made from the member M.COM."""
    source = folder / "source"
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir()
    (source / "M.COM").write_bytes(member)
    (source / "R").write_bytes(bytes(300000) + b"some text\r\n" * 400)
    subprocess.run(["/bin/sh", "-c", script], cwd=source, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (source / "OUT").read_bytes()


class EveryUpload(ArchiveCase):

    def processor(self, **fields):
        return super().processor(**{"testViruses": 1, "testAnsi": 1, **fields})

    def run_upload(self, karven, name, env=None):
        extension = name.rsplit(".", 1)[1]
        return run([karven, extension, name, self.uploads, self.dir / "AREA.DIR"], cwd=self.work,
                   env={**SCAN_ENV, **(env or {})})

    def assert_status(self, result, code):
        self.assertEqual((result.returncode, result.stdout), (code, result_line(code)), result.stderr)

    def test_a_virus_in_any_kind_of_upload_is_found(self):
        for delete_infected, code in ((1, 8), (0, 9)):
            karven = self.processor(deleteInfected=delete_infected)
            for name, infected, _ in KINDS:
                with self.subTest(name, deleteInfected=delete_infected):
                    upload = self.uploads / name
                    upload.write_bytes(infected)
                    self.assert_status(self.run_upload(karven, name), code)
                    self.assertEqual(upload.exists(), not delete_infected)
                    self.assert_work_unchanged()
                    upload.unlink(missing_ok=True)

    def test_archives_of_the_era_are_scanned_inside_whatever_their_name(self):
        made = self.dir / "made"
        made.mkdir()
        karven = self.processor(deleteInfected=0)
        for archiver in ARCHIVERS:
            infected = made_with(archiver, made, f"V.{archiver}", "EICAR.COM", EICAR)
            clean = made_with(archiver, made, f"C.{archiver}", "README.TXT", b"read me\r\n" * 20)
            for name, data, code in ((f"VIRUS.{archiver}", infected, 9), (f"RENAMED.EXE", infected, 9),
                                     (f"CLEAN.{archiver}", clean, 0)):
                with self.subTest(archiver=archiver, upload=name):
                    upload = self.uploads / name
                    upload.write_bytes(data)
                    self.assert_status(self.run_upload(karven, name), code)
                    self.assertEqual(upload.read_bytes(), data)
                    self.assert_work_unchanged()
                    upload.unlink()

    def test_other_kinds_are_read_as_their_extractors_read_them(self):
        made = self.dir / "made"
        made.mkdir()
        for name, script in OTHER_KINDS:
            infected = made_by_script(made, script, EICAR + b"\r\n" + b"some text\r\n" * 400)
            clean = made_by_script(made, script, b"some text\r\n" * 400)
            for delete_infected, data, code in ((1, infected, 8), (0, infected, 9), (1, clean, 0)):
                with self.subTest(upload=name, deleteInfected=delete_infected, code=code):
                    upload = self.uploads / name
                    upload.write_bytes(data)
                    self.assert_status(self.run_upload(self.processor(deleteInfected=delete_infected), name), code)
                    self.assertEqual(upload.exists(), code != 8)
                    self.assert_work_unchanged()
                    upload.unlink(missing_ok=True)

    def test_clean_uploads_of_every_kind_pass_untouched(self):
        karven = self.processor(deleteInfected=1)
        for name, _, clean in KINDS + [("NOTES.TXT", None, b"just some text\r\n")]:
            with self.subTest(name):
                upload = self.uploads / name
                upload.write_bytes(clean)
                self.assert_status(self.run_upload(karven, name), 0)
                self.assertEqual(upload.read_bytes(), clean)
                self.assertEqual(tree(self.uploads), [name])
                self.assert_work_unchanged()
                upload.unlink()

    def test_an_upload_that_is_not_there_has_nothing_to_list(self):
        karven = self.processor(deleteInfected=1)
        for name in ("MISSING.COM", "MISSING.ANS"):
            with self.subTest(name):
                self.assert_status(self.run_upload(karven, name), 0)
        self.assert_work_unchanged()

    def test_the_upload_is_scanned_where_it_cannot_be_linked(self):
        # Another file system: no hard link, so a copy is scanned.
        karven = self.processor(deleteInfected=0)
        if not os.access("/dev/shm", os.W_OK) or os.stat("/dev/shm").st_dev == os.stat(self.uploads).st_dev:
            self.skipTest("no writable folder on another file system (/dev/shm)")
        elsewhere = Path("/dev/shm") / f"karven-test-{os.getpid()}"
        elsewhere.mkdir()
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        (elsewhere / "EICAR.COM").write_bytes(EICAR)
        result = run([karven, "COM", "EICAR.COM", elsewhere, "AREA.DIR"], cwd=self.work, env=SCAN_ENV)
        self.assert_status(result, 9)
        self.assertEqual((elsewhere / "EICAR.COM").read_bytes(), EICAR)
        self.assert_work_unchanged()

    def test_what_the_scanner_would_pass_over_is_not_scanned(self):
        karven = self.processor(deleteInfected=1)
        (self.uploads / "FOLDER.COM").mkdir()
        os.mkfifo(self.uploads / "PIPE.COM")
        for name, kind in (("FOLDER.COM", "a folder"), ("PIPE.COM", "a FIFO")):
            with self.subTest(name):
                result = self.run_upload(karven, name)
                self.assert_status(result, 9)
                self.assertIn(f"{name}: not checked, it is {kind}", result.stderr.decode())
        self.assert_work_unchanged()

    def test_scan_all_off_gives_the_classic_steps_exactly(self):
        karven = self.processor(deleteInfected=1)
        (self.uploads / "EICAR.COM").write_bytes(EICAR)
        self.assert_status(self.run_upload(karven, "EICAR.COM", env={"KARVEN_SCAN_ALL": "0"}), 0)
        self.assertTrue((self.uploads / "EICAR.COM").exists())
        (self.uploads / "ART.ANS").write_bytes(EICAR)
        self.assert_status(self.run_upload(karven, "ART.ANS", env={"KARVEN_SCAN_ALL": "0"}), 0)

    def test_scan_off_scans_nothing(self):
        karven = self.processor(testViruses=0, deleteInfected=1)
        (self.uploads / "EICAR.COM").write_bytes(EICAR)
        self.assert_status(self.run_upload(karven, "EICAR.COM"), 0)


if __name__ == "__main__":
    unittest.main()
