#!/usr/bin/python3
"""What a till meets after start-up, in the real qova-pos under Xvfb: the web process
killed, a page that hangs, the origin gone and back.

Usage: shift_e2e.py QOVA_POS_BINARY"""

import os
import signal
import sys
import time
from pathlib import Path

from harness import PAGE_HELPERS, TEST_ORIGIN, Results, Shell, session

# Every page says where it is and whether a command answers there.
READY = r"""<!doctype html><html><head><meta charset="utf-8"><title>Kasir</title></head>
<body style="font: 24px sans-serif"><h1>Kasir (test origin)</h1><script>""" + PAGE_HELPERS + r"""
invoke("app_info", {}).then(function (info) { report("ready", { href: location.href, info: info }); });
// The test moves the page on by answering /next with an address, as the web app would.
setInterval(function () {
  fetch("/next", { cache: "no-store" }).then(function (r) { return r.text(); }).then(function (next) {
    if (next) location.href = next;
  }, function () {});
}, 300);
</script></body></html>"""

# Hangs for good on its first load; answers like the cashier page on the next.
HUNG = r"""<!doctype html><html><head><meta charset="utf-8"><title>Macet</title></head>
<body><h1>Macet</h1><script>""" + PAGE_HELPERS + r"""
report("hung", location.href).then(function () { setTimeout(function () { for (;;) {} }, 300); });
</script></body></html>"""

# Busy for 30 s, then answers again by itself.
BUSY = r"""<!doctype html><html><head><meta charset="utf-8"><title>Sibuk</title></head>
<body><h1>Sibuk</h1><script>""" + PAGE_HELPERS + r"""
report("busy", location.href).then(function () {
  setTimeout(function () { var end = Date.now() + 30000; while (Date.now() < end) {} report("busy_done", true); }, 300);
});
</script></body></html>"""


def hang_once():
    loads = {"n": 0}

    def page():
        loads["n"] += 1
        return HUNG if loads["n"] == 1 else READY
    return page


class Next:
    """Where the ready page goes next, handed out once."""

    def __init__(self):
        self.url = ""

    def __call__(self):
        url, self.url = self.url, ""
        return url


def pages():
    return {"/kasir": READY, "/favicon.ico": b"\x00\x00\x01\x00", "/macet": hang_once(), "/sibuk": BUSY,
            "/next": Next()}


def open_page(origin, url):
    """The ready page navigates itself to `url`, as the web app does."""
    origin.pages["/next"].url = url


def descendants(pid):
    """Every process below `pid`, as (pid, command name)."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry.name), name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


def web_processes(shell):
    return [pid for pid, name in descendants(shell.process.pid) if name.startswith("WebKitWebProces")]


def wait_ready(origin, where, timeout=20):
    """The next page that reports it is ready and its command answered."""
    return origin.wait_report("ready", timeout, lambda v: where(v) and v["info"]["ok"])


def kill_web_process(origin, shell):
    """Kills the window's web process; gives the time until the page is back and answers
    commands, or None."""
    with origin.changed:
        origin.reports.clear()
    processes = web_processes(shell)
    if not processes:
        return None
    killed = time.monotonic()
    for pid in processes:
        os.kill(pid, signal.SIGKILL)
    if wait_ready(origin, lambda v: True) is None:
        return None
    return time.monotonic() - killed


def wait_windows(desktop, count, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if len(desktop.windows()) == count:
            return True
        time.sleep(0.2)
    return False


def nudge(desktop):
    """What a cashier does at a stuck screen: move the mouse, click, press a key. The
    engine notices a page that does not answer when it has something to tell it."""
    window = (desktop.windows() or [""])[0]
    desktop.xdotool("windowactivate", window)
    desktop.xdotool("mousemove", "--window", window, "200", "200", "click", "1")
    desktop.xdotool("key", "a")


def nudge_until_asked(desktop, seconds, wait):
    """Nudges the stuck page until the question about it is up (a second window),
    looking `wait` seconds after each nudge, for at most `seconds`."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        nudge(desktop)
        if wait_windows(desktop, 2, wait):
            return True
    return False


def crash_cases(results, desktop, origin, binary):
    shell = Shell(desktop, binary)
    results.check("cashier page up", wait_ready(origin, lambda v: v["href"] == TEST_ORIGIN + "/kasir", 30) is not None,
                  shell.output())
    for n in (1, 2):
        took = kill_web_process(origin, shell)
        results.check(f"killed web process {n}: the cashier page is back and commands answer", took is not None,
                      shell.output())
    results.check("the recovery is on the diagnostic stream", "proses halaman mogok: memuat ulang" in shell.output(),
                  shell.output())

    # A third in the same minute is still brought back; a fourth is not: the loader page
    # waits with its notice instead of spinning, then brings the cashier back.
    results.check("killed web process 3: back", kill_web_process(origin, shell) is not None, shell.output())
    with origin.changed:
        origin.reports.clear()
    before = origin.requests.count("/kasir")
    for pid in web_processes(shell):
        os.kill(pid, signal.SIGKILL)
    time.sleep(8)
    results.equal("a fourth crash within a minute is not reloaded at once", origin.requests.count("/kasir"), before)
    results.check("the loader page returns to the cashier after its countdown",
                  wait_ready(origin, lambda v: v["href"] == TEST_ORIGIN + "/kasir", 25) is not None, shell.output())
    results.check("the spent recoveries are on the diagnostic stream",
                  "3 kali pulih dalam 60 detik: menunggu di halaman pemuat" in shell.output(), shell.output())
    shell.stop()


def hang_cases(results, desktop, origin, binary):
    shell = Shell(desktop, binary)
    wait_ready(origin, lambda v: True, 30)
    with origin.changed:
        origin.reports.clear()
    # The cashier page goes to a page that hangs.
    origin_page = TEST_ORIGIN + "/macet?meja=2"
    loads_before = len(origin.requests)
    open_page(origin, origin_page)
    results.check("hung page loaded", origin.wait_report("hung", 20) is not None, shell.output())
    time.sleep(1)
    asked = nudge_until_asked(desktop, 40, 2)
    results.check("a hung page brings up the question", asked, shell.output())
    results.check("the hang is on the diagnostic stream", "halaman kasir tidak merespons selama 10 detik" in shell.output(),
                  shell.output())
    if asked:
        question = desktop.xdotool("search", "--onlyvisible", "--name", "^QOVA POS$").split()
        # The question is the smaller of the two.
        dialog = min(question, key=lambda w: area(desktop.xdotool("getwindowgeometry", w)))
        desktop.xdotool("windowactivate", "--sync", dialog)
        desktop.xdotool("key", "Return")
        results.check("Return reloads the hung page",
                      wait_ready(origin, lambda v: v["href"] == origin_page, 20) is not None, shell.output())
        results.check("the question is gone", wait_windows(desktop, 1, 5), str(desktop.windows()))
    results.check("the hung page was asked for again", origin.requests[loads_before:].count("/macet?meja=2") == 2,
                  str(origin.requests[loads_before:]))

    # A page busy for 30 s: the question comes, and goes by itself when the page answers.
    with origin.changed:
        origin.reports.clear()
    open_page(origin, TEST_ORIGIN + "/sibuk")
    results.check("busy page loaded", origin.wait_report("busy", 20) is not None, shell.output())
    asked = nudge_until_asked(desktop, 28, 1)
    results.check("a busy page brings up the question", asked, shell.output())
    results.check("the busy page answers again", origin.wait_report("busy_done", 30) is not None, shell.output())
    results.check("the question goes by itself", wait_windows(desktop, 1, 10), str(desktop.windows()))
    results.check("its end is on the diagnostic stream", "halaman kasir merespons lagi" in shell.output(),
                  shell.output())
    shell.stop()


def area(geometry):
    for line in geometry.splitlines():
        if "Geometry:" in line:
            w, h = line.split()[-1].split("x")
            return int(w) * int(h)
    return 0


def outage_cases(results, desktop, origin, binary):
    shell = Shell(desktop, binary)
    wait_ready(origin, lambda v: True, 30)
    address = TEST_ORIGIN + "/kasir?meja=4&tab=bayar#struk"
    with origin.changed:
        origin.reports.clear()
    open_page(origin, address)
    results.check("at the address before the outage", wait_ready(origin, lambda v: v["href"] == address, 20) is not None,
                  shell.output())
    with origin.changed:
        origin.reports.clear()
    origin.stop()
    reload_page(desktop)
    time.sleep(3)
    origin.start()
    back = wait_ready(origin, lambda v: True, 30)
    results.equal("back on the very address that failed, query and fragment", back and back["href"], address)
    results.check("the outage is on the diagnostic stream", "gagal memuat " + address in shell.output(),
                  shell.output())
    shell.stop()


def reload_page(desktop):
    window = (desktop.windows() or [""])[0]
    desktop.xdotool("windowactivate", "--sync", window)
    desktop.xdotool("key", "F5")


def main():
    binary = sys.argv[1]
    results = Results()
    with session(pages()) as (desktop, origin):
        crash_cases(results, desktop, origin, binary)
        hang_cases(results, desktop, origin, binary)
        outage_cases(results, desktop, origin, binary)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
