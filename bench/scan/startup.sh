#!/bin/sh
# Times whole SCAN.EXE runs on the test database: start-up, engine load and
# compile, the scan of a few small files, and of an ARC archive (unpacked by
# nomarch) when arc is installed.
#   bench/scan/startup.sh build/bin/SCAN.EXE [runs]
set -eu
scanner=$(realpath "$1")
runs=${2:-100}
database=$(realpath "$(dirname "$0")/../../tools/scan/testdb")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/files" "$work/arc"
for name in a.txt b.txt c.doc README; do printf 'clean file %s\n' "$name" >"$work/files/$name"; done
if command -v arc >/dev/null; then
    (cd "$work/files" && arc a "$work/arc/UPLOAD.ARC" a.txt b.txt c.doc README >/dev/null)
fi

time_runs() {
    cd "$1"
    start=$(date +%s%N)
    i=0
    while [ "$i" -lt "$runs" ]; do
        KARVEN_SIGNATURES=$database "$scanner" /NOMEM /NOPAUSE '*.*' >/dev/null
        i=$((i + 1))
    done
    end=$(date +%s%N)
    echo "$2: $(( (end - start) / runs / 1000 )) us per run ($runs runs)"
}

time_runs "$work/empty" "empty directory"
time_runs "$work/files" "four small files"
if [ -f "$work/arc/UPLOAD.ARC" ]; then time_runs "$work/arc" "the same four in one ARC"; fi
