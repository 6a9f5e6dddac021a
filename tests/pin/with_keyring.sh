#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, in a
# throw-away home. The keyring daemon started here is stopped here.
set -eu
# The daemon sends its unlock prompts to this bus name instead of the desktop's
# prompter. Nobody owns it unless a test does, so a prompt is dismissed at once, as by
# a cashier who closes it, and never waits on a window of the caller's display.
export GNOME_KEYRING_TEST_PROMPTER=com.qovashop.pos.test.Prompter
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home"
export XDG_RUNTIME_DIR="$root/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf %s qova-test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "gnome-keyring did not start" >&2; kill "$daemon"; exit 1; fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit "$status"' sh "$@"
