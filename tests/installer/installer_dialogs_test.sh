#!/usr/bin/env bash
# The installer's and the uninstaller's questions under Wine on a virtual display (run
# inside with_xvfb.sh), answered with the keyboard as a cashier or technician would:
#   - a first install on a computer without the WebView2 Runtime tells so and still
#     installs, starting with the computer as its box is ticked by default;
#   - an install over the running program asks to close it, waits, and goes on once it
#     is closed (the runtime now found, nothing is said about it);
#   - the uninstaller with "Hapus juga data toko di komputer ini" ticked removes the
#     shop's folders and our PIN secrets in Credential Manager, and nobody else's.
# Wine's processes of one prefix share one display, so this runs in a prefix of its
# own, made here and removed here with its wineserver.
#
# Usage: installer_dialogs_test.sh SETUP PROGRAMS-FOLDER CREDENTIAL-TOOL PREFIX
set -euo pipefail
setup=$1 programs=$2 credential_tool=$3
export WINEPREFIX=$4 WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
wineboot -i </dev/null >/dev/null 2>&1 && wineserver -w

run=wine
# shellcheck source=prefix_tools.sh
source "$(dirname "$0")/prefix_tools.sh"
same_file() { cmp -s "$1" "$2"; }

# The installer's top-level windows: its main window and the message boxes over it,
# all under its caption.
installer_windows() { xdotool search --name '^(Instalasi|Penghapusan) Program QOVA POS' 2>/dev/null | sort || true; }
# Waits up to 120 s for an installer window that is not one of those named in $1.
new_window() {
  local known=$1 deadline=$((SECONDS + 120)) window
  while ((SECONDS < deadline)); do
    for window in $(installer_windows); do
      grep -qx "$window" <<<"$known" || { echo "$window"; return 0; }
    done
    sleep 0.2
  done
  return 1
}
answer() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
  sleep 1
  xdotool key --delay 150 "$@"
}

# The finish page comes once the last step is done; Enter is pressed until the
# installer has ended (Enter on the finish page starts the program, as its box says).
finish() {
  local installer=$1 window=$2 deadline=$((SECONDS + 90))
  while kill -0 "$installer" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the installer did not finish"
    answer "$window" Return
    sleep 2
  done
  wait "$installer" || fail "the installer ended with status $?"
}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qovashop.pos.desktop'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
webview2_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
install_dir=$(unix_path "$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS")
roaming=$(unix_path "$(windows_path '%APPDATA%')\\com.qovashop.pos.desktop")
local_data=$(unix_path "$(windows_path '%LOCALAPPDATA%')\\com.qovashop.pos.desktop")
program_path="$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS\\qova-pos.exe"
[[ -n $install_dir && -n $roaming && -n $local_data ]] || fail "the prefix's folders cannot be found"

# A first install, by hand, where the WebView2 Runtime is missing (as in a new prefix).
wine "$setup" >/dev/null 2>&1 &
installer=$!
main=$(new_window "") || fail "the installer's window did not appear"
answer "$main" Return
notice=$(new_window "$main") || fail "nothing said that the WebView2 Runtime is missing"
# "Tidak": the download page is not opened here.
answer "$notice" Tab Return
wait_until 60 same_file "$programs/qova-pos.exe" "$install_dir/qova-pos.exe" ||
  fail "the install did not go on after the WebView2 notice"
finish "$installer" "$main"
[[ $(reg_value "$run_key" "QOVA POS") == "\"$program_path\"" ]] ||
  fail "the start-with-the-computer box was not ticked by default"
wait_until 20 running qova-pos.exe || fail "the finish page did not start the program"

# By hand over the running program, with the runtime there: the cashier is asked to
# close the program, and the installer leaves it alone until it is closed.
wine reg.exe add "$webview2_key" /v pv /d 131.0.2903.70 /f >/dev/null 2>&1
printf 'OLD' >>"$install_dir/qova-pos.exe"
wine "$setup" >/dev/null 2>&1 &
installer=$!
main=$(new_window "") || fail "the installer's window did not appear"
answer "$main" Return
ask=$(new_window "$main") || fail "the installer did not ask to close the running program"
held_until=$((SECONDS + 3))
while ((SECONDS < held_until)); do
  [[ $(tail -c 3 "$install_dir/qova-pos.exe") == OLD ]] || fail "the install replaced the program while it ran"
  sleep 0.2
done
end_program || fail "the running program could not be ended"
wait_until 20 stopped qova-pos.exe || fail "the program did not end"
answer "$ask" Return
wait_until 60 same_file "$programs/qova-pos.exe" "$install_dir/qova-pos.exe" ||
  fail "the install did not go on once the program was closed"
sleep 3
[[ $(installer_windows | wc -l) == 1 ]] || fail "the installer spoke of the WebView2 Runtime although it is there"
finish "$installer" "$main"
wait_until 20 running qova-pos.exe || fail "the finish page did not start the program"
end_program
wait_until 20 stopped qova-pos.exe || fail "the program did not end"

# The shop's data, and PIN secrets beside entries of other programs.
mkdir -p "$roaming" "$local_data/EBWebView/Default" "$local_data/logs"
printf '{"kind":"network","target":"127.0.0.1"}' >"$roaming/printer.json"
printf '[]' >"$roaming/pin-accounts.json"
printf 'x' >"$local_data/EBWebView/Default/Cookies"
printf 'log\n' >"$local_data/logs/qova-pos.log"
ours=(kasir-1.com.qovashop.pos.desktop.pin kasir-2.com.qovashop.pos.desktop.pin)
theirs=(kasir-1.com.qovashop.pos.desktop.pin.old com.qovashop.pos.desktop.pin-cadangan toko.example.pin)
for target in "${ours[@]}" "${theirs[@]}"; do
  wine "$credential_tool" write "$target" || fail "the credential $target could not be written"
done

# The uninstaller: the confirmation, then the data page, whose box Space ticks.
wine "$install_dir/uninstall.exe" >/dev/null 2>&1
main=$(new_window "") || fail "the uninstaller's window did not appear"
answer "$main" Return
sleep 3
answer "$main" space Return
wait_until 60 gone "$uninstall_key" || fail "the uninstaller did not finish"
answer "$main" Return
[[ ! -e $install_dir ]] || fail "the program folder is still there"
[[ ! -e $roaming ]] || fail "the shop's settings are still there: $(ls -A "$roaming")"
[[ ! -e $local_data ]] || fail "the web profile or the log is still there: $(ls -A "$local_data")"
for target in "${ours[@]}"; do
  status=0
  wine "$credential_tool" exists "$target" || status=$?
  [[ $status == 2 ]] || fail "the PIN secret $target is still there (status $status)"
done
for target in "${theirs[@]}"; do
  wine "$credential_tool" exists "$target" || fail "another program's credential $target was removed"
done
echo "first install without WebView2, install over the running program and uninstall with the shop's data: as asked"
