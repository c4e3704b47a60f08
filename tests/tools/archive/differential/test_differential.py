#!/usr/bin/env python3
"""karvunzip against the extractors people use, on archives of real writers
and on hostile variants of each.

What must hold for every archive:
- if `karvunzip -t` passes, every member any reader extracts is, byte for
  byte, among the files `-o` wrote (no way past the scan);
- if every reader extracts the same members and none fails, `-t` passes and
  `-o` writes those members (no clean upload lost), unless the archive holds
  bytes that no record accounts for (a gap, a descriptor nothing announced):
  those must be refused;
- `-t` and `-o` pass or refuse alike.

    test_differential.py            # the unittest suite
    test_differential.py --report   # one line per archive: what each side did
"""
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import hostile  # noqa: E402
import readers  # noqa: E402
import writers  # noqa: E402

_scratch = None
_originals = None


def setUpModule():
    global _scratch, _originals
    missing = [p for p in ("zip", "unzip", "7z", "bsdtar") if shutil.which(p) is None]
    if missing:
        raise RuntimeError(f"missing readers/writers {missing}: run scripts/setup-debian")
    _scratch = Path(tempfile.mkdtemp(prefix="karven-differential-"))
    _originals = writers.make_all(_scratch / "files")


def tearDownModule():
    shutil.rmtree(_scratch, ignore_errors=True)


def cases(variants=("original", *hostile.BENIGN, *hostile.VARIANTS)):
    """(writer, variant, archive bytes) of each writer's archive as written
    ("original") and of each variant of it that applies."""
    for writer, original in _originals.items():
        for variant in variants:
            changed = original if variant == "original" else hostile.variant_of(original, variant)
            if changed is not None:
                yield writer, variant, changed


def problems(verdict, variant):
    found = []
    for reader, name in verdict.ways_past():
        found.append(f"way past: {reader} extracted {name} that -o did not write")
    if variant in hostile.UNACCOUNTED_BYTES:
        if verdict.test_status == 0:
            found.append("passed, though it holds bytes no record accounts for")
    else:
        lost = verdict.clean_lost()
        if lost:
            found.append(f"clean upload lost: {lost}")
    split = verdict.split_verdict()
    if split:
        found.append(f"split verdict: {split}")
    return found


def check(test, variant):
    for writer, name, archive in cases([variant]):
        with test.subTest(writer=writer, variant=name):
            found = problems(readers.judge(archive, _scratch), name)
            test.assertFalse(found, "\n".join(found))


class RealWriters(unittest.TestCase):
    """Every reader reads these alike (as written, and with local headers
    that differ only where nothing extracted changes): karvunzip must pass
    them and write their members."""


class HostileVariants(unittest.TestCase):
    """More than one reading: karvunzip must not pass one that hides bytes."""


def _add_test(group, variant):
    setattr(group, f"test_{variant}", lambda self: check(self, variant))


for _variant in ("original", *hostile.BENIGN):
    _add_test(RealWriters, _variant)
for _variant in hostile.VARIANTS:
    _add_test(HostileVariants, _variant)


def report():
    setUpModule()
    try:
        for writer, name, archive in cases():
            verdict = readers.judge(archive, _scratch)
            extracted = ",".join(f"{r}:{'ok' if v.ok else 'fail'}/{len(v.members)}"
                                 for r, v in verdict.readings.items())
            found = problems(verdict, name)
            outcome = "; ".join(found) if found else (
                "holds (passed)" if verdict.test_status == 0 else "holds (refused)")
            print(f"{writer:18} {name:28} -t {verdict.test_status} -o {verdict.extract_status}/"
                  f"{len(verdict.written)}  [{extracted}]  {outcome}")
    finally:
        tearDownModule()


if __name__ == "__main__":
    if sys.argv[1:] == ["--report"]:
        report()
    else:
        unittest.main()
