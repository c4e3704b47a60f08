#!/bin/sh
# Measures what SCAN.EXE makes of EICAR inside each archive kind it knows,
# and of the same archive holding a clean file: one line per kind, the
# status and the output line. Archives are made with Debian's tools
# (scripts/setup-debian); ZOO, HA, SQZ and RAR only as their headers.
#   bench/scan/archive_kinds.sh build/bin/SCAN.EXE [clamd-address]
set -eu
scanner=$(realpath "$1")
database=$(realpath "$(dirname "$0")/../../tools/scan/testdb")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/out" "$work/scan"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
prose() { i=0; while [ $i -lt 100 ]; do echo "The quick brown fox jumps over the lazy dog $i"; i=$((i + 1)); done; }
# A DOS program that only exits, for the self-extractors.
stub() { printf 'MZ\220\000\003\000\000\000\004\000\000\000\377\377'; head -c 498 /dev/zero; printf '\270\000\114\315\041'; }

make_kind() { # kind name-in-archive output
    (cd "$work/src" && case $1 in
        zip) zip -q "$3" "$2" ;;
        arj) arj a -y -e "$3" "$2" >/dev/null ;;
        lha) jlha a "$3" "$2" >/dev/null ;;
        7z) 7z a -bd -y "$3" "$2" >/dev/null ;;
        tgz) tar -czf "$3" "$2" ;;
        tar) tar -cf "$3" "$2" ;;
        gz) gzip -c "$2" >"$3" ;;
        bz2) bzip2 -c "$2" >"$3" ;;
        cab) gcab -c "$3" "$2" ;;
        arc) arc a "$3" "$2" >/dev/null ;;
        arjsfx) arj a -y -e "$3.arj" "$2" >/dev/null && { stub; cat "$3.arj"; } >"$3" ;;
        lhasfx) jlha a "$3.lzh" "$2" >/dev/null && { stub; cat "$3.lzh"; } >"$3" ;;
        pksfx) zip -q "$3.zip" "$2" && { stub; cat "$3.zip"; } >"$3" && zip -q -A "$3" ;;
        zoo) { printf 'ZOO 2.10 Archive.\032\000\000\334\247\304\375'; head -c 40 /dev/zero; } >"$3" ;;
        ha) { printf 'HA\001\000\042\020\000\000\000\020\000\000\000'; head -c 40 /dev/zero; } >"$3" ;;
        sqz) { printf 'HLSQZ1'; head -c 40 /dev/zero; } >"$3" ;;
        rar) { printf 'Rar!\032\007\000'; head -c 40 /dev/zero; } >"$3" ;;
    esac)
}

scan_one() { # file
    rm -f "$work/scan/"*
    cp "$1" "$work/scan/UPLOAD"
    set +e
    if [ -n "$clamd" ]; then
        output=$(cd "$work/scan" && KARVEN_CLAMD=$clamd "$scanner" '*.*')
    else
        output=$(cd "$work/scan" && KARVEN_SIGNATURES=$database "$scanner" '*.*')
    fi
    status=$?
    set -e
    echo "$status $(echo "$output" | head -1 | sed 's/^UPLOAD: //')"
}
clamd=${2:-}

{ printf '%s\r\n' "$eicar"; prose; } >"$work/src/EICAR.COM"
prose >"$work/src/README.TXT"
for kind in zip arj lha 7z tgz tar gz bz2 cab arc arjsfx lhasfx pksfx zoo ha sqz rar; do
    make_kind $kind EICAR.COM "$work/out/v.$kind"
    make_kind $kind README.TXT "$work/out/c.$kind"
    printf '%-8s EICAR: %-60s clean: %s\n' "$kind" "$(scan_one "$work/out/v.$kind")" "$(scan_one "$work/out/c.$kind")"
done
