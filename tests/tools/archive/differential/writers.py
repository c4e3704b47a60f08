"""Archives as the writers people use make them, of one small set of files.

Each writer is a function of a scratch folder that returns the archive's
bytes; the folder holds the files (FILES) to pack.
"""
import io
import os
import random
import subprocess
import sys
import zipfile
from pathlib import Path

_noise = random.Random(17)
FILES = {
    "readme.txt": b"Read me first.\r\n" * 40,
    "data.bin": bytes(_noise.getrandbits(8) for _ in range(3000)),
    "sub/notes.txt": b"notes, deflated or stored as the writer likes\n" * 5,
    "empty.txt": b"",
}
NAMES = list(FILES)


def lay_out_files(folder):
    for name, content in FILES.items():
        path = Path(folder, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        os.utime(path, (1_700_000_000, 1_700_000_000))


def _shell(folder, command, stdin=None):
    return subprocess.run(command, shell=True, cwd=folder, input=stdin, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60).stdout


def _file(folder, command):
    out = Path(folder, "out.zip")
    out.unlink(missing_ok=True)
    _shell(folder, command)
    data = out.read_bytes()
    out.unlink()
    return data


def info_zip_file(folder):
    return _file(folder, "zip -q -X out.zip " + " ".join(NAMES))


def info_zip_pipe(folder):
    return _shell(folder, "zip -q -X - " + " ".join(NAMES) + " | cat")


def info_zip_stdin(folder):
    return _shell(folder, "zip -q - - | cat", stdin=b"data from standard input\n" * 20)


def info_zip_zip64(folder):
    return _file(folder, "zip -q -X -fz out.zip " + " ".join(NAMES))


def bsdtar_file(folder):
    return _file(folder, "bsdtar --format zip -cf out.zip " + " ".join(NAMES))


def bsdtar_pipe(folder):
    return _shell(folder, "bsdtar --format zip -cf - " + " ".join(NAMES) + " | cat")


def seven_zip(folder):
    return _file(folder, "7z a -tzip -bd -bso0 -bsp0 out.zip " + " ".join(NAMES))


def _python(target, force_zip64=False):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in FILES.items():
            info = zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20))
            info.compress_type = zipfile.ZIP_STORED if name == "data.bin" else zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=force_zip64) as member:
                member.write(content)


class _Unseekable:
    """A stream zipfile cannot seek or tell in, as a pipe is."""

    def __init__(self):
        self.buffer = io.BytesIO()

    def write(self, data):
        return self.buffer.write(data)

    def flush(self):
        pass


def python_file(folder):
    target = io.BytesIO()
    _python(target)
    return target.getvalue()


def python_stream(folder):
    target = _Unseekable()
    _python(target)
    return target.buffer.getvalue()


def python_zip64(folder):
    target = io.BytesIO()
    _python(target, force_zip64=True)
    return target.getvalue()


def _karvzip(folder, *args, stdin=b""):
    karvzip = Path(os.environ.get("KARVEN_BIN", Path(__file__).resolve().parents[4] / "build" / "bin"), "karvzip")
    subprocess.run(["", *args], executable=karvzip, cwd=folder, input=stdin, check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def karvzip_added(folder):
    out = Path(folder, "out.zip")
    out.unlink(missing_ok=True)
    for name in NAMES:
        _karvzip(folder, "out.zip", name)
    data = out.read_bytes()
    out.unlink()
    return data


def karvzip_rewritten(folder):
    """Info-ZIP's archive after karvzip deleted a member and set the comment."""
    out = Path(folder, "out.zip")
    out.write_bytes(info_zip_file(folder))
    _karvzip(folder, "out.zip", "-d", "EMPTY.TXT")
    _karvzip(folder, "out.zip", "-z", stdin=b"A comment set by karvzip.\r\n")
    data = out.read_bytes()
    out.unlink()
    return data


WRITERS = {
    "zip_file": info_zip_file,
    "zip_pipe": info_zip_pipe,
    "zip_stdin": info_zip_stdin,
    "zip_zip64": info_zip_zip64,
    "bsdtar_file": bsdtar_file,
    "bsdtar_pipe": bsdtar_pipe,
    "7z": seven_zip,
    "python_file": python_file,
    "python_stream": python_stream,
    "python_zip64": python_zip64,
    "karvzip_added": karvzip_added,
    "karvzip_rewritten": karvzip_rewritten,
}


def make_all(folder):
    """{writer: archive bytes}, the files laid out in folder first."""
    lay_out_files(folder)
    return {name: write(folder) for name, write in WRITERS.items()}


if __name__ == "__main__":
    # Writes every writer's archive into the folder given, for a look by hand.
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    for name, data in make_all(target / "files").items():
        (target / f"{name}.zip").write_bytes(data)
