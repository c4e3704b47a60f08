"""Hostile variants of an archive: ways to give a file more than one reading.

Each variant changes a freshly parsed archive in place and returns True, or
False when it does not apply (a descriptor to spoil where there is none).
The hidden member's bytes appear nowhere else, so any reader that extracts
them has read the file differently from one that does not.
"""
import zlib

import zipedit
from zipedit import FLAG_DESCRIPTOR, FLAG_ENCRYPTED, Central, Directory, Local, Raw

HIDDEN_NAME = "HIDDEN.COM"
HIDDEN = b"hidden member: bytes the scan must see\r\n" * 3


def hidden_archive():
    return zipedit.new_archive([(HIDDEN_NAME, HIDDEN)]).to_bytes()


def _target(archive):
    """The first entry with content: the one whose headers are made to disagree."""
    return next(e for e in archive.entries if e.size("usize") > 0 and e.local is not None)


def _add_hidden(archive, name=HIDDEN_NAME, content=HIDDEN, named=True):
    local, entry = zipedit.new_member(name, content)
    zipedit.insert_before(archive, archive.directory, local)
    if named:
        archive.directory.entries.append(entry)
    return local, entry


def comment_archive(archive):
    archive.end.comment = hidden_archive()
    return True


def appended_archive(archive):
    archive.chunks.append(Raw(hidden_archive()))
    return True


def archive_in_front(archive):
    archive.chunks.insert(0, Raw(hidden_archive()))
    return True


def archive_in_front_uncounted(archive):
    """As `cat hidden.zip upload.zip` leaves it: the offsets ignore the front."""
    front = hidden_archive()
    archive.chunks.insert(0, Raw(front))
    archive.base += len(front)
    return True


def stub_in_front(archive):
    archive.chunks.insert(0, Raw(b"MZ" + bytes(62)))
    return True


def gap_between_records(archive):
    locals_ = archive.of_type(Local)
    zipedit.insert_before(archive, locals_[1] if len(locals_) > 1 else archive.directory, Raw(bytes(16)))
    return True


def unnamed_record_first(archive):
    local, _ = zipedit.new_member(HIDDEN_NAME, HIDDEN)
    archive.chunks.insert(0, local)
    return True


def unnamed_record_last(archive):
    _add_hidden(archive, named=False)
    return True


def duplicate_name(archive):
    _add_hidden(archive, name=_target(archive).name)
    return True


def two_entries_one_record(archive):
    target = _target(archive)
    twin = Central(**{k: v for k, v in vars(target).items()})
    twin.name = b"twin.txt"
    archive.directory.entries.append(twin)
    return True


def record_inside_a_member(archive):
    """A stored member whose data is a whole local record, and an entry that
    names that inner record."""
    inner, inner_entry = zipedit.new_member(HIDDEN_NAME, HIDDEN)
    wrapper, wrapper_entry = zipedit.new_member("wrap.bin", inner.to_bytes(), method=0)
    zipedit.insert_before(archive, archive.directory, wrapper)
    inner_entry.offset = (wrapper, len(wrapper.header_bytes()))
    inner_entry.local = None
    archive.directory.entries += [wrapper_entry, inner_entry]
    return True


def entry_into_another_member(archive):
    """A second entry whose offset lands inside the target member's data."""
    target = _target(archive)
    stray = Central(**{k: v for k, v in vars(target).items()})
    stray.name = b"stray.txt"
    stray.offset = (target.local, len(target.local.header_bytes()) + 1)
    archive.directory.entries.append(stray)
    return True


def _second_directory(archive):
    """A directory naming only the hidden member, placed before the real one."""
    _, entry = _add_hidden(archive, named=False)
    hidden = Directory([entry])
    zipedit.insert_before(archive, archive.directory, hidden)
    end = archive.end
    end.entries_disk = end.entries = end.cd_size = end.cd_offset = None
    return hidden


def zip64_end_elsewhere(archive):
    real = archive.directory
    hidden = _second_directory(archive)
    zip64 = zipedit.ensure_zip64_end(archive)
    zip64.directory = hidden
    zip64.entries_disk = zip64.entries = zip64.cd_size = zip64.cd_offset = None
    archive.end.directory = real
    return True


def classic_end_elsewhere(archive):
    real = archive.directory
    hidden = _second_directory(archive)
    zip64 = zipedit.ensure_zip64_end(archive)
    zip64.directory = real
    zip64.entries_disk = zip64.entries = zip64.cd_size = zip64.cd_offset = None
    archive.end.directory = hidden
    return True


def _other_value(field, value):
    if field == "name":
        return b"evil.com"
    if field == "method":
        return 0 if value == 8 else 8
    if field == "crc":
        return value ^ 0x5A5A5A5A
    return value - 1 if value > 0 else value + 1


def _disagree(side, field):
    """The target's local or central header changed in one field only."""

    def variant(archive):
        target = _target(archive)
        header = target.local if side == "local" else target
        if field in ("csize", "usize"):
            header.set_size(field, _other_value(field, header.size(field)))
        elif field == "encrypted":
            header.flags ^= FLAG_ENCRYPTED
        elif field == "descriptor_flag":
            header.flags ^= FLAG_DESCRIPTOR
        else:
            setattr(header, field, _other_value(field, getattr(header, field)))
        return True

    return variant


def _spoil_descriptor(field):
    def variant(archive):
        descriptor = _target(archive).local.descriptor
        if descriptor is None:
            return False
        setattr(descriptor, field, _other_value(field, getattr(descriptor, field)))
        return True

    return variant


def descriptor_dropped(archive):
    """The flag still says a descriptor follows; none does."""
    local = _target(archive).local
    if local.descriptor is None:
        return False
    local.descriptor = None
    return True


def descriptor_added(archive):
    """A descriptor after a member that announced none, with other sizes."""
    target = _target(archive)
    if target.local.descriptor is not None:
        return False
    data = target.local.data[:-1]
    target.local.descriptor = zipedit.Descriptor(zlib.crc32(data), len(data), len(data))
    return True


VARIANTS = {
    "comment_archive": comment_archive,
    "appended_archive": appended_archive,
    "archive_in_front": archive_in_front,
    "archive_in_front_uncounted": archive_in_front_uncounted,
    "stub_in_front": stub_in_front,
    "gap_between_records": gap_between_records,
    "unnamed_record_first": unnamed_record_first,
    "unnamed_record_last": unnamed_record_last,
    "duplicate_name": duplicate_name,
    "two_entries_one_record": two_entries_one_record,
    "record_inside_a_member": record_inside_a_member,
    "entry_into_another_member": entry_into_another_member,
    "zip64_end_elsewhere": zip64_end_elsewhere,
    "classic_end_elsewhere": classic_end_elsewhere,
    **{f"{side}_{field}": _disagree(side, field)
       for side in ("local", "central")
       for field in ("name", "method", "encrypted", "crc", "csize", "usize", "descriptor_flag")},
    "descriptor_crc": _spoil_descriptor("crc"),
    "descriptor_csize": _spoil_descriptor("csize"),
    "descriptor_usize": _spoil_descriptor("usize"),
    "descriptor_dropped": descriptor_dropped,
    "descriptor_added": descriptor_added,
}


def variant_of(archive_bytes, name):
    """The archive with one hostile change, or None where it does not apply."""
    archive = zipedit.parse(archive_bytes)
    return archive.to_bytes() if VARIANTS[name](archive) else None
