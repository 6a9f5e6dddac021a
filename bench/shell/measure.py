#!/usr/bin/python3
"""Start-up time and memory of qova-pos against a minimal WebKitGTK program loading the
same loader page, side by side, under Xvfb.

Usage: measure.py QOVA_POS FLOOR LOADER_HTML LOGO_PNG [RUNS]"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests/e2e"))
from harness import Desktop, Shell, TestOrigin  # noqa: E402

KASIR = """<!doctype html><html><body><h1>Kasir</h1><script>
addEventListener("load", function () { fetch("/report", { method: "POST", body: JSON.stringify({ name: "kasir", value: true }) }); });
</script></body></html>"""


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry.name))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def rss_mb(pid):
    total = 0
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def one_run(desktop, origin, argv):
    origin.reports.clear()
    origin.requests.clear()
    start = time.perf_counter()
    shell = Shell(desktop, *argv)
    try:
        loader = kasir = None
        if origin.wait_request("/favicon.ico", 30):
            loader = time.perf_counter() - start
        if origin.wait_report("kasir", 30) is not None:
            kasir = time.perf_counter() - start
        time.sleep(3)
        memory = rss_mb(shell.process.pid)
    finally:
        shell.stop()
    return loader, kasir, memory


def main():
    qova, floor, loader_html, logo = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    pages = {"/kasir": KASIR, "/favicon.ico": b"\0", "/loader.html": Path(loader_html).read_text(),
             "/logo.png": Path(logo).read_bytes()}
    desktop = Desktop()
    origin = TestOrigin(pages)
    try:
        desktop.start()
        origin.start()
        rows = {}
        for name, argv in (("webkit floor", [floor, "http://127.0.0.1:47810/loader.html"]), ("qova-pos", [qova])):
            samples = [one_run(desktop, origin, argv) for _ in range(runs)]
            rows[name] = [statistics.median(s[i] for s in samples) for i in range(3)]
        print(f"{'program':<14} {'loader page ms':>15} {'/kasir ms':>10} {'RSS MB':>8}")
        for name, (loader, kasir, memory) in rows.items():
            print(f"{name:<14} {loader * 1000:>15.0f} {kasir * 1000:>10.0f} {memory:>8.0f}")
        q, f = rows["qova-pos"], rows["webkit floor"]
        print(f"overhead       {(q[0] - f[0]) * 1000:>15.0f} {(q[1] - f[1]) * 1000:>10.0f} {q[2] - f[2]:>8.0f}")
        print(f"stripped size of the webkit floor: {os.path.getsize(floor) / 1024:.0f} KiB")
    finally:
        origin.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
