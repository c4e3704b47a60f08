"""Uploads of every kind but ZIP as the writers people use make them, times
the changes that let readers differ.

A case is made twice from one recipe: once with PAYLOAD (the EICAR test
string, then text) in one member, once with its clean twin of the same
length in its place, so the two differ in those bytes only. The EICAR bytes
come from the tests' support module at run time; no file of them is kept.
"""
import bz2
import gzip
import io
import lzma
import os
import shutil
import subprocess
import tarfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from archive_case import EICAR

FILLER = b"".join(b"line %04d of the text after the test string\r\n" % n for n in range(90))
PAYLOAD = EICAR + FILLER
CLEAN = b"A clean file of as many bytes as the test string, for the twin.\r\n".ljust(len(EICAR), b".") + FILLER
README = b"Read me first: the files of this upload.\r\n" * 30
# Ahead of the payload in the many-stream cases: more than one stream's worth.
BIG = b"".join(b"%06d a line of text ahead of the payload, so it lands in a later stream\n" % n
               for n in range(3000))
MTIME = 1_700_000_000
assert len(CLEAN) == len(PAYLOAD)


class CannotWrite(Exception):
    """The writer does not take this change (a format without the field)."""


@dataclass
class Case:
    name: str
    kind: str  # what extractors read it as (extractors.EXTRACTORS)
    extension: str  # the upload's, as a board would name it
    make: Callable  # (scratch folder, payload bytes) -> the upload's bytes


def _sh(folder, command, stdin=None):
    if shutil.which(command[0]) is None:
        raise CannotWrite(f"{command[0]} is not installed")
    done = subprocess.run(command, cwd=folder, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    if done.returncode:
        raise CannotWrite(f"{command[0]}: {done.stderr.decode(errors='replace').strip()[-200:]}")
    return done.stdout


def _fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


# A batch is what one writer call adds: {name: content}; content is bytes,
# ("hardlink", target), ("symlink", target), or ("sparse", size, {offset: bytes}).
def _lay_out(folder, batch, mtime):
    for name, content in batch.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists() or path.is_symlink():
            path.unlink()
        if isinstance(content, bytes):
            path.write_bytes(content)
        elif content[0] == "hardlink":
            os.link(folder / content[1], path)
        elif content[0] == "symlink":
            os.symlink(content[1], path)
        else:
            _, size, pieces = content
            with open(path, "wb") as file:
                file.truncate(size)
                for offset, data in pieces.items():
                    file.seek(offset)
                    file.write(data)
        os.utime(path, (mtime, mtime), follow_symlinks=False)


# What each tar change adds, batch by batch, given the payload.
LONG = "E" * 120 + ".COM"
DEEP = "/".join(["folder" + "x" * 40] * 4) + "/EICAR.COM"
TAR_CHANGES = {
    "plain": lambda p: [{"README.TXT": README, "EICAR.COM": p}],
    "long name": lambda p: [{"README.TXT": README, LONG: p}],
    "long path": lambda p: [{"README.TXT": README, DEEP: p}],
    "hard link": lambda p: [{"EICAR.COM": p, "LINK.COM": ("hardlink", "EICAR.COM")}],
    "hard link to a long name": lambda p: [{LONG: p, "LINK.COM": ("hardlink", LONG)}],
    "long hard link": lambda p: [{"EICAR.COM": p, "L" * 120: ("hardlink", "EICAR.COM")}],
    "symbolic link": lambda p: [{"EICAR.COM": p, "LINK.COM": ("symlink", "EICAR.COM")}],
    "sparse": lambda p: [{"README.TXT": README, "SPARSE.COM": ("sparse", 3 << 20, {0: p, 2 << 20: README})}],
    "sparse, many holes": lambda p: [{"SPARSE.COM": ("sparse", 3 << 20, {0: p, 1 << 20: README,
                                                                          (2 << 20) + 4096: README})}],
    "duplicate, infected first": lambda p: [{"README.TXT": README, "EICAR.COM": p}, {"EICAR.COM": CLEAN}],
    "duplicate, infected last": lambda p: [{"README.TXT": README, "EICAR.COM": CLEAN}, {"EICAR.COM": p}],
    "many members": lambda p: [{**{f"F{n:04}.TXT": b"%d\n" % n for n in range(400)}, "EICAR.COM": p}],
}
# Times a header's octal fields cannot hold: before 1970, after 2242.
TIMES = {"time before 1970": -2_000_000_000, "time after 2242": 11_000_000_000}
# The sparse layouts only where the writer writes sparse members.
SPARSE = {"sparse", "sparse, many holes"}


def _gnu_tar(format_, sparse_version=None):
    def write(folder, batches, mtime):
        out = folder / "out.tar"
        sparse = ["--sparse"] + ([f"--sparse-version={sparse_version}"] if format_ == "pax" else [])
        sparse = sparse if sparse_version else []
        for number, batch in enumerate(batches):
            _lay_out(folder / "files", batch, mtime)
            verb = "-cf" if number == 0 else "-rf"
            _sh(folder / "files", ["tar", f"--format={format_}", *sparse, "--sort=name", verb, str(out),
                                   *sorted(batch)])
        return out.read_bytes()

    return write


def _bsdtar(format_):
    def write(folder, batches, mtime):
        out = folder / "out.tar"
        for number, batch in enumerate(batches):
            _lay_out(folder / "files", batch, mtime)
            verb = "-cf" if number == 0 else "-rf"
            _sh(folder / "files", ["bsdtar", "--format", format_, verb, str(out), *sorted(batch)])
        return out.read_bytes()

    return write


def _python_tar(format_):
    def write(folder, batches, mtime):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=format_) as archive:
            for batch in batches:
                _lay_out(folder / "files", batch, mtime)
                for name in sorted(batch):
                    try:
                        archive.add(folder / "files" / name, arcname=name, recursive=False)
                    except ValueError as error:  # a name or a time the format cannot hold
                        raise CannotWrite(str(error)) from error
        return buffer.getvalue()

    return write


# Writer: (write, whether it writes sparse members).
TAR_WRITERS = {
    "gnu tar gnu": (_gnu_tar("gnu", "0.0"), True),
    "gnu tar oldgnu": (_gnu_tar("oldgnu", "0.0"), True),
    "gnu tar pax": (_gnu_tar("pax"), False),
    "gnu tar pax sparse 0.0": (_gnu_tar("pax", "0.0"), True),
    "gnu tar pax sparse 0.1": (_gnu_tar("pax", "0.1"), True),
    "gnu tar pax sparse 1.0": (_gnu_tar("pax", "1.0"), True),
    "gnu tar ustar": (_gnu_tar("ustar"), False),
    "gnu tar v7": (_gnu_tar("v7"), False),
    "bsdtar ustar": (_bsdtar("ustar"), False),
    "bsdtar pax": (_bsdtar("pax"), True),
    "bsdtar gnutar": (_bsdtar("gnutar"), False),
    "bsdtar v7": (_bsdtar("v7"), False),
    "python gnu": (_python_tar(tarfile.GNU_FORMAT), False),
    "python pax": (_python_tar(tarfile.PAX_FORMAT), False),
    "python ustar": (_python_tar(tarfile.USTAR_FORMAT), False),
}


def _tar_case(writer, change, mtime=MTIME, name=None):
    write, _ = TAR_WRITERS[writer]
    return Case(name or f"{writer}, {change}", "tar", "TAR",
                lambda scratch, payload: write(_fresh(scratch / "w"), TAR_CHANGES[change](payload), mtime))


def tar_cases():
    for writer, (_, sparse) in TAR_WRITERS.items():
        for change in TAR_CHANGES:
            if change in SPARSE and not sparse:
                continue
            if not sparse or change in SPARSE or writer in ("gnu tar gnu", "bsdtar pax"):
                yield _tar_case(writer, change)
        for times, mtime in TIMES.items():
            yield _tar_case(writer, "plain", mtime, f"{writer}, {times}")


# ---- Compressed streams: each kind by its own tool, one stream and many.

def _pieces(data, size=64 << 10):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def _each_piece(compress):
    """Many streams, as the parallel compressors write them: each piece a
    stream of its own, one after the other."""
    return lambda folder, data: b"".join(compress(folder, piece) for piece in _pieces(data))


def _tool(*command):
    return lambda folder, data: _sh(folder, list(command), stdin=data)


STREAMS = {
    # name: (kind, extension, compress)
    "gzip": ("gzip", "GZ", _tool("gzip", "-c", "-n")),
    "gzip members": ("gzip", "GZ", _each_piece(_tool("gzip", "-c", "-n"))),
    "pigz": ("gzip", "GZ", _tool("pigz", "-c", "-n", "-b", "32")),
    "pigz members": ("gzip", "GZ", _each_piece(_tool("pigz", "-c", "-n"))),
    "python gzip members": ("gzip", "GZ", lambda f, d: b"".join(gzip.compress(p, mtime=0) for p in _pieces(d))),
    "bzip2": ("bzip2", "BZ2", _tool("bzip2", "-c")),
    "pbzip2": ("bzip2", "BZ2", _tool("pbzip2", "-c", "-b1")),
    "bzip2 streams": ("bzip2", "BZ2", lambda f, d: b"".join(bz2.compress(p) for p in _pieces(d))),
    "lbzip2": ("bzip2", "BZ2", _tool("lbzip2", "-c", "-1")),
    "compress": ("compress", "Z", _tool("compress", "-c")),
    "xz": ("xz", "XZ", _tool("xz", "-c")),
    "xz blocks": ("xz", "XZ", _tool("xz", "-c", "-T2", "--block-size=64KiB")),
    "xz streams": ("xz", "XZ", _each_piece(_tool("xz", "-c"))),
    "lzma": ("lzma", "LZMA", _tool("lzma", "-c")),
    "python lzma": ("lzma", "LZMA", lambda f, d: lzma.compress(d, format=lzma.FORMAT_ALONE)),
    "zstd": ("zstd", "ZST", _tool("zstd", "-c", "-q")),
    "zstd frames": ("zstd", "ZST", _each_piece(_tool("zstd", "-c", "-q"))),
    "pzstd": ("zstd", "ZST", _tool("pzstd", "-c", "-q", "-p", "4", "-1")),
    "lzip": ("lzip", "LZ", _tool("lzip", "-c")),
    "lzip members": ("lzip", "LZ", _tool("lzip", "-c", "-b", "100KiB")),
    "lz4": ("lz4", "LZ4", _tool("lz4", "-c", "-q")),
}
_TAIL = b"junk after the end of the stream\n" * 4


def _stream_case(stream, base, base_name, tail=None, tail_name=""):
    kind, extension, compress = STREAMS[stream]

    def make(scratch, payload):
        folder = _fresh(scratch / "s")
        data = compress(folder, base(scratch, payload))
        return data + (tail(scratch, payload) if tail else b"")

    return Case(f"{stream}, {base_name}{tail_name}", kind, f"T{extension}" if base_name != "file" else extension,
                make)


def _tar_of(batches):
    return lambda scratch, payload: _gnu_tar("gnu")(_fresh(scratch / "t"), batches(payload), MTIME)


def stream_cases():
    behind_big = _tar_of(lambda p: [{"BIG.TXT": BIG, "EICAR.COM": p}])
    for stream in STREAMS:
        yield _stream_case(stream, lambda scratch, payload: payload, "file")
        kind, extension, _ = STREAMS[stream]
        if stream in ("gzip", "bzip2", "xz", "zstd", "lzip", "lz4", "compress", "lzma"):
            yield Case(f"{stream}, file, its check spoiled", kind, extension, _bad_check(stream, 0))
            yield Case(f"{stream}, file, cut short", kind, extension, _bad_check(stream, 40))
        yield _stream_case(stream, behind_big, "tar, payload past the first 64 KiB")
    for stream in ("gzip", "bzip2", "xz", "zstd", "compress"):
        yield _stream_case(stream, behind_big, "tar", lambda s, p: _TAIL, ", junk after the end")
        yield _stream_case(stream, behind_big, "tar", lambda s, p: p, ", the payload bare after the end")
        if stream == "compress":  # one stream to a file: a second is junk
            continue
        yield _stream_case(stream, _tar_of(lambda p: [{"README.TXT": README}]), "tar",
                           lambda s, p, stream=stream: STREAMS[stream][2](_fresh(s / "s2"), _tar_of(
                               lambda q: [{"EICAR.COM": q}])(s, p)), ", another tar stream after the end")


# ---- Tar's own edge records, written field by field.

def _header(name, size, type_=b"0", magic=b"ustar\x0000", size_field=None, linkname=b""):
    block = bytearray(512)
    block[0:len(name)] = name
    block[100:108] = b"0000644\0"
    block[108:116] = b"0000000\0"
    block[116:124] = b"0000000\0"
    block[124:136] = size_field if size_field is not None else b"%011o\0" % size
    block[136:148] = b"%011o\0" % MTIME
    block[156:157] = type_
    block[157:157 + len(linkname)] = linkname
    block[257:265] = magic
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def _data(content):
    return content + b"\0" * (-len(content) % 512)


def _pax(records, type_=b"x"):
    body = b""
    for key, value in records.items():
        line = b" %s=%s\n" % (key, value)
        length = len(line)
        while len(b"%d" % length) + len(line) != length:
            length = len(b"%d" % length) + len(line)
        body += b"%d%s" % (length, line)
    return _header(b"././@PaxHeader", len(body), type_) + _data(body)


_END = b"\0" * 1024


_GNU = b"ustar  \0"


def _long(type_, name):
    """A GNU long-name (L) or long-link (K) record."""
    return _header(b"././@LongLink", len(name) + 1, type_, _GNU) + _data(name.encode() + b"\0")


def _old_gnu_sparse(pieces, real_size):
    """A GNU 'S' member: its map (offset, size) in the header, its pieces'
    bytes one after the other."""
    data = b"".join(content for _, content in pieces)
    block = bytearray(_header(b"EICAR.COM", len(data), b"S", _GNU))
    for number, (offset, content) in enumerate(pieces):
        block[386 + 24 * number:398 + 24 * number] = b"%011o\0" % offset
        block[398 + 24 * number:410 + 24 * number] = b"%011o\0" % len(content)
    block[483:495] = b"%011o\0" % real_size
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block) + _data(data)


def _base256(size):
    return bytes([0x80]) + size.to_bytes(11, "big")


HAND_TARS = {
    "base-256 size": lambda p: _header(b"EICAR.COM", 0, size_field=_base256(len(p))) + _data(p),
    "pax size over a zero size field": lambda p: _pax({b"size": b"%d" % len(p)}) + _header(
        b"EICAR.COM", 0) + _data(p),
    "pax size over a wrong size field": lambda p: _pax({b"size": b"%d" % len(p)}) + _header(
        b"EICAR.COM", 1) + _data(p),
    "pax path over the header's name": lambda p: _pax({b"path": b"EICAR.COM"}) + _header(
        b"README.TXT", len(p)) + _data(p),
    "pax global path": lambda p: _pax({b"comment": b"global"}, b"g") + _header(b"EICAR.COM", len(p)) + _data(p),
    "gnu long name only": lambda p: _long(b"L", LONG) + _header(b"", len(p), b"0", _GNU) + _data(p),
    "gnu long link, hard link": lambda p: _long(b"L", LONG) + _header(b"TRUNCATED", len(p), magic=_GNU)
    + _data(p) + _long(b"K", LONG) + _header(b"LINK.COM", 0, b"1", _GNU, linkname=b"TRUNCATED"),
    "pax 1.0 sparse by hand": lambda p: _pax({b"GNU.sparse.major": b"1", b"GNU.sparse.minor": b"0",
                                              b"GNU.sparse.name": b"EICAR.COM",
                                              b"GNU.sparse.realsize": b"%d" % (len(p) + 8192)})
    + _header(b"GNUSparseFile.0/EICAR.COM", 512 + len(p) + -len(p) % 512) + _data(b"1\n0\n%d\n" % len(p))
    + _data(p),
    "pax 1.0 sparse, pieces out of order": lambda p: _pax({b"GNU.sparse.major": b"1", b"GNU.sparse.minor": b"0",
                                                           b"GNU.sparse.name": b"EICAR.COM",
                                                           b"GNU.sparse.realsize": b"%d" % (8192 + len(README))})
    + _header(b"GNUSparseFile.0/EICAR.COM", 512 + len(README + p) + -len(README + p) % 512)
    + _data(b"2\n8192\n%d\n0\n%d\n" % (len(README), len(p))) + _data(README + p),
    "old gnu sparse, pieces out of order": lambda p: _old_gnu_sparse([(8192, README), (0, p)], 8192 + len(README)),
    "a member after a lone zero block": lambda p: _header(b"README.TXT", len(README)) + _data(README)
    + b"\0" * 512 + _header(b"EICAR.COM", len(p)) + _data(p),
    "a member after the end": lambda p: _header(b"README.TXT", len(README)) + _data(README) + _END
    + _header(b"EICAR.COM", len(p)) + _data(p) + _END,
    "contiguous file type": lambda p: _header(b"EICAR.COM", len(p), b"7") + _data(p),
    "unknown type letter": lambda p: _header(b"EICAR.COM", len(p), b"Z") + _data(p),
    "v7 header": lambda p: _header(b"EICAR.COM", len(p), b"\0", b"\0" * 8) + _data(p),
    "no end blocks": lambda p: _header(b"EICAR.COM", len(p)) + _data(p),
}


# An entry of a type that has no data, given a size and data that hold a
# whole member: a reader that takes the size skips it, one that does not
# reads the member.
ENTRY_TYPES = {b"1": "hard link", b"2": "symbolic link", b"3": "character device", b"4": "block device",
               b"5": "folder", b"6": "FIFO"}
for _type, _name in ENTRY_TYPES.items():
    HAND_TARS[f"{_name} entry whose data is a member"] = (
        lambda p, t=_type: _header(b"ENTRY", 512 + len(_data(p)), t, linkname=b"README.TXT" if t == b"1" else (
            b"README.TXT" if t == b"2" else b"")) + _header(b"EICAR.COM", len(p)) + _data(p))
    HAND_TARS[f"{_name} entry carrying the payload"] = (
        lambda p, t=_type: _header(b"README.TXT", len(README)) + _data(README) + _header(
            b"EICAR.COM", len(p), t, linkname=b"README.TXT" if t in (b"1", b"2") else b"") + _data(p))


def _dual(p):
    """A block that is the payload's start and also a whole header (of an
    empty member named by those bytes): a reader that takes it for data
    writes the payload, one that takes it for a header writes nothing."""
    return _header(p[:99], 0)


# The size of the member before the dual block, said more than one way:
# readers that take one size read the block as data, the others as a header.
SIZE_SOURCES = {
    "two PAX sizes, the data's first": lambda: _pax({b"size": b"512"}) + _pax({b"size": b"0"}) + _header(
        b"EICAR.COM", 0),
    "two PAX sizes, the data's last": lambda: _pax({b"size": b"0"}) + _pax({b"size": b"512"}) + _header(
        b"EICAR.COM", 0),
    "one PAX record twice": lambda: _pax_raw(b"12 size=512\n10 size=0\n") + _header(b"EICAR.COM", 0),
    "a PAX size of zero over the data's": lambda: _pax({b"size": b"0"}) + _header(b"EICAR.COM", 512),
    "a global PAX size": lambda: _pax({b"size": b"512"}, b"g") + _header(b"EICAR.COM", 0),
    "twelve octal digits, no end": lambda: _header(b"EICAR.COM", 0, size_field=b"%012o" % 512),
    "octal digits then junk": lambda: _header(b"EICAR.COM", 0, size_field=b"00000001000x"),
    "base-256 and a negative size": lambda: _header(b"EICAR.COM", 0, size_field=b"\xff" * 11 + b"\x00"),
    "a GNU long name whose size is wrong": lambda: _header(b"././@LongLink", 600, b"L", _GNU) + _data(
        b"EICAR.COM\0") + _header(b"EICAR.COM", 0),
}


def _pax_raw(body):
    return _header(b"././@PaxHeader", len(body), b"x") + _data(body)


for _source, _head in SIZE_SOURCES.items():
    HAND_TARS[f"size desync, {_source}"] = lambda p, head=_head: head() + _dual(p) + _header(
        b"README.TXT", len(README)) + _data(README)


def _bad_check(stream, cut):
    """A stream whose last bytes (its check) are spoiled or cut off: the
    tools write what they decoded, then fail."""
    _, _, compress = STREAMS[stream]

    def make(scratch, payload):
        data = compress(_fresh(scratch / "s"), payload)
        return data[:-cut] if cut else data[:-4] + bytes(b ^ 0xFF for b in data[-4:])

    return make


def hand_tar_cases():
    for name, build in HAND_TARS.items():
        ended = name in ("no end blocks", "a member after the end")
        yield Case(f"tar by hand, {name}", "tar", "TAR",
                   lambda scratch, payload, build=build, ended=ended: build(payload) + (b"" if ended else _END))


# ---- cpio, ISO, 7-Zip, ARJ, LHA.

def _cpio_writer(*command):
    def write(folder, batches, mtime):
        out = b""
        for batch in batches:
            _lay_out(folder / "files", batch, mtime)
            out = _sh(folder / "files", list(command), stdin="".join(f"{n}\n" for n in sorted(batch)).encode())
        return out

    return write


CPIO_WRITERS = {f"cpio {f}": _cpio_writer("cpio", "-o", "--quiet", "-H", f)
                for f in ("bin", "odc", "newc", "crc", "tar", "ustar", "hpbin", "hpodc")}
CPIO_WRITERS.update({f"bsdtar {f}": _cpio_writer("bsdtar", "-cf", "-", "--format", f, "-T", "-")
                     for f in ("cpio", "newc", "bin", "pwb")})
CPIO_CHANGES = ("plain", "long name", "hard link", "symbolic link", "many members")


def _newc(name, data, mode=0o100644, ino=1, nlink=1, rdev=0):
    name = name + b"\0"
    header = b"070701" + b"".join(b"%08X" % v for v in (
        ino, mode, 0, 0, nlink, MTIME, len(data), 0, 0, rdev >> 8, rdev & 255, len(name), 0))
    out = header + name
    out += b"\0" * (-len(out) % 4) + data
    return out + b"\0" * (-len(out) % 4)


_TRAILER = _newc(b"TRAILER!!!", b"", mode=0, ino=0)
HAND_CPIOS = {
    "character device carrying data": lambda p: _newc(b"EICAR.COM", p, mode=0o020644, rdev=0x0101) + _TRAILER,
    "block device carrying data": lambda p: _newc(b"EICAR.COM", p, mode=0o060644, rdev=0x0101) + _TRAILER,
    "FIFO carrying data": lambda p: _newc(b"EICAR.COM", p, mode=0o010644) + _TRAILER,
    "symbolic link carrying the payload as its target": lambda p: _newc(b"EICAR.COM", p, mode=0o120777)
    + _TRAILER,
    "folder carrying data": lambda p: _newc(b"EICAR.COM", p, mode=0o040755) + _TRAILER,
    "duplicate, infected first": lambda p: _newc(b"EICAR.COM", p, ino=1) + _newc(b"EICAR.COM", CLEAN, ino=2)
    + _TRAILER,
    "duplicate, infected last": lambda p: _newc(b"EICAR.COM", CLEAN, ino=1) + _newc(b"EICAR.COM", p, ino=2)
    + _TRAILER,
    "hard links, data on the first": lambda p: _newc(b"EICAR.COM", p, ino=7, nlink=2) + _newc(
        b"LINK.COM", b"", ino=7, nlink=2) + _TRAILER,
    "a member after the trailer": lambda p: _newc(b"README.TXT", README) + _TRAILER + _newc(b"EICAR.COM", p)
    + _TRAILER,
    "no trailer": lambda p: _newc(b"EICAR.COM", p),
}


def cpio_cases():
    for writer, write in CPIO_WRITERS.items():
        for change in CPIO_CHANGES:
            yield Case(f"{writer}, {change}", "cpio", "CPI",
                       lambda s, p, write=write, change=change: write(_fresh(s / "w"), TAR_CHANGES[change](p),
                                                                        MTIME))
    for name, build in HAND_CPIOS.items():
        yield Case(f"cpio by hand, {name}", "cpio", "CPI", lambda s, p, build=build: build(p))


def _iso(command, zisofs=False, change="plain"):
    def make(scratch, payload):
        folder = _fresh(scratch / "i")
        for batch in TAR_CHANGES[change](payload):
            _lay_out(folder / "files", batch, MTIME)
        source = "files"
        if zisofs == "mkzftree":
            _sh(folder, ["mkzftree", "files", "zfiles"])
            source = "zfiles"
        _sh(folder, [part.replace("SOURCE", source) for part in command])
        return (folder / "out.iso").read_bytes()

    return make


ISO_WRITERS = {
    "genisoimage plain": (["genisoimage", "-quiet", "-o", "out.iso", "SOURCE"], False),
    "genisoimage rock ridge joliet": (["genisoimage", "-quiet", "-R", "-J", "-o", "out.iso", "SOURCE"], False),
    "genisoimage zisofs": (["genisoimage", "-quiet", "-R", "-z", "-o", "out.iso", "SOURCE"], "mkzftree"),
    "xorriso": (["xorriso", "-report_about", "SORRY", "-outdev", "out.iso", "-map", "SOURCE", "/", "-commit"],
                False),
    "xorriso zisofs": (["xorriso", "-report_about", "SORRY", "-outdev", "out.iso", "-zisofs", "level=6",
                        "-map", "SOURCE", "/", "-set_filter_r", "--zisofs", "/", "--", "-commit"], False),
}


def iso_cases():
    for writer, (command, zisofs) in ISO_WRITERS.items():
        for change in ("plain", "long name", "hard link", "many members"):
            yield Case(f"{writer}, {change}", "iso", "ISO", _iso(command, zisofs, change))
    # A file listed in one of an image's trees only: Windows shows the
    # Joliet tree, Linux and DOS the primary one (with Rock Ridge names).
    for tree, options in {"Joliet": ["-hide", "EICAR.COM"], "primary": ["-hide-joliet", "EICAR.COM"],
                          "UDF": ["-udf", "-hide", "EICAR.COM", "-hide-joliet", "EICAR.COM"]}.items():
        yield Case(f"genisoimage, the payload only in the {tree} tree", "iso", "ISO",
                   _iso(["genisoimage", "-quiet", "-R", "-J", *options, "-o", "out.iso", "SOURCE"]))


def _archiver(*command, out="out"):
    def make(scratch, payload, change="plain"):
        folder = _fresh(scratch / "a")
        for batch in TAR_CHANGES[change](payload):
            _lay_out(folder / "files", batch, MTIME)
        names = sorted(n for batch in TAR_CHANGES[change](payload) for n in batch)
        _sh(folder / "files", [*command, str(folder / out), *names])
        return (folder / out).read_bytes()

    return make


ARCHIVERS = {
    **{f"7z {m}": ("7z", "7Z", _archiver("7z", "a", "-t7z", "-bd", "-bso0", "-bsp0", f"-m0={m}", out="o.7z"))
       for m in ("LZMA", "LZMA2", "PPMd", "BZip2", "Deflate", "Copy")},
    **{f"7z {f} filter": ("7z", "7Z", _archiver("7z", "a", "-t7z", "-bd", "-bso0", "-bsp0", f"-mf={f}",
                                                  out="o.7z"))
       for f in ("ARM64", "Delta:4", "SPARC", "PPC", "IA64", "ARMT", "ARM")},
    "7z Deflate64": ("7z", "7Z", _archiver("7z", "a", "-t7z", "-bd", "-bso0", "-bsp0", "-m0=Deflate64", out="o.7z")),
    "ar": ("ar", "A", _archiver("ar", "rc", out="o.a")),
    "gcab": ("cab", "CAB", _archiver("gcab", "-c", "-z", out="o.cab")),
    "bsdtar xar": ("xar", "XAR", _archiver("bsdtar", "--format", "xar", "-cf", out="o.xar")),
    "bsdtar 7zip": ("7z", "7Z", _archiver("bsdtar", "--format", "7zip", "-cf", out="o.7z")),
    "bsdtar iso9660": ("iso", "ISO", _archiver("bsdtar", "--format", "iso9660", "-cf", out="o.iso")),
    "bsdtar argnu": ("ar", "A", _archiver("bsdtar", "--format", "argnu", "-cf", out="o.a")),
    "bsdtar arbsd": ("ar", "A", _archiver("bsdtar", "--format", "arbsd", "-cf", out="o.a")),
    "7z plain header": ("7z", "7Z", _archiver("7z", "a", "-t7z", "-bd", "-bso0", "-bsp0", "-mhc=off", out="o.7z")),
    "7z solid BCJ": ("7z", "7Z", _archiver("7z", "a", "-t7z", "-bd", "-bso0", "-bsp0", "-ms=on", "-mf=BCJ",
                                           out="o.7z")),
    **{f"arj -m{m}": ("arj", "ARJ", _archiver("arj", "a", "-y", f"-m{m}", out="o.arj")) for m in range(5)},
    **{f"lha -{m}": ("lha", "LZH", _archiver("lha", f"a{m}q", out="o.lzh")) for m in ("o5", "o6", "o7", "z")},
    "lha header level 0": ("lha", "LZH", _archiver("lha", "a0q", out="o.lzh")),
    "lha header level 2": ("lha", "LZH", _archiver("lha", "a2q", out="o.lzh")),
}


def _lha0(name, data, method=b"-lh0-", checksum_right=True, crc=None):
    """An LHA level-0 header and its stored data, as LHarc 1.x wrote them."""
    import binascii  # noqa: F401 - crc16 below is LHA's own
    body = method + len(data).to_bytes(4, "little") + len(data).to_bytes(4, "little") + bytes(4) + b"\x20\x00" + bytes(
        [len(name)]) + name + (_crc16(data) if crc is None else crc).to_bytes(2, "little")
    total = sum(body) & 0xFF
    return bytes([len(body), total if checksum_right else total ^ 0x55]) + body + data


def _crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


HAND_LHAS = {
    "duplicate, infected first": lambda p: _lha0(b"EICAR.COM", p) + _lha0(b"EICAR.COM", CLEAN) + b"\0",
    "duplicate, infected last": lambda p: _lha0(b"EICAR.COM", CLEAN) + _lha0(b"EICAR.COM", p) + b"\0",
    "a header whose checksum is wrong": lambda p: _lha0(b"README.TXT", README) + _lha0(
        b"EICAR.COM", p, checksum_right=False) + b"\0",
    "a member whose CRC is wrong": lambda p: _lha0(b"EICAR.COM", p, crc=1) + b"\0",
    "a folder entry carrying data": lambda p: _lha0(b"EICAR.COM", p, method=b"-lhd-") + b"\0",
    "no end mark": lambda p: _lha0(b"README.TXT", README) + _lha0(b"EICAR.COM", p),
    "a member after the end mark": lambda p: _lha0(b"README.TXT", README) + b"\0" + _lha0(b"EICAR.COM", p) + b"\0",
}


def _arj_spoiled(which):
    """The real arj's archive with the file header's CRC (or the data's)
    spoiled."""
    def make(scratch, payload):
        data = bytearray(ARCHIVERS["arj -m0"][2](scratch, payload, "plain"))
        headers = [i for i in range(len(data) - 1) if data[i] == 0x60 and data[i + 1] == 0xEA]
        file_header = headers[-1] if which == "the last header's CRC" else headers[1]
        size = int.from_bytes(data[file_header + 2:file_header + 4], "little")
        data[file_header + 4 + size] ^= 0xFF
        return bytes(data)

    return make


def archiver_cases():
    for name, build in HAND_LHAS.items():
        yield Case(f"lha by hand, {name}", "lha", "LZH", lambda s, p, build=build: build(p))
    for which in ("the first file header's CRC",):
        yield Case(f"arj, {which} spoiled", "arj", "ARJ", _arj_spoiled(which))
    for writer, (kind, extension, make) in ARCHIVERS.items():
        for change in ("plain", "long path", "many members"):
            yield Case(f"{writer}, {change}", kind, extension, lambda s, p, make=make, change=change: make(
                s, p, change))


# ---- One kind inside another.

def _inside(outer, outer_name, inner):
    """The outer case with the inner case's upload as its member."""
    kind, extension, make = outer

    def build(scratch, payload):
        return make(scratch / "outer", inner.make(scratch / "inner", payload), "nested")

    return Case(f"{inner.name}, inside {outer_name}", kind, extension, build)


TAR_CHANGES["nested"] = lambda p: [{"README.TXT": README, "INNER.BIN": p}]


def nested_cases():
    gnu_pax = _tar_case("gnu tar pax", "plain")
    sparse = _tar_case("gnu tar pax sparse 1.0", "sparse")
    base256 = next(c for c in hand_tar_cases() if c.name.endswith("base-256 size"))
    inner = [gnu_pax, sparse, base256,
             _stream_case("pbzip2", _tar_of(lambda p: [{"BIG.TXT": BIG, "EICAR.COM": p}]),
                          "tar, payload past the first 64 KiB"),
             _stream_case("compress", lambda s, p: p, "file"),
             _stream_case("zstd frames", _tar_of(lambda p: [{"BIG.TXT": BIG, "EICAR.COM": p}]),
                          "tar, payload past the first 64 KiB")]
    outers = {"a gnu tar": ("tar", "TAR", lambda s, p, c: _gnu_tar("gnu")(_fresh(s), TAR_CHANGES[c](p), MTIME)),
              "a 7z": ARCHIVERS["7z LZMA2"], "an arj": ARCHIVERS["arj -m1"],
              "an lha": ARCHIVERS["lha -o5"],
              # A ZIP named otherwise (a self-extractor's name) goes to SCAN.EXE as it stands.
              "a zip named .EXE": ("zip", "EXE", _archiver("zip", "-q", "-X", out="o.zip")),
              "a cpio": ("cpio", "CPI", lambda s, p, c: CPIO_WRITERS["cpio newc"](_fresh(s), TAR_CHANGES[c](p),
                                                                                   MTIME)),
              "an iso": ("iso", "ISO", lambda s, p, c: _iso(ISO_WRITERS["genisoimage rock ridge joliet"][0],
                                                            False, c)(s, p))}
    for outer_name, outer in outers.items():
        for case in inner:
            yield _inside(outer, outer_name, case)
    # Three layers: a .Z in a cpio in a tar.xz.
    three = _inside(outers["a cpio"], "a cpio", _stream_case("compress", lambda s, p: p, "file"))
    yield Case(f"{three.name}, inside a tar.xz", "xz", "TXZ", lambda s, p: STREAMS["xz"][2](
        _fresh(s / "x"), _gnu_tar("gnu")(_fresh(s / "t"), TAR_CHANGES["nested"](three.make(s, p)), MTIME)))


# ---- Files that are two kinds at once: each extractor reads the one it
# looks for first.

def _tar_header_with_head(head, name, size):
    """A tar header whose first bytes are `head` (another kind's), its
    checksum made right over them."""
    block = bytearray(_header(name, size))
    block[0:len(head)] = head
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def _gzip_holding_tar(hidden, shown):
    """A gzip of `shown` whose header's extra field holds, from byte 0 of the
    file on, a tar of `hidden`: Python's tarfile tries a plain tar first."""
    head = b"\x1f\x8b\x08\x04\0\0\0\0\0\x03"
    rest = _data(hidden) + _END
    extra_length = 512 - 12 + len(rest)
    tar_head = _tar_header_with_head(head + extra_length.to_bytes(2, "little"), b"EICAR.COM", len(hidden))
    body = gzip.compress(shown, mtime=0)[10:]
    return tar_head + rest + body


def _zstd_holding_tar(hidden, shown):
    """A skippable zstd frame holding a tar of `hidden`, then a frame of `shown`."""
    rest = _data(hidden) + _END
    head = (0x184D2A50).to_bytes(4, "little") + (512 - 8 + len(rest)).to_bytes(4, "little")
    return _tar_header_with_head(head, b"EICAR.COM", len(hidden)) + rest + _sh(
        Path("/"), ["zstd", "-c", "-q"], stdin=shown)


def _iso_with_tar(tar_payload, iso_payload):
    """An ISO whose system area (its first 32 KiB, left to the user) holds a tar."""
    def make(scratch, payload):
        folder = _fresh(scratch / "p")
        tar = _gnu_tar("gnu")(folder / "t", [{"README.TXT": README, **(
            {"EICAR.COM": payload} if tar_payload else {})}], MTIME)
        (folder / "system.tar").write_bytes(tar)
        _lay_out(folder / "iso", {"README.TXT": README, **({"EICAR.COM": payload} if iso_payload else {})}, MTIME)
        _sh(folder, ["xorriso", "-report_about", "SORRY", "-as", "mkisofs", "-quiet", "-R", "-G", "system.tar",
                     "-o", "out.iso", "iso"])
        return (folder / "out.iso").read_bytes()

    return make


def _zip_holding_tar(hidden):
    """A ZIP of one empty member whose name holds the rest of a tar header,
    the tar's data between the member and the directory: unzip reads the
    directory, tar the header at byte 0."""
    name_length = 512 - 30
    local = b"PK\x03\x04" + (10).to_bytes(2, "little") + bytes(8) + bytes(12) + name_length.to_bytes(
        2, "little") + bytes(2)
    block = bytearray(_tar_header_with_head(local, b"", len(hidden)))
    block[0:30] = local
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    name = bytes(block[30:512])
    body = bytes(block) + _data(hidden) + _END
    central = (b"PK\x01\x02" + (20).to_bytes(2, "little") + (10).to_bytes(2, "little") + bytes(8) + bytes(12)
               + name_length.to_bytes(2, "little") + bytes(12) + (0).to_bytes(4, "little") + name)
    end = (b"PK\x05\x06" + bytes(4) + (1).to_bytes(2, "little") * 2 + len(central).to_bytes(4, "little")
           + len(body).to_bytes(4, "little") + bytes(2))
    return body + central + end


def polyglot_cases():
    yield Case("two kinds, a tar in a gzip header's extra field", "gzip+tar", "GZ",
               lambda s, p: _gzip_holding_tar(p, README))
    yield Case("two kinds, a gzip whose header's extra field holds a tar", "gzip+tar", "GZ",
               lambda s, p: _gzip_holding_tar(README, p))
    yield Case("two kinds, a tar in a zstd skippable frame", "zstd+tar", "ZST",
               lambda s, p: _zstd_holding_tar(p, README))
    yield Case("two kinds, a tar in a ZIP's first name", "zip+tar", "EXE", lambda s, p: _zip_holding_tar(p))
    yield Case("two kinds, a tar in an ISO's system area, payload in the ISO", "iso+tar", "ISO",
               _iso_with_tar(False, True))
    yield Case("two kinds, a tar in an ISO's system area, payload in the tar", "iso+tar", "ISO",
               _iso_with_tar(True, False))


def all_cases():
    return [*tar_cases(), *hand_tar_cases(), *stream_cases(), *cpio_cases(), *iso_cases(), *archiver_cases(),
            *nested_cases(), *polyglot_cases()]
