"""A structure-aware ZIP editor: parse an archive into its records, change
them, write it out again.

An archive is a list of chunks in file order: local records, the central
directory, the Zip64 end record and locator, the end record, and raw bytes
for whatever lies between. Central entries point at local records by
reference and the end records at the directory, so offsets, sizes and counts
follow the layout when it is written, unless a field is set explicitly (a
hostile archive says what it likes). Every other field is written as it
stands, so local and central headers may disagree.
"""
import struct
import zlib
from dataclasses import dataclass, field
from typing import Optional, Union

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
ZIP64_END_SIG = b"PK\x06\x06"
ZIP64_LOCATOR_SIG = b"PK\x06\x07"
DESCRIPTOR_SIG = b"PK\x07\x08"

FLAG_ENCRYPTED = 0x0001
FLAG_DESCRIPTOR = 0x0008
ZIP64_EXTRA = 0x0001
WIDE64 = 0xFFFFFFFFFFFFFFFF
WIDE32 = 0xFFFFFFFF
WIDE16 = 0xFFFF

LOCAL_FORMAT = "<4sHHHHHIIIHH"
CENTRAL_FORMAT = "<4sHHHHHHIIIHHHHHII"
END_FORMAT = "<4sHHHHIIH"
ZIP64_END_FORMAT = "<4sQHHIIQQQQ"
ZIP64_LOCATOR_FORMAT = "<4sIQI"


class ParseError(ValueError):
    pass


def extra_fields(extra):
    """[(id, data)] of an extra block; a malformed tail is kept as id None."""
    fields, at = [], 0
    while at + 4 <= len(extra):
        ident, size = struct.unpack_from("<HH", extra, at)
        if at + 4 + size > len(extra):
            break
        fields.append((ident, extra[at + 4:at + 4 + size]))
        at += 4 + size
    if at < len(extra):
        fields.append((None, extra[at:]))
    return fields


def join_extra(fields):
    return b"".join(data if ident is None else struct.pack("<HH", ident, len(data)) + data
                    for ident, data in fields)


def _zip64_slots(record, names):
    """The Zip64 extra's values by field name, in the order the format gives."""
    data = next((d for i, d in extra_fields(record.extra) if i == ZIP64_EXTRA), b"")
    values, at = {}, 0
    for name in names:
        width = 4 if name == "disk" else 8
        if at + width > len(data):
            break
        values[name] = int.from_bytes(data[at:at + width], "little")
        at += width
    return values


def _set_zip64_slot(record, names, name, value):
    fields = extra_fields(record.extra)
    for index, (ident, data) in enumerate(fields):
        if ident != ZIP64_EXTRA:
            continue
        at = 0
        for slot in names:
            width = 4 if slot == "disk" else 8
            if slot == name and at + width <= len(data):
                data = data[:at] + (value % (1 << 8 * width)).to_bytes(width, "little") + data[at + width:]
                fields[index] = (ident, data)
                record.extra = join_extra(fields)
                return True
            at += width
    return False


@dataclass(eq=False)
class Descriptor:
    crc: int
    csize: int
    usize: int
    signature: bool = True
    wide: bool = False

    def to_bytes(self):
        form, mask = ("<IQQ", WIDE64) if self.wide else ("<III", WIDE32)
        return (DESCRIPTOR_SIG if self.signature else b"") + struct.pack(form, self.crc & WIDE32,
                                                                          self.csize & mask, self.usize & mask)


class Zip64Sizes:
    """Sizes as a reader that honours the Zip64 extra sees them: a field
    marked 0xFFFFFFFF takes its value from the extra, in the order the
    record's zip64_names() gives."""

    def size(self, which):
        value = getattr(self, which)
        if value == WIDE32:
            return _zip64_slots(self, self.zip64_names()).get(which, value)
        return value

    def set_size(self, which, value):
        if getattr(self, which) != WIDE32 or not _set_zip64_slot(self, self.zip64_names(), which, value):
            setattr(self, which, value & WIDE32)


@dataclass(eq=False)
class Local(Zip64Sizes):
    version: int
    flags: int
    method: int
    time: int
    date: int
    crc: int
    csize: int
    usize: int
    name: bytes
    extra: bytes
    data: bytes
    descriptor: Optional[Descriptor] = None

    def zip64_names(self):
        return ["usize", "csize"]

    def header_bytes(self):
        return struct.pack(LOCAL_FORMAT, LOCAL_SIG, self.version, self.flags, self.method, self.time,
                           self.date, self.crc, self.csize, self.usize, len(self.name),
                           len(self.extra)) + self.name + self.extra

    def to_bytes(self):
        return self.header_bytes() + self.data + (self.descriptor.to_bytes() if self.descriptor else b"")


@dataclass(eq=False)
class Central(Zip64Sizes):
    made_by: int
    version: int
    flags: int
    method: int
    time: int
    date: int
    crc: int
    csize: int
    usize: int
    disk: int
    internal: int
    external: int
    offset_field: int
    name: bytes
    extra: bytes
    comment: bytes
    local: Optional[Local]
    # An explicit offset: a number, or (local record, bytes into it).
    offset: Union[None, int, tuple] = None

    def zip64_names(self):
        names = [n for n in ("usize", "csize") if getattr(self, n) == WIDE32]
        if self.offset_field == WIDE32:
            names.append("offset")
        if self.disk == WIDE16:
            names.append("disk")
        return names

    def length(self):
        return 46 + len(self.name) + len(self.extra) + len(self.comment)

    def to_bytes(self, offset):
        if self.offset_field == WIDE32 and _set_zip64_slot(self, self.zip64_names(), "offset", offset):
            header_offset = WIDE32
        else:
            header_offset = offset & WIDE32
        return struct.pack(CENTRAL_FORMAT, CENTRAL_SIG, self.made_by, self.version, self.flags, self.method,
                           self.time, self.date, self.crc, self.csize, self.usize, len(self.name),
                           len(self.extra), len(self.comment), self.disk, self.internal, self.external,
                           header_offset) + self.name + self.extra + self.comment


@dataclass(eq=False)
class Directory:
    entries: list


@dataclass(eq=False)
class Zip64End:
    directory: Optional[Directory]
    made_by: int = 45
    version: int = 45
    disk: int = 0
    cd_disk: int = 0
    entries_disk: Optional[int] = None
    entries: Optional[int] = None
    cd_size: Optional[int] = None
    cd_offset: Optional[int] = None
    extensible: bytes = b""

    def length(self):
        return 56 + len(self.extensible)


@dataclass(eq=False)
class Zip64Locator:
    end: Optional[Zip64End]
    disk: int = 0
    total_disks: int = 1
    end_offset: Optional[int] = None


@dataclass(eq=False)
class End:
    directory: Optional[Directory]
    disk: int = 0
    cd_disk: int = 0
    entries_disk: Optional[int] = None
    entries: Optional[int] = None
    cd_size: Optional[int] = None
    cd_offset: Optional[int] = None
    comment: bytes = b""


@dataclass(eq=False)
class Raw:
    data: bytes


@dataclass(eq=False)
class Archive:
    chunks: list = field(default_factory=list)
    # Written offsets are positions minus this (bytes in front that the
    # offsets do not count, as when a stub is put before an archive).
    base: int = 0

    def of_type(self, kind):
        return [c for c in self.chunks if isinstance(c, kind)]

    @property
    def end(self):
        return self.of_type(End)[-1]

    @property
    def directory(self):
        return self.end.directory or self.of_type(Directory)[-1]

    @property
    def entries(self):
        return self.directory.entries

    def to_bytes(self):
        return serialise(self)


def _chunk_length(chunk):
    if isinstance(chunk, Local):
        return len(chunk.to_bytes())
    if isinstance(chunk, Directory):
        return sum(e.length() for e in chunk.entries)
    if isinstance(chunk, Zip64End):
        return chunk.length()
    if isinstance(chunk, Zip64Locator):
        return 20
    if isinstance(chunk, End):
        return 22 + len(chunk.comment)
    return len(chunk.data)


def _pick(explicit, computed):
    return computed if explicit is None else explicit


def serialise(archive):
    positions, at = {}, 0
    for chunk in archive.chunks:
        positions[id(chunk)] = at
        at += _chunk_length(chunk)

    def where(chunk):
        return positions.get(id(chunk), 0) - archive.base

    def entry_offset(entry):
        if isinstance(entry.offset, tuple):
            return where(entry.offset[0]) + entry.offset[1]
        if entry.offset is not None:
            return entry.offset
        return where(entry.local) if entry.local is not None else 0

    def directory_facts(directory):
        if directory is None:
            return 0, 0, 0
        return len(directory.entries), _chunk_length(directory), where(directory)

    out = []
    for chunk in archive.chunks:
        if isinstance(chunk, Local):
            out.append(chunk.to_bytes())
        elif isinstance(chunk, Directory):
            out.extend(e.to_bytes(entry_offset(e)) for e in chunk.entries)
        elif isinstance(chunk, Zip64End):
            count, size, offset = directory_facts(chunk.directory)
            out.append(struct.pack(ZIP64_END_FORMAT, ZIP64_END_SIG, 44 + len(chunk.extensible), chunk.made_by,
                                   chunk.version, chunk.disk, chunk.cd_disk, _pick(chunk.entries_disk, count),
                                   _pick(chunk.entries, count), _pick(chunk.cd_size, size),
                                   _pick(chunk.cd_offset, offset) & WIDE64) + chunk.extensible)
        elif isinstance(chunk, Zip64Locator):
            out.append(struct.pack(ZIP64_LOCATOR_FORMAT, ZIP64_LOCATOR_SIG, chunk.disk,
                                   _pick(chunk.end_offset, where(chunk.end)) & WIDE64, chunk.total_disks))
        elif isinstance(chunk, End):
            count, size, offset = directory_facts(chunk.directory)
            out.append(struct.pack(END_FORMAT, END_SIG, chunk.disk, chunk.cd_disk,
                                   _pick(chunk.entries_disk, min(count, WIDE16)),
                                   _pick(chunk.entries, min(count, WIDE16)), _pick(chunk.cd_size, size & WIDE32),
                                   _pick(chunk.cd_offset, offset & WIDE32), len(chunk.comment)) + chunk.comment)
        else:
            out.append(chunk.data)
    return b"".join(out)


def _find_end(data):
    """The end record whose comment reaches the end of the file, else the last one."""
    at = data.rfind(END_SIG)
    last = at
    while at >= 0:
        if at + 22 <= len(data) and at + 22 + struct.unpack_from("<H", data, at + 20)[0] == len(data):
            return at
        at = data.rfind(END_SIG, 0, at)
    if last < 0 or last + 22 > len(data):
        raise ParseError("no end record")
    return last


def _keep(value, wide):
    """A field that says 'see the Zip64 record' is written as it stands; any
    other one follows the layout."""
    return value if value == wide else None


def _parse_local(data, at, entry):
    if data[at:at + 4] != LOCAL_SIG or at + 30 > len(data):
        raise ParseError(f"no local record at {at}")
    (_, version, flags, method, time, date, crc, csize, usize, name_length,
     extra_length) = struct.unpack_from(LOCAL_FORMAT, data, at)
    name_at = at + 30
    extra_at = name_at + name_length
    data_at = extra_at + extra_length
    local = Local(version, flags, method, time, date, crc, csize, usize, data[name_at:extra_at],
                  data[extra_at:data_at], b"")
    length = entry.size("csize")
    local.data = data[data_at:data_at + length]
    end = data_at + length
    if flags & FLAG_DESCRIPTOR:
        signature = data[end:end + 4] == DESCRIPTOR_SIG
        body = end + (4 if signature else 0)
        wide = local.csize == WIDE32 or entry.csize == WIDE32 or ZIP64_EXTRA in dict(extra_fields(local.extra))
        form = "<IQQ" if wide else "<III"
        if body + struct.calcsize(form) <= len(data):
            local.descriptor = Descriptor(*struct.unpack_from(form, data, body), signature=signature, wide=wide)
    return local


def parse(data):
    """The chunks of an archive. Raises ParseError when it has no directory to follow."""
    end_at = _find_end(data)
    (_, disk, cd_disk, entries_disk, entries, cd_size, cd_offset,
     comment_length) = struct.unpack_from(END_FORMAT, data, end_at)
    end = End(None, disk, cd_disk, _keep(entries_disk, WIDE16), _keep(entries, WIDE16),
              _keep(cd_size, WIDE32), _keep(cd_offset, WIDE32), data[end_at + 22:end_at + 22 + comment_length])
    after = end_at + 22 + comment_length
    tail = [end] + ([Raw(data[after:])] if after < len(data) else [])
    directory_end = end_at
    zip64 = None
    locator_at = end_at - 20
    if locator_at >= 0 and data[locator_at:locator_at + 4] == ZIP64_LOCATOR_SIG:
        _, locator_disk, zip64_at, total = struct.unpack_from(ZIP64_LOCATOR_FORMAT, data, locator_at)
        if data[zip64_at:zip64_at + 4] == ZIP64_END_SIG and zip64_at + 56 <= locator_at:
            fields = struct.unpack_from(ZIP64_END_FORMAT, data, zip64_at)
            record_end = zip64_at + 12 + fields[1]
            zip64 = Zip64End(None, *fields[2:6], None, None, None, None, data[zip64_at + 56:record_end])
            entries, cd_size, cd_offset = fields[7], fields[8], fields[9]
            gap = [Raw(data[record_end:locator_at])] if record_end < locator_at else []
            tail = [zip64, *gap, Zip64Locator(zip64, locator_disk, total), *tail]
            directory_end = zip64_at
    # Bytes in front that the offsets do not count (a stub) move the directory.
    shift = 0
    if data[cd_offset:cd_offset + 4] != CENTRAL_SIG and cd_size <= directory_end:
        shift = directory_end - cd_size - cd_offset
    directory_at = cd_offset + shift
    directory = Directory([])
    at = directory_at
    locals_by_offset = {}
    while len(directory.entries) < entries and data[at:at + 4] == CENTRAL_SIG and at + 46 <= len(data):
        (_, made_by, version, flags, method, time, date, crc, csize, usize, name_length, extra_length,
         comment_length, e_disk, internal, external, offset) = struct.unpack_from(CENTRAL_FORMAT, data, at)
        name_at = at + 46
        extra_at = name_at + name_length
        comment_at = extra_at + extra_length
        entry = Central(made_by, version, flags, method, time, date, crc, csize, usize, e_disk, internal,
                        external, offset, data[name_at:extra_at], data[extra_at:comment_at],
                        data[comment_at:comment_at + comment_length], None)
        local_at = (_zip64_slots(entry, entry.zip64_names()).get("offset", offset)
                    if offset == WIDE32 else offset) + shift
        if local_at not in locals_by_offset:
            locals_by_offset[local_at] = _parse_local(data, local_at, entry)
        entry.local = locals_by_offset[local_at]
        directory.entries.append(entry)
        at = comment_at + comment_length
    if not directory.entries and entries:
        raise ParseError("no central directory where the end record says")
    end.directory = directory
    if zip64 is not None:
        zip64.directory = directory
    chunks, position = [], 0
    for local_at in sorted(locals_by_offset):
        if local_at < position:
            raise ParseError("overlapping records")
        if local_at > position:
            chunks.append(Raw(data[position:local_at]))
        local = locals_by_offset[local_at]
        chunks.append(local)
        position = local_at + len(local.to_bytes())
    if directory_at < position:
        raise ParseError("directory overlaps the records")
    if directory_at > position:
        chunks.append(Raw(data[position:directory_at]))
    chunks.append(directory)
    if at < directory_end:
        chunks.append(Raw(data[at:directory_end]))
    archive = Archive(chunks + tail, base=shift)
    # A shift means the front bytes are uncounted: keep writing it that way.
    return archive


# Building blocks for new records.

def deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def new_member(name, content, method=8, time=0, date=0x5021):
    """A local record and its central entry that agree, for inserting."""
    name = name.encode() if isinstance(name, str) else name
    packed = deflate(content) if method == 8 else content
    crc = zlib.crc32(content)
    local = Local(20, 0, method, time, date, crc, len(packed), len(content), name, b"", packed)
    entry = Central(20, 20, 0, method, time, date, crc, len(packed), len(content), 0, 0, 0, 0, name, b"", b"",
                    local)
    return local, entry


def new_archive(members, comment=b""):
    """An archive of [(name, bytes)], deflated."""
    pairs = [new_member(name, content) for name, content in members]
    directory = Directory([entry for _, entry in pairs])
    return Archive([local for local, _ in pairs] + [directory, End(directory, comment=comment)])


def insert_before(archive, anchor, *chunks):
    at = archive.chunks.index(anchor)
    archive.chunks[at:at] = chunks


def ensure_zip64_end(archive):
    """The archive's Zip64 end record, added before the end record if missing."""
    found = archive.of_type(Zip64End)
    if found:
        return found[-1]
    zip64 = Zip64End(archive.directory)
    insert_before(archive, archive.end, zip64, Zip64Locator(zip64))
    return zip64
