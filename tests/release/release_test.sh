#!/usr/bin/env bash
# scripts/release.sh end to end, as the maker runs it, on a copy of this tree made
# version N+1 and committed (a release is made from a clean tree): the test builds'
# minisign key, a test Authenticode key, a time-stamp authority on loopback. First what
# must stop it before anything is built (each missing secret, another version,
# uncommitted changes), then the release itself: both files and their signatures, the
# manifest the updater reads, the setup at most 2.5 MB and Authenticode-signed, a file
# changed after signing caught by the release check. Then each edition's till of
# version N updates itself to it: the Linux test build, and the Windows setup N under
# Wine (run on a virtual display, with_xvfb.sh). Prints release.sh's step times and sizes.
#
# Usage: release_test.sh SOURCE_DIR KEYS_DIR LINUX_QOVA_POS SETUP_N STANDIN_DLL PROD_ORIGIN
#   (the test build's facts in the environment, as the end-to-end tests have them)
set -euo pipefail
source_dir=$1 keys=$2 linux_program=$3 setup_n=$4 standin=$5 prod=$6
here=$(cd "$(dirname "$0")" && pwd)
# scripts/test.sh builds the Linux edition first; scripts/test-windows.sh alone does not.
[[ -x $linux_program ]] || { echo "SKIPPED: no Linux test build at $linux_program (cmake --build --preset ci)" >&2; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qova-release-test.XXXXXX")
tsa=
cleanup() {
  [[ -n $tsa ]] && kill "$tsa" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The tree as committed, with this checkout's changes, one patch version up.
tree=$work/tree
mkdir "$tree"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree" 2>/dev/null) ||
  fail "the tree could not be copied"
current=$(sed -n 's/^project(qova_pos VERSION \([^ )]*\).*/\1/p' "$tree/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$current"
next=$major.$minor.$((patch + 1))
sed -i "s/^project(qova_pos VERSION $current/project(qova_pos VERSION $next/" "$tree/CMakeLists.txt"
git -C "$tree" init -q && git -C "$tree" add -A &&
  git -C "$tree" -c user.name=test -c user.email=test@invalid commit -qm "release $next" || fail "no git tree"

# shellcheck source=signing_authority.sh
source "$here/signing_authority.sh"
start_signing_authority "$work/pki"
# The key the test builds trust, so that their tills take this release, given a password
# as the maker's key has one.
cp "$keys/release.key" "$work/release.key"
printf 'minisign uji\nminisign uji\n' | minisign -C -s "$work/release.key" >/dev/null 2>&1 ||
  fail "the test key could not be given a password"
secrets=(QOVA_MINISIGN_KEY="$work/release.key" QOVA_MINISIGN_PASSWORD="minisign uji"
  QOVA_AUTHENTICODE_PKCS12="$work/pki/signer.p12" QOVA_AUTHENTICODE_PASSWORD="kata sandi uji")
settings=(QOVA_MINISIGN_PUBLIC_KEY="$keys/release.pub" QOVA_TIMESTAMP_URL="$tsa_url"
  QOVA_RELEASE_URL="https://localhost:$QOVA_TEST_UPDATE_PORT/pos-desktop/$next" QOVA_RELEASE_NOTES="Uji rilis $next")
# release.sh with the variables in the array named by $1, and the arguments after it.
release() {
  local -n variables=$1
  shift
  env -u QOVA_MINISIGN_KEY -u QOVA_MINISIGN_PASSWORD -u QOVA_AUTHENTICODE_PKCS12 -u QOVA_AUTHENTICODE_PKCS11_MODULE \
    "${variables[@]}" bash "$tree/scripts/release.sh" "$@"
}

# What stops it at once, saying why: the expected words, the variables' array, the arguments.
stops() {
  local expected=$1
  shift
  local status=0
  release "$@" >"$work/stop.out" 2>&1 || status=$?
  [[ $status == 2 ]] && grep -q -- "$expected" "$work/stop.out" ||
    fail "expected a stop naming '$expected', got status $status: $(cat "$work/stop.out")"
  [[ ! -e $tree/build ]] || fail "something was built before the stop ($expected)"
}
everything=("${secrets[@]}" "${settings[@]}")
for missing in QOVA_MINISIGN_KEY QOVA_MINISIGN_PASSWORD QOVA_AUTHENTICODE_PKCS12; do
  given=()
  for variable in "${everything[@]}"; do [[ $variable == "$missing="* ]] || given+=("$variable"); done
  stops "$missing" given "$next" "$work/out"
done
stops "not $current" everything "$current" "$work/out"
touch "$tree/uncommitted"
stops "uncommitted changes" everything "$next" "$work/out"
rm "$tree/uncommitted"

# The release.
release everything "$next" "$work/out" 2>&1 | tee "$work/release.log" | sed 's/^/  /' || fail "the release failed"
grep -q "^release: done" "$work/release.log" || fail "the release did not say done"
out=$work/out
setup=$out/QOVA-POS-setup-$next.exe
linux=$out/qova-pos-$next-linux-x86_64
for file in "$setup" "$linux" "$setup.minisig" "$linux.minisig" "$out/latest.json"; do
  [[ -s $file ]] || fail "no $(basename "$file")"
  grep -q "bytes  $(basename "$file")\$" "$work/release.log" || fail "no size printed for $(basename "$file")"
done
(($(stat -c %s "$setup") <= 2621440)) || fail "the setup is over 2.5 MB"
minisign -V -p "$keys/release.pub" -m "$setup" -x "$setup.minisig" | grep -qx "Trusted comment: QOVA POS $next windows-x86_64-nsis" ||
  fail "the setup's trusted comment is not the updater's"
minisign -V -p "$keys/release.pub" -m "$linux" -x "$linux.minisig" | grep -qx "Trusted comment: QOVA POS $next linux-x86_64" ||
  fail "the Linux file's trusted comment is not the updater's"
python3 - "$out/latest.json" "$next" <<'PY' || fail "the manifest is not as the updater reads it"
import json, sys
manifest = json.load(open(sys.argv[1]))
assert manifest["version"] == sys.argv[2] and manifest["notes"].startswith("Uji rilis")
assert set(manifest["platforms"]) == {"linux-x86_64", "windows-x86_64-nsis"}, manifest["platforms"]
PY
verify() { osslsigncode verify -CAfile "$work/pki/root.crt" -TSA-CAfile "$work/pki/root.crt" -in "$1" >"$work/verify.out" 2>&1; }
verify "$setup" || fail "the setup's Authenticode signature does not verify: $(tail -3 "$work/verify.out")"
# Read whole: grep -q would stop reading at the match, and readelf's SIGPIPE would then
# turn "not stripped" into a pass under pipefail.
[[ $(readelf -S "$linux") != *.symtab* ]] || fail "the Linux program is not stripped"

# The check a release ends with catches a file changed after signing.
cp -r "$out" "$work/changed"
printf 'x' >>"$work/changed/$(basename "$setup")"
! "$tree/build/release/src/app/qova-release-check" "$work/changed/latest.json" "$keys/release.pub" "$work/changed" \
  "$next" windows-x86_64-nsis >/dev/null 2>&1 || fail "the release check passed a changed setup"

# Each edition's till of version N takes the release.
python3 "$here/linux_update.py" "$linux_program" "$out" "$next" "$keys" "$source_dir/tests/updater/https_server.py" ||
  fail "the Linux till did not update to $next"
"$source_dir/tests/support/with_xvfb.sh" python3 "$here/windows_update.py" "$setup_n" "$standin" "$out" "$next" "$keys" \
  "$source_dir/tests/updater/https_server.py" "$work/pki/root.crt" "$prod" || fail "the Windows till did not update to $next"
echo "release $next made, signed and checked; each missing secret stopped it first; both editions' tills took it"
