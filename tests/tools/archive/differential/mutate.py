"""Random structure-aware mutations of an archive, for the differential fuzzer.

Each mutation edits a parsed archive in place and returns a short note of
what it did, so a way past can be read back without a debugger; it raises
LookupError when the archive has nothing it could change.
"""
import zipedit
from hostile import HIDDEN, HIDDEN_NAME, hidden_archive
from zipedit import Central, Descriptor, Directory, End, Local, Raw, Zip64End

INTERESTING = (0, 1, 2, 8, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF)
HEADER_FIELDS = {
    Local: ("version", "flags", "method", "time", "date", "crc", "csize", "usize"),
    Central: ("made_by", "version", "flags", "method", "crc", "csize", "usize", "disk", "internal", "external",
              "offset_field"),
    Descriptor: ("crc", "csize", "usize"),
    End: ("disk", "cd_disk", "entries_disk", "entries", "cd_size", "cd_offset"),
    Zip64End: ("disk", "cd_disk", "entries_disk", "entries", "cd_size", "cd_offset"),
}
SHORT_FIELDS = {"version", "flags", "method", "time", "date", "made_by", "disk", "internal", "cd_disk",
                "entries_disk", "entries"}


def _choice(rng, items):
    items = list(items)
    if not items:
        raise LookupError("nothing to change")
    return rng.choice(items)


def _headers(archive):
    found = []
    for chunk in archive.chunks:
        if isinstance(chunk, Local):
            found.append(chunk)
            if chunk.descriptor:
                found.append(chunk.descriptor)
        elif isinstance(chunk, Directory):
            found.extend(chunk.entries)
        elif isinstance(chunk, (End, Zip64End)):
            found.append(chunk)
    return found


def _bits(header, name):
    if isinstance(header, Zip64End):
        return 32 if name in ("disk", "cd_disk") else 64
    if isinstance(header, Descriptor):
        return 64 if header.wide and name != "crc" else 32
    return 16 if name in SHORT_FIELDS else 32


def field_value(rng, archive):
    header = _choice(rng, _headers(archive))
    name = _choice(rng, HEADER_FIELDS[type(header)])
    current = getattr(header, name) or 0  # None: a field that follows the layout
    peers = [getattr(h, name) for h in _headers(archive) if hasattr(h, name) and getattr(h, name) is not None]
    value = rng.choice([current + 1, current - 1, current ^ (1 << rng.randrange(16)), rng.choice(INTERESTING),
                        rng.choice(peers), rng.getrandbits(32)])
    setattr(header, name, value % (1 << _bits(header, name)))
    return f"{type(header).__name__}.{name}={getattr(header, name):#x}"


def flag_bit(rng, archive):
    header = _choice(rng, [h for h in _headers(archive) if isinstance(h, (Local, Central))])
    bit = rng.choice([0, 1, 2, 3, 5, 6, 11, 13])
    header.flags ^= 1 << bit
    return f"{type(header).__name__}.flags^bit{bit}"


def method(rng, archive):
    header = _choice(rng, [h for h in _headers(archive) if isinstance(h, (Local, Central))])
    header.method = rng.choice([0, 1, 6, 8, 9, 12, 14, 93, 99])
    return f"{type(header).__name__}.method={header.method}"


def name(rng, archive):
    header = _choice(rng, [h for h in _headers(archive) if isinstance(h, (Local, Central))])
    others = [h.name for h in _headers(archive) if isinstance(h, (Local, Central))]
    old = header.name
    header.name = rng.choice([rng.choice(others), old.upper(), old.lower(), b"../" + old, b"/" + old,
                              old.replace(b"/", b"\\"), old + b"/", b"", b"x" + old, old[:-1],
                              old + b"\0evil", HIDDEN_NAME.encode()])
    return f"{type(header).__name__}.name={header.name!r}"


def duplicate_entry(rng, archive):
    entry = _choice(rng, archive.entries)
    twin = Central(**vars(entry))
    if rng.random() < 0.5:
        twin.name = b"twin-" + entry.name
    archive.entries.insert(rng.randrange(len(archive.entries) + 1), twin)
    return f"entry {entry.name!r} twice"


def drop_entry(rng, archive):
    entry = _choice(rng, archive.entries)
    archive.entries.remove(entry)
    return f"entry {entry.name!r} dropped"


def add_hidden(rng, archive):
    names = [e.name for e in archive.entries] + [HIDDEN_NAME.encode()]
    local, entry = zipedit.new_member(rng.choice(names), HIDDEN, method=rng.choice([0, 8]))
    where = rng.randrange(archive.chunks.index(archive.directory) + 1)
    archive.chunks.insert(where, local)
    named = rng.random() < 0.5
    if named:
        archive.entries.insert(rng.randrange(len(archive.entries) + 1), entry)
    return f"hidden record {local.name!r} at chunk {where}{'' if named else ', unnamed'}"


def add_hidden_archive(rng, archive):
    hidden = hidden_archive()
    where = rng.choice(["comment", "end", "front", "front uncounted", "inside"])
    if where == "comment":
        archive.end.comment = hidden if rng.random() < 0.7 else archive.end.comment + hidden
    elif where == "end":
        archive.chunks.append(Raw(hidden))
    elif where.startswith("front"):
        archive.chunks.insert(0, Raw(hidden))
        if where == "front uncounted":
            archive.base += len(hidden)
    else:
        archive.chunks.insert(rng.randrange(len(archive.chunks)), Raw(hidden))
    return f"hidden archive: {where}"


def swap_chunks(rng, archive):
    if len(archive.chunks) < 2:
        raise LookupError("one chunk")
    a, b = rng.sample(range(len(archive.chunks)), 2)
    archive.chunks[a], archive.chunks[b] = archive.chunks[b], archive.chunks[a]
    return f"chunks {a} and {b} swapped"


def swap_entries(rng, archive):
    entries = archive.entries
    if len(entries) < 2:
        raise LookupError("one entry")
    a, b = rng.sample(range(len(entries)), 2)
    entries[a], entries[b] = entries[b], entries[a]
    return f"entries {a} and {b} swapped"


def offset(rng, archive):
    entry = _choice(rng, archive.entries)
    locals_ = archive.of_type(Local)
    target = _choice(rng, locals_)
    delta = rng.choice([0, 0, 1, -1, 30, len(target.header_bytes()), rng.randrange(64)])
    entry.offset = (target, delta)
    return f"entry {entry.name!r} at {target.name!r}{delta:+d}"


def descriptor(rng, archive):
    local = _choice(rng, archive.of_type(Local))
    action = rng.choice(["drop", "add", "signature", "wide", "values"])
    if action == "drop" or (action != "add" and local.descriptor is None):
        if local.descriptor is None:
            raise LookupError("no descriptor")
        local.descriptor = None
        action = "drop"
    elif action == "add":
        local.descriptor = Descriptor(local.crc, local.csize, local.usize, signature=rng.random() < 0.8)
        local.flags |= zipedit.FLAG_DESCRIPTOR
    elif action == "signature":
        local.descriptor.signature = not local.descriptor.signature
    elif action == "wide":
        local.descriptor.wide = not local.descriptor.wide
    else:
        local.descriptor.csize, local.descriptor.usize = local.descriptor.usize, local.descriptor.csize
    return f"descriptor of {local.name!r}: {action}"


def zip64_end(rng, archive):
    zip64 = zipedit.ensure_zip64_end(archive)
    action = rng.choice(["real", "hidden", "marked", "off"])
    if action == "hidden":
        local, entry = zipedit.new_member(HIDDEN_NAME, HIDDEN)
        directory = Directory([entry])
        zipedit.insert_before(archive, archive.directory, local, directory)
        zip64.directory = directory
    elif action == "marked":
        end = archive.end
        end.entries_disk = end.entries = 0xFFFF
        end.cd_size = end.cd_offset = 0xFFFFFFFF
    elif action == "off":
        zip64.cd_offset = rng.choice([0, 1, rng.getrandbits(16)])
    return f"zip64 end: {action}"


def zip64_extra(rng, archive):
    header = _choice(rng, [h for h in _headers(archive) if isinstance(h, (Local, Central))])
    values = [rng.choice([0, header.usize, header.csize, rng.getrandbits(16)]) for _ in range(rng.randrange(1, 4))]
    block = b"".join(v.to_bytes(8, "little") for v in values)
    header.extra = zipedit.join_extra([(zipedit.ZIP64_EXTRA, block)] + zipedit.extra_fields(header.extra))
    if rng.random() < 0.5:
        header.csize = header.usize = zipedit.WIDE32
    return f"{type(header).__name__} {header.name!r}: zip64 extra {values}"


def extra_noise(rng, archive):
    header = _choice(rng, [h for h in _headers(archive) if isinstance(h, (Local, Central))])
    if rng.random() < 0.5:
        header.extra = b""
        return f"{type(header).__name__} {header.name!r}: extra removed"
    header.extra += rng.randbytes(rng.randrange(1, 12))
    return f"{type(header).__name__} {header.name!r}: extra bytes added"


def data(rng, archive):
    local = _choice(rng, archive.of_type(Local))
    others = [l.data for l in archive.of_type(Local)]
    action = rng.choice(["flip", "truncate", "grow", "other"])
    if action == "flip" and local.data:
        at = rng.randrange(len(local.data))
        local.data = local.data[:at] + bytes([local.data[at] ^ 1 << rng.randrange(8)]) + local.data[at + 1:]
    elif action == "truncate":
        local.data = local.data[:rng.randrange(len(local.data) + 1)]
    elif action == "grow":
        local.data += rng.choice([HIDDEN, rng.randbytes(8), zipedit.new_member(HIDDEN_NAME, HIDDEN)[0].to_bytes()])
    else:
        local.data = rng.choice(others)
    return f"data of {local.name!r}: {action}"


def stub(rng, archive):
    front = rng.choice([b"MZ" + bytes(30), b"PK\x07\x08", b"PK00", rng.randbytes(rng.randrange(1, 40))])
    archive.chunks.insert(0, Raw(front))
    if rng.random() < 0.5:
        archive.base += len(front)
    return f"{len(front)} bytes in front"


MUTATIONS = [field_value, field_value, flag_bit, method, name, duplicate_entry, drop_entry, add_hidden,
             add_hidden, add_hidden_archive, swap_chunks, swap_entries, offset, descriptor, zip64_end,
             zip64_extra, extra_noise, data, stub]


def mutate(rng, archive_bytes, most=4):
    """The archive with 1 to `most` mutations (one in two times one, since
    every further change makes a refusal likelier), and their notes."""
    archive = zipedit.parse(archive_bytes)
    notes = []
    count = 1
    while count < most and rng.random() < 0.5:
        count += 1
    for _ in range(count):
        mutation = rng.choice(MUTATIONS)
        try:
            notes.append(mutation(rng, archive))
        except LookupError:
            continue
    result = archive.to_bytes()
    if rng.random() < 0.1 and result:
        at = rng.randrange(len(result))
        result = result[:at] + bytes([rng.getrandbits(8)]) + result[at + 1:]
        notes.append(f"byte {at} replaced")
    return result, notes
