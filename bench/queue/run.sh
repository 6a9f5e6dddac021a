#!/usr/bin/env bash
# Receipts through a CUPS queue against a private cupsd and a loopback capture printer:
# time to refuse a paused queue, the per-receipt cost of following a job until CUPS has
# printed it (median of RUNS, default 10, with and without the follow-up), and the time
# to give up on a printer that is switched off. PRESET (default ci) is the build used.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
preset=${PRESET:-ci}
cd "$root"
cmake --preset "$preset" -DQOVA_BUILD_BENCH=ON >/dev/null
cmake --build --preset "$preset" --target queue_bench -j2 >/dev/null
exec "$root/tests/print/with_cupsd.sh" "$root/build/$preset/bench/queue/queue_bench" "${RUNS:-10}"
