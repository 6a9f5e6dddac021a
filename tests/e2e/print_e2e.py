#!/usr/bin/python3
"""Printing through the real shell: the test origin's page renders a receipt on a
canvas and calls print_raster and open_drawer; a loopback network printer receives
the bytes, which must equal what qova-receipt makes of the same picture.

Usage: print_e2e.py QOVA_POS_BINARY QOVA_RECEIPT_BINARY"""

import base64
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import BUILD_IDENTITY, CapturePrinter, Results, Shell, session

KASIR = r"""<!doctype html><html><body><h1>Cetak</h1><canvas id="c" width="576" height="300"></canvas><script>
function report(name, value) { return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) }); }
function invoke(c, a) { return window.__QOVA_IPC__.core.invoke(c, a).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, error: String(e) }; }); }
function config(port, extra) { return Object.assign({ kind: "network", target: "127.0.0.1:" + port, paperMm: 80 }, extra || {}); }
(async function () {
  var params = await (await fetch("/params")).json();
  await report("unset_print", await invoke("print_raster", { png: "QUJD" }));
  await report("unset_drawer", await invoke("open_drawer", {}));

  var canvas = document.getElementById("c"), g = canvas.getContext("2d");
  g.fillStyle = "#fff"; g.fillRect(0, 0, 576, 300); g.fillStyle = "#000"; g.font = "28px sans-serif";
  g.fillText("QOVA POS - Toko Maju", 20, 50); g.fillText("Kopi susu   Rp18.000", 20, 110);
  g.fillStyle = "#888"; g.fillRect(20, 150, 536, 40);
  var png = canvas.toDataURL("image/png").split(",")[1];
  await report("png", png);
  await report("print", await invoke("print_raster", { png: png, config: config(params.capture, { copies: 2, openDrawer: true }) }));
  await report("drawer", await invoke("open_drawer", { config: config(params.capture, { openDrawer: false }) }));
  await report("paper_out", await invoke("print_raster", { png: png, config: config(params.paper_out) }));

  var blob = await (await fetch("/receipt.png")).blob();
  var long = await new Promise(function (resolve) { var r = new FileReader(); r.onload = function () { resolve(r.result.split(",")[1]); }; r.readAsDataURL(blob); });

  // A print to a printer that stalls must not hold up the next one.
  var order = [];
  var stuck = invoke("print_raster", { png: long, config: config(params.stalled, { copies: 5 }) }).then(function (r) { order.push("stalled"); return r; });
  var quick = invoke("print_raster", { png: png, config: config(params.capture) }).then(function (r) { order.push("quick"); return r; });
  await quick;
  await report("quick_first", order.slice());
  await stuck;

  // Latency of a long receipt from the call to the last byte at the printer.
  var started = Date.now() / 1000;
  var result = await invoke("print_raster", { png: long, config: config(params.capture) });
  await report("latency", { started: started, result: result });
  // Last: an embedded page of the test build, which may call commands like the loader page.
  location.href = "qova://app/probe.html";
})();
</script></body></html>"""


def make_receipt_png(path):
    """A 576 x 2400 receipt-like picture, written with Python's standard library only."""
    import struct
    import zlib
    width, height = 576, 2400
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            ink = (y % 24) < 14 and (x // 9 + y // 24) % 3 != 0 and 16 < x < 560
            rows += b"\x00\x00\x00\xff" if ink else b"\xff\xff\xff\xff"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def encode_with_tool(tool, png_bytes, work, *flags):
    source, out = work / "in.png", work / "out.bin"
    source.write_bytes(png_bytes)
    subprocess.run([tool, "encode", str(source), "--paper", "80", "-o", str(out), *flags], check=True)
    return out.read_bytes()


def main():
    binary, tool = sys.argv[1], sys.argv[2]
    results = Results()
    work = Path(tempfile.mkdtemp(prefix="qova-print-e2e-"))
    make_receipt_png(work / "receipt.png")
    capture = CapturePrinter()
    stalled = CapturePrinter(stall=True)
    # DLE EOT 1..4: off-line, stopped at the paper end, no error, paper roll gone.
    paper_out = CapturePrinter(status=bytes([0x1A, 0x32, 0x12, 0x72]))
    params = '{"capture": %d, "stalled": %d, "paper_out": %d}' % (capture.port, stalled.port, paper_out.port)
    pages = {"/kasir": KASIR, "/favicon.ico": b"\0", "/params": params,
             "/receipt.png": (work / "receipt.png").read_bytes()}
    try:
        with session(pages) as (desktop, origin):
            shell = Shell(desktop, binary)
            unset = "Printer belum diatur. Buka menu Printer untuk memilih printer."
            results.equal("print without settings", origin.wait_report("unset_print"), {"ok": False, "error": unset})
            results.equal("drawer without settings", origin.wait_report("unset_drawer"), {"ok": False, "error": unset})

            png = base64.b64decode(origin.wait_report("png") or "")
            results.equal("print_raster resolves", origin.wait_report("print"), {"ok": True, "value": None})
            results.equal("open_drawer resolves", origin.wait_report("drawer"), {"ok": True, "value": None})
            jobs = capture.wait_jobs(2)
            one_copy = encode_with_tool(tool, png, work)
            drawer = bytes([0x1B, 0x70, 0x00, 0x19, 0xFA])
            results.check("two copies of the qova-receipt stream, then the drawer pulse",
                          len(jobs) >= 1 and jobs[0][0] == one_copy * 2 + drawer,
                          f"got {len(jobs[0][0]) if jobs else 0} bytes, expected {len(one_copy) * 2 + 5}")
            results.check("open_drawer sends the seven bytes", len(jobs) >= 2 and jobs[1][0] == bytes([0x1B, 0x40]) + drawer)
            results.equal("a receipt asks a silent printer once, the drawer never", capture.asked[:2], [[1], []])
            results.equal("a printer out of paper refuses the receipt", origin.wait_report("paper_out"),
                          {"ok": False, "error": "Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang."})
            refused = paper_out.wait_jobs(1)
            results.check("and gets the four questions, nothing of the receipt",
                          paper_out.asked == [[1, 2, 3, 4]] and refused and refused[0][0] == b"",
                          f"{paper_out.asked} {refused}")

            results.equal("a stalled print does not hold up the next", origin.wait_report("quick_first", 30), ["quick"])
            latency = origin.wait_report("latency", 60)
            results.check("long receipt printed", latency is not None and latency["result"] == {"ok": True, "value": None},
                          str(latency))
            jobs = capture.wait_jobs(4)
            if latency and len(jobs) >= 4:
                long_stream = encode_with_tool(tool, (work / "receipt.png").read_bytes(), work)
                results.check("long receipt bytes", jobs[3][0] == long_stream)
                print(f"print_raster 576x2400: {(jobs[3][1] - latency['started']) * 1000:.0f} ms from the call to the "
                      f"last byte at the printer ({len(long_stream)} bytes)")
            embedded = origin.wait_report("embedded_app_info", 20)
            results.equal("an embedded page may call commands", embedded,
                          {"result": {"ok": True, "value": BUILD_IDENTITY},
                           "origin": "qova://app"})
            results.check("the shell is still running", shell.process.poll() is None)
    finally:
        capture.close()
        stalled.close()
        paper_out.close()
        shutil.rmtree(work, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
