#!/usr/bin/env python3
"""Writes a synthetic ClamAV database as big as the official one (about 8.6
million signatures), or any share of it, plus the EICAR test signatures.

Most of ClamAV's signatures are hashes (of whole files, MD5 and SHA-256, and
of PE sections); the rest are body signatures, which cost the memory and the
matching time: hex strings with wildcards (??, *, {n-m}, nibbles,
alternatives), some tied to PE files, and logical signatures joining them.
The mix here follows that shape; the bytes are random, each fixed part 8 to
20 of them, so nothing real matches them, and every upload is scanned as a
clean one is.

Usage: make_database.py [--signatures 8600000] [--bodies N] [--hashes N] DIR
--bodies and --hashes set the two parts directly (as 300000 and 200000 for
the recheck figures); otherwise --signatures is split in the full mix.
Keep DIR out of the repository (under /tmp or the build folder): the full
size is about 700 MB."""
import argparse
import random
import shutil
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
TEST_SIGNATURES = SOURCE / "tools" / "scan" / "testdb"
FULL_SIZE = 8_600_000
# Of every signature: bodies (plain and logical) and hashes (file MD5,
# file SHA-256, PE section MD5).
BODY_SHARE = 0.10
LOGICAL_SHARE_OF_BODIES = 0.12
HASH_SHARES = {"hdb": 0.30, "hsb": 0.50, "mdb": 0.20}


def static_part(rng, low=8, high=20):
    return rng.randbytes(rng.randint(low, high)).hex()


def wildcard(rng):
    kind = rng.random()
    if kind < 0.35:
        return "??" * rng.randint(1, 4)
    if kind < 0.55:
        return "*"
    if kind < 0.75:
        low = rng.randint(0, 8)
        return f"{{{low}-{low + rng.randint(1, 24)}}}"
    if kind < 0.9:
        return "(" + "|".join(rng.randbytes(1).hex() for _ in range(rng.randint(2, 4))) + ")"
    return rng.randbytes(1).hex()[0] + "?"


def body(rng):
    parts = [static_part(rng)]
    for _ in range(rng.randint(0, 4)):
        parts += [wildcard(rng), static_part(rng)]
    return "".join(parts)


def write_bodies(folder, rng, count):
    logical = int(count * LOGICAL_SHARE_OF_BODIES)
    with open(folder / "bench.ndb", "w") as out:
        for i in range(count - logical):
            # Most match anywhere in any file; some only in PE files, from their entry point.
            if rng.random() < 0.8:
                out.write(f"Bench.Body-{i}:0:*:{body(rng)}\n")
            else:
                out.write(f"Bench.Body-{i}:1:EP+{rng.randrange(0, 64)}:{body(rng)}\n")
    with open(folder / "bench.ldb", "w") as out:
        for i in range(logical):
            subsignatures = [static_part(rng) for _ in range(rng.randint(2, 4))]
            expression = "&".join(str(k) for k in range(len(subsignatures)))
            out.write(f"Bench.Logical-{i};Target:0;{expression};{';'.join(subsignatures)}\n")


def write_hashes(folder, rng, count):
    split = {kind: int(count * share) for kind, share in HASH_SHARES.items()}
    split["hsb"] += count - sum(split.values())
    with open(folder / "bench.hdb", "w") as out:
        for i in range(split["hdb"]):
            out.write(f"{rng.randbytes(16).hex()}:{rng.randrange(100, 10**7)}:Bench.MD5-{i}\n")
    with open(folder / "bench.hsb", "w") as out:
        for i in range(split["hsb"]):
            out.write(f"{rng.randbytes(32).hex()}:{rng.randrange(100, 10**7)}:Bench.SHA256-{i}\n")
    with open(folder / "bench.mdb", "w") as out:
        for i in range(split["mdb"]):
            out.write(f"{rng.randrange(512, 10**6)}:{rng.randbytes(16).hex()}:Bench.Section-{i}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--signatures", type=int, default=FULL_SIZE)
    parser.add_argument("--bodies", type=int)
    parser.add_argument("--hashes", type=int)
    parser.add_argument("--seed", type=int, default=86)
    options = parser.parse_args()
    bodies = options.bodies if options.bodies is not None else int(options.signatures * BODY_SHARE)
    hashes = options.hashes if options.hashes is not None else options.signatures - bodies
    folder = Path(options.folder)
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(options.seed)
    write_bodies(folder, rng, bodies)
    write_hashes(folder, rng, hashes)
    for signatures in TEST_SIGNATURES.iterdir():
        shutil.copy(signatures, folder)
    print(f"{folder}: {bodies} body and {hashes} hash signatures, and the EICAR test signatures")


if __name__ == "__main__":
    main()
