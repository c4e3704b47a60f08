#!/bin/sh
# The calls of a whole default ZIP run made with Info-ZIP zip/unzip and a
# ClamAV scanner, for the benchmarks to set KARVEN.EXE against: clean,
# test, comment, marker, ad, then extract and scan. Run in a folder holding
# COMMENT.TXT and VOQ.ADD; the scanner's command runs inside the extracted
# folder on its files, and its status is the script's.
# Usage: infozip_calls.sh ARCHIVE SCANNER [ARGUMENT...]
archive=$1
shift
zip -q "$archive" -d '*.AD'
zip -q "$archive" -d 'README.1ST'
unzip -tq "$archive" >/dev/null || exit 7
zip -qz "$archive" < COMMENT.TXT >/dev/null
: > VoQ; zip -q "$archive" VoQ >/dev/null; rm -f VoQ
zip -q "$archive" VOQ.ADD >/dev/null
rm -rf VIRITEST && mkdir VIRITEST
unzip -qo "$archive" -d VIRITEST >/dev/null
cd VIRITEST && "$@" -- *
status=$?
cd .. && rm -rf VIRITEST
exit $status
