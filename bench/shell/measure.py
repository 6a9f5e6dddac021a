#!/usr/bin/python3
"""Start-up time and memory of qova-pos against a minimal WebKitGTK program loading the
same loader page, side by side, under Xvfb: RSS and PSS summed over every process of the
program (the web and network processes are its children), medians of RUNS runs.

Usage: measure.py LOADER_HTML LOGO_PNG RUNS NAME=COMMAND...
The first program is the reference the others are compared with. In COMMAND, words are
split at spaces and {url} stands for the loader page's address."""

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


def memory_mb(pid):
    """RSS and PSS of the process and all its descendants. PSS shares each page among
    the processes that map it, so libraries mapped by several count once in total."""
    rss = pss = 0
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024, len(descendants(pid))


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
        rss, pss, processes = memory_mb(shell.process.pid)
    finally:
        shell.stop()
    return loader, kasir, rss, pss, processes


def main():
    loader_html, logo, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = [arg.split("=", 1) for arg in sys.argv[4:]]
    url = "http://127.0.0.1:47810/loader.html"
    pages = {"/kasir": KASIR, "/favicon.ico": b"\0", "/loader.html": Path(loader_html).read_text(),
             "/logo.png": Path(logo).read_bytes()}
    desktop = Desktop()
    origin = TestOrigin(pages)
    try:
        desktop.start()
        origin.start()
        rows = {}
        for name, command in programs:
            argv = [word.replace("{url}", url) for word in command.split(" ")]
            samples = [one_run(desktop, origin, argv) for _ in range(runs)]
            rows[name] = [statistics.median(s[i] for s in samples) for i in range(5)]
        width = max(len(name) for name in rows) + 2
        print(f"{'program':<{width}} {'loader ms':>10} {'/kasir ms':>10} {'RSS MB':>8} {'PSS MB':>8} "
              f"{'processes':>9} {'PSS x ref':>9}")
        reference = next(iter(rows.values()))
        for name, (loader, kasir, rss, pss, processes) in rows.items():
            print(f"{name:<{width}} {loader * 1000:>10.0f} {kasir * 1000:>10.0f} {rss:>8.0f} {pss:>8.0f} "
                  f"{processes:>9.0f} {pss / reference[3]:>9.2f}")
        print(f"medians of {runs} runs; memory 3 s after /kasir loaded")
    finally:
        origin.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
