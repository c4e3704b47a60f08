#!/bin/sh
# A whole default ZIP run of KARVEN.EXE (clean, test, comment, marker, ad,
# scan) against a shell script making the same calls with Info-ZIP zip/unzip
# and clamscan, on the same archive and signatures (target: at most 0.6x);
# with clamd installed, also both through one clamd, KARVEN against Info-ZIP
# and clamdscan (target: at most 0.8x). bench/engine does the same with a
# database of the official one's size.
# Usage: bench/full_run/run.sh [build/bin]; calls.sh times each call alone.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/prepare.sh"
mkdir up
printf '*.AD\r\nREADME.1ST\r\n' > LIST.DEL
cp "$bin/KARVEN.EXE" .
"$bin/patch_settings" KARVEN.EXE zipPath="$bin/karvzip" unzipPath="$bin/karvunzip" deleteInfected=0

calls="$here/infozip_calls.sh"

export PATH="$bin:$PATH" KARVEN_SIGNATURES="$signatures"

# The same run with the signatures kept loaded by a clamd, as a busy board
# runs it, when clamd is installed.
clamd_run=""
if [ -x /usr/sbin/clamd ]; then
  cat > clamd.conf <<CONF
Foreground yes
LocalSocket $work/clamd.sock
DatabaseDirectory $signatures
TemporaryDirectory $work
LogSyslog no
SelfCheck 0
CONF
  /usr/sbin/clamd -c clamd.conf >/dev/null 2>&1 &
  clamd_pid=$!
  trap 'kill $clamd_pid 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -S clamd.sock ] && break; sleep 0.1; done
  clamd_run="env KARVEN_CLAMD=$work/clamd.sock ./KARVEN.EXE ZIP UP.ZIP up AREA.DIR"
  clamdscan_run="$calls up/UP.ZIP clamdscan --quiet --fdpass --config-file=$work/clamd.conf"
fi

hyperfine -N --warmup 5 --runs 40 --export-json result.json \
  --prepare "cp SAMPLE.ZIP up/UP.ZIP" \
  -n infozip "$calls up/UP.ZIP clamscan --quiet --database=$signatures" \
  -n karven "./KARVEN.EXE ZIP UP.ZIP up AREA.DIR" \
  ${clamd_run:+-n karven-clamd "$clamd_run"} \
  ${clamdscan_run:+-n infozip-clamdscan "$clamdscan_run"}
python3 - <<'PY'
import json
r = {x["command"]: x["median"] for x in json.load(open("result.json"))["results"]}
print(f"median Info-ZIP + clamscan {r['infozip']*1e3:.1f} ms, KARVEN.EXE {r['karven']*1e3:.1f} ms: "
      f"{r['karven']/r['infozip']:.2f}x (target at most 0.6x)")
if "karven-clamd" in r:
    print(f"median Info-ZIP + clamdscan {r['infozip-clamdscan']*1e3:.1f} ms, KARVEN.EXE with clamd "
          f"{r['karven-clamd']*1e3:.1f} ms, on the same clamd: {r['karven-clamd']/r['infozip-clamdscan']:.2f}x "
          "(target at most 0.8x)")
PY
