#!/usr/bin/env python3
"""karvzip and karvunzip run as processes on real archives.

Archives come from Info-ZIP's zip, from Python's zipfile (for names and
sizes zip will not write) and from karvzip itself. Usage:
    archive_tools_test.py BIN_DIR [unittest arguments...]
"""
import errno
import hashlib
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

BIN = ""
HERE = os.path.dirname(os.path.abspath(__file__))


def run(program, *args, stdin=b"", cwd=None, preexec=None, env=None):
    """Starts a tool the way the processor does: empty argv[0], no shell."""
    return subprocess.run(["", *args], executable=os.path.join(BIN, program), input=stdin,
                          capture_output=True, cwd=cwd, preexec_fn=preexec, env=env, timeout=120)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def overwrite(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fingerprint(path):
    info = os.stat(path)
    return info.st_ino, info.st_mtime_ns, hashlib.sha256(read(path)).hexdigest()


def names(path):
    with zipfile.ZipFile(path) as z:
        return sorted(z.namelist())


def end_record_comment(path):
    """The comment as the end record holds it, read without any zip library."""
    data = read(path)
    at = data.rfind(b"PK\x05\x06")
    length = struct.unpack_from("<H", data, at + 20)[0]
    assert at + 22 + length == len(data), "comment does not end the file"
    return data[at + 22:]


def info_zip(archive, *files, options=(), cwd=None):
    subprocess.run(["zip", "-q", *options, archive, *files], check=True, cwd=cwd)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="karvtest")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.src = tempfile.mkdtemp(prefix="karvsrc")
        self.addCleanup(shutil.rmtree, self.src, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def zip_of(self, archive, members, options=(), folder=None):
        """An Info-ZIP archive of {name: bytes}, made from files in a folder of its own."""
        for name, data in members.items():
            path = os.path.join(self.src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            overwrite(path, data)
        path = os.path.join(folder or self.dir, archive)
        info_zip(path, *members, options=options, cwd=self.src)
        return path

    def python_zip(self, archive, members, method=zipfile.ZIP_DEFLATED):
        """A zipfile archive of [(name, bytes)], for names Info-ZIP will not store."""
        path = self.path(archive)
        with zipfile.ZipFile(path, "w", method) as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, method)
        return path

    def lying_archive(self, declared, actual):
        """One member whose stated size (local and central) is `declared`."""
        path = self.python_zip("lie.zip", [("lie.txt", actual)])
        data = bytearray(read(path))
        struct.pack_into("<I", data, 22, declared)
        central = data.find(b"PK\x01\x02")
        struct.pack_into("<I", data, central + 24, declared)
        overwrite(path, bytes(data))
        return path

    def listing(self):
        return sorted(os.listdir(self.dir))

    def assertFails(self, result):
        self.assertNotEqual(result.returncode, 0, result)
        lines = result.stderr.decode(errors="replace").strip().splitlines()
        self.assertTrue(lines, "a failure must give its reason")


SAMPLE = {"README": b"read me", "readme.txt": b"text", "FILE_ID.DIZ": b"diz", "sub/File_Id.diz": b"sub diz",
          "a.exe": b"mz", "b.EXE": b"MZ", "ab.com": b"com", "x1.txt": b"1", "x22.txt": b"22"}


class DeleteTest(Fixture):
    def test_patterns(self):
        cases = [
            ("*.exe", {"a.exe", "b.EXE"}),
            ("FILE_ID.DIZ", {"FILE_ID.DIZ"}),
            ("file_id.diz", {"FILE_ID.DIZ"}),
            ("*file_id.diz", {"FILE_ID.DIZ", "sub/File_Id.diz"}),
            ("x?.txt", {"x1.txt"}),
            ("x*.txt", {"x1.txt", "x22.txt"}),
            ("?.EXE", {"a.exe", "b.EXE"}),
            ("README.*", {"README", "readme.txt"}),
            ("sub/*", {"sub/File_Id.diz"}),
            ("*.*", set(SAMPLE)),
            ("*", set(SAMPLE)),
        ]
        for pattern, deleted in cases:
            with self.subTest(pattern=pattern):
                archive = self.zip_of("d.zip", SAMPLE)
                result = run("karvzip", archive, "-d", pattern)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(names(archive), sorted(set(SAMPLE) - deleted))
                if deleted != set(SAMPLE):
                    self.assertEqual(subprocess.run(["unzip", "-tq", archive], capture_output=True).returncode, 0)
                os.unlink(archive)

    def test_no_match_leaves_the_file_alone(self):
        archive = self.zip_of("d.zip", SAMPLE)
        before = fingerprint(archive)
        time.sleep(0.01)
        for pattern in ["", "nothing.here", "*.zip", "?"]:
            with self.subTest(pattern=pattern):
                self.assertEqual(run("karvzip", archive, "-d", pattern).returncode, 0)
                self.assertEqual(fingerprint(archive), before)
        self.assertEqual(self.listing(), ["d.zip"])

    def test_delete_all_leaves_an_empty_archive_with_its_comment(self):
        archive = self.zip_of("d.zip", SAMPLE)
        os.chmod(archive, 0o640)
        self.assertEqual(run("karvzip", archive, "-z", stdin=b"keep \xb0\xb1").returncode, 0)
        self.assertEqual(run("karvzip", archive, "-d", "*").returncode, 0)
        self.assertEqual(os.path.getsize(archive), 22 + 7)
        self.assertEqual(end_record_comment(archive), b"keep \xb0\xb1")
        self.assertEqual(names(archive), [])
        self.assertEqual(run("karvunzip", archive, "-t").returncode, 0)
        listed = subprocess.run(["unzip", "-l", archive], capture_output=True)
        self.assertIn(b"zipfile is empty", listed.stdout + listed.stderr)
        self.assertEqual(os.stat(archive).st_mode & 0o777, 0o640)
        self.assertEqual(self.listing(), ["d.zip"])

    def test_delete_keeps_members_and_comment_byte_exact(self):
        members = {f"m{i}.bin": os.urandom(5000) + b"z" * 5000 for i in range(5)}
        archive = self.zip_of("d.zip", members)
        comment = bytes(range(256)) * 3
        self.assertEqual(run("karvzip", archive, "-z", stdin=comment).returncode, 0)
        self.assertEqual(run("karvzip", archive, "-d", "m2.bin").returncode, 0)
        self.assertEqual(end_record_comment(archive), comment)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual({n: z.read(n) for n in z.namelist()}, {n: d for n, d in members.items() if n != "m2.bin"})

    def test_streamed_zip64_archive(self):
        archive = self.path("s.zip")
        with open(archive, "wb") as out:
            subprocess.run(["zip", "-q", "-fz", "-", "-"], input=b"streamed\n", stdout=out, check=True)
        self.write("more.txt", b"more")
        self.assertEqual(run("karvzip", archive, self.path("more.txt")).returncode, 0)
        self.assertEqual(run("karvunzip", archive, "-t").returncode, 0)
        self.assertEqual(run("karvzip", archive, "-d", "-").returncode, 0)
        self.assertEqual(names(archive), ["more.txt"])
        self.assertEqual(subprocess.run(["unzip", "-tq", archive], capture_output=True).returncode, 0)

    def test_refuses_what_is_not_an_archive(self):
        self.write("plain.zip", b"not an archive at all, just some text\n" * 4)
        self.write("empty.zip", b"")
        for name in ["plain.zip", "empty.zip", "missing.zip"]:
            with self.subTest(archive=name):
                self.assertFails(run("karvzip", self.path(name), "-d", "*"))
        self.assertEqual(self.listing(), ["empty.zip", "plain.zip"])

    def test_usage_errors(self):
        archive = self.zip_of("d.zip", SAMPLE)
        for args in [[], [archive], [archive, "-d"], [archive, "-d", "a", "b"], [archive, "-z", "x"], [archive, ""]]:
            with self.subTest(args=args):
                result = run("karvzip", *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"usage", result.stderr)


class CommentTest(Fixture):
    def test_comment_is_kept_byte_for_byte(self):
        cases = [b"plain text", b"\x1b[1;31mANSI\x1b[0m\r\n\x1a", bytes(range(128, 256)), b"with\x00nul", b"x" * 65535,
                 b""]
        archive = self.zip_of("c.zip", SAMPLE)
        for comment in cases:
            with self.subTest(comment=comment[:20], size=len(comment)):
                self.assertEqual(run("karvzip", archive, "-z", stdin=comment).returncode, 0)
                self.assertEqual(end_record_comment(archive), comment)
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.comment, comment)
                self.assertEqual(run("karvunzip", archive, "-t").returncode, 0)
        self.assertEqual(names(archive), sorted(SAMPLE))
        self.assertEqual(run("karvzip", archive, "-z", stdin=b"Uploaded to the board").returncode, 0)
        shown = subprocess.run(["unzip", "-z", archive], capture_output=True, check=True).stdout
        self.assertTrue(shown.endswith(b"\nUploaded to the board\n"), shown)

    def test_too_long_comment_is_refused(self):
        archive = self.zip_of("c.zip", SAMPLE)
        self.assertEqual(run("karvzip", archive, "-z", stdin=b"old").returncode, 0)
        before = fingerprint(archive)
        self.assertFails(run("karvzip", archive, "-z", stdin=b"y" * 65536))
        self.assertEqual(fingerprint(archive), before)

    def test_same_comment_does_not_rewrite(self):
        archive = self.zip_of("c.zip", SAMPLE)
        self.assertEqual(run("karvzip", archive, "-z", stdin=b"\xdb\xdb same").returncode, 0)
        before = fingerprint(archive)
        time.sleep(0.01)
        self.assertEqual(run("karvzip", archive, "-z", stdin=b"\xdb\xdb same").returncode, 0)
        self.assertEqual(fingerprint(archive), before)

    def test_data_after_the_archive_is_refused(self):
        archive = self.zip_of("c.zip", SAMPLE)
        with open(archive, "ab") as f:
            f.write(b"trailing junk")
        before = fingerprint(archive)
        self.assertFails(run("karvzip", archive, "-z", stdin=b"new"))
        self.assertEqual(fingerprint(archive), before)

    def test_closed_standard_input_fails(self):
        archive = self.zip_of("c.zip", SAMPLE)
        before = fingerprint(archive)
        result = subprocess.run(["", archive, "-z"], executable=os.path.join(BIN, "karvzip"), capture_output=True,
                                stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(0))
        self.assertFails(result)
        self.assertEqual(fingerprint(archive), before)


class AddTest(Fixture):
    def test_add_replace_and_empty_file(self):
        archive = self.zip_of("a.zip", {"old.txt": b"old"})
        os.chmod(archive, 0o604)
        self.write("deep/er/new.txt", b"first version " * 100)
        self.write("zero", b"")
        self.assertEqual(run("karvzip", archive, self.path("deep/er/new.txt")).returncode, 0)
        self.assertEqual(run("karvzip", archive, self.path("zero")).returncode, 0)
        self.write("deep/er/new.txt", b"second")
        self.assertEqual(run("karvzip", archive, self.path("deep/er/new.txt")).returncode, 0)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["new.txt", "old.txt", "zero"])
            self.assertEqual(z.read("new.txt"), b"second")
            self.assertEqual(z.read("zero"), b"")
        self.assertEqual(subprocess.run(["unzip", "-tq", archive], capture_output=True).returncode, 0)
        self.assertEqual(os.stat(archive).st_mode & 0o777, 0o604)

    def test_odd_archive_names_are_plain_arguments(self):
        self.write("in.txt", b"data")
        for name in ["-d.zip", "a b;rm -rf x.zip", "q'\"`$(x)|&<>.zip"]:
            with self.subTest(name=name):
                self.assertEqual(run("karvzip", name, "in.txt", cwd=self.dir).returncode, 0)
                self.assertEqual(names(self.path(name)), ["in.txt"])
                self.assertEqual(run("karvzip", name, "-z", stdin=b"c", cwd=self.dir).returncode, 0)
                self.assertEqual(run("karvzip", name, "-d", "*", cwd=self.dir).returncode, 0)
                self.assertEqual(run("karvunzip", name, "-t", cwd=self.dir).returncode, 0)
                os.mkdir(self.path("out"))
                self.assertEqual(run("karvunzip", name, "-o", "out", cwd=self.dir).returncode, 0)
                os.rmdir(self.path("out"))
        self.assertEqual(self.listing(), sorted(["in.txt", "-d.zip", "a b;rm -rf x.zip", "q'\"`$(x)|&<>.zip"]))

    def test_a_link_to_the_archive_is_refused_and_both_left_alone(self):
        archive = self.zip_of("real.zip", {"a": b"a"})
        before = fingerprint(archive)
        os.symlink("real.zip", self.path("link.zip"))
        self.write("b", b"b")
        result = run("karvzip", self.path("link.zip"), self.path("b"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"link.zip: it is a symbolic link", result.stderr)
        self.assertTrue(os.path.islink(self.path("link.zip")))
        self.assertEqual(fingerprint(archive), before)

    def test_refuses_what_cannot_be_added(self):
        archive = self.zip_of("a.zip", {"a": b"a"})
        before = fingerprint(archive)
        os.mkdir(self.path("folder"))
        for target in ["missing.txt", "folder"]:
            with self.subTest(target=target):
                self.assertFails(run("karvzip", archive, self.path(target)))
                self.assertEqual(fingerprint(archive), before)


class RewriteBytesTest(Fixture):
    """Every result of a table of archives and calls, held to what karvzip made
    before it copied in the kernel (expected.txt), or, where it now keeps the
    archive's bytes up to the first changed member, to what libzip itself makes
    when its source keeps them. An archive with data descriptors has them
    dropped, so it is written whole as before."""

    def test_results_are_libzips_byte_for_byte(self):
        sys.path.insert(0, HERE)
        sys.dont_write_bytecode = True  # nothing left in the source tree
        import make_rewrite_fixtures as fixtures
        expected = {}
        with open(os.path.join(fixtures.HERE, "expected.txt")) as f:
            for line in f:
                archive, call, status, digest = line.split()
                expected[archive, call] = (int(status), digest)
        keeping = os.path.join(BIN, "libzip_keeping")
        for archive in fixtures.archives():
            with_descriptors = has_data_descriptors(os.path.join(fixtures.HERE, archive))
            for call, args in fixtures.CALLS:
                with self.subTest(archive=archive, call=call):
                    status, digest = fixtures.result_of(os.path.join(BIN, "karvzip"), archive, args, self.dir)
                    self.assertEqual(status, 0)
                    if call == "comment" or with_descriptors:
                        self.assertEqual((status, digest), expected[archive, call])
                        continue
                    reference = self.path("reference.zip")
                    subprocess.run([keeping, os.path.join(fixtures.HERE, archive), reference,
                                    *fixtures.operands(args, self.dir)], check=True,
                                   env={**os.environ, "TZ": "UTC"})
                    self.assertEqual(digest, hashlib.sha256(read(reference)).hexdigest())

    def test_added_files_are_deflated_as_libzip_does(self):
        """Files about the sizes of libzip's pieces and zlib's window, of text,
        noise and zeros, one whose deflated data is longer than the add
        deflates ahead, and a read-only one, each added to an archive and held
        to what libzip makes of the same call."""
        rng = random.Random(3)
        text = b" ".join(rng.choice([b"board", b"upload", b"file", b"\xb0\xb1"]) for _ in range(200000))
        sizes = [1, 8191, 8192, 8193, (64 << 10) + 300, 300000]
        cases = [(f"{kind}-{size}", make(size)) for size in sizes
                 for kind, make in [("text", lambda n: text[:n]), ("noise", rng.randbytes), ("zeros", bytes)]]
        cases.append(("noise-5M", rng.randbytes(5 << 20)))
        keeping = os.path.join(BIN, "libzip_keeping")
        archive = self.zip_of("base.zip", {"KEPT.TXT": text[:20000]})
        for i, (name, data) in enumerate(cases):
            with self.subTest(file=name):
                added = self.write(name, data)
                os.chmod(added, 0o444 if i % 4 == 0 else 0o644)
                ours, reference = self.path("ours.zip"), self.path("reference.zip")
                shutil.copyfile(archive, ours)
                env = {**os.environ, "TZ": "UTC"}
                self.assertEqual(run("karvzip", ours, added, env=env).returncode, 0)
                subprocess.run([keeping, archive, reference, added], check=True, env=env)
                self.assertEqual(read(ours), read(reference))


def has_data_descriptors(path):
    with zipfile.ZipFile(path) as z:
        return any(info.flag_bits & 8 for info in z.infolist())


class SharedBlocksTest(Fixture):
    """On a file system that shares blocks (XFS, on a loop device), the part of
    the archive a rewrite keeps is shared with the old archive, not copied."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting an XFS image needs root")
        if not shutil.which("mkfs.xfs") or not shutil.which("filefrag"):
            self.skipTest("needs xfsprogs and filefrag (e2fsprogs)")
        image, self.mount = self.path("xfs.img"), self.path("xfs")
        os.mkdir(self.mount)
        with open(image, "wb") as f:
            f.truncate(320 << 20)
        made = subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", image], capture_output=True)
        if made.returncode != 0 or subprocess.run(["mount", "-o", "loop", image, self.mount],
                                                  capture_output=True).returncode != 0:
            self.skipTest(f"cannot make and mount an XFS image here: {made.stderr.decode(errors='replace')}")
        self.addCleanup(subprocess.run, ["umount", self.mount])
        members = {f"m{i}.txt": os.urandom(60000) + b"text " * 30000 for i in range(8)}
        self.archive = self.zip_of("shared.zip", members)
        with zipfile.ZipFile(self.archive) as z:
            self.headers = {info.filename: info.header_offset for info in z.infolist()}
            self.directory = z.start_dir
        self.write("NEW.TXT", os.urandom(50000))

    def test_the_kept_part_is_shared(self):
        size = os.path.getsize(self.archive)
        cases = [
            ("add", [self.path("NEW.TXT")], self.directory),
            ("comment", ["-z"], size - 22),
            ("replace", [self.path("m5.txt")], self.headers["m5.txt"]),
            ("delete", ["-d", "m3.txt"], self.headers["m3.txt"]),
        ]
        self.write("m5.txt", os.urandom(1000))
        for name, args, kept in cases:
            with self.subTest(call=name):
                archive = os.path.join(self.mount, name + ".zip")
                shutil.copyfile(self.archive, archive)
                os.sync()
                os.link(archive, archive + ".old")  # keeps the old blocks owned
                self.assertEqual(run("karvzip", archive, *args, stdin=b"shared").returncode, 0)
                self.assertEqual(read(archive)[:kept], read(self.archive)[:kept])
                shared = shared_blocks(archive)
                whole_blocks = set(range(kept // 4096))
                self.assertEqual(whole_blocks - shared, set(), "every whole block of the kept part is shared")
                self.assertLess(len(shared - whole_blocks), 2, "what is written after it is not")


class FaultyRewrites(Fixture):
    """Rewrites of `self.archive` with faults made by rewrite_faults, loaded by LD_PRELOAD."""

    def rewrite(self, args, faults, preexec=None):
        """karvzip's status, result and the syncs it made, on a copy of the archive."""
        copy, log = self.path("copy.zip"), self.path("syncs.log")
        shutil.copyfile(self.archive, copy)
        if os.path.exists(log):
            os.remove(log)
        env = {**os.environ, **faults, "LD_PRELOAD": os.path.join(BIN, "rewrite_faults.so"),
               "KARV_FAULT_SYNC_LOG": log,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        result = run("karvzip", copy, *args, stdin=b"comment", env=env, preexec=preexec)
        syncs = read(log).decode().splitlines() if os.path.exists(log) else []
        return result, read(copy), syncs


class CopyFaultTest(FaultyRewrites):
    """Copies the kernel makes short or refuses, a writeback hint and an
    allocation ahead that fail and no thread for dropping cached pages
    (rewrite_faults, loaded by LD_PRELOAD) leave each rewrite's bytes what they
    are without them, and both syncs in place; a copy that fails, or a libzip
    that karvzip cannot load, leaves the archive as it was."""

    def setUp(self):
        super().setUp()
        # More than one chunk to copy after the first member, with headers
        # libzip writes over the copy all along it.
        members = {f"part{i}.bin": os.urandom(6 << 20) for i in range(4)}
        members.update({f"t{i}.txt": b"text %d " % i * 3000 for i in range(40)})
        self.archive = self.zip_of("faults.zip", members)
        self.write("NEW.TXT", b"new member " * 5000)
        self.write("t5.txt", b"replaced " * 3000)
        self.calls = {"delete-first": ["-d", "part0.bin"], "delete-last": ["-d", "t39.txt"],
                      "add": [self.path("NEW.TXT")], "replace": [self.path("t5.txt")], "comment": ["-z"]}

    def test_short_and_refused_copies_and_failed_writeback_change_nothing(self):
        faults = {"short copies": {"KARV_FAULT_SHORT_COPY": "4097"},
                  "copies refused": {"KARV_FAULT_COPY_ERRNO": str(errno.ENOSYS)},
                  "writeback fails": {"KARV_FAULT_WRITEBACK_ERRNO": str(errno.EIO)},
                  "no blocks ahead": {"KARV_FAULT_ALLOCATE_ERRNO": str(errno.ENOSPC)},
                  "no threads": {"KARV_FAULT_NO_THREADS": "1"}}
        for call, args in self.calls.items():
            result, expected, syncs = self.rewrite(args, {})
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(len(syncs), 2, "the new file and its folder are synced")
            for fault, settings in faults.items():
                with self.subTest(call=call, fault=fault):
                    result, data, syncs = self.rewrite(args, settings)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(hashlib.sha256(data).hexdigest(), hashlib.sha256(expected).hexdigest())
                    self.assertEqual(len(syncs), 2, "the new file and its folder are synced")

    def test_threads_on_one_processor_or_where_they_fall_change_nothing(self):
        """Threads started beside the rewrite are put on another processor
        than its own, a hint: refused, or with a single processor, each
        rewrite's bytes and syncs are the same."""
        cases = {"placing refused": ({"KARV_FAULT_NO_PLACING": "1"}, None), "one processor": ({}, on_one_processor)}
        for call, args in self.calls.items():
            _, expected, _ = self.rewrite(args, {})
            for case, (settings, preexec) in cases.items():
                with self.subTest(call=call, case=case):
                    result, data, syncs = self.rewrite(args, settings, preexec)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(hashlib.sha256(data).hexdigest(), hashlib.sha256(expected).hexdigest())
                    self.assertEqual(len(syncs), 2, "the new file and its folder are synced")

    def test_libzip_that_cannot_be_loaded_keeps_the_archive(self):
        for call, args in self.calls.items():
            with self.subTest(call=call):
                result, data, syncs = self.rewrite(args, {"KARV_FAULT_NO_LIBZIP": "1"})
                self.assertEqual(result.returncode, 1, result)
                self.assertRegex(result.stderr, rb"^karvzip: cannot load libzip\.so\.\d+: .*libzip-that-is-not-there\.so.*\n$")
                self.assertEqual(data, read(self.archive))
                self.assertEqual(syncs, [])

    def test_failed_copy_keeps_the_archive(self):
        for call, args in self.calls.items():
            with self.subTest(call=call):
                result, data, syncs = self.rewrite(args, {"KARV_FAULT_COPY_ERRNO": str(errno.EIO)})
                self.assertFails(result)
                self.assertIn(b"cannot copy", result.stderr)
                self.assertEqual(data, read(self.archive))
                self.assertEqual(syncs, [])
                self.assertEqual(sorted(os.listdir(self.dir)), ["NEW.TXT", "copy.zip", "faults.zip", "t5.txt"])


# zlib's codes for a failure to allocate and for a stream it cannot go on with.
Z_MEM_ERROR, Z_STREAM_ERROR = -4, -2


class AddFaultTest(FaultyRewrites):
    """The file an add deflates on a thread of its own while the archive is
    opened (or, without a thread, as libzip writes), and the one it replaces a
    deflated member with, which libzip deflates itself: a deflate or a read
    that fails gives libzip's reason and leaves the archive as it was; a file
    that is cut or grown after it was opened gives the bytes it has up to the
    size it had, as libzip's own reading of it did."""

    def setUp(self):
        super().setUp()
        self.archive = self.zip_of("add.zip", {"OLD.TXT": b"kept member " * 2000, "SAME.TXT": b"deflated " * 2000})
        # More than zlib's window and many of libzip's pieces.
        self.contents = b"".join(b"line %d of the new member\r\n" % i for i in range(8000))
        self.files = {"add": self.path("NEW.TXT"), "replace": self.path("SAME.TXT")}
        self.threads = {"thread": {}, "no thread": {"KARV_FAULT_NO_THREADS": "1"}}

    def rewrite_file(self, call, faults):
        path = self.write(os.path.basename(self.files[call]), self.contents)
        return self.rewrite([path], {**faults, "KARV_FAULT_READ_PATH": path})

    def test_failures_keep_the_archive(self):
        faults = {
            "deflate cannot start": ({"KARV_FAULT_DEFLATE_INIT": str(Z_MEM_ERROR)}, b"Zlib error: insufficient memory"),
            "deflate fails": ({"KARV_FAULT_DEFLATE": str(Z_STREAM_ERROR)}, b"Zlib error: stream error"),
            "read fails": ({"KARV_FAULT_READ_ERRNO": str(errno.EIO)}, b"Read error: Input/output error"),
        }
        for call in self.files:
            for threads, without in self.threads.items():
                for fault, (settings, reason) in faults.items():
                    with self.subTest(call=call, threads=threads, fault=fault):
                        result, data, syncs = self.rewrite_file(call, {**settings, **without})
                        self.assertEqual(result.returncode, 1, result)
                        self.assertEqual(result.stderr, b"karvzip: cannot write the archive: " + reason + b"\n")
                        self.assertEqual(data, read(self.archive))
                        self.assertEqual(syncs, [])
                        self.assertLessEqual(set(self.listing()), {"NEW.TXT", "SAME.TXT", "add.zip", "copy.zip"})

    def test_a_file_cut_or_grown_while_read(self):
        size = len(self.contents)
        for change, resized in {"cut": size // 3, "cut to nothing": 0, "grown": size * 2}.items():
            for call in self.files:
                for threads, without in self.threads.items():
                    with self.subTest(change=change, call=call, threads=threads):
                        result, data, _ = self.rewrite_file(call, {"KARV_FAULT_READ_RESIZE": str(resized), **without})
                        self.assertEqual(result.returncode, 0, result)
                        copy = self.path("copy.zip")
                        with zipfile.ZipFile(copy) as z:
                            name = os.path.basename(self.files[call])
                            self.assertEqual(z.read(name), self.contents[:min(resized, size)])
                        self.assertEqual(subprocess.run(["unzip", "-tq", copy], capture_output=True).returncode, 0)
                        self.assertEqual(run("karvunzip", copy, "-t").returncode, 0)

def on_one_processor():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def shared_blocks(path):
    """The 4 KiB blocks of a file that FIEMAP reports shared (filefrag -v)."""
    listing = subprocess.run(["filefrag", "-v", "-b4096", path], capture_output=True, check=True, text=True).stdout
    blocks = set()
    for line in listing.splitlines():
        fields = line.replace("..", " ").replace(":", " ").split()
        if len(fields) >= 5 and fields[0].isdigit() and "shared" in line:
            blocks.update(range(int(fields[1]), int(fields[2]) + 1))
    return blocks


class IntegrityTest(Fixture):
    def test_good_archives_pass(self):
        cases = {
            "deflated.zip": {"a.txt": b"hello " * 1000, "b.bin": os.urandom(100000), "e": b""},
            "stored.zip": {"a.txt": b"stored text", "sub/b.txt": b"more"},
        }
        for name, members in cases.items():
            options = ("-0",) if name == "stored.zip" else ()
            archive = self.zip_of(name, members, options=options)
            for threads in ["--threads=1", "--threads=2", "--threads=8"]:
                with self.subTest(archive=name, threads=threads):
                    self.assertEqual(run("karvunzip", archive, "-t", threads).returncode, 0)

    def test_large_member_streams(self):
        archive = self.python_zip("l.zip", [("zeros", b"\0" * (40 << 20)), ("tail", b"t")])
        self.assertEqual(run("karvunzip", archive, "-t").returncode, 0)
        data = bytearray(read(archive))
        data[len(data) // 3] ^= 0x01
        overwrite(archive, bytes(data))
        self.assertFails(run("karvunzip", archive, "-t"))

    def test_damage_is_found(self):
        raw = os.urandom(3000)
        stored = self.zip_of("stored.zip", {"raw.bin": raw}, options=("-0",))
        data = bytearray(read(stored))
        data[data.find(raw) + 1000] ^= 0x55
        overwrite(stored, bytes(data))

        deflated = self.zip_of("deflated.zip", {"text": b"some compressible text " * 4000})
        data = bytearray(read(deflated))
        data[200] ^= 0x55
        overwrite(deflated, bytes(data))

        good = self.zip_of("good.zip", {"text": b"some compressible text " * 4000})
        whole = read(good)
        self.write("truncated.zip", whole[: len(whole) // 2])
        self.write("no-end.zip", whole[:-10])
        self.write("plain.zip", b"this is not an archive\n" * 10)
        self.write("empty.zip", b"")
        for name in ["stored.zip", "deflated.zip", "truncated.zip", "no-end.zip", "plain.zip", "empty.zip", "missing.zip"]:
            with self.subTest(archive=name):
                self.assertFails(run("karvunzip", self.path(name), "-t"))

    def test_sizes_that_lie_are_found(self):
        archive = self.lying_archive(declared=1000, actual=b"A" * 100000)
        self.assertFails(run("karvunzip", archive, "-t"))

    def test_too_many_members(self):
        archive = self.python_zip("many.zip", [(f"f{i}", b"x") for i in range(30)])
        self.assertFails(run("karvunzip", archive, "-t", "--max-members=29"))
        self.assertEqual(run("karvunzip", archive, "-t", "--max-members=30").returncode, 0)

    def test_bad_options(self):
        archive = self.python_zip("a.zip", [("a", b"a")])
        for args in [[archive], [archive, "-x"], [archive, "-o"], [archive, "-t", "--max-size=ten"],
                     [archive, "-t", "--threads=0"], [archive, "-t", "--bogus"]]:
            with self.subTest(args=args):
                self.assertEqual(run("karvunzip", *args).returncode, 2)


class ExtractTest(Fixture):
    def extract(self, archive, *options):
        out = self.path("out")
        os.makedirs(out, exist_ok=True)
        return run("karvunzip", archive, "-o", out, *options), out

    def test_hostile_names_land_flat_inside(self):
        archive = self.python_zip("h.zip", [
            ("../escape.txt", b"1"), ("/etc/absolute.txt", b"2"), ("C:\\win\\drive.txt", b"3"), ("D:bare.txt", b"4"),
            ("back\\slash\\name.txt", b"5"), ("a/b/../../deep.txt", b"6"), ("folder/", b""), ("dup/x", b"first"),
            ("other/x", b"second"), ("..", b"7"), ("x/.", b"8"), ("\x1b[2Jterm.txt", b"9")])
        result, out = self.extract(archive)
        self.assertEqual(result.returncode, 0, result)
        # Every member gets a file of its own: a name taken before, or none
        # at all (".." and "x/."), gets a numbered one.
        self.assertEqual(sorted(os.listdir(out)), sorted(["escape.txt", "absolute.txt", "drive.txt", "bare.txt",
                                                          "name.txt", "deep.txt", "x", "x~2", "MEMBER", "MEMBER~2",
                                                          "\x1b[2Jterm.txt"]))
        self.assertEqual([read(os.path.join(out, n)) for n in ("x", "x~2", "MEMBER", "MEMBER~2")],
                         [b"first", b"second", b"7", b"8"])
        self.assertEqual(self.listing(), ["h.zip", "out"])
        self.assertNotIn(b"\x1b", result.stderr)

    def test_link_member_is_a_plain_file_of_its_bytes(self):
        os.symlink("/etc/passwd", self.path("link"))
        self.write("file.txt", b"plain")
        info_zip("y.zip", "-y", "link", "file.txt", cwd=self.dir)
        os.unlink(self.path("link"))
        result, out = self.extract(self.path("y.zip"))
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sorted(os.listdir(out)), ["file.txt", "link"])
        self.assertFalse(os.path.islink(os.path.join(out, "link")))
        self.assertEqual(read(os.path.join(out, "link")), b"/etc/passwd")

    def test_member_read_from_a_pipe_is_a_plain_file(self):
        archive = self.path("s.zip")
        with open(archive, "wb") as out:  # Info-ZIP marks it as a FIFO
            subprocess.run(["zip", "-q", "-fz", "-", "-"], input=b"streamed\n", stdout=out, check=True)
        result, out = self.extract(archive)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read(os.path.join(out, "-")), b"streamed\n")

    def test_existing_link_in_the_folder_is_not_followed(self):
        archive = self.python_zip("l.zip", [("a.txt", b"from the archive"), ("b.txt", b"b")])
        target = self.write("outside.txt", b"must stay")
        os.makedirs(self.path("out"))
        os.symlink(target, self.path("out", "a.txt"))
        os.link(target, self.path("out", "b.txt"))
        result, out = self.extract(archive)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read(target), b"must stay")
        self.assertFalse(os.path.islink(os.path.join(out, "a.txt")))
        self.assertEqual(read(os.path.join(out, "a.txt")), b"from the archive")
        self.assertEqual(read(os.path.join(out, "b.txt")), b"b")

    def test_overwrites_and_reports_what_cannot_be_written(self):
        archive = self.python_zip("w.zip", [("blocked", b"1"), ("fine.txt", b"new"), ("also.txt", b"2")])
        os.makedirs(self.path("out", "blocked"))
        self.write("out/fine.txt", b"old content")
        result, out = self.extract(archive)
        self.assertFails(result)
        self.assertIn(b"blocked", result.stderr)
        self.assertEqual(read(os.path.join(out, "fine.txt")), b"new")
        self.assertEqual(sorted(os.listdir(out)), ["also.txt", "blocked", "fine.txt"])

    def test_limits(self):
        bomb = [("bomb.bin", b"\0" * (8 << 20))]
        many = [(f"f{i}", b"x") for i in range(40)]
        cases = [
            ("bomb", bomb, ["--max-size=1000000"]),
            ("one byte over", [("zeros", b"\0" * (1 << 20))], ["--max-size=1048575"]),
            ("many", many, ["--max-members=39"]),
        ]
        for label, members, options in cases:
            with self.subTest(case=label):
                archive = self.python_zip("limit.zip", members)
                result, out = self.extract(archive, *options)
                self.assertFails(result)
                self.assertEqual(os.listdir(out), [])
                shutil.rmtree(out)
        archive = self.python_zip("fits.zip", many)
        result, out = self.extract(archive, "--max-members=40", "--max-size=40")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(len(os.listdir(out)), 40)

    def test_lying_sizes_do_not_pass_the_cap(self):
        cases = [("small", 1000, b"A" * 100000, "--max-size=5000"),
                 ("streamed", 17 << 20, b"\0" * (40 << 20), f"--max-size={18 << 20}")]
        for label, declared, actual, cap in cases:
            with self.subTest(case=label):
                archive = self.lying_archive(declared, actual)
                result, out = self.extract(archive, cap)
                self.assertFails(result)
                self.assertEqual(os.listdir(out), [])
                shutil.rmtree(out)

    def test_good_archive_extracts_exactly(self):
        # Big enough for a second decoding thread to start.
        members = {f"d{i}/m{i}.bin": os.urandom(20000) + b"y" * 800000 for i in range(12)}
        members["empty"] = b""
        archive = self.zip_of("g.zip", members)
        for threads in ("--threads=1", "--threads=2"):
            with self.subTest(threads=threads):
                out = self.path(threads)
                os.mkdir(out)
                result = run("karvunzip", archive, "-o", out, threads)
                self.assertEqual(result.returncode, 0, result)
                for name, data in members.items():
                    self.assertEqual(read(os.path.join(out, os.path.basename(name))), data)
                self.assertEqual(len(os.listdir(out)), len(members))

    def test_missing_folder_fails(self):
        archive = self.python_zip("a.zip", [("a", b"a")])
        self.assertFails(run("karvunzip", archive, "-o", self.path("nowhere")))


class CrashSafetyTest(Fixture):
    def big_archive(self):
        members = {f"part{i}.bin": os.urandom(12 << 20) for i in range(6)}
        members["small.txt"] = b"small"
        return self.zip_of("big.zip", members, options=("-0",))

    def test_kill_during_a_rewrite_keeps_the_original(self):
        archive = self.big_archive()
        before = fingerprint(archive)
        for attempt in range(5):
            child = subprocess.Popen(["", archive, "-d", "small.txt"], executable=os.path.join(BIN, "karvzip"),
                                     stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.kill_while_writing(child):
                break
        else:
            self.skipTest("the rewrite always finished before it could be killed")
        self.assertEqual(fingerprint(archive), before)
        self.assertEqual(self.listing(), ["big.zip"])

    def kill_while_writing(self, child):
        """Kills the child once it holds a new file open in the archive's folder."""
        fds = f"/proc/{child.pid}/fd"
        deadline = time.monotonic() + 20
        while child.poll() is None and time.monotonic() < deadline:
            try:
                targets = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
            except OSError:
                targets = []
            if any(t.startswith(self.dir) and not t.endswith("big.zip") for t in targets):
                time.sleep(0.02)
                child.send_signal(signal.SIGKILL)
                child.wait()
                return child.returncode == -signal.SIGKILL
            time.sleep(0.001)
        child.wait()
        return False

    def test_write_failure_keeps_the_original(self):
        archive = self.big_archive()
        before = fingerprint(archive)
        self.write("add.txt", b"to add")

        def small_file_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        for args in [["-d", "small.txt"], ["-z"], [self.path("add.txt")]]:
            with self.subTest(args=args):
                self.assertFails(run("karvzip", archive, *args, stdin=b"new comment", preexec=small_file_limit))
                self.assertEqual(fingerprint(archive), before)
                self.assertEqual(self.listing(), ["add.txt", "big.zip"])

    def test_full_disk_keeps_the_original(self):
        mount = self.path("small")
        os.mkdir(mount)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", mount],
                                               capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount])
        members = {f"p{i}.bin": os.urandom(700 << 10) for i in range(3)}
        members["small.txt"] = b"small"
        archive = self.zip_of("full.zip", members, options=("-0",), folder=mount)
        before = fingerprint(archive)
        self.write("add.txt", os.urandom(1000))
        for args in [["-d", "small.txt"], ["-z"], [self.path("add.txt")]]:
            with self.subTest(args=args):
                self.assertFails(run("karvzip", archive, *args, stdin=b"new comment"))
                self.assertEqual(fingerprint(archive), before)
                self.assertEqual(os.listdir(mount), ["full.zip"])


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
