#!/usr/bin/env python3
"""Fuzzes the property of the differential test: structure-aware mutations
of the real writers' archives and their hostile variants, each read by
karvunzip and by the readers, reporting every way past (`karvunzip -t`
passes, a reader extracts bytes `-o` did not write).

    fuzz_differential.py [-n ARCHIVES] [-j JOBS] [--seed S] [--readers all]
                         [--keep DIR]

Archive i is mutated by a generator seeded with (S, i), so one found way
past is made again by `--first i -n 1`. Exit status 1 when a way past, a
split verdict (`-t` and `-o` disagreeing) or an error of the harness was
found; the archive and notes of each are kept in DIR (default: a new folder
under the temporary directory, named in the output).
"""
import argparse
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import hostile  # noqa: E402
import mutate  # noqa: E402
import readers  # noqa: E402
import writers  # noqa: E402
import zipedit  # noqa: E402

KEPT_AT_MOST = 200
_seeds = []
_scratch = None
_readers = None


def seed_archives(folder):
    """(name, bytes) of the writers' archives, then of every hostile variant
    of them that the editor can read back (where karvunzip's checks sit)."""
    seeds = []
    for writer, original in writers.make_all(folder).items():
        seeds.append((writer, original))
        for variant in (*hostile.BENIGN, *hostile.VARIANTS):
            changed = hostile.variant_of(original, variant)
            if changed is None:
                continue
            try:
                zipedit.parse(changed)
            except (zipedit.ParseError, ValueError, IndexError, KeyError):
                continue
            seeds.append((f"{writer} {variant}", changed))
    return seeds


def _start_worker(seeds, scratch, reader_names):
    global _seeds, _scratch, _readers
    _seeds, _readers = seeds, {n: readers.READERS[n] for n in reader_names}
    _scratch = Path(tempfile.mkdtemp(dir=scratch))


def _one(args):
    run_seed, index = args
    rng = random.Random(f"{run_seed}:{index}")
    seed_name, seed = rng.choice(_seeds)
    archive, notes = mutate.mutate(rng, seed)
    notes.insert(0, f"from {seed_name}")
    try:
        verdict = readers.judge(archive, _scratch, _readers)
    except Exception as error:  # noqa: BLE001 - kept as a finding, the run goes on
        return index, archive, notes + [f"harness error: {error!r}"], None, [], None
    return index, archive, notes, verdict.test_status, verdict.ways_past(), verdict.split_verdict()


def _variant(notes):
    """The seed archive's variant ("original" for a writer's own) from the notes."""
    words = notes[0].split()
    return words[2] if len(words) > 2 else "original"


def _keep(folder, name, archive, notes):
    (folder / f"{name}.zip").write_bytes(archive)
    # Names a reader wrote come back as bytes escaped in str: write them as they were.
    (folder / f"{name}.txt").write_bytes(("\n".join(notes) + "\n").encode(errors="surrogateescape"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=1000, help="archives to try")
    parser.add_argument("-j", type=int, default=os.cpu_count(), help="archives read at once")
    parser.add_argument("--seed", default="1", help="run seed")
    parser.add_argument("--first", type=int, default=0, help="index of the first archive")
    parser.add_argument("--readers", default="fuzz", help="'fuzz' (unzip, zipfile) or 'all'")
    parser.add_argument("--keep", type=Path, help="folder for the archives that found a way past")
    options = parser.parse_args()
    names = list(readers.FUZZ_READERS if options.readers == "fuzz" else readers.READERS)
    scratch = Path(tempfile.mkdtemp(prefix="karven-differential-fuzz-",
                                    dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None))
    keep = options.keep or Path(tempfile.mkdtemp(prefix="karven-ways-past-"))
    keep.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    try:
        seeds = seed_archives(scratch / "files")
        passed = split = past = errors = 0
        by_reader, by_seed = Counter(), Counter()
        jobs = ((options.seed, i) for i in range(options.first, options.first + options.n))
        with multiprocessing.Pool(options.j, _start_worker, (seeds, scratch, names)) as pool:
            for index, archive, notes, status, ways, split_reason in pool.imap_unordered(_one, jobs, 8):
                passed += status == 0
                if status is None:
                    errors += 1
                    _keep(keep, f"error-{index}", archive, notes)
                if split_reason:
                    split += 1
                    if split <= KEPT_AT_MOST:
                        _keep(keep, f"split-{index}", archive, notes + [split_reason])
                if ways:
                    past += 1
                    by_reader.update({reader for reader, _ in ways})
                    by_seed[_variant(notes)] += 1
                    if past <= KEPT_AT_MOST:
                        _keep(keep, f"way-past-{index}", archive,
                              notes + [f"{reader} extracted {name}" for reader, name in ways])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    seconds = time.monotonic() - started
    print(f"archives {options.n} (seeds {len(seeds)}, run seed {options.seed}), readers {', '.join(names)}, "
          f"jobs {options.j}")
    print(f"seconds {seconds:.1f}, archives/s {options.n / seconds:.0f}")
    print(f"-t passed {passed}, -t and -o split {split}, harness errors {errors}")
    print(f"ways past {past}" + (f" ({', '.join(f'{r} {c}' for r, c in sorted(by_reader.items()))})"
                                 if past else ""))
    if past:
        print("ways past by seed variant: " + ", ".join(f"{v} {c}" for v, c in by_seed.most_common()))
    if past or split or errors:
        print(f"kept in {keep}")
    found = past or split or errors
    if not found and not options.keep:
        shutil.rmtree(keep, ignore_errors=True)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
