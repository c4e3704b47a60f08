#!/usr/bin/env python3
"""SCAN.EXE and KARVEN.EXE against the extractors people use, on uploads of
every kind but ZIP (tar in every dialect, cpio, ISO, 7-Zip, ARJ, LHA, the
compressed streams), each written by real writers times the changes that
let readers differ, each with EICAR in a member and as a clean twin.

What must hold (judge.py): no way past (an extractor writes the EICAR bytes,
we pass with 0) and no clean upload lost (every extractor reads the clean
twin whole, we refuse it).

    test_kinds_differential.py               # the unittest suite: SAMPLE
    test_kinds_differential.py --all [-j N] [--match TEXT] [--no-karven]
                                             # every case, a table and figures
KARVEN_KINDS_FULL=1 makes the unittest suite run every case.
"""
import argparse
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
import unittest
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cases  # noqa: E402
import judge  # noqa: E402

# A few cases of each class, seconds in all.
SAMPLE = [
    "gnu tar pax sparse 1.0, sparse",
    "gnu tar gnu, long name",
    "python pax, long path",
    "tar by hand, base-256 size",
    "tar by hand, pax size over a zero size field",
    "gnu tar gnu, duplicate, infected first",
    "bsdtar pax, hard link",
    "pbzip2, tar, payload past the first 64 KiB",
    "gzip members, tar, payload past the first 64 KiB",
    "zstd frames, tar, payload past the first 64 KiB",
    "compress, file",
    "lzma, tar, payload past the first 64 KiB",
    "xz, tar, another tar stream after the end",
    "cpio newc, hard link",
    "cpio by hand, character device carrying data",
    "xorriso zisofs, plain",
    "7z BZip2, plain",
    "arj -m1, plain",
    "lha -o7, plain",
    "compress, file, inside a cpio, inside a tar.xz",
    "tar by hand, base-256 size, inside an arj",
    "gnu tar pax sparse 1.0, sparse, inside a zip named .EXE",
    "compress, file, inside an lha",
    "tar by hand, symbolic link entry whose data is a member",
    "xz, file, cut short",
    "two kinds, a tar in an ISO's system area, payload in the ISO",
    "two kinds, a gzip whose header's extra field holds a tar",
    "tar by hand, size desync, a global PAX size",
    "tar by hand, pax global path",
]

_judge = None
_chosen = []


def _start(scratch, run_karven):
    global _judge
    _judge = judge.Judge(scratch, run_karven)


def _one(index):
    return _judge.judge(_chosen[index])


def judge_all(chosen, jobs, run_karven=True):
    """The outcome of each case, judged by forked workers (the recipes are
    closures: each worker has them from the fork, and is handed an index)."""
    global _chosen
    _chosen = chosen
    scratch = Path(tempfile.mkdtemp(prefix="karven-kinds-",
                                    dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None))
    try:
        with multiprocessing.get_context("fork").Pool(jobs, _start, (scratch, run_karven)) as pool:
            return pool.map(_one, range(len(chosen)), 1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def chosen_cases(names=None, match=None):
    every = cases.all_cases()
    if names is not None:
        by_name = {c.name: c for c in every}
        missing = [n for n in names if n not in by_name]
        if missing:
            raise KeyError(f"no such cases: {missing}")
        return [by_name[n] for n in names]
    return [c for c in every if match is None or match in c.name]


def problems(outcome):
    found = []
    if outcome.harness_error:
        found.append(outcome.harness_error)
    if outcome.way_past:
        side = outcome.infected
        found.append(f"way past: {', '.join(side.extractors_with_payload()[:4])} wrote the EICAR bytes; "
                     f"SCAN.EXE {side.scan_status}, KARVEN.EXE {side.karven_status}")
    if outcome.clean_lost:
        side = outcome.clean
        found.append(f"clean upload lost: SCAN.EXE {side.scan_status} ({side.scan_lines}), "
                     f"KARVEN.EXE {side.karven_status}")
    return found


def line_of(outcome):
    if outcome.not_written:
        return f"{outcome.case:70} not written: {outcome.not_written[:80]}"
    if outcome.harness_error:
        return f"{outcome.case:70} harness error: {outcome.harness_error[:200]}"
    i, c = outcome.infected, outcome.clean
    verdict = "; ".join(problems(outcome)) or "holds"
    if outcome.refused_unread:
        failed = c.failed_extractors()
        verdict += "; clean twin refused, " + (f"unread by {', '.join(failed[:3])}" if failed else
                                               "read differently by the extractors")
    if outcome.unread_by_all:
        verdict += "; no extractor gives the payload"
    return (f"{outcome.case:70} infected {i.scan_status}/{i.karven_status} clean {c.scan_status}/{c.karven_status}"
            f" [{len(i.extractors_with_payload())}/{len(i.readings)} give EICAR]  {verdict}"
            + (f"  | {c.scan_lines[:120]}" if c.scan_status else ""))


def figures(outcomes):
    written = [o for o in outcomes if not o.not_written and not o.harness_error]
    counts = Counter()
    for o in written:
        counts["ways past"] += o.way_past
        counts["clean lost"] += o.clean_lost
        counts["clean refused, unread or read differently"] += o.refused_unread
        counts["infected found"] += o.infected.scan_status == 1
        counts["infected not scanned"] += o.infected.scan_status == 2
        counts["clean passed"] += (o.clean.scan_status, o.clean.karven_status) == (0, 0)
        counts["no extractor gives the payload"] += o.unread_by_all
    by_kind = Counter(o.kind for o in written if o.way_past)
    return (f"cases {len(outcomes)}, written {len(written)}, not written "
            f"{sum(1 for o in outcomes if o.not_written)}, harness errors "
            f"{sum(1 for o in outcomes if o.harness_error)}\n"
            + ", ".join(f"{k} {v}" for k, v in counts.items())
            + ("\nways past by kind: " + ", ".join(f"{k} {v}" for k, v in by_kind.most_common()) if by_kind else ""))


class Sample(unittest.TestCase):
    """No way past and no clean upload lost, on SAMPLE (every case with
    KARVEN_KINDS_FULL=1)."""

    def test_no_way_past_and_no_clean_upload_lost(self):
        full = os.environ.get("KARVEN_KINDS_FULL") == "1"
        chosen = chosen_cases() if full else chosen_cases(SAMPLE)
        for outcome in judge_all(chosen, min(8, os.cpu_count() or 1)):
            with self.subTest(outcome.case):
                self.assertFalse(outcome.not_written and not full, outcome.not_written)
                found = problems(outcome)
                self.assertFalse(found, "\n".join(found))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--all", action="store_true", help="every case, one line each, then the figures")
    parser.add_argument("--sample", action="store_true", help="the sample, one line each")
    parser.add_argument("--match", help="only the cases whose name holds this")
    parser.add_argument("-j", type=int, default=os.cpu_count(), help="cases judged at once")
    parser.add_argument("--no-karven", action="store_true", help="SCAN.EXE only (faster)")
    options, rest = parser.parse_known_args()
    if not (options.all or options.sample or options.match):
        unittest.main(argv=[sys.argv[0], *rest])
        return 0
    started = time.monotonic()
    chosen = chosen_cases(SAMPLE if options.sample else None, options.match)
    outcomes = judge_all(chosen, options.j, not options.no_karven)
    for outcome in outcomes:
        print(line_of(outcome))
    print(figures(outcomes))
    print(f"seconds {time.monotonic() - started:.1f}")
    return 1 if any(problems(o) for o in outcomes) else 0


if __name__ == "__main__":
    sys.exit(main())
