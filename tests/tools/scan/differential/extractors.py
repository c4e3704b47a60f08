"""The extractors a downloader may use on an upload that is not a ZIP, each
writing into a folder of its own.

What an extractor leaves there (plain files, by last name part and bytes)
is what it extracted, whether or not it also failed: a file written before
an error stays. An output that is itself an archive or a stream (a .tar out
of gzip -d, a .tar.gz out of a 7-Zip archive) is read again by the
extractors of its kind, as the downloader would go on, up to DEPTH layers.
"""
import bz2
import gzip
import lzma
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

TIMEOUT = 60
# Past this an output is not worth holding: no case is near it.
MOST_BYTES = 64 << 20
DEPTH = 4


@dataclass
class Reading:
    ok: bool
    files: list = field(default_factory=list)  # [(last name part, bytes)]
    message: str = ""


def sniff(data):
    """The kind of a file by its first bytes, as the extractors tell it; None
    for anything else."""
    heads = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz"), (b"\x1f\x9d", "compress"),
             (b"\x28\xb5\x2f\xfd", "zstd"), (b"LZIP", "lzip"), (b"\x04\x22\x4d\x18", "lz4"),
             (b"7z\xbc\xaf\x27\x1c", "7z"), (b"\x60\xea", "arj"), (b"070707", "cpio"), (b"070701", "cpio"),
             (b"070702", "cpio"), (b"\xc7\x71", "cpio"), (b"\x71\xc7", "cpio"), (b"MSCF", "cab"),
             (b"!<arch>\n", "ar"), (b"PK\x03\x04", "zip"), (b"xar!", "xar")]
    for head, kind in heads:
        if data.startswith(head):
            return kind
    if len(data) > 262 and data[257:262] == b"ustar":
        return "tar"
    if len(data) > 7 and data[2:4] == b"-l" and data[6:7] == b"-":
        return "lha"
    if len(data) > 32774 and data[32769:32774] == b"CD001":
        return "iso"
    if _is_lzma_alone(data):
        return "lzma"
    if _is_v7_tar(data):
        return "tar"
    return None


def _is_lzma_alone(data):
    """The .lzma header: properties below 225, a dictionary of 2^n or
    2^n + 2^(n-1) bytes, a size unknown (all ones) or below 2^48."""
    if len(data) < 13 or data[0] >= 225:
        return False
    dictionary = int.from_bytes(data[1:5], "little")
    size = int.from_bytes(data[5:13], "little")
    shapes = {1 << n for n in range(12, 32)} | {(1 << n) + (1 << (n - 1)) for n in range(12, 32)}
    return dictionary in shapes and (size == (1 << 64) - 1 or size < 1 << 48)


def _is_v7_tar(data):
    """A tar header without the ustar magic (v7): its checksum is right."""
    if len(data) < 512 or data[0] == 0:
        return False
    try:
        stored = int(data[148:156].replace(b"\0", b" ").strip() or b"-1", 8)
    except ValueError:
        return False
    header = data[:148] + b" " * 8 + data[156:512]
    return stored == sum(header)


def files_under(root):
    """(name, bytes) of the plain files anywhere under root, found through
    folder descriptors; links, FIFOs and devices an extractor made are not
    members' bytes and are left out."""
    found = []
    for _, _, files, folder in os.fwalk(root):
        for name in files:
            try:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder)
            except OSError:
                continue
            with os.fdopen(fd, "rb") as file:
                if stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                    found.append((name, file.read(MOST_BYTES)))
    return sorted(found)


def _run(command, cwd, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        done = subprocess.run([str(c) for c in command], cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, start_new_session=True)
    except subprocess.TimeoutExpired:
        return False, "timed out"
    finally:
        if stdin_path:
            stdin.close()
    return done.returncode == 0, (done.stderr + done.stdout).decode(errors="replace").strip()[-300:]


def _command(make):
    """An extractor that runs a command in a fresh folder: make(archive, out)
    gives (command, file for standard input or None)."""

    def read(archive, scratch):
        out = Path(tempfile.mkdtemp(dir=scratch))
        try:
            command, stdin_path = make(Path(archive), out)
            ok, message = _run(command, out, stdin_path)
            return Reading(ok, files_under(out), message)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    return read


def _to_stdout(*program):
    """A stream tool: its output on standard output, kept as one file."""

    def read(archive, scratch):
        try:
            done = subprocess.run([*program, str(archive)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT, start_new_session=True)
        except subprocess.TimeoutExpired:
            return Reading(False, [], "timed out")
        files = [("stream", done.stdout[:MOST_BYTES])] if done.stdout else []
        return Reading(done.returncode == 0, files, done.stderr.decode(errors="replace").strip()[-300:])

    return read


def _last_part(name):
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".", "..")]
    return parts[-1] if parts else None


def python_tarfile(archive, scratch=None):
    """What tarfile's extractall writes, member after member (hard links as
    their target's bytes, sparse members filled in), past a failing one."""
    files, ok, message = [], True, ""
    try:
        with tarfile.open(archive, "r:*") as opened:
            for info in opened:
                name = _last_part(info.name)
                if name is None or not (info.isreg() or info.islnk()):
                    continue
                try:
                    member = opened.extractfile(info)
                    files.append((name, member.read(MOST_BYTES) if member else b""))
                except Exception as error:  # noqa: BLE001 - any failure is the reader's verdict
                    ok, message = False, f"{info.name}: {error!r}"
    except Exception as error:  # noqa: BLE001
        return Reading(False, sorted(files), repr(error))
    return Reading(ok, sorted(files), message)


def _python_stream(decompress):
    def read(archive, scratch=None):
        try:
            return Reading(True, [("stream", decompress(Path(archive).read_bytes())[:MOST_BYTES])])
        except Exception as error:  # noqa: BLE001
            return Reading(False, [], repr(error))

    return read


# Each extractor: the kinds it is used on, and how it reads.
EXTRACTORS = {
    "gnu_tar": ({"tar", "gzip", "bzip2", "xz", "lzma", "compress", "zstd", "lzip"},
                _command(lambda a, o: (["tar", "-xf", a, "-C", o], None))),
    # What a downloader of a concatenation of archives is told to use.
    "gnu_tar_ignore_zeros": ({"tar", "gzip", "bzip2", "xz", "compress", "zstd"},
                             _command(lambda a, o: (["tar", "--ignore-zeros", "-xf", a, "-C", o], None))),
    "bsdtar": ({"tar", "cpio", "iso", "7z", "lha", "cab", "ar", "zip", "xar", "gzip", "bzip2", "xz", "lzma", "compress",
                "zstd", "lzip", "lz4"},
               _command(lambda a, o: (["bsdtar", "-xf", a, "-C", o], None))),
    "python_tarfile": ({"tar", "gzip", "bzip2", "xz", "lzma"}, python_tarfile),
    "python_gzip": ({"gzip"}, _python_stream(gzip.decompress)),
    "python_bz2": ({"bzip2"}, _python_stream(bz2.decompress)),
    "python_lzma": ({"xz", "lzma"}, _python_stream(lzma.decompress)),
    "gzip": ({"gzip"}, _to_stdout("gzip", "-dc")),
    "pigz": ({"gzip"}, _to_stdout("pigz", "-dc")),
    "bzip2": ({"bzip2"}, _to_stdout("bzip2", "-dc")),
    "pbzip2": ({"bzip2"}, _to_stdout("pbzip2", "-dc")),
    "lbzip2": ({"bzip2"}, _to_stdout("lbzip2", "-dc")),
    "xz": ({"xz", "lzma"}, _to_stdout("xz", "-dc")),
    "uncompress": ({"compress"}, _to_stdout("uncompress", "-c")),
    "zstd": ({"zstd"}, _to_stdout("zstd", "-dcq")),
    "lzip": ({"lzip"}, _to_stdout("lzip", "-dc")),
    "lz4": ({"lz4"}, _to_stdout("lz4", "-dcq")),
    "7z": ({"tar", "cpio", "iso", "7z", "arj", "lha", "cab", "ar", "zip", "xar", "gzip", "bzip2", "xz", "lzma", "compress",
            "zstd"},
           _command(lambda a, o: (["7z", "x", "-y", "-aou", "-pkarven", "-bd", f"-o{o}", a], None))),
    "ar": ({"ar"}, _command(lambda a, o: (["ar", "x", a.resolve()], None))),
    "gcab": ({"cab"}, _command(lambda a, o: (["gcab", "-x", "-C", o, "-n", a], None))),
    "cabextract": ({"cab"}, _command(lambda a, o: (["cabextract", "-q", "-d", o, a], None))),
    "unzip": ({"zip"}, _command(lambda a, o: (["unzip", "-qq", "-B", a, "-d", o], None))),
    "cpio": ({"cpio"}, _command(lambda a, o: (["cpio", "-idm", "--quiet", "--no-absolute-filenames"], a))),
    "arj": ({"arj"}, _command(lambda a, o: (["arj", "x", "-y", a, f"{o}/"], None))),
    "lha": ({"lha"}, _command(lambda a, o: (["lha", f"xfw={o}", a], None))),
    "lhasa": ({"lha"}, _command(lambda a, o: (["lhasa", f"xfw={o}", a], None))),
    "xorriso": ({"iso"}, _command(lambda a, o: (["xorriso", "-osirrox", "on", "-indev", a, "-extract", "/",
                                                 o / "x"], None))),
    "unar": ({"tar", "cpio", "iso", "7z", "arj", "lha", "cab", "ar", "zip", "xar", "gzip", "bzip2", "xz", "lzma", "compress",
              "zstd", "lzip"},
             _command(lambda a, o: (["unar", "-q", "-f", "-D", "-o", o, a], None))),
}
# The programs each extractor needs; one missing is left out of the run.
PROGRAMS = {"gnu_tar": "tar", "gnu_tar_ignore_zeros": "tar", "python_tarfile": None, "python_gzip": None,
            "python_bz2": None, "python_lzma": None}


def available():
    return {name: entry for name, entry in EXTRACTORS.items()
            if PROGRAMS.get(name, name) is None or shutil.which(PROGRAMS.get(name, name))}


def isoinfo(archive, scratch=None):
    """isoinfo reads an ISO image file by file: every plain file of the
    listing, by its Rock Ridge name where there is one."""
    listing = subprocess.run(["isoinfo", "-R", "-f", "-i", str(archive)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=TIMEOUT)
    if listing.returncode:
        return Reading(False, [], listing.stderr.decode(errors="replace")[-300:])
    files, ok = [], True
    for path in listing.stdout.decode(errors="surrogateescape").splitlines():
        done = subprocess.run(["isoinfo", "-R", "-i", str(archive), "-x", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        ok = ok and done.returncode == 0
        name = _last_part(path)
        if name and done.stdout:
            files.append((name, done.stdout[:MOST_BYTES]))
    return Reading(ok, sorted(files))


EXTRACTORS["isoinfo"] = ({"iso"}, isoinfo)


def read_all(archive, scratch, extractors, kind=None, depth=DEPTH, memo=None):
    """{chain of extractors: Reading} for the archive, each output of a kind
    some extractor reads taken apart again, the chain naming each step. An
    output that several extractors gave alike is taken apart once and listed
    under each chain that gave it."""
    data = Path(archive).read_bytes()
    kind = kind or sniff(data)
    memo = {} if memo is None else memo
    readings = {}
    for name, (kinds, read) in extractors.items():
        # A file of two kinds ("iso+tar") goes to the extractors of each.
        if not kinds.intersection(kind.split("+")):
            continue
        reading = read(archive, scratch)
        readings[name] = reading
        if depth <= 1:
            continue
        for number, (_, content) in enumerate(reading.files):
            inner_kind = sniff(content)
            if inner_kind is None:
                continue
            if content not in memo:
                inner = Path(tempfile.mkdtemp(dir=scratch)) / f"layer{number}"
                inner.write_bytes(content)
                memo[content] = read_all(inner, scratch, extractors, inner_kind, depth - 1, memo)
                shutil.rmtree(inner.parent, ignore_errors=True)
            for chain, deeper in memo[content].items():
                readings[f"{name} > {chain}"] = deeper
    return readings


def leaves(readings, first):
    """The contents that the chains starting with extractor `first` end in:
    every file no extractor takes apart further."""
    return {content for chain, reading in readings.items() if chain.split(" > ")[0] == first
            for _, content in reading.files if sniff(content) is None}
