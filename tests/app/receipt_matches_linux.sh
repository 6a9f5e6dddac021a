#!/usr/bin/env bash
# qova-receipt.exe under Wine against the Linux build's qova-receipt on the same inputs:
# the shop logo and the encoder's fuzz corpus, both paper widths, with and without the
# cut. The output files and the exit codes must be the same; the input is read from a
# folder and a file whose names are not ASCII. Prints both editions' total times.
# Usage: receipt_matches_linux.sh WINE_RUN WINDOWS_RECEIPT LINUX_RECEIPT INPUT...
# Exits 77 (skipped) when the Linux build is not there.
set -euo pipefail
run=$1 windows=$2 linux=$3
shift 3
if [[ ! -x $linux ]]; then
  echo "no Linux build at $linux (cmake --build --preset ci first)"
  exit 77
fi
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/qova-receipt.XXXXXX")
trap 'rm -rf "$work"' EXIT
inputs="$work/Struk Toko Sëjahtera ☕"
mkdir -p "$inputs"
n=0
for input in "$@"; do
  cp "$input" "$inputs/gambar-$n-$(basename "$input").png"
  n=$((n + 1))
done

linux_ms=0 windows_ms=0 compared=0 failed=0
now_ms() { date +%s%3N; }
for input in "$inputs"/*; do
  for paper in 58 80; do
    for cut in "" --no-cut; do
      case_name="$(basename "$input") --paper $paper $cut"
      start=$(now_ms)
      linux_rc=0
      "$linux" encode "$input" --paper "$paper" $cut -o "$work/linux.bin" 2>"$work/linux.err" || linux_rc=$?
      middle=$(now_ms)
      windows_rc=0
      "$run" "$windows" encode "$input" --paper "$paper" $cut -o "$work/windows ✓.bin" 2>"$work/windows.err" ||
        windows_rc=$?
      end=$(now_ms)
      linux_ms=$((linux_ms + middle - start))
      windows_ms=$((windows_ms + end - middle))
      compared=$((compared + 1))
      if [[ $linux_rc != "$windows_rc" ]]; then
        echo "DIFFERENT exit: $case_name: Linux $linux_rc, Windows $windows_rc ($(tr -d '\r' <"$work/windows.err"))"
        failed=$((failed + 1))
      elif [[ $linux_rc == 0 ]] && ! cmp -s "$work/linux.bin" "$work/windows ✓.bin"; then
        echo "DIFFERENT bytes: $case_name"
        failed=$((failed + 1))
      fi
      rm -f "$work/linux.bin" "$work/windows ✓.bin"
    done
  done
done
echo "$compared encodes compared, $failed different"
echo "Linux ${linux_ms} ms, Windows under Wine ${windows_ms} ms in total (each run a new process)"
[[ $failed == 0 ]]
