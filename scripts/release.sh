#!/usr/bin/env bash
# Makes a release of both editions from a clean tree, and checks it as a till will:
#
#   scripts/release.sh VERSION [OUT_DIR]     (OUT_DIR: build/release-VERSION)
#
# 1. builds the `release` and `windows-release` presets;
# 2. strips the programs; Authenticode-signs qova-pos.exe and qova-receipt.exe, then
#    builds the installer, which signs its uninstaller and itself
#    (scripts/authenticode-sign.sh);
# 3. signs each release file with minisign, after Authenticode, on its final bytes, with
#    the trusted comment "QOVA POS <version> <platform key>";
# 4. writes the update manifest latest.json (pub_date now);
# 5. reads the manifest and the files back with the updater's own parser and signature
#    check (qova-release-check), and only then says done.
# Each step's time and each file's size are printed.
#
# Secrets come from the environment and are checked before anything is built:
#   QOVA_MINISIGN_KEY            the minisign secret key file
#   QOVA_MINISIGN_PASSWORD       its password (empty for a key without one)
#   QOVA_AUTHENTICODE_*          the code-signing key (see scripts/authenticode-sign.sh)
# Settings:
#   QOVA_MINISIGN_PUBLIC_KEY     the public key the tills trust (keys/updater.pub)
#   QOVA_RELEASE_URL             where the files will be served
#                                (https://assets.qovashop.id/pos-desktop/VERSION)
#   QOVA_RELEASE_NOTES           the notes the update prompt shows (none)
#   QOVA_TIMESTAMP_URL           the Authenticode time-stamp server
set -euo pipefail
shopt -s inherit_errexit

say() { echo "release: $*" >&2; }
stop() { say "$*"; exit 2; }

[[ $# -ge 1 && $# -le 2 ]] || stop "usage: scripts/release.sh VERSION [OUT_DIR]"
version=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$source_dir/build/release-$version}
cd "$source_dir"

# What a release needs before the first build starts.
tree_version=$(sed -n 's/^project(qova_pos VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[[ $version == "$tree_version" ]] || stop "the tree is version $tree_version, not $version (CMakeLists.txt)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  [[ -z $(git status --porcelain) ]] || stop "the tree has uncommitted changes; a release is made from a clean tree"
fi
[[ -n ${QOVA_MINISIGN_KEY:-} ]] || stop "QOVA_MINISIGN_KEY is not set (the minisign secret key file)"
[[ -r $QOVA_MINISIGN_KEY ]] || stop "QOVA_MINISIGN_KEY cannot be read: $QOVA_MINISIGN_KEY"
[[ -v QOVA_MINISIGN_PASSWORD ]] || stop "QOVA_MINISIGN_PASSWORD is not set (empty for a key without a password)"
if [[ -n ${QOVA_AUTHENTICODE_PKCS12:-} ]]; then
  [[ -r $QOVA_AUTHENTICODE_PKCS12 ]] || stop "QOVA_AUTHENTICODE_PKCS12 cannot be read: $QOVA_AUTHENTICODE_PKCS12"
elif [[ -n ${QOVA_AUTHENTICODE_PKCS11_MODULE:-} ]]; then
  [[ -n ${QOVA_AUTHENTICODE_KEY:-} && -n ${QOVA_AUTHENTICODE_CERTS:-} ]] ||
    stop "QOVA_AUTHENTICODE_KEY and QOVA_AUTHENTICODE_CERTS are needed with QOVA_AUTHENTICODE_PKCS11_MODULE"
else
  stop "no Authenticode key: set QOVA_AUTHENTICODE_PKCS12, or QOVA_AUTHENTICODE_PKCS11_MODULE with QOVA_AUTHENTICODE_KEY and QOVA_AUTHENTICODE_CERTS"
fi
public_key=${QOVA_MINISIGN_PUBLIC_KEY:-$source_dir/keys/updater.pub}
[[ -r $public_key ]] || stop "the public key cannot be read: $public_key"
release_url=${QOVA_RELEASE_URL:-https://assets.qovashop.id/pos-desktop/$version}
release_url=${release_url%/}
[[ $release_url == https://* ]] || stop "QOVA_RELEASE_URL must be an https address: $release_url"
for tool in cmake minisign osslsigncode strip x86_64-w64-mingw32-strip python3; do
  command -v "$tool" >/dev/null || stop "$tool is missing (scripts/install-deps.sh windows)"
done

step_started=0
step() {
  step_started=$(date +%s%3N)
  say "$*"
}
step_done() { say "  $(( $(date +%s%3N) - step_started )) ms"; }

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/qova-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
[[ -f scripts/compiler-cache.sh ]] && source scripts/compiler-cache.sh

step "building the Linux edition (preset release)"
cmake --preset release >/dev/null
cmake --build --preset release -j"${QOVA_RELEASE_JOBS:-2}" >/dev/null
step_done
step "building the Windows edition (preset windows-release)"
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j"${QOVA_RELEASE_JOBS:-2}" >/dev/null
step_done

linux_file=qova-pos-$version-linux-x86_64
setup_file=QOVA-POS-setup-$version.exe
step "stripping the programs"
cp build/release/src/app/qova-pos "$out/$linux_file"
strip "$out/$linux_file"
# shellcheck source=/dev/null
source build/windows-release/installer.env
mkdir "$work/programs"
cp "${programs[@]}" "$work/programs/"
x86_64-w64-mingw32-strip "$work/programs/qova-pos.exe" "$work/programs/qova-receipt.exe"
step_done
step "Authenticode: qova-pos.exe and qova-receipt.exe"
bash scripts/authenticode-sign.sh "$work/programs/qova-pos.exe" "$work/programs/qova-receipt.exe"
step_done
step "the installer, its uninstaller and itself Authenticode-signed"
"$makensis" -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM_DIR="$work/programs" -DOUTFILE="$out/$setup_file" \
  -DICON="$installer_icon" -DWEBVIEW2_LOADER="$webview2_loader" "-DCOPYRIGHT=$copyright" \
  -DSIGN="$source_dir/scripts/authenticode-sign.sh" "$installer_script" >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log" >&2; stop "the installer could not be built"; }
step_done

# Each file under the key its manifest entry names; the updater refuses any other comment.
declare -A platform_files=([linux-x86_64]=$linux_file [windows-x86_64-nsis]=$setup_file)
step "minisign signatures"
for key in "${!platform_files[@]}"; do
  file=${platform_files[$key]}
  printf '%s\n' "$QOVA_MINISIGN_PASSWORD" |
    minisign -S -s "$QOVA_MINISIGN_KEY" -m "$out/$file" -x "$out/$file.minisig" -t "QOVA POS $version $key" \
      >"$work/minisign.log" 2>&1 || { cat "$work/minisign.log" >&2; stop "minisign could not sign $file"; }
done
step_done

step "the update manifest"
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
python3 - "$out/latest.json" "$version" "$pub_date" "${QOVA_RELEASE_NOTES:-}" "$release_url" "$out" \
  "${!platform_files[@]}" "${platform_files[@]}" <<'PY'
import base64, json, sys
path, version, pub_date, notes, url, out = sys.argv[1:7]
rest = sys.argv[7:]
keys, files = rest[:len(rest) // 2], rest[len(rest) // 2:]
manifest = {"version": version, "pub_date": pub_date, "platforms": {}}
if notes:
    manifest["notes"] = notes
for key, name in zip(keys, files):
    with open(f"{out}/{name}.minisig", "rb") as signature:
        manifest["platforms"][key] = {"url": f"{url}/{name}",
                                      "signature": base64.b64encode(signature.read()).decode()}
with open(path, "w", encoding="utf-8") as manifest_file:
    json.dump(manifest, manifest_file, indent=2, sort_keys=True)
    manifest_file.write("\n")
PY
step_done

step "checking the release as a till will (qova-release-check)"
build/release/src/app/qova-release-check "$out/latest.json" "$public_key" "$out" "$version" "${!platform_files[@]}" >&2 ||
  stop "the release does not pass the updater's own checks; do not publish it"
step_done

say "sizes:"
for file in "$out"/*; do
  printf '  %10d bytes  %s\n' "$(stat -c %s "$file")" "$(basename "$file")" >&2
done
setup_bytes=$(stat -c %s "$out/$setup_file")
((setup_bytes <= 2621440)) || stop "the setup is $setup_bytes bytes, more than 2.5 MB"
say "done: QOVA POS $version in $out"
