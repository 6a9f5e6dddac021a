#!/bin/sh
# The task dialogs under Wine on a virtual display (run inside with_xvfb.sh), driven by
# the keyboard as a cashier would. Wine's processes of one prefix share one display, so
# these run in a prefix of their own, made here and removed here with its wineserver.
#
# Usage: message_dialogs_windows_test.sh PROBE PREFIX
set -u
probe=$1
export WINEPREFIX=$2 WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
out=$(mktemp)
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$out"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
wineboot -i </dev/null >/dev/null 2>&1 && wineserver -w

failures=0
# case TITLE "KEYS" EXPECTED PROBE-ARGUMENTS...
case_() {
  title=$1 keys=$2 expected=$3
  shift 3
  wine "$probe" "$title" "$@" >"$out" 2>/dev/null &
  pid=$!
  window=$(timeout 60 xdotool search --sync --name "^$title\$" 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    echo "FAILED: $title: the dialog did not appear"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    failures=$((failures + 1))
    return
  fi
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  xdotool windowfocus --sync "$window" >/dev/null 2>&1
  sleep 1
  # shellcheck disable=SC2086 # one key or a sequence
  xdotool key --delay 150 $keys
  # A dialog that did not take the keys is ended here, and the case fails.
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then kill "$pid" 2>/dev/null; break; fi
    sleep 0.1
  done
  wait "$pid"
  got=$(tr -d '\r' <"$out")
  if [ "$got" = "$expected" ]; then
    echo "ok: $title: $keys -> $got"
  else
    echo "FAILED: $title: $keys gave '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

case_ "Enter memilih tombol pertama" Return "FirstButton owned" Nanti "Perbarui sekarang" --owned
case_ "Tab ke tombol kedua" "Tab Return" "SecondButton owned" Nanti "Perbarui sekarang" --owned
# Wine 8's task dialog was measured here not to end on Esc (TDF_ALLOW_DIALOG_CANCELLATION
# is set, as Windows needs for it); the close path (Alt+F4) ends it as cancel.
case_ "Alt F4 menutup" alt+F4 "Dismissed ownerless" Nanti "Perbarui sekarang"
case_ "Satu tombol" Return "FirstButton ownerless" OK
[ "$failures" -eq 0 ]
