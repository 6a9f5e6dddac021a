#!/usr/bin/env bash
# A shop build holds no way to trust the test root, nor to set a certificate check
# aside: configures this tree as a shop build (release, test keys off) in a folder of its
# own, checks that no file of the test root is part of anything it builds, then builds
# the updater's platform code and checks its objects for the test root's symbols.
# Usage: shop_build_trust_test.sh SOURCE BUILD NM [cmake arguments...]
set -euo pipefail
source=$1 build=$2 nm=$3
shift 3

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TESTS=OFF \
  -DQOVA_UPDATER_TEST_KEYS=OFF -DQOVA_LOOPBACK_ORIGINS=OFF "$@" >/dev/null

status=0
if ninja -C "$build" -t targets all | grep -i 'test_root'; then
  echo "FAIL: the shop build compiles test-root code (above)"
  status=1
fi

cmake --build "$build" --target qova_platform_updater >/dev/null
library=$(find "$build/src/platform" -name 'libqova_platform_updater.a' | head -n 1)
symbols=$("$nm" -A "$library")
# The test root's own entry point, and the certificate chain calls only it makes.
if grep -E 'make_http_client_with_test_root|CertGetCertificateChain|CertVerifyCertificateChainPolicy' <<<"$symbols"; then
  echo "FAIL: the shop build's updater objects hold test-root code (above)"
  status=1
fi
if ! grep -q 'make_http_client' <<<"$symbols"; then
  echo "FAIL: no HTTP client in $library: the check looked at the wrong objects"
  status=1
fi
[[ $status -eq 0 ]] && echo "the shop build holds no test-root code"
exit $status
