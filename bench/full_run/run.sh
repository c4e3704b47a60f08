#!/bin/sh
# A whole default ZIP run of KARVEN.EXE (clean, test, comment, marker, ad,
# scan) against a shell script making the same calls with Info-ZIP zip/unzip
# and clamscan, on the same archive and signatures (target: at most 0.6x).
# Usage: bench/full_run/run.sh [build/bin]; calls.sh times each call alone.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/prepare.sh"
mkdir up
printf '*.AD\r\nREADME.1ST\r\n' > LIST.DEL
cp "$bin/KARVEN.EXE" .
"$bin/patch_settings" KARVEN.EXE zipPath="$bin/karvzip" unzipPath="$bin/karvunzip" deleteInfected=0

cat > infozip.sh <<SH
#!/bin/sh
# The same calls with Info-ZIP and clamscan.
zip -q up/UP.ZIP -d '*.AD'
zip -q up/UP.ZIP -d 'README.1ST'
unzip -tq up/UP.ZIP >/dev/null || exit 7
zip -qz up/UP.ZIP < COMMENT.TXT >/dev/null
: > VoQ; zip -q up/UP.ZIP VoQ >/dev/null; rm -f VoQ
zip -q up/UP.ZIP VOQ.ADD >/dev/null
mkdir -p VIRITEST
unzip -qo up/UP.ZIP -d VIRITEST >/dev/null
(cd VIRITEST && clamscan --quiet --database="$signatures" -- *; echo \$? > ../status)
rm -f VIRITEST/*; rmdir VIRITEST
exit \$(cat status)
SH
chmod +x infozip.sh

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
fi

hyperfine -N --warmup 5 --runs 40 --export-json result.json \
  --prepare "cp SAMPLE.ZIP up/UP.ZIP" \
  -n infozip "./infozip.sh" \
  -n karven "./KARVEN.EXE ZIP UP.ZIP up AREA.DIR" \
  ${clamd_run:+-n karven-clamd "$clamd_run"}
python3 - <<'PY'
import json
r = {x["command"]: x["median"] for x in json.load(open("result.json"))["results"]}
print(f"median Info-ZIP + clamscan {r['infozip']*1e3:.1f} ms, KARVEN.EXE {r['karven']*1e3:.1f} ms: "
      f"{r['karven']/r['infozip']:.2f}x (target at most 0.6x)")
if "karven-clamd" in r:
    print(f"median KARVEN.EXE with clamd {r['karven-clamd']*1e3:.1f} ms: {r['karven-clamd']/r['infozip']:.2f}x")
PY
