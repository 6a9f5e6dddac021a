#!/usr/bin/env bash
# Receipt encoder benchmark: qova's encode_receipt against a Pillow pipeline and the
# npm receipt-printer-encoder, side by side in one run. Prints a table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
iterations=${ITERATIONS:-15}

need=()
for p in python3-pil hyperfine time bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [[ ${#need[@]} -gt 0 ]]; then apt-get update -q && apt-get install -y -q "${need[@]}"; fi
command -v node >/dev/null || { echo "node (Node.js 20) is needed for the npm peer" >&2; exit 1; }
(cd "$here" && [[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null)

cd "$root"
cmake --preset release -DQOVA_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target receipt_bench qova-receipt >/dev/null
bin="$root/build/release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_inputs.py" "$work" >/dev/null

printf '%-24s %10s %10s %8s %10s %10s %10s %9s\n' input "qova ms" "decode ms" "decode%" "pillow ms" "npm ms" "process ms" "peak MB"
for spec in "receipt-576x2400.png 80 576" "screenshot-1080x4000.png 80 576" "receipt-384x800.png 58 384"; do
  read -r name paper dots <<<"$spec"
  read -r enc dec _ < <("$bin/bench/receipt/receipt_bench" "$work/$name" "$paper" "$iterations")
  pil=$(/usr/bin/python3 "$here/pillow_peer.py" "$work/$name" "$dots" "$iterations")
  npm=$(cd "$here" && node npm_peer.mjs "$work/$name" "$dots" "$iterations")
  proc=$(hyperfine -N --warmup 3 --runs 20 --export-json "$work/h.json" \
    "$bin/src/app/qova-receipt encode $work/$name --paper $paper -o $work/out.bin" >/dev/null &&
    /usr/bin/python3 -c "import json;print('%.2f'%(json.load(open('$work/h.json'))['results'][0]['median']*1000))")
  peak=$(/usr/bin/time -f %M "$bin/src/app/qova-receipt" encode "$work/$name" --paper "$paper" -o "$work/out.bin" 2>&1 >/dev/null | tail -1)
  printf '%-24s %10s %10s %7.0f%% %10s %10s %10s %9.1f\n' "$name" "$enc" "$dec" \
    "$(echo "100*$dec/$enc" | bc -l)" "$pil" "$npm" "$proc" "$(echo "$peak/1024" | bc -l)"
done
