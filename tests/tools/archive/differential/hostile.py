"""Variants of an archive. Hostile ones give a file more than one reading;
benign ones change only what no reader extracts differently.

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


def duplicate_name_other_case(archive):
    _add_hidden(archive, name=_target(archive).name.upper())
    return True


def duplicate_last_part(archive):
    """Another folder, the same last part: flat extraction must keep both."""
    _add_hidden(archive, name=b"other/" + _target(archive).name.split(b"/")[-1])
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


def _attributes(host, external):
    """The target marked as something other than a file, by the attributes
    of the host that made it (0 FAT, 3 Unix): it still holds its data."""

    def variant(archive):
        target = _target(archive)
        target.made_by = (target.made_by & 0xFF) | host << 8
        target.external = external
        return True

    return variant


def _unix(mode):
    return _attributes(3, mode << 16)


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


def _header_field_beside_zip64(field):
    """Local headers whose Zip64 extra holds the size, and whose own field
    says another size instead of pointing at the extra: a reader that takes
    the field reads a different stretch of the file (of a stored member, the
    bytes after it)."""

    def variant(archive):
        changed = False
        for local in archive.of_type(Local):
            if getattr(local, field) == zipedit.WIDE32 and ZIP64 in dict(zipedit.extra_fields(local.extra)):
                setattr(local, field, local.size(field) + 16)
                changed = True
        return changed

    return variant


def local_sizes_beside_zip64(archive):
    """Both local size fields saying sizes of their own, other than the
    Zip64 extra's: readers take the fields, a reader that took the extra
    would read another stretch."""
    changed = False
    for local in archive.of_type(Local):
        if ZIP64 in dict(zipedit.extra_fields(local.extra)) and local.csize == local.usize == zipedit.WIDE32:
            real = {f: local.size(f) for f in ("csize", "usize")}
            local.csize, local.usize = real["csize"] + 16, real["usize"] + 16
            changed = True
    return changed


def central_fields_beside_zip64(archive):
    """Central fields that held the Zip64 mark given values of their own,
    while the extra still holds the marked values: readers that fill the
    fields from the extra in turn take a value for the wrong field."""
    changed = False
    for entry in archive.entries:
        if ZIP64 not in dict(zipedit.extra_fields(entry.extra)):
            continue
        for field in ("usize", "csize"):
            if getattr(entry, field) == zipedit.WIDE32:
                setattr(entry, field, entry.size(field) & zipedit.WIDE32)
                changed = True
        if entry.offset_field == zipedit.WIDE32:
            entry.offset_field = 0
            changed = True
    return changed


def _descriptor_width(wide):
    """Descriptors of the other width than their local header calls for
    (8-byte sizes after a local Zip64 field): a streaming reader reads the
    descriptor as its header says and starts the next record elsewhere."""

    def variant(archive):
        changed = False
        for local in archive.of_type(Local):
            zip64 = ZIP64 in dict(zipedit.extra_fields(local.extra))
            if local.descriptor is not None and zip64 != wide:
                local.descriptor.wide = wide
                changed = True
        return changed

    return variant


def descriptor_inside_stored_data(archive):
    """A stored member with a descriptor whose data holds a descriptor of
    the bytes before it and then the hidden record: read from a pipe,
    libarchive ends the member there and extracts the hidden one."""
    head = b"clean text\r\n" * 20
    fake = zipedit.Descriptor(zlib.crc32(head), len(head), len(head)).to_bytes()
    hidden, _ = zipedit.new_member(HIDDEN_NAME, HIDDEN, method=0)
    local, entry = zipedit.new_member("notes.txt", head + fake + hidden.to_bytes() + b"tail\r\n", method=0)
    local.flags = entry.flags = FLAG_DESCRIPTOR
    local.crc = local.csize = local.usize = 0
    local.descriptor = zipedit.Descriptor(entry.crc, entry.csize, entry.usize)
    zipedit.insert_before(archive, archive.directory, local)
    archive.directory.entries.append(entry)
    return True


def _spoil_descriptor(field):
    def variant(archive):
        descriptor = _target(archive).local.descriptor
        if descriptor is None:
            return False
        setattr(descriptor, field, _other_value(field, getattr(descriptor, field)))
        return True

    return variant


def descriptor_unsigned(archive):
    """Every data descriptor without its optional signature: a reader that
    looks for the signature to find the end of stored data reads on."""
    descriptors = [l.descriptor for l in archive.of_type(Local) if l.descriptor is not None]
    for descriptor in descriptors:
        descriptor.signature = False
    return bool(descriptors)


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
    "duplicate_name_other_case": duplicate_name_other_case,
    "duplicate_last_part": duplicate_last_part,
    "two_entries_one_record": two_entries_one_record,
    "record_inside_a_member": record_inside_a_member,
    "entry_into_another_member": entry_into_another_member,
    "zip64_end_elsewhere": zip64_end_elsewhere,
    "classic_end_elsewhere": classic_end_elsewhere,
    **{f"{side}_{field}": _disagree(side, field)
       for side in ("local", "central")
       for field in ("name", "method", "encrypted", "crc", "csize", "usize", "descriptor_flag")},
    "local_csize_field_beside_zip64": _header_field_beside_zip64("csize"),
    "local_usize_field_beside_zip64": _header_field_beside_zip64("usize"),
    "descriptor_crc": _spoil_descriptor("crc"),
    "descriptor_csize": _spoil_descriptor("csize"),
    "descriptor_usize": _spoil_descriptor("usize"),
    "dos_folder_attribute": _attributes(0, 0x10),
    "dos_volume_label": _attributes(0, 0x08),
    "unix_folder_mode": _unix(0o040755),
    "unix_link_mode": _unix(0o120777),
    "unix_fifo_mode": _unix(0o010644),
    "unix_device_mode": _unix(0o020644),
    "unix_socket_mode": _unix(0o140644),
    "descriptor_unsigned": descriptor_unsigned,
    "descriptor_dropped": descriptor_dropped,
    "descriptor_added": descriptor_added,
    "local_sizes_beside_zip64": local_sizes_beside_zip64,
    "central_fields_beside_zip64": central_fields_beside_zip64,
    "descriptor_wide_without_zip64": _descriptor_width(True),
    "descriptor_narrow_after_zip64": _descriptor_width(False),
    "descriptor_inside_stored_data": descriptor_inside_stored_data,
}

# Bytes that no record accounts for: every reader may read past them alike,
# but the rule of one reading refuses them, so they are expected refusals
# rather than clean uploads.
UNACCOUNTED_BYTES = {"gap_between_records", "descriptor_added"}


def _every_local(change):
    def variant(archive):
        for local in archive.of_type(Local):
            change(local)
        return True

    return variant


def _local_date(local):
    local.date ^= 0x0021  # another day and month


def _local_time(local):
    local.time ^= 0x0801


def _local_version(local):
    local.version = 10 if local.version != 10 else 20


def _extra_padding(local):
    local.extra += b"\xfe\xca\x04\x00" + bytes(4)


def spanning_marker(archive):
    """The marker a single-volume spanned archive starts with, counted in the offsets."""
    archive.chunks.insert(0, Raw(zipedit.DESCRIPTOR_SIG))
    return True


def central_made_by(archive):
    for entry in archive.entries:
        entry.made_by = (entry.made_by & 0xFF) | 0x0B00  # NTFS
    return True


def extra_order(archive):
    """The local extra fields in the other order, where there are two."""
    changed = False
    for local in archive.of_type(Local):
        fields = zipedit.extra_fields(local.extra)
        if len(fields) > 1:
            local.extra = zipedit.join_extra(fields[::-1])
            changed = True
    return changed


def zip64_extra_with_descriptor(archive):
    """A Zip64 extra of zero sizes in each local header a descriptor follows,
    the descriptor made 8-byte wide to match, as `zip - -` writes it."""
    changed = False
    for local in archive.of_type(Local):
        if local.descriptor is None or ZIP64 in dict(zipedit.extra_fields(local.extra)):
            continue
        local.extra = zipedit.join_extra([(ZIP64, bytes(16))] + zipedit.extra_fields(local.extra))
        local.csize = local.usize = zipedit.WIDE32
        local.descriptor.wide = True
        changed = True
    return changed


ZIP64 = zipedit.ZIP64_EXTRA
BENIGN = {
    "local_dates": _every_local(_local_date),
    "local_times": _every_local(_local_time),
    "local_versions": _every_local(_local_version),
    "local_extra_padding": _every_local(_extra_padding),
    "central_made_by": central_made_by,
    "spanning_marker": spanning_marker,
    "extra_order": extra_order,
    "zip64_extra_with_descriptor": zip64_extra_with_descriptor,
}


def variant_of(archive_bytes, name):
    """The archive with one change, or None where it does not apply."""
    archive = zipedit.parse(archive_bytes)
    return archive.to_bytes() if {**VARIANTS, **BENIGN}[name](archive) else None
