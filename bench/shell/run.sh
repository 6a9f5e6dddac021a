#!/usr/bin/env bash
# Shell start-up and memory against the WebKitGTK floor. Prints a table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
# shellcheck source=../ci_shell.sh
source "$here/../ci_shell.sh"
# The release build is the one whose size counts.
cmake --preset release >/dev/null
cmake --build --preset release --target qova-pos >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 "$here/floor.c" -o "$work/webkit_floor" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
strip -o "$work/qova-pos" build/ci/src/app/qova-pos
strip -o "$work/qova-pos-release" build/release/src/app/qova-pos
strip "$work/webkit_floor"
# The bare program, then each kiosk setting alone on it, the two the shell takes together,
# and the shell. BEFORE=path adds another qova-pos (an earlier build) for comparison;
# SHOTS=folder keeps a screenshot of each and counts the pixels that differ from the bare one.
floor="$work/webkit_floor {url}"
/usr/bin/python3 "$here/measure.py" build/ci/src/app/dist/index.html dist/logo.png "${RUNS:-5}" \
  "bare WebKitGTK=$floor" \
  "bare + no GPU=$floor no-gpu" \
  "bare + one web process=$floor single-process" \
  "bare + page cache off=$floor page-cache-off" \
  "bare + memory pressure=$floor memory-pressure" \
  "bare + cache model browser=$floor cache-model-browser" \
  "bare + cache model viewer=$floor cache-model-viewer" \
  "bare + no GPU + one web process=$floor no-gpu single-process" \
  ${BEFORE:+"qova-pos before=$BEFORE"} \
  "qova-pos=$work/qova-pos"
echo "stripped size of the release qova-pos: $(( $(stat -c %s "$work/qova-pos-release") / 1024 )) KiB"
