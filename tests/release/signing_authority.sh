# Sourced by the signing tests. start_signing_authority DIR makes the test's root and
# certificates in DIR (make_test_pki.sh) and starts the time-stamp authority on
# loopback; it sets tsa (the server's pid, for the caller's clean-up) and tsa_url.
# Needs the caller's fail().
start_signing_authority() {
  local dir=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  bash "$here/make_test_pki.sh" "$dir"
  python3 "$here/timestamp_server.py" "$dir/tsa.crt" "$dir/tsa.key" "$dir" >"$dir/tsa.port" &
  tsa=$!
  for _ in $(seq 100); do [[ -s $dir/tsa.port ]] && break; sleep 0.1; done
  [[ -s $dir/tsa.port ]] || fail "the time-stamp server did not start"
  tsa_url=http://127.0.0.1:$(cat "$dir/tsa.port")
}
