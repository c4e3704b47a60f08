#!/usr/bin/env python3
"""Writes the seeds of the unshrink, unreduce and explode targets into
tests/fuzz_corpus/<target>/: two bytes of size, a settings byte, and data
from our own encoder (tests/tools/archive/old_methods/old_zip.py). Rerun only to change
the seeds; the files are kept in the repository."""
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "tools" / "archive" / "old_methods"))
import old_zip  # noqa: E402

TEXTS = {"text": old_zip.text(1500, 1), "binary": old_zip.binary(1200, 2), "runs": old_zip.runs(2500),
         "byte": b"A"}


def seed(folder, name, data, settings, packed):
    (folder / name).write_bytes(struct.pack("<HB", len(data), settings) + packed[:4000])


def main():
    corpus = ROOT / "tests" / "fuzz_corpus"
    for target in ("unshrink", "unreduce", "explode"):
        (corpus / target).mkdir(parents=True, exist_ok=True)
    for label, data in TEXTS.items():
        seed(corpus / "unshrink", label, data, 0, old_zip.shrink(data)[0])
        seed(corpus / "unshrink", label + "_clears", data, 0, old_zip.shrink(data, clear_every=40)[0])
        for factor in range(1, 5):
            seed(corpus / "unreduce", f"{label}_factor{factor}", data, factor - 1, old_zip.reduce(data, factor)[0])
        for flags in (0, 2, 4, 6):
            seed(corpus / "explode", f"{label}_flags{flags}", data, flags,
                 old_zip.implode(data, bool(flags & 2), bool(flags & 4))[0])


if __name__ == "__main__":
    main()
