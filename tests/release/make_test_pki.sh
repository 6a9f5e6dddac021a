#!/usr/bin/env bash
# Makes, in DIR, what the signing tests sign with: a root certificate authority, a
# code-signing certificate it issued (as a PKCS#12 file with the password "kata sandi uji"
# and as PEM), and a time-stamping certificate it issued. Nothing of it is kept.
# Usage: make_test_pki.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "make_test_pki: $* failed" >&2; "$@"; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=QOVA test root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout root.key -out root.crt
issue() {
  local name=$1 subject=$2 usage=$3
  quiet openssl req -newkey rsa:2048 -nodes -subj "$subject" -keyout "$name.key" -out "$name.csr"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' \
    "$usage" >"$name.ext"
  quiet openssl x509 -req -in "$name.csr" -CA root.crt -CAkey root.key -CAcreateserial -days 30 \
    -extfile "$name.ext" -out "$name.crt"
}
issue signer "/CN=QOVA test code signing/O=QOVA" codeSigning
issue tsa "/CN=QOVA test time-stamping" timeStamping
quiet openssl pkcs12 -export -in signer.crt -inkey signer.key -certfile root.crt -passout "pass:kata sandi uji" \
  -out signer.p12
