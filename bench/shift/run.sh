#!/usr/bin/env bash
# Recovery times of the shell after a killed web process and after an outage. Prints them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
scripts/install-deps.sh test
# The ci preset compiles in the loopback origin this benchmark serves.
cmake --preset ci >/dev/null
cmake --build --preset ci --target qova-pos >/dev/null
# What the ci build compiled in, as CTest hands it to the end-to-end harness.
export QOVA_TEST_ORIGIN_PORT=47810 QOVA_TEST_UPDATE_PORT=47811 QOVA_APP_VERSION=0.3.1 \
  QOVA_BUILD_PLATFORM=linux QOVA_BUILD_ARCH=x86_64
/usr/bin/python3 "$here/measure.py" build/ci/src/app/qova-pos "${RUNS:-5}"
