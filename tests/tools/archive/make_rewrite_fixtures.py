#!/usr/bin/env python3
"""Makes the archives of rewrite_fixtures/ and what karvzip made of them.

The archives are kept in the repository (Info-ZIP stores the maker's user and
times), and so are the SHA-256 sums of karvzip's results, which the rewrite
test holds every later karvzip to. Usage:
    make_rewrite_fixtures.py archives          # writes the *.zip files
    make_rewrite_fixtures.py expect KARVZIP    # writes expected.txt
"""
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rewrite_fixtures")
STAMP = 1577880000  # 2020-01-01 12:00 UTC
ADDED = b"added by the board\r\n" * 900
COMMENT = b"\xc9\xcd\xbb new \x1b[1mcomment\x1b[0m"


def contents(seed):
    rng = random.Random(seed)
    text = b" ".join(rng.choice([b"upload", b"board", b"file", b"zip", b"DOS", b"\xb0\xb1\xb2"]) for _ in range(3000))
    return {
        "FILE_ID.DIZ": b"A small description\r\n",
        "PROGRAM.EXE": bytes(rng.getrandbits(8) for _ in range(20000)),
        "README.TXT": text,
        "EMPTY.DAT": b"",
        "LAST.TXT": text[:5000],
    }


def info_zip(out, members, options=(), comment=None):
    with tempfile.TemporaryDirectory() as src:
        for name, data in members.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(src, name), (STAMP, STAMP))
        subprocess.run(["zip", "-q", *options, out, *members], cwd=src, check=True,
                       env={**os.environ, "TZ": "UTC", "LC_ALL": "C"})
        if comment is not None:
            subprocess.run(["zip", "-q", "-z", out], input=comment, check=True)


def info_zip_streamed(out, members):
    """Info-ZIP writing to a pipe: data descriptors and Zip64 local records."""
    with tempfile.TemporaryDirectory() as src:
        for name, data in members.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(src, name), (STAMP, STAMP))
        with open(out, "wb") as f:
            zip_ = subprocess.Popen(["zip", "-q", "-", *members], cwd=src, stdout=subprocess.PIPE,
                                    env={**os.environ, "TZ": "UTC"})
            shutil.copyfileobj(zip_.stdout, f)
            assert zip_.wait() == 0


def python_zip(out, members, stream=False, zip64=False, comment=b""):
    buffer = io.BytesIO()
    target = Unseekable(buffer) if stream else buffer
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for i, (name, data) in enumerate(members.items()):
            info = zipfile.ZipInfo(name, (2020, 1, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
            info.comment = f"member {i}".encode()
            with z.open(info, "w", force_zip64=zip64) as m:
                m.write(data)
        z.comment = comment
    with open(out, "wb") as f:
        f.write(buffer.getvalue())


class Unseekable(io.RawIOBase):
    def __init__(self, inner):
        self.inner = inner

    def writable(self):
        return True

    def write(self, data):
        return self.inner.write(data)

    def flush(self):
        pass


def karvzip_made(out, members):
    with tempfile.TemporaryDirectory() as src:
        for name, data in members.items():
            path = os.path.join(src, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (STAMP, STAMP))
            subprocess.run([os.environ["KARVZIP"], out, path], check=True, env={**os.environ, "TZ": "UTC"})


def make_archives():
    os.makedirs(HERE, exist_ok=True)
    for name in os.listdir(HERE):
        if name.endswith(".zip"):
            os.unlink(os.path.join(HERE, name))
    info_zip(os.path.join(HERE, "infozip.zip"), contents(1), comment=b"\xdb\xdb board ad \xdb\xdb")
    info_zip(os.path.join(HERE, "infozip-bare.zip"), contents(2), options=("-X", "-D"))
    info_zip(os.path.join(HERE, "infozip-zip64.zip"), contents(3), options=("-fz",))
    info_zip_streamed(os.path.join(HERE, "infozip-streamed.zip"), contents(4))
    utf8 = {("NAME-\u00e9\u00e8.TXT" if n == "README.TXT" else n): d for n, d in contents(5).items()}
    python_zip(os.path.join(HERE, "python.zip"), utf8, comment=b"python comment")
    python_zip(os.path.join(HERE, "python-descriptors.zip"), contents(6), stream=True)
    python_zip(os.path.join(HERE, "python-zip64.zip"), contents(7), zip64=True)
    karvzip_made(os.path.join(HERE, "karvzip.zip"), contents(8))
    make_hostile_archives()


def make_hostile_archives():
    """Records that disagree: what libzip makes of them must come out unchanged."""
    plain = os.path.join(HERE, "python.zip")
    with zipfile.ZipFile(plain) as z:
        infos = z.infolist()
    with open(plain, "rb") as f:
        data = f.read()
    # README's central size reaches 40 bytes into the next local header.
    overlapping = bytearray(data)
    central = find_central(overlapping, infos[2].filename)
    struct.pack_into("<I", overlapping, central + 20, infos[2].compress_size + 40)
    with open(os.path.join(HERE, "overlapping.zip"), "wb") as f:
        f.write(overlapping)
    # The second member's local header is not one.
    broken = bytearray(data)
    broken[infos[1].header_offset:infos[1].header_offset + 4] = b"PK\x00\x00"
    with open(os.path.join(HERE, "bad-local-header.zip"), "wb") as f:
        f.write(broken)


def find_central(data, name):
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        length = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46:at + 46 + length] == name.encode():
            return at
        at = data.find(b"PK\x01\x02", at + 4)
    raise ValueError(name)


# Each archive's first, a middle and its last member; an addition, a
# replacement, a comment.
CALLS = [
    ("delete-first", ["-d", "FILE_ID.DIZ"]),
    ("delete-middle", ["-d", "README.TXT"]),
    ("delete-last", ["-d", "LAST.TXT"]),
    ("delete-two", ["-d", "*E*.*"]),
    ("add", ["NEW.TXT"]),
    ("replace", ["PROGRAM.EXE"]),
    ("comment", ["-z"]),
]


ADDED_NAMES = ("NEW.TXT", "PROGRAM.EXE")


def operands(args, work):
    """The call's arguments, with the file to add made in `work`."""
    made = []
    for a in args:
        if a in ADDED_NAMES:
            path = os.path.join(work, a)
            with open(path, "wb") as f:
                f.write(ADDED)
            os.chmod(path, 0o644)
            os.utime(path, (STAMP, STAMP))
            a = path
        made.append(a)
    return made


def result_of(karvzip, archive, args, work):
    """karvzip's exit status and the SHA-256 of its output for one call on a copy of `archive`."""
    copy = os.path.join(work, "a.zip")
    shutil.copyfile(os.path.join(HERE, archive), copy)
    done = subprocess.run([karvzip, copy, *operands(args, work)], input=COMMENT, capture_output=True,
                          env={**os.environ, "TZ": "UTC"})
    with open(copy, "rb") as f:
        data = f.read()
    return done.returncode, hashlib.sha256(data).hexdigest()


def archives():
    return sorted(n for n in os.listdir(HERE) if n.endswith(".zip"))


def write_expected(karvzip):
    lines = []
    with tempfile.TemporaryDirectory() as work:
        for archive in archives():
            for call, args in CALLS:
                status, digest = result_of(karvzip, archive, args, work)
                lines.append(f"{archive} {call} {status} {digest}\n")
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    if sys.argv[1] == "archives":
        make_archives()
    else:
        write_expected(sys.argv[2])
