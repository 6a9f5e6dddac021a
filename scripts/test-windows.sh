#!/usr/bin/env bash
# Cross-builds the Windows edition with warnings as errors, checks the house style of the
# sources only it compiles and runs its tests under Wine, in a Wine prefix of the build's
# own (build/windows-ci/wine). The first run on a machine also builds the Windows
# libraries into their cache (install-deps.sh runs scripts/windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
source scripts/compiler-cache.sh

cmake --preset windows-ci >/dev/null
cmake --build --preset windows-ci -j1
scripts/check-style.sh --windows build/windows-ci
# The test run stops the prefix's wineserver itself; this covers a run cut short.
export WINEPREFIX=$PWD/build/windows-ci/wine
trap '[[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null || true' EXIT
ctest --preset windows-ci
