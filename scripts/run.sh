#!/usr/bin/env bash
# Builds the release shell and starts it. Without a display, it starts a virtual one,
# saves a screenshot of the window and prints where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release
shell=build/release/src/app/qova-pos

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$shell" "$@"
fi

exec 3< <(Xvfb -displayfd 4 -screen 0 1440x900x24 -nolisten tcp 4>&1 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display_number <&3
export DISPLAY=":$display_number"
"$shell" "$@" &
shell_pid=$!
stop() { kill "$shell_pid" "$xvfb_pid" 2>/dev/null || true; }
trap stop EXIT
trap 'exit 130' INT TERM
sleep 8
screenshot="${TMPDIR:-/tmp}/qova-pos-screenshot.png"
import -window root "$screenshot"
echo "Tidak ada layar: QOVA POS berjalan di layar virtual $DISPLAY. Tangkapan layar: $screenshot"
echo "Tekan Ctrl+C untuk berhenti."
wait "$shell_pid"
