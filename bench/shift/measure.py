#!/usr/bin/python3
"""How long the cashier waits after what a shift brings: the web process killed (until
the cashier page is back and a command answers), and the origin gone and back (from
the moment it answers again until the cashier page is back). Prints the figures.

Usage: measure.py QOVA_POS_BINARY [RUNS]"""

import signal
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from harness import TEST_ORIGIN, Shell, session  # noqa: E402
from shift_e2e import kill_web_process, pages, reload_page, wait_ready  # noqa: E402


def crash_recovery(desktop, origin, binary):
    """A fresh shell each time, so no run counts against the next one's recoveries."""
    with origin.changed:
        origin.reports.clear()
    shell = Shell(desktop, binary)
    try:
        if wait_ready(origin, lambda v: True, 30) is None:
            return None
        time.sleep(1)
        return kill_web_process(origin, shell)
    finally:
        shell.stop()


def origin_return(desktop, origin, run):
    # Another address each time: a page is never sent to where it is already.
    address = TEST_ORIGIN + f"/kasir?meja={run}#struk"
    with origin.changed:
        origin.reports.clear()
    origin.pages["/next"].url = address
    if wait_ready(origin, lambda v: v["href"] == address, 20) is None:
        return None
    with origin.changed:
        origin.reports.clear()
    origin.stop()
    reload_page(desktop)
    time.sleep(3)
    origin.start()
    back_at = time.monotonic()
    if wait_ready(origin, lambda v: v["href"] == address, 40) is None:
        return None
    return time.monotonic() - back_at


def show(name, figures):
    done = [f for f in figures if f is not None]
    if not done:
        print(f"{name}: no run finished")
        return
    print(f"{name}: median {statistics.median(done):.2f} s, min {min(done):.2f} s, max {max(done):.2f} s "
          f"({len(done)} of {len(figures)} runs)")


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with session(pages()) as (desktop, origin):
        crashes = [crash_recovery(desktop, origin, binary) for _ in range(runs)]
        shell = Shell(desktop, binary)
        wait_ready(origin, lambda v: True, 30)
        returns = [origin_return(desktop, origin, run) for run in range(runs)]
        shell.stop()
    show("web process killed -> cashier page back, command answered", crashes)
    show("origin answers again -> cashier page back at the failed address", returns)
    print("(the loader page checks again every 15 s, so the second figure lies between 0 and about 15 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
