#!/bin/sh
# A run that selects no step, whole-process, against /bin/true (target: at
# most 2x its time). Usage: bench/startup/run.sh [build/bin]
set -eu
bin=$(cd "${1:-$(dirname "$0")/../../build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)"; exit 1; }
cd "$work"
hyperfine -N --warmup 200 --runs 3000 --export-json result.json \
  "/bin/true" \
  "$bin/KARVEN.EXE TXT A.TXT $work $work/AREA.DIR"
python3 - <<'PY'
import json
r = {x["command"].split()[0].split("/")[-1]: x["median"] for x in json.load(open("result.json"))["results"]}
print(f"median /bin/true {r['true']*1e6:.0f} us, KARVEN.EXE {r['KARVEN.EXE']*1e6:.0f} us: "
      f"{r['KARVEN.EXE']/r['true']:.2f}x (target at most 2x)")
PY
