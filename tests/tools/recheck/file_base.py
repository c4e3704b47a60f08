"""Generated file bases for karven-recheck: every kind of file a board keeps,
each with the outcome a re-check must give it."""
import gzip
import io
import os
import random
import tarfile
import warnings
import zipfile
from pathlib import Path

# The standard antivirus test file, written at run time only.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-"
         b"ANTIVIRUS-TEST-FILE!$H+H*")
EICAR_NAME = "Karven.Test.EICAR-NDB.UNOFFICIAL"
KEY_REASSIGNMENT = "ANSI key reassignment"
BOMB = b"\x1b[0;68;\"dir\";13p"


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, data in members:
            archive.writestr(name, data)
    return buffer.getvalue()


def tar_bytes(members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def flip_member_byte(archive):
    """A zip whose first member's data no longer matches its CRC."""
    data = bytearray(archive)
    name_length = int.from_bytes(data[26:28], "little")
    extra_length = int.from_bytes(data[28:30], "little")
    data[30 + name_length + extra_length] ^= 0x55
    return bytes(data)


def marked_encrypted(archive):
    """Every member marked encrypted (general-purpose bit 0), as PKZIP's -s left them."""
    data = bytearray(archive)
    for signature, flag_offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        start = data.find(signature)
        while start >= 0:
            data[start + flag_offset] |= 1
            start = data.find(signature, start + 4)
    return bytes(data)


def nested_zip(depth):
    """An archive inside an archive, depth times: past the engine's recursion limit."""
    data = b"the innermost file"
    for level in range(depth):
        data = zip_bytes([(f"level{level}.zip" if level else "inner.txt", data)], zipfile.ZIP_STORED)
    return data


def duplicate_names():
    buffer = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buffer, "w") as archive:
        warnings.simplefilter("ignore")
        archive.writestr("README.TXT", b"first reading")
        archive.writestr("README.TXT", b"second reading")
    return buffer.getvalue()


CLEAN_ZIP = zip_bytes([("README.TXT", b"a clean upload\r\n"), ("PROG.EXE", b"MZ" + bytes(200))])
OTHER_ZIP = zip_bytes([("OTHER.TXT", b"another archive")])

# (relative path, bytes, outcome, findings). Outcome None: an archive with
# more than one reading, damaged exactly when the extractor's test refuses it.
CASES = [
    ("CLEAN.ZIP", CLEAN_ZIP, "clean", []),
    ("lower.zip", CLEAN_ZIP, "clean", []),
    ("Mixed.Zip", zip_bytes([("a.txt", b"x" * 5000)], zipfile.ZIP_STORED), "clean", []),
    ("EMPTY.ZIP", zip_bytes([]), "clean", []),
    ("INFECTED.ZIP", zip_bytes([("README.TXT", b"hello"), ("EICAR.COM", EICAR)]), "finding", [EICAR_NAME]),
    ("area/deep/er/STORED.ZIP", zip_bytes([("EICAR.COM", EICAR)], zipfile.ZIP_STORED), "finding", [EICAR_NAME]),
    ("INZIPZIP.ZIP", zip_bytes([("INNER.ZIP", zip_bytes([("EICAR.COM", EICAR)]))]), "finding", [EICAR_NAME]),
    ("BADCRC.ZIP", flip_member_byte(zip_bytes([("A.TXT", b"some text " * 50)], zipfile.ZIP_STORED)), "damaged", []),
    ("TRUNC.ZIP", CLEAN_ZIP[: len(CLEAN_ZIP) // 2], "damaged", []),
    ("NOTAZIP.ZIP", b"this is no archive at all\r\n", "damaged", []),
    ("area/DEEPBOMB.ZIP", nested_zip(20), "not checked", []),
    # The extractor's test refuses it, and the scanner cannot look inside.
    ("ENCRYPTED.ZIP", marked_encrypted(zip_bytes([("A.TXT", b"secret " * 40)], zipfile.ZIP_STORED)), "damaged", []),
    ("ambiguous/PREFIXED.ZIP", b"MZ" + bytes(500) + CLEAN_ZIP, None, []),
    ("ambiguous/TWO.ZIP", CLEAN_ZIP + OTHER_ZIP, None, []),
    ("ambiguous/DUPNAMES.ZIP", duplicate_names(), None, []),
    ("BOMB.ANS", b"\x1b[0;68;\"dir\";13p", "finding", [KEY_REASSIGNMENT]),
    ("area/bomb.qub", b"art\x1b[1;31m red \x1b[65;66p more art", "finding", [KEY_REASSIGNMENT]),
    ("LATE.Ans", b"\x1b[2J" + b"\x1b[1;1H line\r\n" * 2000 + b"\x1b[27;\"x\"p", "finding", [KEY_REASSIGNMENT]),
    ("CLEAN.ANS", b"\x1b[2J\x1b[1;33mHello\x1b[0m\r\n\x1b[5;5Hthere\x1b[s\x1b[u", "clean", []),
    ("PLAIN.ANS", b"a p outside any sequence, \x1b[1mbold\x1b[0m and p again", "clean", []),
    # The sequence straddles the program's 256 KiB reads.
    ("SPLIT.ANS", b"." * (256 * 1024 - 3) + b"\x1b[1;2p", "finding", [KEY_REASSIGNMENT]),
    ("EMPTY.QUB", b"", "clean", []),
    # The console driver goes on with the next file shown from where these leave it.
    ("OPEN.ANS", b"\x1b[1;33mlogo\x1b[0;68;\"", "finding", [KEY_REASSIGNMENT]),
    ("OPENLATE.QUB", b"." * (256 * 1024 - 3) + b"\x1b[0;68", "finding", [KEY_REASSIGNMENT]),
    ("TYPED.ANS", b"logo\x1b[1\x1am", "finding", [KEY_REASSIGNMENT]),
    ("SAUCE.ANS", b"\x1b[1mlogo\x1b[0m\x1aSAUCE00 title", "clean", []),
    ("EICAR.ANS", EICAR, "finding", [EICAR_NAME]),
    # Text members are played as KARVEN plays them: descriptions whatever they
    # hold, other text to its end, a program not at all.
    ("members/DIZBOMB.ZIP", zip_bytes([("FILE_ID.DIZ", BOMB), ("PROG.EXE", b"MZ" + bytes(100))]), "finding",
     [KEY_REASSIGNMENT]),
    ("members/SDIBOMB.ZIP", zip_bytes([("desc.sdi", b"\0" + BOMB)]), "finding", [KEY_REASSIGNMENT]),
    ("members/TXTBOMB.ZIP", zip_bytes([("README.TXT", b"read me\r\n" + BOMB)]), "finding", [KEY_REASSIGNMENT]),
    ("members/PROGRAM.ZIP", zip_bytes([("PROG.EXE", b"MZ\0\0" + BOMB)]), "clean", []),
    ("members/DEEPDIZ.ZIP", zip_bytes([("sub/dir/FILE_ID.DIZ", BOMB)]), "finding", [KEY_REASSIGNMENT]),
    ("members/DIZOPEN.ZIP", zip_bytes([("FILE_ID.DIZ", b"logo\x1b[0;68;\"")]), "finding", [KEY_REASSIGNMENT]),
    # So are those of any other kind, whatever the name.
    ("members/DIZBOMB.TGZ", gzip.compress(tar_bytes([("FILE_ID.DIZ", BOMB)])), "finding", [KEY_REASSIGNMENT]),
    ("members/TXTBOMB.DAT", tar_bytes([("README.TXT", b"hello\r\n" + BOMB)]), "finding", [KEY_REASSIGNMENT]),
    ("members/ART.TAR", tar_bytes([("FILE_ID.DIZ", b"\x1b[1;33mart\x1b[0m")]), "clean", []),
    ("members/CUT.TGZ", gzip.compress(tar_bytes([("A.BIN", os.urandom(20000))]))[:10000], "not checked", []),
]

# Files no ZIP, ANS or QUB: each scanned as it stands, as KARVEN scans an
# upload of its name; none of them looked at with --zip-ans-qub-only.
OTHER_FILES = [
    ("EICAR.COM", EICAR, "finding", [EICAR_NAME]),
    ("README.TXT", b"text", "clean", []),
    ("NOEXT", EICAR, "finding", [EICAR_NAME]),
    (".zip", EICAR, "finding", [EICAR_NAME]),
    ("INFECTED.ZIP.BAK", zip_bytes([("EICAR.COM", EICAR)]), "finding", [EICAR_NAME]),
    ("ANS", EICAR, "finding", [EICAR_NAME]),
    ("BOMB.TXT", BOMB, "clean", []),
]


def make_file_base(root):
    """Writes the cases under root; returns {path as reported: (outcome, findings)}."""
    root = Path(root)
    expected = {}
    for relative, data, outcome, findings in CASES:
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        expected[str(path)] = (outcome, findings)
    for name, data, outcome, findings in OTHER_FILES:
        path = root / "other" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        expected[str(path)] = (outcome, findings)
    # Links are never followed, to files or to folders, inside or outside the base.
    outside = root.parent / f"{root.name}-outside"
    outside.mkdir(exist_ok=True)
    (outside / "OUTSIDE.ZIP").write_bytes(zip_bytes([("EICAR.COM", EICAR)]))
    os.symlink(root / "INFECTED.ZIP", root / "LINK.ZIP")
    os.symlink(outside / "OUTSIDE.ZIP", root / "area" / "LINKOUT.ZIP")
    os.symlink(outside, root / "area" / "linked-folder")
    os.symlink("missing.zip", root / "DANGLING.ZIP")
    os.mkfifo(root / "other" / "PIPE.ZIP")
    # A folder named like an archive is a folder.
    (root / "FOLDER.ZIP").mkdir()
    (root / "FOLDER.ZIP" / "IN.ZIP").write_bytes(CLEAN_ZIP)
    expected[str(root / "FOLDER.ZIP" / "IN.ZIP")] = ("clean", [])
    # Names of any bytes come back exactly from the report.
    for name in (b"caf\xe9.zip", b"new\nline.zip", "ünïcode.zip".encode(), b'quote"back\\slash.ans'):
        path = root.joinpath(os.fsdecode(name))
        path.write_bytes(CLEAN_ZIP if name.endswith(b".zip") else b"plain")
        expected[str(path)] = ("clean", [])
    deep = root.joinpath(*[f"d{i}" for i in range(30)])
    deep.mkdir(parents=True)
    (deep / "DEEP.ZIP").write_bytes(CLEAN_ZIP)
    expected[str(deep / "DEEP.ZIP")] = ("clean", [])
    return expected


def many_files(root, count, infected_every=10):
    """A plain base of count small archives, every infected_every-th infected (None: none)."""
    root = Path(root)
    paths = {}
    for i in range(count):
        folder = root / f"area{i % 7}"
        folder.mkdir(parents=True, exist_ok=True)
        infected = infected_every is not None and i % infected_every == infected_every - 1
        # The same bytes every run: fresh random data now and then looks like
        # a compressed stream or an archive (compress's 1F 9D, one file in
        # 65536) and is not scanned, failing a run by chance.
        data = random.Random(i).randbytes(2000)
        members = [("FILE_ID.DIZ", f"file {i}".encode()), ("DATA.BIN", data)]
        if infected:
            members.append(("EICAR.COM", EICAR))
        path = folder / f"F{i:05d}.ZIP"
        path.write_bytes(zip_bytes(members))
        paths[str(path)] = "finding" if infected else "clean"
    return paths


def tree_fingerprint(root):
    """Every entry under root with its kind, bytes, mode and times: any change shows."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = None
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            found[path] = (info.st_mode, info.st_size, info.st_mtime_ns, info.st_ino, content)
    return found
