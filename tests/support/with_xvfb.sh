#!/bin/sh
# Runs a command on a private virtual display with a window manager. The Xvfb and
# openbox started here are stopped here.
set -eu
root=$(mktemp -d)
xvfb=
wm=
stop() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$root"
}
trap stop EXIT
# Xvfb picks a free display itself and writes its number to fd 3. QOVA_XVFB_SCREEN gives
# another screen size.
Xvfb -displayfd 3 -screen 0 "${QOVA_XVFB_SCREEN:-1280x800x24}" -nolisten tcp 3>"$root/display" 2>/dev/null &
xvfb=$!
tries=0
until [ -s "$root/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.1
done
DISPLAY=":$(cat "$root/display")"
export DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1
HOME="$root" openbox >/dev/null 2>&1 &
wm=$!
# The window manager announces itself on the root window once it manages windows.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "openbox did not start" >&2; exit 1; fi
  sleep 0.1
done
status=0
"$@" || status=$?
exit "$status"
