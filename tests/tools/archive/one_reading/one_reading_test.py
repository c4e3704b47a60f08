#!/usr/bin/env python3
"""karvunzip passes an archive only when every reader reads it alike.

Archives from real writers (Info-ZIP's zip to a file and to a pipe, bsdtar,
Python's zipfile, 7-Zip, karvzip) must pass and extract to the bytes that
Info-ZIP's unzip, Python's zipfile, bsdtar and 7-Zip write; hostile shapes, built
record by record (zip_records.py), must be refused by -t and -o alike, with
one line that says why. Usage:
    one_reading_test.py BIN_DIR [unittest arguments...]
"""
import copy
import io
import itertools
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zip_records import EICAR, Member, archive, end_record, zip64_archive  # noqa: E402

BIN = ""


def run(program, *args, stdin=b"", cwd=None):
    """Starts a tool the way the processor does: empty argv[0], no shell."""
    return subprocess.run(["", *args], executable=os.path.join(BIN, program), input=stdin,
                          capture_output=True, cwd=cwd, timeout=120)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_under(folder):
    """{path relative to folder: bytes} of every plain file written there."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if not os.path.islink(path) and os.path.isfile(path):
                found[os.path.relpath(path, folder)] = read(path)
    return found


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="karvone")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.count = 0

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def fresh(self, label):
        self.count += 1
        folder = self.path(f"{self.count}-{label}")
        os.mkdir(folder)
        return folder

    def save(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sources(self, members):
        """Files to archive, in a folder of their own; returns the folder."""
        folder = self.fresh("src")
        for name, data in members.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder

    def karvunzip_extract(self, archive_path):
        out = self.fresh("karv")
        return run("karvunzip", archive_path, "-o", out), out

    def readers_extract(self, archive_path):
        """What each reader writes, as {reader: [bytes of every file]}."""
        unzip_out = self.fresh("unzip")
        subprocess.run(["unzip", "-qq", "-o", "-j", archive_path, "-d", unzip_out], check=True)
        bsdtar_out = self.fresh("bsdtar")
        subprocess.run(["bsdtar", "-xf", archive_path, "-C", bsdtar_out], check=True)
        seven_out = self.fresh("7z")
        subprocess.run(["7z", "x", f"-o{seven_out}", "-y", "-bso0", "-bsp0", archive_path], check=True)
        with zipfile.ZipFile(archive_path) as z:
            python = [z.read(i) for i in z.infolist() if not i.is_dir()]
        return {"unzip": list(files_under(unzip_out).values()), "bsdtar": list(files_under(bsdtar_out).values()),
                "7z": list(files_under(seven_out).values()), "zipfile": python}

    def assertReadAlike(self, archive_path):
        """-t passes, and every file any reader writes is among -o's."""
        tested = run("karvunzip", archive_path, "-t")
        self.assertEqual(tested.returncode, 0, tested)
        result, out = self.karvunzip_extract(archive_path)
        self.assertEqual(result.returncode, 0, result)
        ours = sorted(files_under(out).values())
        for reader, theirs in self.readers_extract(archive_path).items():
            with self.subTest(reader=reader):
                self.assertTrue(theirs, f"{reader} extracted nothing")
                self.assertEqual(sorted(theirs), ours)

    def assertRefused(self, archive_path, reason=None):
        """-t and -o refuse alike, in one line, and -o writes nothing."""
        tested = run("karvunzip", archive_path, "-t")
        extracted, out = self.karvunzip_extract(archive_path)
        self.assertEqual(tested.returncode, 1, tested)
        self.assertEqual(extracted.returncode, 1, extracted)
        lines = tested.stderr.decode(errors="replace").strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(tested.stderr, extracted.stderr)
        self.assertEqual(os.listdir(out), [])
        if reason is not None:
            self.assertIn(reason, lines[0])


MEMBERS = {"a.txt": b"hello\n" * 300, "b.bin": os.urandom(30000), "empty": b""}


class WritersTest(Fixture):
    """Real writers' archives pass and read as every reader reads them."""

    def writer_archives(self):
        src = self.sources(MEMBERS)
        names = sorted(MEMBERS)
        shell = {
            "zip to a file": "zip -q -X {out} {files}",
            "zip to a pipe": "zip -q - {files} | cat > {out}",
            "zip -fz to a file": "zip -q -fz {out} {files}",
            "zip of standard input": "cat a.txt | zip -q - - | cat > {out}",
            "bsdtar to a file": "bsdtar --format zip -cf {out} {files}",
            "bsdtar to a pipe": "bsdtar --format zip -cf - {files} | cat > {out}",
            "bsdtar stored": "bsdtar --format zip --options zip:compression=store -cf - {files} | cat > {out}",
            "7-Zip": "7z a -tzip -bso0 -bsp0 {out} {files}",
        }
        made = {}
        for label, command in shell.items():
            out = self.path(label.replace(" ", "_") + ".zip")
            subprocess.run(command.format(out=out, files=" ".join(names)), shell=True, check=True, cwd=src)
            made[label] = out

        made["zipfile to a file"] = self.path("zipfile.zip")
        with zipfile.ZipFile(made["zipfile to a file"], "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                z.writestr(name, MEMBERS[name])
        made["zipfile Zip64 to a stream"] = self.path("zipfile_stream.zip")
        stream = io.BytesIO()

        class Unseekable(io.RawIOBase):  # zipfile then writes data descriptors
            def writable(self):
                return True

            def write(self, b):
                return stream.write(b)

        with zipfile.ZipFile(Unseekable(), "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                with z.open(name, "w", force_zip64=True) as member:
                    member.write(MEMBERS[name])
        self.save("zipfile_stream.zip", stream.getvalue())

        made["karvzip"] = self.path("karvzip.zip")
        for name in names:
            self.assertEqual(run("karvzip", made["karvzip"], os.path.join(src, name)).returncode, 0)
        return made

    def test_every_writer_passes(self):
        for label, path in self.writer_archives().items():
            with self.subTest(writer=label):
                self.assertReadAlike(path)

    def test_what_extraction_ignores_may_differ(self):
        """Dates, extra fields (their order, padding, a zero Zip64 field
        before a data descriptor) and versions differ between the headers."""
        unix_time = struct.pack("<HHBI", 0x5455, 5, 1, 1700000000)
        owner = struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 1000, 4, 1000)
        cases = {
            "dates": lambda m: m.local.update(time=0x1234, date=0x4321),
            "extra order and padding": lambda m: (m.local.update(extra=owner + unix_time + b"\0\0"),
                                                  m.central.update(extra=unix_time + owner)),
            "zero Zip64 field before a descriptor": lambda m: (
                m.with_descriptor(wide=True), m.local.update(extra=struct.pack("<HHQQ", 1, 16, 0, 0))),
            "zero Zip64 field marked before a descriptor": lambda m: (
                m.with_descriptor(wide=True),
                m.local.update(csize=0xFFFFFFFF, usize=0xFFFFFFFF, extra=struct.pack("<HHQQ", 1, 16, 0, 0))),
            "central Zip64 field repeating the header's sizes": lambda m: m.central.update(
                extra=struct.pack("<HHQQ", 1, 16, len(m.data), len(m.packed))),
            # Stored data ends only at a signature (HostileTest has it left out).
            "descriptor without its signature after deflated data":
                lambda m: m.with_descriptor(signature=m.method == 0),
        }
        for label, change in cases.items():
            with self.subTest(case=label):
                # A CP437 name, as DOS writers store it.
                first, second = Member("first.txt", b"first " * 500), Member(b"CAF\x90 \xb0.BIN", os.urandom(3000), method=0)
                change(first)
                change(second)
                self.assertReadAlike(self.save("differ.zip", archive([first, second])))

    def test_date_differing_info_zip_archive(self):
        path = self.writer_archives()["zip to a file"]
        data = bytearray(read(path))
        at = 0
        while (at := data.find(b"PK\x03\x04", at)) >= 0:
            struct.pack_into("<H", data, at + 12, 0x4A21)  # another day
            at += 4
        self.assertReadAlike(self.save("dates.zip", bytes(data)))


class RewriteTest(Fixture):
    """After karvzip's rewrites, pipe-made archives still read alike."""

    def test_rewritten_archives_read_alike(self):
        src = self.sources({**MEMBERS, "FILE_ID.DIZ": b"diz", "ad.txt": b"advert"})
        writers = {
            "zip to a pipe": "zip -q - a.txt b.bin FILE_ID.DIZ | cat > {out}",
            "bsdtar to a file": "bsdtar --format zip -cf {out} a.txt b.bin FILE_ID.DIZ",
            "bsdtar to a pipe": "bsdtar --format zip -cf - a.txt b.bin FILE_ID.DIZ | cat > {out}",
        }
        comment = b"\x1b[1mBoard\x1b[0m\r\n"
        rewrites = {
            "delete": (lambda path: run("karvzip", path, "-d", "FILE_ID.DIZ"),
                       lambda z: self.assertNotIn("FILE_ID.DIZ", z.namelist())),
            "comment": (lambda path: run("karvzip", path, "-z", stdin=comment),
                        lambda z: self.assertEqual(z.comment, comment)),
            "add": (lambda path: run("karvzip", path, os.path.join(src, "ad.txt")),
                    lambda z: self.assertEqual(z.read("ad.txt"), b"advert")),
        }
        sequences = {"delete": ["delete"], "comment": ["comment"], "add": ["add"],
                     "all in turn": ["delete", "comment", "add"]}
        for (label, command), (sequence, steps) in itertools.product(writers.items(), sequences.items()):
            with self.subTest(writer=label, rewrites=sequence):
                path = self.path("rewritten.zip")
                subprocess.run(command.format(out=path), shell=True, check=True, cwd=src)
                for step in steps:
                    rewrite, took_effect = rewrites[step]
                    self.assertEqual(rewrite(path).returncode, 0, step)
                    with zipfile.ZipFile(path) as z:
                        took_effect(z)
                self.assertReadAlike(path)
                check = subprocess.run(["unzip", "-tqq", path], capture_output=True)
                self.assertEqual(check.returncode, 0, check)
                os.unlink(path)


def clean():
    return Member("clean.txt", b"nothing to see here\n" * 50)


def infected():
    return Member("EICAR.COM", EICAR, method=0)


def _local_zip64(size, compressed):
    return struct.pack("<HHQQ", 1, 16, size, compressed)


def _descriptor_inside_stored_data():
    """A stored member whose data holds a descriptor of the bytes before it
    and then a record: read from a pipe, libarchive ends the member there
    and extracts EICAR.COM."""
    head = b"clean text\r\n" * 20
    fake = b"PK\x07\x08" + struct.pack("<III", zlib.crc32(head), len(head), len(head))
    hidden = infected().local_record()
    return archive([Member("clean.txt", head + fake + hidden + b"tail\r\n", method=0).with_descriptor()])


def with_local(change):
    def build():
        m = clean()
        change(m)
        return archive([m])
    return build


def nested_record():
    """A stored member whose data holds a whole local record that a second
    central entry names."""
    inner = infected()
    outer = Member("outer.bin", b"x" * 10 + inner.local_record(), method=0)
    return archive([outer], entries=[(outer, 0), (inner, 30 + len(outer.name) + 10)])


def trailing_record():
    """Deflated data that ends early, the rest being a local record, with a
    descriptor: a reader that follows the deflate stream meets the record."""
    m = clean().with_descriptor()
    m.packed += infected().local_record()
    m.descriptor = b"PK\x07\x08" + struct.pack("<III", m.crc, len(m.packed), len(m.data))
    return archive([m])


def overlap_bomb(entries=300, own_names=True):
    """Central entries (each of its own name, or all of one) naming one
    local record that inflates to 100 MiB."""
    bomb = Member("bomb.bin", b"\0" * (100 << 20))
    named = []
    for i in range(entries):
        entry = copy.copy(bomb)
        if own_names:
            entry.central = {"name": f"bomb{i}.bin".encode()}
        named.append((entry, 0))
    return archive([bomb], entries=named)


def zip64_changed(change):
    def build():
        data = bytearray(zip64_archive([clean()]))
        change(data)
        return bytes(data)
    return build


def _unnamed_between():
    a, hidden, b = clean(), infected(), Member("z.txt", b"z")
    body = a.local_record()
    offset_b = len(body) + len(hidden.local_record())
    return archive([a, hidden, b], entries=[(a, 0), (b, offset_b)])


def _unnamed_last():
    a, hidden = clean(), infected()
    return archive([a, hidden], entries=[(a, 0)])


def _junk_between():
    a, b = clean(), Member("z.txt", b"z")
    a.after = b"\0" * 16
    return archive([a, b])


def _duplicate_entries():
    a = clean()
    return archive([a], entries=[(a, 0), (a, 0)])


def _data_over_directory():
    m = clean()
    m.local.update(csize=len(m.packed) + 40)
    m.central.update(csize=len(m.packed) + 40)
    return archive([m])


def _second_disk():
    data = bytearray(archive([clean()]))
    struct.pack_into("<H", data, len(data) - 18, 1)
    return bytes(data)


SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07", b"PK\x07\x08",
              b"PK\x05\x05", b"PK\x06\x08"]

# (label, archive bytes, words of the reason)
HOSTILE = [
    ("archive in the comment", lambda: archive([clean()], comment=archive([infected()])), "end records"),
    ("archive appended", lambda: archive([clean()]) + archive([infected()]), "not where"),
    ("archive in front", lambda: archive([infected()]) + archive([clean()]), "not where"),
    ("archive in front, offsets moved", lambda: archive([clean()], front=archive([infected()])), "no member holds"),
    ("record nothing names, between", _unnamed_between, "no member holds"),
    ("record nothing names, last", _unnamed_last, "no member holds"),
    ("junk between records", _junk_between, "no member holds"),
    ("junk after the end record", lambda: archive([clean()]) + b"junk", "no end record"),
    ("duplicate central entries", _duplicate_entries, "name one local record"),
    ("two records of one name", lambda: archive([infected(), Member("EICAR.COM", b"clean")]), "two members named"),
    ("overlap bomb", overlap_bomb, "name one local record"),
    ("overlap bomb of one name", lambda: overlap_bomb(own_names=False), "name one local record"),
    ("records inside a member", nested_record, "overlaps"),
    ("data over the central directory", _data_over_directory, "overlaps the central directory"),
    ("local name", with_local(lambda m: m.local.update(name=b"EICAR.COM")), "name"),
    ("local method", with_local(lambda m: m.local.update(method=0)), "method"),
    ("local encryption flag", with_local(lambda m: m.local.update(flags=1)), "flags"),
    ("local descriptor flag", with_local(lambda m: m.local.update(flags=8)), "flags"),
    ("central encryption flag", with_local(lambda m: m.central.update(flags=1)), "flags"),
    ("local CRC", with_local(lambda m: m.local.update(crc=m.crc ^ 1)), "CRC"),
    ("local compressed size", with_local(lambda m: m.local.update(csize=len(m.packed) - 1)), "sizes"),
    ("local size", with_local(lambda m: m.local.update(usize=len(m.data) + 1)), "sizes"),
    ("local Unicode name", with_local(lambda m: m.local.update(
        extra=struct.pack("<HHB", 0x7075, 14, 1) + struct.pack("<I", zlib.crc32(m.name)) + b"EICAR.COM")), "Unicode"),
    ("descriptor CRC", with_local(lambda m: (m.with_descriptor(), setattr(
        m, "descriptor", b"PK\x07\x08" + struct.pack("<III", m.crc ^ 1, len(m.packed), len(m.data))))), "descriptor"),
    ("descriptor flag, no descriptor", with_local(lambda m: m.central.update(flags=8) or m.local.update(flags=8)),
     "descriptor"),
    ("deflate stream ends early", trailing_record, "after the end of the compressed data"),
    ("stored data, descriptor without its signature", lambda: archive([infected().with_descriptor(signature=False)]),
     "lacks its signature"),
    ("stored data holding a descriptor and a record", _descriptor_inside_stored_data, "holds a data descriptor"),
    ("4-byte descriptor after a local Zip64 field", with_local(lambda m: (
        m.with_descriptor(), m.local.update(extra=_local_zip64(0, 0)))), "4-byte sizes"),
    ("8-byte descriptor without a local Zip64 field", with_local(lambda m: m.with_descriptor(wide=True)),
     "8-byte sizes"),
    ("local compressed size beside its Zip64 field", with_local(lambda m: m.local.update(
        csize=len(m.packed) + 16, usize=0xFFFFFFFF, extra=_local_zip64(len(m.data), len(m.packed)))), "one local size"),
    ("local size beside its Zip64 field", with_local(lambda m: m.local.update(
        usize=len(m.data) + 16, csize=0xFFFFFFFF, extra=_local_zip64(len(m.data), len(m.packed)))), "one local size"),
    ("local sizes and a Zip64 field saying others", with_local(lambda m: m.local.update(
        extra=_local_zip64(len(m.data) + 16, len(m.packed) + 16))), "disagree with its Zip64 field"),
    ("local sizes zero before a descriptor, a Zip64 field saying others", with_local(lambda m: (
        m.with_descriptor(wide=True), m.local.update(extra=_local_zip64(len(m.data), len(m.packed))))),
     "disagree with its Zip64 field"),
    ("central Zip64 field with a size nothing marks", with_local(lambda m: m.central.update(
        extra=struct.pack("<HHQ", 1, 8, len(m.data) + 16))), "does not mark"),
    ("central Zip64 field with an offset nothing marks", with_local(lambda m: m.central.update(
        csize=0xFFFFFFFF, extra=struct.pack("<HHQQ", 1, 16, len(m.packed), 0))), "does not mark"),
    ("Zip64 record elsewhere", lambda: zip64_archive([clean()], record_offset_shift=4), "Zip64"),
    ("Zip64 record in the directory", lambda: zip64_archive([clean()], record_offset_shift=-20), "Zip64"),
    ("Zip64 count disagrees", zip64_changed(lambda d: struct.pack_into("<H", d, len(d) - 12, 2)), "disagree"),
    ("Zip64 directory moved", zip64_changed(
        lambda d: struct.pack_into("<Q", d, len(d) - 22 - 20 - 56 + 48, 1)), "not where"),
    ("two volumes", _second_disk, "multi-volume"),
] + [(f"comment holding {sig!r}", (lambda s: lambda: archive([clean()], comment=b"art " + s + b" more"))(sig),
      "comment") for sig in SIGNATURES]


class HostileTest(Fixture):
    def test_hostile_shapes_are_refused_alike(self):
        for label, build, reason in HOSTILE:
            with self.subTest(case=label):
                self.assertRefused(self.save("hostile.zip", build()), reason)

    def test_the_comment_archive_fools_other_readers(self):
        """The fixture is the real thing: common readers extract EICAR.COM."""
        path = self.save("comment.zip", archive([clean()], comment=archive([infected()])))
        found = self.readers_extract_leniently(path)
        self.assertTrue(any(EICAR in files for files in found.values()), found)
        self.assertRefused(path, "end records")

    def test_stored_descriptors_fool_a_streaming_reader(self):
        """The fixtures are the real thing: libarchive read from a pipe finds
        other members, or other bytes, than the central directory names."""
        for label, build in {"unsigned": lambda: archive([infected().with_descriptor(signature=False), clean()]),
                             "inside": _descriptor_inside_stored_data}.items():
            with self.subTest(case=label):
                data = build()
                out = self.fresh("stream-" + label)
                subprocess.run(["bsdtar", "-xf", "-", "-C", out], input=data, capture_output=True)
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    listed = sorted(z.read(n) for n in z.namelist())
                self.assertNotEqual(sorted(files_under(out).values()), listed)

    def readers_extract_leniently(self, path):
        found = {}
        for reader, command in {"unzip": ["unzip", "-qq", "-o", "-j", path, "-d"],
                                "bsdtar": ["bsdtar", "-xf", path, "-C"]}.items():
            out = self.fresh(reader)
            subprocess.run(command + [out], capture_output=True)
            found[reader] = list(files_under(out).values())
        try:
            with zipfile.ZipFile(path) as z:
                found["zipfile"] = [z.read(n) for n in z.namelist()]
        except zipfile.BadZipFile:
            found["zipfile"] = []
        return found

    def test_only_a_marker_in_front_and_nul_padding_behind(self):
        for marker in (b"PK\x07\x08", b"PK00"):
            with self.subTest(marker=marker):
                self.assertReadAlike(self.save("marked.zip", archive([clean()], front=marker)))
        self.assertRefused(self.save("two.zip", archive([clean()], front=b"PK\x07\x08PK00")), "no member holds")
        whole = archive([clean()])
        self.assertReadAlike(self.save("padded.zip", whole + b"\0" * 10000))
        self.assertRefused(self.save("tail.zip", whole + b"\0" * 100 + b"\1"))


class MemberTypeTest(Fixture):
    """Whatever type the archive claims, a member with data is a plain file."""

    TYPES = [
        ("link", 3, stat.S_IFLNK | 0o777), ("chardev", 3, stat.S_IFCHR | 0o644),
        ("blockdev", 3, stat.S_IFBLK | 0o644), ("socket", 3, stat.S_IFSOCK | 0o644),
        ("fifo", 3, stat.S_IFIFO | 0o644), ("unixdir", 3, stat.S_IFDIR | 0o755),
    ]

    def test_typed_members_are_plain_files(self):
        path = self.path("typed.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, system, mode in self.TYPES:
                info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
                info.create_system, info.external_attr = system, mode << 16
                z.writestr(info, EICAR + name.encode())
            dos = zipfile.ZipInfo("dosdir", (2020, 1, 1, 0, 0, 0))
            dos.create_system, dos.external_attr = 0, 0x10
            z.writestr(dos, EICAR + b"dos")
            z.writestr(zipfile.ZipInfo("folder/", (2020, 1, 1, 0, 0, 0)), EICAR + b"folder")
            z.writestr(zipfile.ZipInfo("real folder/", (2020, 1, 1, 0, 0, 0)), b"")
        self.assertEqual(run("karvunzip", path, "-t").returncode, 0)
        result, out = self.karvunzip_extract(path)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, b"")
        expected = {name: EICAR + name.encode() for name, _, _ in self.TYPES}
        expected.update({"dosdir": EICAR + b"dos", "MEMBER": EICAR + b"folder"})
        self.assertEqual(sorted(os.listdir(out)), sorted(expected))
        for name, data in expected.items():
            info = os.lstat(os.path.join(out, name))
            self.assertTrue(stat.S_ISREG(info.st_mode), name)
            self.assertEqual(read(os.path.join(out, name)), data)


class LimitsTest(Fixture):
    """-t is bounded as -o is, with the same options and reasons."""

    def test_test_and_extract_share_the_caps(self):
        many = archive([Member(f"f{i}", b"x") for i in range(40)])
        big = archive([Member("zeros", b"\0" * (8 << 20))])
        lying = clean()
        lying.local.update(usize=100)
        lying.central.update(usize=100)
        # An honest archive over the size cap was not read at all: 3, not damaged.
        cases = [
            ("members", many, ["--max-members=39"], 1),
            ("declared size", big, ["--max-size=1000000"], 3),
            ("lying size", archive([lying]), ["--max-size=5000"], 1),
            ("overlap bomb", overlap_bomb(), [], 1),
        ]
        for label, data, options, status in cases:
            with self.subTest(case=label):
                path = self.save("capped.zip", data)
                tested = run("karvunzip", path, "-t", *options)
                out = self.fresh("out")
                extracted = run("karvunzip", path, "-o", out, *options)
                self.assertEqual((tested.returncode, extracted.returncode), (status, status))
                self.assertEqual(tested.stderr, extracted.stderr)
                self.assertEqual(len(tested.stderr.strip().splitlines()), 1, tested.stderr)
                self.assertEqual(os.listdir(out), [])
        path = self.save("fits.zip", many)
        self.assertEqual(run("karvunzip", path, "-t", "--max-members=40", "--max-size=40").returncode, 0)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
