#!/usr/bin/env bash
# Builds with warnings as errors, checks the house style and runs every test; then runs
# the core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer; then
# cross-builds the Windows edition, checks the style of its own sources and runs its
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
source scripts/compiler-cache.sh

cmake --preset ci >/dev/null
cmake --build --preset ci
scripts/check-style.sh --linux build/ci
ctest --preset ci

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

scripts/test-windows.sh
