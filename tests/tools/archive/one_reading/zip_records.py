"""ZIP records written field by field, so that a test can make any local or
central field, offset or end record say what it likes."""
import struct
import zlib

EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")


class Member:
    """One member: its bytes, and every field of its two headers."""

    def __init__(self, name, data, method=8, flags=0, extra=b"", external=0o100644 << 16, made_by=0x31E):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method
        if method == 8:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            self.packed = packer.compress(data) + packer.flush()
        else:
            self.packed = data
        self.crc = zlib.crc32(data)
        self.flags = flags
        self.extra = extra
        self.external = external
        self.made_by = made_by
        self.time, self.date = 0x6000, 0x5821
        # Overrides of single fields: {"crc": 0, "name": b"x", ...}
        self.local = {}
        self.central = {}
        self.descriptor = None  # bytes written after the data, if any
        self.after = b""         # bytes written after the record

    def local_record(self):
        o = self.local
        name = o.get("name", self.name)
        extra = o.get("extra", self.extra)
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, o.get("flags", self.flags), o.get("method", self.method),
                           o.get("time", self.time), o.get("date", self.date), o.get("crc", self.crc),
                           o.get("csize", len(self.packed)), o.get("usize", len(self.data)), len(name), len(extra))
        return head + name + extra + self.packed + (self.descriptor or b"") + self.after

    def central_record(self, offset):
        o = self.central
        name = o.get("name", self.name)
        extra = o.get("extra", self.extra)
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, self.made_by, 20, o.get("flags", self.flags),
                           o.get("method", self.method), o.get("time", self.time), o.get("date", self.date),
                           o.get("crc", self.crc), o.get("csize", len(self.packed)), o.get("usize", len(self.data)),
                           len(name), len(extra), 0, 0, 0, o.get("external", self.external),
                           o.get("offset", offset)) + name + extra

    def with_descriptor(self, signature=True, wide=False):
        """Sizes and CRC after the data; `wide`: 8-byte sizes, as follow a local Zip64 field."""
        self.flags |= 8
        self.local.update(crc=0, csize=0, usize=0)
        self.descriptor = (b"PK\x07\x08" if signature else b"") + struct.pack(
            "<IQQ" if wide else "<III", self.crc, len(self.packed), len(self.data))
        return self


def end_record(count, size, offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, len(comment)) + comment


def archive(members, comment=b"", front=b"", entries=None):
    """The archive of `members`; `entries`: the central entries as
    (member, offset) pairs, by default one per member at its own offset."""
    body = bytearray(front)
    offsets = []
    for m in members:
        offsets.append(len(body))
        body += m.local_record()
    if entries is None:
        entries = list(zip(members, offsets))
    directory = b"".join(m.central_record(offset) for m, offset in entries)
    return bytes(body) + directory + end_record(len(entries), len(directory), len(body), comment)


def zip64_archive(members, comment=b"", record_offset_shift=0):
    """As archive(), with a Zip64 end record and locator; the locator can be
    made to point `record_offset_shift` bytes away from the record."""
    body = bytearray()
    offsets = []
    for m in members:
        offsets.append(len(body))
        body += m.local_record()
    directory = b"".join(m.central_record(o) for m, o in zip(members, offsets))
    record_offset = len(body) + len(directory)
    count = len(members)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), len(body))
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_offset + record_offset_shift, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, len(comment)) + comment
    return bytes(body) + directory + record + locator + end
