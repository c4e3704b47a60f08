"""Key reassignments inside archives: the text members that hosts and users
display (FILE_ID.DIZ, DESC.SDI, any text by content) are played through the
ANSI scanner; programs are not."""
import bz2
import gzip
import io
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import unittest
import zipfile
from pathlib import Path


from archive_case import ArchiveCase, SCAN_ENV, result_line, write_zip  # noqa: E402
from karven_test import BIN, run  # noqa: E402
from recorded_terminal import run_recorded  # noqa: E402

ESC = b"\x1b"
BOMB = ESC + b'[0;68;"del *.*";13p'
ART = (ESC + b"[0;1;33;44m\xc9\xcd\xcd\xbb" + ESC + b"[0m Cool Files " + ESC + b"[2;5H" + ESC + b"[s"
       + b"\xdb\xb2\xb1\xb0 (c) 1994" + ESC + b"[u" + ESC + b"[K\r\n") * 20
# A program in which the pattern occurs by chance, between machine code.
PROGRAM = b"MZ\x90\x00\x03\x00\x00\x00" + os.urandom(300) + BOMB + bytes(40) + os.urandom(300)


class MemberBombs(ArchiveCase):

    def processor(self, **fields):
        return super().processor(**{"testViruses": 1, "testAnsi": 1, "deleteInfected": 0, **fields})

    def check(self, karven, members, code, env=None):
        upload = self.upload(members=members)
        result = self.run_karven(karven, env=env)
        self.assertEqual((result.returncode, result.stdout), (code, result_line(code)), result.stderr)
        self.assertTrue(upload.exists())
        self.assert_work_unchanged()
        return result

    def test_bombs_in_displayed_and_text_members_are_found(self):
        karven = self.processor()
        cases = {
            "FILE_ID.DIZ": {"FILE_ID.DIZ": ART[:200] + BOMB, "PROG.EXE": PROGRAM},
            "desc.sdi in a folder": {"info/desc.sdi": BOMB},
            "README.TXT": {"README.TXT": b"Read me first.\r\n" * 50 + BOMB + b"\r\nthanks\r\n"},
            "an NFO in a folder": {"docs/RELEASE.NFO": ART + BOMB},
            "text with no extension": {"READ_ME": b"hello\r\n" + BOMB},
            "renamed README": {"DATA.BIN": b"plain words " * 100 + BOMB},
            "FILE_ID.DIZ with NUL bytes": {"FILE_ID.DIZ": b"\x00\x00" + BOMB},
            "second FILE_ID.DIZ": {"FILE_ID.DIZ": ART, "sub/FILE_ID.DIZ": BOMB},
        }
        for label, members in cases.items():
            with self.subTest(label):
                result = self.check(karven, members, 9)
                self.assertIn(b"a key reassignment was found", result.stderr)
                self.upload().unlink()

    def test_displayed_and_text_members_that_end_inside_a_sequence_are_findings(self):
        # A host lists the next description right after this one: it goes on
        # with the open sequence, and a second upload's b'dir";13p' ends it.
        karven = self.processor()
        opened = ESC + b'[0;68;"'
        cases = {
            "FILE_ID.DIZ": {"FILE_ID.DIZ": ART[:200] + opened, "PROG.EXE": PROGRAM},
            "DESC.SDI up to its end-of-file mark": {"DESC.SDI": ART[:100] + opened + b"\x1a\""},
            "README.TXT": {"README.TXT": b"Read me first.\r\n" * 50 + ESC + b"[1;"},
            "FILE_ID.DIZ with NUL bytes": {"FILE_ID.DIZ": b"\x00\x00" + ESC},
        }
        for label, members in cases.items():
            with self.subTest(label):
                result = self.check(karven, members, 9)
                self.assertIn(b", which goes on in whatever is shown after it", result.stderr)
                self.upload().unlink()
        # A program is not text anyone shows, and the second half alone holds no sequence.
        for members in ({"GAME.COM": b"\xb4\x09" + opened + b"\x00" + ESC}, {"FILE_ID.DIZ": b'dir";13p'}):
            with self.subTest(members=list(members)):
                self.check(karven, members, 0)
                self.upload().unlink()

    def test_a_bomb_with_delete_infected_on_deletes_the_upload(self):
        upload = self.upload(members={"FILE_ID.DIZ": BOMB})
        result = self.run_karven(self.processor(deleteInfected=1))
        self.assertEqual(result.returncode, 8)
        self.assertFalse(upload.exists())
        self.assert_work_unchanged()

    def test_art_and_programs_pass(self):
        karven = self.processor()
        cases = {
            "ordinary art in FILE_ID.DIZ": {"FILE_ID.DIZ": ART, "DESC.SDI": ART},
            "a program with the pattern by chance": {"PROG.EXE": PROGRAM, "GAME.COM": b"\xb4\x09" + BOMB + b"\x00"},
            "art with a mode reset": {"LOGO.ANS": ESC + b"[?7h" + ART + ESC + b"[?7l"},
        }
        for label, members in cases.items():
            with self.subTest(label):
                self.check(karven, members, 0)
                self.upload().unlink()

    def test_the_switches_give_the_classic_scan(self):
        members = {"FILE_ID.DIZ": BOMB}
        self.check(self.processor(), members, 0, env={"KARVEN_MEMBER_ANSI": "0"})
        self.check(self.processor(testAnsi=0), members, 0)

    def test_the_window_names_the_member_being_played(self):
        self.upload(members={"FILE_ID.DIZ": ESC + b"[1;33m" + ESC + b"[0m", "sub/NOTES.TXT": b"\x1b]0;title\x07" + BOMB})
        shown = run_recorded([self.processor(), "ZIP", "UPLOAD.ZIP", self.uploads, "AREA.DIR"], cwd=self.work,
                             env=SCAN_ENV)
        self.assertEqual(shown.status, 9)
        self.assertIn("Testing ANSi file FILE_ID.DIZ . . . passed", shown.last_screen)
        self.assertIn("Testing ANSi file NOTES.TXT . . .", shown.last_screen)


def tar_of(members, tar_format=tarfile.GNU_FORMAT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format) as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


# Archivers given files of the members' names: program, then the arguments before the archive.
ARCHIVERS = {"7Z": ["7z", "a", "-bd", "-y"], "LZH": ["jlha", "a"], "ARJ": ["arj", "a", "-y", "-e"], "ARC": ["arc", "a"]}


def made_by(kind, folder, members):
    """An archive made by the real archiver from files of these names."""
    source = folder / "archiver-source"
    source.mkdir()
    for name, data in members.items():
        (source / name).write_bytes(data)
    made = folder / f"made.{kind}"
    subprocess.run([*ARCHIVERS[kind], str(made), *members], cwd=source, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(source)
    data = made.read_bytes()
    made.unlink()
    return data


# Every way an archive of another kind reaches a board: the kind, how it is
# made of {name: bytes}.
def zip_of(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return buffer.getvalue()


KINDS = {
    "EXE": zip_of,  # a ZIP by its content only
    "TAR": tar_of,
    "PAX.TAR": lambda members: tar_of(members, tarfile.PAX_FORMAT),
    "TGZ": lambda members: gzip.compress(tar_of(members)),
    "TAR.BZ2": lambda members: bz2.compress(tar_of(members)),
    "TXZ": lambda members: lzma.compress(tar_of(members)),
    "TAR.GZ.GZ": lambda members: gzip.compress(gzip.compress(tar_of(members))),
}


class OtherKindsMemberBombs(ArchiveCase):
    """Uploads of other kinds: their members unpacked by karvunpack and played as a ZIP's are."""

    def processor(self, **fields):
        return super().processor(**{"testViruses": 1, "testAnsi": 1, "deleteInfected": 0, **fields})

    def check(self, karven, name, data, code, env=None):
        upload = self.uploads / name
        upload.write_bytes(data)
        result = run([karven, name.rsplit(".", 1)[1], name, self.uploads, self.dir / "AREA.DIR"], cwd=self.work,
                     env={**SCAN_ENV, **(env or {})})
        self.assertEqual((result.returncode, result.stdout), (code, result_line(code)), result.stderr)
        self.assertEqual(upload.read_bytes(), data)
        self.assert_work_unchanged()
        upload.unlink()
        return result

    def kinds(self):
        kinds = dict(KINDS)
        for kind, words in ARCHIVERS.items():
            if shutil.which(words[0]):
                kinds[kind] = lambda members, kind=kind: made_by(kind, self.dir, members)
        return kinds

    def test_bombs_in_displayed_and_text_members_of_every_kind_are_found(self):
        karven = self.processor()
        cases = {
            "FILE_ID.DIZ": {"FILE_ID.DIZ": ART[:200] + BOMB, "PROG.EXE": PROGRAM},
            "DESC.SDI with NUL bytes": {"DESC.SDI": b"\x00" + BOMB},
            "a text member": {"README.TXT": b"Read me first.\r\n" * 50 + BOMB},
            "a second FILE_ID.DIZ in a folder": {"FILE_ID.DIZ": ART, "sub/FILE_ID.DIZ": BOMB},
            "a description named to escape": {"../../FILE_ID.DIZ": b"\x00" + BOMB},
        }
        for kind, make in self.kinds().items():
            for label, members in cases.items():
                if kind in ARCHIVERS and "/" in "".join(members):
                    continue  # an archiver stores the files it was given, not paths
                with self.subTest(kind=kind, case=label):
                    result = self.check(karven, f"UPLOAD.{kind}", make(members), 9)
                    self.assertIn(b"a key reassignment was found", result.stderr)

    def test_art_programs_and_the_switches_pass(self):
        for kind, make in self.kinds().items():
            with self.subTest(kind=kind):
                self.check(self.processor(), f"ART.{kind}", make({"FILE_ID.DIZ": ART, "PROG.EXE": PROGRAM}), 0)
                bomb = make({"FILE_ID.DIZ": BOMB})
                self.check(self.processor(), f"BOMB.{kind}", bomb, 0, env={"KARVEN_MEMBER_ANSI": "0"})
                self.check(self.processor(testAnsi=0), f"BOMB.{kind}", bomb, 0)

    def test_what_cannot_be_unpacked_is_not_passed(self):
        karven = self.processor()
        whole = gzip.compress(tar_of({"FILE_ID.DIZ": os.urandom(20000)}))
        result = self.check(karven, "CUT.TGZ", whole[: len(whole) // 2], 9)
        self.assertIn(b"truncated gzip input", result.stderr)
        # Without karvunpack the members were not played: the board's setup to mend.
        scanner_only = self.dir / "scanner-only"
        scanner_only.mkdir()
        (scanner_only / "SCAN.EXE").symlink_to(BIN / "SCAN.EXE")
        result = self.check(karven, "ART.TGZ", KINDS["TGZ"]({"FILE_ID.DIZ": ART}), 9,
                            env={"PATH": f"{scanner_only}:/usr/bin:/bin"})
        self.assertIn(b"karvunpack must be on the PATH", result.stderr)
        # A ZIP under another name is read as the extractor reads one: with no single reading it does not pass.
        two = zip_of({"FILE_ID.DIZ": ART}) + zip_of({"FILE_ID.DIZ": BOMB})
        result = self.check(karven, "TWO.EXE", two, 9)
        self.assertIn(b"karvunpack:", result.stderr)
        if shutil.which("arj"):
            arj = made_by("ARJ", self.dir, {"FILE_ID.DIZ": ART, "DATA.BIN": os.urandom(4000)})
            result = self.check(karven, "CUT.ARJ", arj[: len(arj) // 2], 9)
            self.assertIn(b"damaged ARJ archive", result.stderr)
            # ARJ members are 7-Zip's to read: without it they are not played.
            result = self.check(karven, "ART.ARJ", arj, 9, env={"PATH": str(BIN)})
            self.assertIn(b"the ARJ unpacker 7z cannot be started", result.stderr)

    def linked_upload(self, kind, make_links):
        """An archive the real tool makes of a folder in which make_links laid out links."""
        source = self.dir / "linked"
        shutil.rmtree(source, ignore_errors=True)
        (source / "sub").mkdir(parents=True)
        make_links(source)
        made = self.dir / "linked.out"
        names = sorted(os.path.relpath(os.path.join(top, name), source) for top, folders, files in os.walk(source)
                       for name in files + folders)
        commands = {
            "TAR": ["tar", "-cf", made, "-C", source, "."],
            "PAX.TAR": ["bsdtar", "--format=pax", "-cf", made, "-C", source, "."],
            "CPIO": ["cpio", "--quiet", "-o", "-H", "newc", "-O", made],
            "ISO": ["genisoimage", "-quiet", "-R", "-o", made, source],
            "ZIP": ["zip", "-q", "-y", "-r", made, "."],
            "7Z": ["7z", "a", "-t7z", "-snl", "-bd", "-y", made, "."],
        }
        subprocess.run(commands[kind], cwd=source, input="\n".join(names).encode(), check=True)
        data = made.read_bytes()
        made.unlink()
        return data

    def test_a_member_that_links_to_another_is_played_with_the_bytes_it_shows(self):
        """Extracted, a link shows its target's bytes: FILE_ID.DIZ linked to a
        program's bytes is the bomb a host shows, whichever comes first."""
        def hard(source):
            (source / "sub" / "X.BIN").write_bytes(PROGRAM)
            os.link(source / "sub" / "X.BIN", source / "FILE_ID.DIZ")

        def symbolic(target):
            def make(source):
                (source / "sub" / "X.BIN").write_bytes(PROGRAM)
                (source / "FILE_ID.DIZ").symlink_to(target)
            return make

        def chain(source):
            (source / "sub" / "X.BIN").write_bytes(PROGRAM)
            (source / "sub" / "LINK").symlink_to("X.BIN")
            (source / "DESC.SDI").symlink_to("./sub/../sub/LINK")

        cases = {"a hard link": hard, "a symbolic link": symbolic("sub/X.BIN"), "a chain of links": chain}
        for kind in ("TAR", "PAX.TAR", "CPIO", "ISO", "ZIP", "7Z"):
            for label, make_links in cases.items():
                if kind in ("ZIP", "7Z") and label == "a hard link":
                    continue  # they store each name's bytes
                with self.subTest(kind=kind, case=label):
                    result = self.check(self.processor(), f"LINKED.{kind}", self.linked_upload(kind, make_links), 9)
                    self.assertIn(b"a key reassignment was found", result.stderr)
        for kind in ("TAR", "ZIP"):
            art = self.linked_upload(kind, lambda source: ((source / "ART.ANS").write_bytes(ART),
                                                           (source / "FILE_ID.DIZ").symlink_to("ART.ANS"),
                                                           (source / "OUT.DIZ").symlink_to("../../../etc/motd")))
            self.check(self.processor(), f"ART.{kind}", art, 0)

    def test_a_description_that_links_out_of_the_archive_is_not_passed(self):
        """Extracted, FILE_ID.DIZ would show a file of the board's own, such as
        an earlier upload that is a program with a bomb in its bytes."""
        planted = self.dir / "GAME.EXE"
        planted.write_bytes(PROGRAM)
        def leading_to(target):
            return lambda source: (source / "DESC.SDI").symlink_to(target)

        def circle(source):
            (source / "DESC.SDI").symlink_to("sub/LOOP")
            (source / "sub" / "LOOP").symlink_to("../DESC.SDI")

        cases = {"an absolute path": leading_to(planted),
                 "a path climbing out": leading_to("../../../../../../../" + str(planted)),
                 "a member that is not there": leading_to("MISSING.DIZ"), "a circle of links": circle}
        for kind in ("TAR", "PAX.TAR", "CPIO", "ISO", "ZIP", "7Z"):
            for label, make_links in cases.items():
                with self.subTest(kind=kind, case=label):
                    upload = self.linked_upload(kind, make_links)
                    result = self.check(self.processor(), f"OUT.{kind}", upload, 9)
                    self.assertIn(b"not every member could be unpacked", result.stderr)

    def test_links_to_one_member_count_against_the_scan_size_limit(self):
        def many(source):
            (source / "BIG.BIN").write_bytes(bytes(1 << 20))
            for n in range(20):
                os.link(source / "BIG.BIN", source / f"L{n}")
        result = self.check(self.processor(), "MANY.TAR", self.linked_upload("TAR", many), 9,
                            env={"KARVEN_SCAN_MAX_SCANSIZE": "8M"})
        self.assertIn(b"not all were tested for ANSI bombs", result.stderr)

    @unittest.skipUnless(shutil.which("genisoimage"), "genisoimage is not installed")
    def test_a_tar_that_is_an_iso_too_has_both_readings_played(self):
        # A tar in the ISO's free system area: GNU tar reads the tar, 7-Zip the ISO.
        source = self.dir / "iso-source"
        source.mkdir()
        (source / "FILE_ID.DIZ").write_bytes(BOMB)
        subprocess.run(["genisoimage", "-quiet", "-o", str(self.dir / "A.ISO"), str(source)], check=True)
        iso = (self.dir / "A.ISO").read_bytes()
        tar = tar_of({"README.TXT": b"clean text\r\n"})
        self.assertFalse(any(iso[: len(tar)]))
        result = self.check(self.processor(), "BOTH.TAR", tar + iso[len(tar):], 9)
        self.assertIn(b"member FILE_ID.DIZ: a key reassignment was found", result.stderr)

    def test_plain_uploads_have_no_members_to_play(self):
        for name, data in (("EICAR.TXT", b"read me"), ("BOMB.TXT", BOMB), ("PROG.EXE", PROGRAM)):
            with self.subTest(name):
                self.check(self.processor(), name, data, 0)


if __name__ == "__main__":
    unittest.main()
