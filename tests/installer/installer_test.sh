#!/usr/bin/env bash
# Installs the built installer silently into the test run's Wine prefix, checks what a
# shop gets (program files, shortcuts, link registration, the uninstall entry, the
# start-with-the-computer entry), updates it as the program's updater does while the
# program still runs (a shortcut the shop deleted stays deleted), updates it with
# releases whose program confirms that it runs or dies at once, installs silently over a
# running program and with the start-with-the-computer choice switched, then uninstalls
# while the program runs and checks that the program is gone and the shop's data is not.
# Arguments: the Wine runner, the installer, the folder of the built programs, the
# version, makensis, installer.nsi, the icon, the WebView2 loader, and the stand-in
# programs that confirm and that die.
set -euo pipefail
run=$1 setup=$2 programs=$3 version=$4
makensis=$5 script=$6 icon=$7 loader=$8 fake_confirms=$9 fake_dies=${10}
: "${WINEPREFIX:?}"

# shellcheck source=prefix_tools.sh
source "$(dirname "$0")/prefix_tools.sh"
reg_default() { "$run" reg.exe query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'; }

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qovashop.pos.desktop'
scheme_key='HKCU\Software\Classes\dovedod'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
install_dir=$(unix_path "$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS")
data_dir=$(unix_path "$(windows_path '%APPDATA%')\\com.qovashop.pos.desktop")
start_menu=$(unix_path "$(windows_path '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")
desktop=$(unix_path "$(windows_path '%USERPROFILE%')\\Desktop")
[[ -n $install_dir && -n $data_dir ]] || fail "the prefix's folders cannot be found"
[[ ! -e $install_dir ]] || fail "an earlier install is still in $install_dir"

# The shop's data from before the install.
mkdir -p "$data_dir"
keep="$data_dir/installer-test-printer.json"
printf '{"kind":"network","target":"127.0.0.1"}' >"$keep"
update=
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  end_program || true
  if [[ -n $update ]] && kill -0 "$update" 2>/dev/null; then kill "$update" 2>/dev/null || true; fi
  rm -f "$keep"
  if [[ -e $install_dir/uninstall.exe ]]; then "$run" "$install_dir/uninstall.exe" /S _?="$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS" || true; fi
  rm -rf "$install_dir"
  rm -f "$start_menu/QOVA POS.lnk" "$start_menu/Alat teknisi QOVA POS.lnk" "$desktop/QOVA POS.lnk"
  "$run" reg.exe delete "$uninstall_key" /f >/dev/null 2>&1 || true
  "$run" reg.exe delete "$run_key" /v "QOVA POS" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$run" "$setup" /S || fail "the silent install ended with status $?"
for program in qova-pos.exe qova-receipt.exe WebView2Loader.dll; do
  cmp -s "$programs/$program" "$install_dir/$program" || fail "$program was not installed as built"
done
[[ -f $install_dir/uninstall.exe ]] || fail "no uninstaller"
[[ -f "$start_menu/QOVA POS.lnk" ]] || fail "no Start-menu shortcut"
[[ -f "$start_menu/Alat teknisi QOVA POS.lnk" ]] || fail "no Start-menu shortcut for technicians"
[[ -f "$desktop/QOVA POS.lnk" ]] || fail "no desktop shortcut"
program_path="$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS\\qova-pos.exe"
auto_start() { reg_value "$run_key" "QOVA POS"; }
[[ $(auto_start) == "\"$program_path\"" ]] || fail "a first install does not start with the computer: '$(auto_start)'"
[[ $(reg_value "$uninstall_key" DisplayName) == "QOVA POS" ]] || fail "no uninstall entry"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] || fail "the uninstall entry names another version"
[[ $(reg_default "$scheme_key\\shell\\open\\command") == "\"$program_path\" \"%1\"" ]] ||
  fail "the link scheme does not open the installed program: $(reg_default "$scheme_key\\shell\\open\\command")"
"$run" reg.exe query "$scheme_key" /v "URL Protocol" >/dev/null 2>&1 || fail "the link scheme is not a URL protocol"

# An update while the program that started it still runs: the installer waits for it to
# end before replacing its file, then starts the new program. In this prefix the program
# stops at its "WebView2 runtime missing" message, so it keeps running until ended, and
# never confirms that it runs. The shop had deleted the desktop shortcut; the update does
# not put it back.
rm "$desktop/QOVA POS.lnk"
printf 'OLD' >>"$install_dir/qova-pos.exe"
cp "$install_dir/qova-pos.exe" "$work/old-qova-pos.exe"
"$run" "$install_dir/qova-pos.exe" >/dev/null 2>&1 &
wait_until 20 running qova-pos.exe || fail "the installed program did not start"
"$run" "$setup" /UPDATE &
update=$!
wait_until 20 running "$(basename "$setup")" || fail "the update did not start"
# While the program runs the installer keeps waiting (up to 30 s) and leaves its file
# alone; a few seconds of that show it.
held_until=$((SECONDS + 3))
while ((SECONDS < held_until)); do
  [[ $(tail -c 3 "$install_dir/qova-pos.exe") == OLD ]] || fail "the update replaced the program while it was running"
  kill -0 "$update" 2>/dev/null || fail "the update ended while the program was still running"
  sleep 0.2
done
end_program || fail "the running program could not be ended"
wait_until 20 cmp -s "$programs/qova-pos.exe" "$install_dir/qova-pos.exe" || fail "the update did not replace the program"
wait_until 20 running qova-pos.exe || fail "the update did not start the new program"
[[ -f $install_dir/qova-pos.previous.exe ]] || fail "the previous program was not kept while the new one starts"
# Silent for 30 s: the installer ends it and puts the previous program back.
update_status=0
wait "$update" || update_status=$?
[[ $update_status == 0 ]] || fail "the update ended with status $update_status"
cmp -s "$work/old-qova-pos.exe" "$install_dir/qova-pos.exe" || fail "a silent new program was not replaced by the old one"
[[ $(cat "$install_dir/qova-pos.update-failed") == silent ]] || fail "no note of the silent new program"
[[ ! -e $install_dir/qova-pos.previous.exe && ! -e $install_dir/qova-pos.update-pending ]] ||
  fail "the update left its files behind"
wait_until 20 running qova-pos.exe || fail "the old program was not started again"
end_program || fail "the old program could not be ended"
wait_until 20 stopped qova-pos.exe || fail "the old program did not end"

[[ ! -e "$desktop/QOVA POS.lnk" ]] || fail "the update put back the desktop shortcut the shop had deleted"
[[ -f "$start_menu/QOVA POS.lnk" ]] || fail "the update removed the Start-menu shortcut"
[[ $(auto_start) == "\"$program_path\"" ]] || fail "the update dropped the start-with-the-computer entry"

# Releases whose program confirms that it runs, or dies at once: installers built from
# the same script around the stand-ins.
release() {
  mkdir -p "$work/$1"
  cp "$2" "$work/$1/qova-pos.exe"
  cp "$programs/qova-receipt.exe" "$work/$1/"
  "$makensis" -V1 -DVERSION="$version" -DPROGRAM_DIR="$work/$1" -DOUTFILE="$work/$1-release.exe" -DICON="$icon" \
    -DWEBVIEW2_LOADER="$loader" "$script" >/dev/null || fail "the $1 release's installer could not be built"
}
release confirms "$fake_confirms"
release dies "$fake_dies"
rm -f "$install_dir/qova-pos.update-failed"

"$run" "$work/confirms-release.exe" /UPDATE || fail "the confirming update ended with status $?"
cmp -s "$fake_confirms" "$install_dir/qova-pos.exe" || fail "a confirming new program was not kept"
[[ ! -e $install_dir/qova-pos.previous.exe && ! -e $install_dir/qova-pos.update-pending ]] ||
  fail "the confirmed update left the previous program or its marker behind"
[[ ! -e $install_dir/qova-pos.update-failed ]] || fail "a confirmed update left a failure note"
wait_until 20 running qova-pos.exe || fail "the confirming new program is not running"
end_program || true
wait_until 20 stopped qova-pos.exe || fail "the confirming program did not end"
rm -f "$install_dir/fake-started.txt"

"$run" "$work/dies-release.exe" /UPDATE || fail "the dying update ended with status $?"
cmp -s "$fake_confirms" "$install_dir/qova-pos.exe" || fail "a new program that died was not replaced by the old one"
[[ $(cat "$install_dir/qova-pos.update-failed") == ended ]] || fail "no note of the new program that died"
wait_until 20 test -s "$install_dir/fake-started.txt" || fail "the old program was not started again"
wait_until 20 running qova-pos.exe || fail "the old program is not running"
ended_at=$(tr -d '\r' <"$install_dir/fake-ended.txt") started_at=$(tr -d '\r' <"$install_dir/fake-started.txt")
echo "the old program came back $(((started_at - ended_at)))ms after the new one ended"
end_program || true
wait_until 20 stopped qova-pos.exe || fail "the old program did not end"

rm -f "$install_dir"/fake-*.txt
# A note the old program had no chance to read stays until the uninstaller removes it.
printf 'ended' >"$install_dir/qova-pos.update-failed"

# The installed program runs again for the silent install over it.
"$run" "$install_dir/qova-pos.exe" >/dev/null 2>&1 &
wait_until 20 running qova-pos.exe || fail "the installed program did not start"

# A silent install over the running program closes it, replaces it and starts it again;
# the start-with-the-computer choice follows /AUTOSTART, and an update or a silent
# install without it keeps what was chosen.
printf 'OLD' >>"$install_dir/qova-pos.exe"
"$run" "$setup" /S /AUTOSTART=0 || fail "the silent install over the running program ended with status $?"
cmp -s "$programs/qova-pos.exe" "$install_dir/qova-pos.exe" || fail "the silent install did not replace the running program"
wait_until 20 running qova-pos.exe || fail "the silent install did not start the program it had closed"
# The stand-in it closed noted its start; those notes are the test's, not the program's.
rm -f "$install_dir"/fake-*.txt
[[ -z $(auto_start) ]] || fail "/AUTOSTART=0 left the start-with-the-computer entry"
[[ -f "$desktop/QOVA POS.lnk" ]] || fail "an install did not make the desktop shortcut"
end_program || fail "the program could not be ended"
wait_until 20 stopped qova-pos.exe || fail "the program did not end"
"$run" "$setup" /UPDATE || fail "the update ended with status $?"
wait_until 20 running qova-pos.exe || fail "the update did not start the new program"
[[ -z $(auto_start) ]] || fail "an update turned starting with the computer back on"
"$run" "$setup" /S || fail "the silent install ended with status $?"
[[ -z $(auto_start) ]] || fail "a silent install without /AUTOSTART turned starting with the computer back on"
"$run" "$setup" /S /AUTOSTART=1 || fail "the silent install ended with status $?"
[[ $(auto_start) == "\"$program_path\"" ]] || fail "/AUTOSTART=1 made no start-with-the-computer entry"
wait_until 20 running qova-pos.exe || fail "the silent install did not start the program it had closed"

# The uninstaller, while the program runs, closes it first. It runs a copy of itself
# from the temporary folder and returns at once; removing its uninstall entry is the
# last thing it does (the folder goes before the shortcuts), so the checks wait for that.
"$run" "$install_dir/uninstall.exe" /S || fail "the uninstaller ended with status $?"
wait_until 30 gone "$uninstall_key" || true
[[ ! -e $install_dir ]] || fail "the program folder is still there: $(ls "$install_dir")"
wait_until 20 stopped qova-pos.exe || fail "the uninstaller left the program running"
[[ ! -e "$start_menu/QOVA POS.lnk" ]] || fail "the Start-menu shortcut is still there"
[[ ! -e "$start_menu/Alat teknisi QOVA POS.lnk" ]] || fail "the technicians' shortcut is still there"
[[ ! -e "$desktop/QOVA POS.lnk" ]] || fail "the desktop shortcut is still there"
[[ -z $(auto_start) ]] || fail "the start-with-the-computer entry is still there"
! reg_exists "$uninstall_key" || fail "the uninstall entry is still there"
! reg_exists "$scheme_key" || fail "the link registration is still there"
[[ -f $keep ]] || fail "the shop's data was removed"
echo "installed, updated, reinstalled over the running program, checked and uninstalled QOVA POS $version; the shop's data stayed"
