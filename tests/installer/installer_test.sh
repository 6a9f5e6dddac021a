#!/usr/bin/env bash
# Installs the built installer silently into the test run's Wine prefix, checks what a
# shop gets (program files, shortcuts, link registration, the uninstall entry), updates
# it as the program's updater does while the program still runs, then uninstalls and
# checks that the program is gone and the shop's data is not.
# Arguments: the Wine runner, the installer, the folder of the built programs, the version.
set -euo pipefail
run=$1 setup=$2 programs=$3 version=$4
: "${WINEPREFIX:?}"

fail() { echo "FAILED: $*" >&2; exit 1; }
windows_path() { "$run" cmd.exe /c "echo $1" | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
reg_value() { "$run" reg.exe query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
reg_default() { "$run" reg.exe query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'; }
reg_exists() { "$run" reg.exe query "$1" >/dev/null 2>&1; }

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qovashop.pos.desktop'
scheme_key='HKCU\Software\Classes\dovedod'
install_dir=$(unix_path "$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS")
data_dir=$(unix_path "$(windows_path '%APPDATA%')\\com.qovashop.pos.desktop")
start_menu=$(unix_path "$(windows_path '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")
[[ -n $install_dir && -n $data_dir ]] || fail "the prefix's folders cannot be found"
[[ ! -e $install_dir ]] || fail "an earlier install is still in $install_dir"

# The shop's data from before the install.
mkdir -p "$data_dir"
keep="$data_dir/installer-test-printer.json"
printf '{"kind":"network","target":"127.0.0.1"}' >"$keep"
# The installed program, wherever it was started from (a Unix or a Windows path).
installed_program='QOVA POS.qova-pos\.exe'
cleanup() {
  pkill -f "$installed_program" 2>/dev/null || true
  rm -f "$keep"
  if [[ -e $install_dir/uninstall.exe ]]; then "$run" "$install_dir/uninstall.exe" /S _?="$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS" || true; fi
  rm -rf "$install_dir"
  rm -f "$start_menu/QOVA POS.lnk"
  "$run" reg.exe delete "$uninstall_key" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$run" "$setup" /S || fail "the silent install ended with status $?"
for program in qova-pos.exe qova-receipt.exe WebView2Loader.dll; do
  cmp -s "$programs/$program" "$install_dir/$program" || fail "$program was not installed as built"
done
[[ -f $install_dir/uninstall.exe ]] || fail "no uninstaller"
[[ -f "$start_menu/QOVA POS.lnk" ]] || fail "no Start-menu shortcut"
program_path="$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS\\qova-pos.exe"
[[ $(reg_value "$uninstall_key" DisplayName) == "QOVA POS" ]] || fail "no uninstall entry"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] || fail "the uninstall entry names another version"
[[ $(reg_default "$scheme_key\\shell\\open\\command") == "\"$program_path\" \"%1\"" ]] ||
  fail "the link scheme does not open the installed program: $(reg_default "$scheme_key\\shell\\open\\command")"
"$run" reg.exe query "$scheme_key" /v "URL Protocol" >/dev/null 2>&1 || fail "the link scheme is not a URL protocol"

# An update while the program that started it still runs: the installer waits for it to
# end before replacing its file, then starts the new program. In this prefix the program
# stops at its "WebView2 runtime missing" message, so it keeps running until ended.
printf 'OLD' >>"$install_dir/qova-pos.exe"
"$run" "$install_dir/qova-pos.exe" >/dev/null 2>&1 &
for _ in $(seq 100); do pgrep -f "$installed_program" >/dev/null && break; sleep 0.1; done
pgrep -f "$installed_program" >/dev/null || fail "the installed program did not start"
"$run" "$setup" /UPDATE &
update=$!
sleep 3
[[ $(tail -c 3 "$install_dir/qova-pos.exe") == OLD ]] || fail "the update replaced the program while it was running"
pkill -f "$installed_program"
update_status=0
wait "$update" || update_status=$?
[[ $update_status == 0 ]] || fail "the update ended with status $update_status"
cmp -s "$programs/qova-pos.exe" "$install_dir/qova-pos.exe" || fail "the update did not replace the program"
for _ in $(seq 100); do pgrep -f "$installed_program" >/dev/null && break; sleep 0.1; done
pgrep -f "$installed_program" >/dev/null || fail "the update did not start the new program"
pkill -f "$installed_program"

# The uninstaller runs a copy of itself from the temporary folder and returns at once;
# removing its uninstall entry is the last thing it does (the folder goes before the
# shortcuts), so the checks wait for that.
"$run" "$install_dir/uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 60); do reg_exists "$uninstall_key" || break; sleep 0.5; done
[[ ! -e $install_dir ]] || fail "the program folder is still there: $(ls "$install_dir")"
[[ ! -e "$start_menu/QOVA POS.lnk" ]] || fail "the Start-menu shortcut is still there"
! reg_exists "$uninstall_key" || fail "the uninstall entry is still there"
! reg_exists "$scheme_key" || fail "the link registration is still there"
[[ -f $keep ]] || fail "the shop's data was removed"
echo "installed, updated, checked and uninstalled QOVA POS $version; the shop's data stayed"
