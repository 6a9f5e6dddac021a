#!/usr/bin/env bash
# qova-receipt encode: the Windows build under Wine against the Linux build, on the
# encoder benchmark's pictures. Each run is a new process, as a technician runs it; the
# Wine start-up (the program run without arguments) is shown apart. Needs both builds:
#   cmake --build --preset ci --target qova-receipt
#   cmake --build --preset windows-ci --target qova-receipt
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-9}
linux="$root/build/ci/src/app/qova-receipt"
windows="$root/build/windows-ci/src/app/qova-receipt.exe"
run="$root/build/windows-ci/wine-run.sh"
for program in "$linux" "$windows"; do
  [[ -f $program ]] || { echo "missing $program" >&2; exit 1; }
done
dpkg-query -W -f='${Status}' python3-pil 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -q && apt-get install -y -q python3-pil; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_inputs.py" "$work" >/dev/null

# The median wall time of `runs` runs of the command, in milliseconds.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

"$run" "$windows" >/dev/null 2>&1 || true  # starts the prefix's wineserver
start_up=$(median_ms "$run" "$windows")
printf 'Wine start-up (no arguments): %s ms\n' "$start_up"
printf '%-26s %10s %10s %8s %14s\n' input "Linux ms" "Wine ms" ratio "ratio w/o start"
for spec in "receipt-576x2400.png 80" "screenshot-1080x4000.png 80" "receipt-384x800.png 58"; do
  read -r name paper <<<"$spec"
  l=$(median_ms "$linux" encode "$work/$name" --paper "$paper" -o "$work/l.bin")
  w=$(median_ms "$run" "$windows" encode "$work/$name" --paper "$paper" -o "$work/w.bin")
  cmp -s "$work/l.bin" "$work/w.bin" || { echo "$name: the streams differ" >&2; exit 1; }
  printf '%-26s %10s %10s %8.2f %14.2f\n' "$name" "$l" "$w" "$(echo "$w/$l" | bc -l)" \
    "$(echo "($w-$start_up)/$l" | bc -l)"
done
