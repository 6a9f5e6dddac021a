#!/usr/bin/env bash
# Authenticode signing as a release does it, with a code-signing certificate, a root and
# a time-stamp authority made here: both programs signed by scripts/authenticode-sign.sh,
# the installer built with it (the uninstaller signed by !uninstfinalize, the setup by
# !finalize). Every signed file verifies against the root with a SHA-256 digest and a
# time-stamp; one changed byte fails; the installed uninstaller carries its signature;
# no key in the environment stops the script with the names it needs. Prints each
# step's time.
# Usage: authenticode_test.sh WINE_RUN PROGRAMS_DIR MAKENSIS ICON WEBVIEW2_LOADER VERSION
set -euo pipefail
run=$1 programs=$2 makensis=$3 icon=$4 loader=$5 version=$6
: "${WINEPREFIX:?}"
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
sign=$source_dir/scripts/authenticode-sign.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/qova-authenticode.XXXXXX")
tsa=
install_dir=
cleanup() {
  [[ -n $tsa ]] && kill "$tsa" 2>/dev/null
  if [[ -n $install_dir && -e $install_dir/uninstall.exe ]]; then
    "$run" "$install_dir/uninstall.exe" /S || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

# shellcheck source=signing_authority.sh
source "$here/signing_authority.sh"
start_signing_authority "$work/pki"

# Without a key the script names what it needs and signs nothing.
cp "$programs/qova-receipt.exe" "$work/unsigned.exe"
status=0
env -u QOVA_AUTHENTICODE_PKCS12 -u QOVA_AUTHENTICODE_PKCS11_MODULE bash "$sign" "$work/unsigned.exe" \
  2>"$work/missing.err" || status=$?
[[ $status == 2 ]] && grep -q QOVA_AUTHENTICODE_PKCS12 "$work/missing.err" ||
  fail "a missing key did not stop signing with its name: $status $(cat "$work/missing.err")"
cmp -s "$programs/qova-receipt.exe" "$work/unsigned.exe" || fail "the file was changed without a key"

export QOVA_AUTHENTICODE_PKCS12=$work/pki/signer.p12 QOVA_AUTHENTICODE_PASSWORD="kata sandi uji"
export QOVA_TIMESTAMP_URL=$tsa_url
mkdir "$work/programs"
cp "$programs/qova-pos.exe" "$programs/qova-receipt.exe" "$work/programs/"
start=$(now_ms)
bash "$sign" "$work/programs/qova-pos.exe" "$work/programs/qova-receipt.exe"
echo "signing both programs: $(($(now_ms) - start)) ms"
start=$(now_ms)
"$makensis" -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM_DIR="$work/programs" \
  -DOUTFILE="$work/QOVA-POS-setup-$version.exe" -DICON="$icon" -DWEBVIEW2_LOADER="$loader" \
  "-DCOPYRIGHT=Hak cipta © 2026 QOVA" -DSIGN="$sign" "$source_dir/dist/windows/installer.nsi" >/dev/null ||
  fail "the signed installer could not be built"
echo "building the installer with its uninstaller and itself signed: $(($(now_ms) - start)) ms"

verify() {
  osslsigncode verify -CAfile "$work/pki/root.crt" -TSA-CAfile "$work/pki/root.crt" -in "$1" >"$work/verify.out" 2>&1
}
for file in "$work/programs/qova-pos.exe" "$work/programs/qova-receipt.exe" "$work/QOVA-POS-setup-$version.exe"; do
  verify "$file" || fail "$(basename "$file") does not verify: $(tail -5 "$work/verify.out")"
  grep -q "Message digest algorithm *: SHA256" "$work/verify.out" || fail "$(basename "$file") is not signed with SHA-256"
  grep -q "Timestamp time:" "$work/verify.out" || fail "$(basename "$file") has no time-stamp"
  grep -q "Subject: /CN=QOVA test code signing" "$work/verify.out" || fail "$(basename "$file") names another signer"
  # One byte changed in the middle of the file.
  python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[len(d) // 2] ^= 1
open(sys.argv[2], "wb").write(d)' "$file" "$work/changed.exe"
  ! verify "$work/changed.exe" || fail "$(basename "$file") with one byte changed still verifies"
done

# The uninstaller as installed is the one !uninstfinalize signed.
windows_path() { "$run" cmd.exe /c "echo $1" | tr -d '\r'; }
install_dir=$(winepath -u "$(windows_path '%LOCALAPPDATA%')\\Programs\\QOVA POS" 2>/dev/null)
"$run" "$work/QOVA-POS-setup-$version.exe" /S /AUTOSTART=0 || fail "the signed installer did not install"
for file in uninstall.exe qova-pos.exe qova-receipt.exe; do
  verify "$install_dir/$file" || fail "the installed $file does not verify: $(tail -5 "$work/verify.out")"
done
"$run" "$install_dir/uninstall.exe" /S || fail "the signed uninstaller ended with status $?"
# The uninstaller goes on from a copy of itself; removing its entry is the last it does.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qovashop.pos.desktop'
for _ in $(seq 150); do "$run" reg.exe query "$uninstall_key" >/dev/null 2>&1 || break; sleep 0.2; done
install_dir=
echo "signed programs, uninstaller and installer verify against the test root; changed bytes do not"
