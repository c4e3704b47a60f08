#!/usr/bin/env python3
"""Writes the karvunzip target's seed archives into the folder given.

Each is small and shows the extractor one thing: the methods, the name forms
it flattens or refuses, the member kinds it writes as files, the records it
checks, the shapes that have more than one reading.
Rerun only to change the seeds; the files are kept in the repository.
"""
import io
import warnings
import struct
import sys
import zipfile
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent.parent / "tests" / "tools" / "archive" / folder) for folder in ("old_methods", "one_reading")]
import old_zip  # noqa: E402
import zip_records  # noqa: E402

WHEN = (2024, 1, 2, 3, 4, 6)
TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 4


def member(name, mode=0o100644):
    info = zipfile.ZipInfo(name, WHEN)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = mode << 16
    info.create_system = 3
    return info


def archive(members, method=zipfile.ZIP_DEFLATED, comment=b"", **options):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method, **options) as zip_file:
        zip_file.comment = comment
        for info, data in members:
            info.compress_type = method
            zip_file.writestr(info, data)
    return buffer.getvalue()


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors, as a streaming archiver does."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed():
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as zip_file:
        with zip_file.open(member("streamed.txt"), "w") as out:
            out.write(TEXT)
    return bytes(sink.data)


def with_flag(data, flag):
    """Sets a general purpose flag bit in the local and central headers."""
    out = bytearray(data)
    for signature, offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = out.find(signature)
        (flags,) = struct.unpack_from("<H", out, at + offset)
        struct.pack_into("<H", out, at + offset, flags | flag)
    return bytes(out)


def bad_crc():
    out = bytearray(archive([(member("crc.txt"), TEXT)], zipfile.ZIP_STORED))
    for signature, offset in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
        at = out.find(signature)
        out[at + offset] ^= 0xFF
    return bytes(out)


def zip64():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as zip_file:
        with zip_file.open(member("big.txt"), "w", force_zip64=True) as out:
            out.write(TEXT)
    return buffer.getvalue()


def one_reading_shapes():
    """Archives that readers could read in more than one way, record by record."""
    def clean():
        return zip_records.Member("clean.txt", TEXT)

    def hidden():
        return zip_records.Member("EICAR.COM", zip_records.EICAR, method=0)

    bomb = clean()
    twins = []
    for i in range(3):
        twin = zip_records.Member("clean.txt", TEXT)
        twin.central = {"name": f"twin{i}.txt".encode()}
        twins.append((twin, 0))
    first, unnamed, last = clean(), hidden(), zip_records.Member("z.txt", b"z")
    after_unnamed = len(first.local_record()) + len(unnamed.local_record())
    return {
        "comment_archive.zip": zip_records.archive([clean()], comment=zip_records.archive([hidden()])),
        "descriptors_padded.zip": zip_records.archive(
            [clean().with_descriptor(), zip_records.Member("s.bin", TEXT, method=0).with_descriptor(signature=False)])
        + b"\0" * 300,
        "zip64_records.zip": zip_records.zip64_archive([clean(), hidden()]),
        "overlap.zip": zip_records.archive([bomb], entries=twins),
        "unnamed_record.zip": zip_records.archive([first, unnamed, last], entries=[(first, 0), (last, after_unnamed)]),
        "spanning_marker.zip": zip_records.archive([clean()], front=b"PK\x07\x08"),
    }


warnings.simplefilter("ignore")  # the duplicate names are wanted
SEEDS = {
    "stored.zip": archive([(member("README.TXT"), TEXT)], zipfile.ZIP_STORED),
    "deflated_comment.zip": archive([(member("a.txt"), TEXT), (member("b.txt"), b"")], comment=b"Upload comment\r\n"),
    "empty.zip": archive([]),
    "names.zip": archive([(member(name), b"x") for name in
                          ("../up.txt", "/abs/x.txt", "a\\b\\c.txt", "C:drive.txt", "dir/", "sub/.", "..", "")]),
    "duplicates.zip": archive([(member("SAME.TXT"), b"first"), (member("same.txt"), b"case"), (member("SAME.TXT"), b"last")]),
    "kinds.zip": archive([(member("link", 0o120777), b"/etc/passwd"), (member("fifo", 0o010644), b"f"),
                          (member("device", 0o020644), b""), (member("socket", 0o140644), b""),
                          (member("folder/", 0o040755), b"")]),
    "streamed.zip": streamed(),
    "zip64.zip": zip64(),
    "bzip2.zip": archive([(member("b.txt"), TEXT)], zipfile.ZIP_BZIP2),
    "lzma.zip": archive([(member("l.txt"), TEXT)], zipfile.ZIP_LZMA),
    "encrypted_flag.zip": with_flag(archive([(member("secret.txt"), TEXT)], zipfile.ZIP_STORED), 0x0001),
    "bad_crc.zip": bad_crc(),
    "prefixed.zip": b"MZ self-extractor stub\x00" * 3 + archive([(member("inside.txt"), TEXT)]),
    "old_methods.zip": old_zip.zip_archive(
        [("SHRUNK.TXT", TEXT, old_zip.SHRINK, 0), ("REDUCED.TXT", TEXT, 5, 0),
         ("IMPLODED.TXT", TEXT, old_zip.IMPLODE, old_zip.BIG_DICTIONARY | old_zip.LITERAL_TREE)]),
    **one_reading_shapes(),
}


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
