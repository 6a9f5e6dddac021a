#!/usr/bin/python3
"""Start-up time and memory of qova-pos against a minimal WebKitGTK program loading the
same loader page, side by side, under Xvfb: RSS and PSS summed over every process of the
program (the web and network processes are its children), medians of RUNS runs.

Usage: measure.py LOADER_HTML LOGO_PNG RUNS NAME=COMMAND...
The first program is the reference the others are compared with. In COMMAND, words are
split at spaces and {url} stands for the loader page's address."""

import os
import random
import statistics
import subprocess
import struct
import sys
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests/e2e"))
from harness import Desktop, Shell, TestOrigin  # noqa: E402

# The cashier page a shop works in all day: a product grid of pictures, then another
# category of them, as a cashier browses. Both categories' pictures stay in the engine's
# caches, which is what the cache and memory-pressure settings act on.
PRODUCTS = 120
# Long enough for the engine's memory-pressure check, which looks every few seconds.
SETTLE_S = int(os.environ.get("SETTLE_S", "10"))
# A folder for a screenshot of each program's first run, compared with the first program's.
SHOTS = os.environ.get("SHOTS")
KASIR = """<!doctype html><html><body><h1>Kasir</h1><div id="grid"></div><script>
function category(first) {
  var grid = document.getElementById("grid"), left = %d;
  grid.textContent = "";
  return new Promise(function (done) {
    for (var i = first; i < first + %d; ++i) {
      var img = new Image(96, 96);
      img.onload = img.onerror = function () { if (--left === 0) done(); };
      img.src = "/product/" + i + ".png";
      grid.appendChild(img);
    }
  });
}
addEventListener("load", function () {
  category(0).then(function () { return category(%d); }).then(function () {
    fetch("/report", { method: "POST", body: JSON.stringify({ name: "kasir", value: true }) });
  });
});
</script></body></html>""" % (PRODUCTS, PRODUCTS, PRODUCTS)


def product_png(seed, side=192):
    """A photo-like picture that neither compresses nor decodes to nothing."""
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(side * 3) for _ in range(side))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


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
    """RSS and PSS of the process and all its descendants, and PSS by kind of process
    (the program, its web process, its network process). PSS shares each page among
    the processes that map it, so libraries mapped by several count once in total."""
    rss = pss = 0
    by_kind = {"ui": 0.0, "web": 0.0, "network": 0.0}
    for p in descendants(pid):
        try:
            name = Path(f"/proc/{p}/comm").read_text().strip()
            kind = "web" if name.startswith("WebKitWeb") else "network" if name.startswith("WebKitNetwork") else "ui"
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
                    by_kind[kind] += int(line.split()[1]) / 1024
        except OSError:
            pass
    return rss / 1024, pss / 1024, len(descendants(pid)), by_kind


def one_run(desktop, origin, argv, shot=None):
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
        time.sleep(SETTLE_S)
        if shot:
            desktop.screenshot(shot)
        rss, pss, processes, by_kind = memory_mb(shell.process.pid)
    finally:
        shell.stop()
    return loader, kasir, rss, pss, processes, by_kind["ui"], by_kind["web"], by_kind["network"]


def compare_shots(folder, names):
    """How many pixels of each program's screen differ from the first program's."""
    for name in names[1:]:
        result = subprocess.run(["compare", "-metric", "AE", str(folder / f"{names[0]}.png"),
                                 str(folder / f"{name}.png"), "null:"], capture_output=True, text=True)
        print(f"screen of {name}: {result.stderr.strip()} pixels differ from {names[0]}")


def main():
    loader_html, logo, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = [arg.split("=", 1) for arg in sys.argv[4:]]
    # The loader is on a site of its own and the cashier page on another, as in the shell
    # (its own scheme, then the shop's origin): the bare program then does what WebKitGTK
    # does by default on that navigation.
    url = "http://localhost:47810/loader.html"
    pages = {"/kasir": KASIR, "/favicon.ico": b"\0", "/loader.html": Path(loader_html).read_text(),
             "/logo.png": Path(logo).read_bytes()}
    pages.update({f"/product/{i}.png": product_png(i) for i in range(2 * PRODUCTS)})
    desktop = Desktop()
    origin = TestOrigin(pages)
    try:
        desktop.start()
        origin.start()
        rows = {}
        for name, command in programs:
            argv = [word.replace("{url}", url) for word in command.split(" ")]
            shot = Path(SHOTS) / f"{name}.png" if SHOTS else None
            samples = [one_run(desktop, origin, argv, shot if i == 0 else None) for i in range(runs)]
            rows[name] = [statistics.median(s[i] for s in samples) for i in range(8)]
        width = max(len(name) for name in rows) + 2
        print(f"{'program':<{width}} {'loader ms':>10} {'/kasir ms':>10} {'RSS MB':>8} {'PSS MB':>8} "
              f"{'processes':>9} {'PSS x ref':>9} {'ui/web/net PSS MB':>18}")
        reference = next(iter(rows.values()))
        for name, (loader, kasir, rss, pss, processes, ui, web, net) in rows.items():
            print(f"{name:<{width}} {loader * 1000:>10.0f} {kasir * 1000:>10.0f} {rss:>8.0f} {pss:>8.0f} "
                  f"{processes:>9.0f} {pss / reference[3]:>9.2f} {f'{ui:.0f}/{web:.0f}/{net:.0f}':>18}")
        print(f"medians of {runs} runs; memory {SETTLE_S} s after /kasir loaded")
        if SHOTS:
            compare_shots(Path(SHOTS), [name for name, _ in programs])
    finally:
        origin.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
