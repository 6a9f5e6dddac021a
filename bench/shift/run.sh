#!/usr/bin/env bash
# Recovery times of the shell after a killed web process and after an outage. Prints them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
# shellcheck source=../ci_shell.sh
source "$here/../ci_shell.sh"
/usr/bin/python3 "$here/measure.py" build/ci/src/app/qova-pos "${RUNS:-5}"
