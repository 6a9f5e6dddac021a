#!/usr/bin/env bash
# Authenticode-signs Windows programs in place with osslsigncode: SHA-256 digests and an
# RFC 3161 time-stamp, so that the signature stays valid after the certificate expires.
# The key never comes from the repository; the environment names it:
#
#   QOVA_AUTHENTICODE_PKCS12         a PKCS#12 file (.p12/.pfx) with the key and its chain
#   or
#   QOVA_AUTHENTICODE_PKCS11_MODULE  the token's PKCS#11 module (a .so)
#   QOVA_AUTHENTICODE_KEY            the key on the token (a pkcs11: URI)
#   QOVA_AUTHENTICODE_CERTS          the certificate and its chain (PEM or DER)
#
#   QOVA_AUTHENTICODE_PASSWORD       the PKCS#12 password or the token's PIN, if any
#   QOVA_TIMESTAMP_URL               the time-stamp server (default below)
#
# Usage: authenticode-sign.sh FILE...   (NSIS's !finalize and !uninstfinalize call it
# with the installer and the uninstaller.)
set -euo pipefail

timestamp_url=${QOVA_TIMESTAMP_URL:-http://timestamp.digicert.com}
say() { echo "authenticode-sign: $*" >&2; }

key=()
if [[ -n ${QOVA_AUTHENTICODE_PKCS12:-} ]]; then
  [[ -r $QOVA_AUTHENTICODE_PKCS12 ]] || { say "QOVA_AUTHENTICODE_PKCS12 cannot be read: $QOVA_AUTHENTICODE_PKCS12"; exit 2; }
  key=(-pkcs12 "$QOVA_AUTHENTICODE_PKCS12")
elif [[ -n ${QOVA_AUTHENTICODE_PKCS11_MODULE:-} ]]; then
  for name in QOVA_AUTHENTICODE_KEY QOVA_AUTHENTICODE_CERTS; do
    [[ -n ${!name:-} ]] || { say "$name is not set (the PKCS#11 token needs it)"; exit 2; }
  done
  key=(-pkcs11module "$QOVA_AUTHENTICODE_PKCS11_MODULE" -certs "$QOVA_AUTHENTICODE_CERTS" -key "$QOVA_AUTHENTICODE_KEY")
else
  say "no signing key: set QOVA_AUTHENTICODE_PKCS12, or QOVA_AUTHENTICODE_PKCS11_MODULE with QOVA_AUTHENTICODE_KEY and QOVA_AUTHENTICODE_CERTS"
  exit 2
fi
[[ $# -gt 0 ]] || { say "no file to sign"; exit 2; }

for file in "$@"; do
  # osslsigncode writes a new file; it replaces the original only once complete.
  signed="$(dirname "$file")/.signing.$$.$(basename "$file")"
  rm -f "$signed"
  # The password goes through a pipe, never the command line that other users can list.
  if ! printf '%s' "${QOVA_AUTHENTICODE_PASSWORD:-}" |
    osslsigncode sign "${key[@]}" -readpass - -h sha256 -n "QOVA POS" -i "https://qovashop.id" \
      -ts "$timestamp_url" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    say "signing $file failed:"
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
