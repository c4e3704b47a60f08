#!/bin/sh
# Each call of a whole default ZIP run on its own, ours beside the Info-ZIP
# or clamscan call it stands for, on the sample upload of run.sh: where the
# time of run.sh goes. Every rewrite starts from a fresh copy of the sample;
# extraction goes into an empty folder, the scan runs over the extracted
# files, as in a real run.
# Usage: bench/full_run/calls.sh [build/bin]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/prepare.sh"
mkdir FILES
unzip -q SAMPLE.ZIP -d FILES
export KARVEN_SIGNATURES="$signatures"

hyperfine -N --warmup 5 --runs 40 --export-json rewrites.json \
  --prepare "cp SAMPLE.ZIP UP.ZIP" \
  -n "karvzip -d" "$bin/karvzip UP.ZIP -d *.AD" \
  -n "zip -d" "zip -q UP.ZIP -d *.AD" \
  -n "karvzip -d, no match" "$bin/karvzip UP.ZIP -d README.1ST" \
  -n "karvzip -z" "sh -c 'exec \"$bin/karvzip\" UP.ZIP -z < COMMENT.TXT'" \
  -n "zip -z" "sh -c 'exec zip -qz UP.ZIP < COMMENT.TXT'" \
  -n "karvzip add" "$bin/karvzip UP.ZIP VOQ.ADD" \
  -n "zip add" "zip -q UP.ZIP VOQ.ADD" \
  -n "karvunzip -t" "$bin/karvunzip UP.ZIP -t" \
  -n "unzip -t" "unzip -tq UP.ZIP" >/dev/null
# zip says "nothing to do" with status 12.
hyperfine -N -i --warmup 5 --runs 40 --export-json nomatch.json \
  -n "zip -d, no match" "zip -q SAMPLE.ZIP -d README.1ST" >/dev/null 2>&1
hyperfine -N --warmup 5 --runs 40 --export-json extraction.json \
  --prepare "sh -c 'rm -rf OUT && mkdir OUT'" \
  -n "karvunzip -o" "$bin/karvunzip SAMPLE.ZIP -o OUT" \
  -n "unzip -o" "unzip -qo SAMPLE.ZIP -d OUT" >/dev/null
hyperfine -N --warmup 3 --runs 30 --export-json scan.json \
  -n "SCAN.EXE" "sh -c 'cd FILES && exec \"$bin/SCAN.EXE\" /NOMEM /NOPAUSE *.*'" \
  -n "clamscan" "sh -c 'cd FILES && exec clamscan --quiet --database=\"$signatures\" -- *'" >/dev/null
# What no change to the work itself removes: each program's start with
# nothing to do (libzip with libcrypto, libclamav with its signatures), and
# the two syncs that make a rewrite survive a power cut (the same add with
# the syncs made no-ops by eatmydata, when it is installed).
mkdir EMPTY && : > EMPTY/NOTHING
eatmydata=/usr/lib/x86_64-linux-gnu/libeatmydata.so
hyperfine -N -i --warmup 5 --runs 40 --export-json fixed.json \
  -n "karvzip, start" "$bin/karvzip" \
  -n "zip, start" "zip -h" \
  -n "SCAN.EXE, start" "sh -c 'cd EMPTY && exec \"$bin/SCAN.EXE\" /NOMEM /NOPAUSE *.*'" \
  -n "clamscan, start" "sh -c 'cd EMPTY && exec clamscan --quiet --database=\"$signatures\" -- NOTHING'" \
  >/dev/null 2>&1
parts="rewrites nomatch extraction scan fixed"
if [ -f "$eatmydata" ]; then
  hyperfine -N --warmup 5 --runs 40 --export-json nosync.json --prepare "cp SAMPLE.ZIP UP.ZIP" \
    -n "karvzip add, no syncs" "env LD_PRELOAD=$eatmydata $bin/karvzip UP.ZIP VOQ.ADD" >/dev/null
  parts="$parts nosync"
fi
PARTS="$parts" python3 - <<'PY'
import json, os
for part in os.environ["PARTS"].split():
    for r in json.load(open(f"{part}.json"))["results"]:
        print(f'{r["command"]:22} median {r["median"]*1e3:6.2f} ms  user {r["user"]*1e3:6.2f}  system {r["system"]*1e3:6.2f}')
PY
