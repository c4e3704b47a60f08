#!/bin/sh
# Times SCAN.EXE on one upload of the same 40 members (20 of text, 20 of
# random bytes, 10 MB in all) as a ZIP and as a tar.gz and a tar.bz2, on
# the test database: each scanner named, the mean of the runs.
#   bench/scan/upload_kinds.sh SCAN.EXE... [-- runs]
set -eu
database=$(realpath "$(dirname "$0")/../../tools/scan/testdb")
runs=20
scanners=""
while [ $# -gt 0 ]; do
    case $1 in
    --) runs=$2; shift 2 ;;
    *) scanners="$scanners $(realpath "$1")"; shift ;;
    esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/members"
i=0
while [ "$i" -lt 20 ]; do
    yes "line $i of a text member, as a DOS text file would hold it" | head -c 250000 >"$work/members/TEXT$i.TXT"
    head -c 250000 /dev/urandom >"$work/members/PROG$i.EXE"
    i=$((i + 1))
done
for kind in zip tgz tbz; do mkdir "$work/$kind"; done
(cd "$work/members" && zip -q -9 "$work/zip/UPLOAD.ZIP" ./* && tar -czf "$work/tgz/UPLOAD.TGZ" ./* &&
    tar -cjf "$work/tbz/UPLOAD.TBZ" ./*)

for scanner in $scanners; do
    for kind in zip tgz tbz; do
        cd "$work/$kind"
        start=$(date +%s%N)
        n=0
        while [ "$n" -lt "$runs" ]; do
            KARVEN_SIGNATURES=$database "$scanner" /NOMEM /NOPAUSE '*.*' >/dev/null || true
            n=$((n + 1))
        done
        end=$(date +%s%N)
        echo "$scanner $kind: $(( (end - start) / runs / 1000000 )) ms per run ($runs runs)"
    done
done
