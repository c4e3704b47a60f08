#!/usr/bin/env python3
"""Writes the unpacker target's seeds into the folder given: small clean
uploads of every kind the unpacker reads, made by the recipes of the kinds
differential (tests/tools/scan/differential/cases.py) with a short member in
place of its payload, and streams of several members or frames.
Rerun only to change the seeds; the files are kept in the repository.
"""
import re
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests" / "support"), str(ROOT / "tests" / "tools" / "scan" / "differential")]
import cases  # noqa: E402

MEMBER = b"a clean member of the seed\n"
LARGEST = 16384
# The changes worth a seed of each writer; the streams each of a tar and of a file.
WANTED = re.compile(r"(, plain$|, sparse$|by hand|, file$|another tar stream after the end)")
PIECES = [cases.README[:600], cases.README[600:]]


def several(stream, pieces=PIECES):
    """Two streams of one kind, one after the other."""
    kind, extension, compress = cases.STREAMS[stream]
    return lambda folder: b"".join(compress(folder, piece) for piece in pieces)


def main(target):
    target.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="unpacker-seeds-"))
    written = 0
    recipes = [(c.name, lambda s, c=c: c.make(s, MEMBER)) for c in cases.all_cases()
               if WANTED.search(c.name) and "inside" not in c.name and c.kind not in ("arj", "lha", "iso")]
    recipes += [(f"{s}, two streams", lambda f, s=s: several(s)(cases._fresh(f / "s")))
                for s in ("gzip", "bzip2", "xz", "zstd", "lzip", "lz4")]
    for name, make in recipes:
        try:
            data = make(scratch)
        except cases.CannotWrite:
            continue
        if len(data) > LARGEST:
            continue
        (target / re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")).write_bytes(data)
        written += 1
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{written} seeds in {target}")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
