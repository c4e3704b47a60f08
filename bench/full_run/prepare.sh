# Sourced by run.sh and calls.sh: the tools, a scratch folder holding the
# sample upload, its comment and its advertisement file, entered.
# Expects $here (this folder) and $1 (the folder of the built programs).
bin=$(cd "${1:-$here/../../build/bin}" && pwd)
signatures=$(cd "$here/../../tools/scan/testdb" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in hyperfine zip unzip clamscan; do
  command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }
done
cd "$work"
python3 "$here/make_sample.py"
printf 'Uploaded to HALBERON\r\n' > COMMENT.TXT
printf 'Call HALBERON\r\n' > VOQ.ADD
