#!/bin/sh
# Runs a command while three loopback HTTPS servers serve a test file: one with the
# test build's certificate (QOVA_TEST_HTTPS_PORT), one with a self-signed certificate
# (QOVA_TEST_UNTRUSTED_PORT) and one with a certificate of the test authority for
# another host name (QOVA_TEST_WRONG_HOST_PORT). The servers started here are stopped
# here.
#
# Usage: with_https_servers.sh KEYS_DIR COMMAND...
set -eu
keys=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
pids=
stop() {
  for pid in $pids; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap stop EXIT
trap 'exit 1' INT TERM

mkdir "$root/www"
# 300000 bytes of a pattern the test makes again: more than one read of the body.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 251 for i in range(300000)))' >"$root/www/body.bin"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$root/self.key" -out "$root/self.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=wrong.example -keyout "$root/wrong.key" -out "$root/wrong.csr" \
  2>/dev/null
printf 'subjectAltName=DNS:wrong.example\n' >"$root/wrong.ext"
openssl x509 -req -in "$root/wrong.csr" -CA "$keys/ca.crt" -CAkey "$keys/ca.key" -CAserial "$root/ca.srl" \
  -CAcreateserial -days 2 -extfile "$root/wrong.ext" -out "$root/wrong.crt" 2>/dev/null

serve() {
  python3 "$here/https_server.py" "$root/www" "$1" "$2" >"$root/$3.port" 2>"$root/$3.log" &
  pids="$pids $!"
  tries=0
  until [ -s "$root/$3.port" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "the $3 server did not start" >&2; exit 1; fi
    sleep 0.1
  done
}
serve "$keys/server.crt" "$keys/server.key" good
serve "$root/self.crt" "$root/self.key" untrusted
serve "$root/wrong.crt" "$root/wrong.key" wrong-host
QOVA_TEST_HTTPS_PORT=$(cat "$root/good.port")
QOVA_TEST_UNTRUSTED_PORT=$(cat "$root/untrusted.port")
QOVA_TEST_WRONG_HOST_PORT=$(cat "$root/wrong-host.port")
export QOVA_TEST_HTTPS_PORT QOVA_TEST_UNTRUSTED_PORT QOVA_TEST_WRONG_HOST_PORT
status=0
"$@" || status=$?
exit "$status"
