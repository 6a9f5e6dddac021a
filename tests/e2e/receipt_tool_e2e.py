#!/usr/bin/python3
"""qova-receipt as a shop technician runs it: the usual conventions, the status report
and the test page against loopback network printers, and the shop's saved printer.json
when no printer is named.

Usage: receipt_tool_e2e.py QOVA_RECEIPT_BINARY"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import CapturePrinter, Results

# DLE EOT 1..4 answers: printer, off-line cause, error cause, paper roll sensor.
READY = bytes([0x12, 0x12, 0x12, 0x12])
PAPER_OUT = bytes([0x1A, 0x32, 0x12, 0x72])
COVER_OPEN = bytes([0x1A, 0x16, 0x12, 0x12])


def main():
    tool = sys.argv[1]
    results = Results()
    home = Path(tempfile.mkdtemp(prefix="qova-receipt-e2e-"))
    env = dict(os.environ, XDG_DATA_HOME=str(home / "data"), HOME=str(home))
    printers = []

    def run(*args):
        return subprocess.run([tool, *args], env=env, capture_output=True, text=True, timeout=60)

    def printer(status=None):
        p = CapturePrinter(status=status)
        printers.append(p)
        return p

    try:
        for flag in ("--help", "-h"):
            done = run(flag)
            results.check(f"{flag} prints the usage and succeeds",
                          done.returncode == 0 and done.stdout.startswith("Pemakaian:") and "test-page" in done.stdout,
                          f"{done.returncode} {done.stdout!r} {done.stderr!r}")
        done = run("print", "--help")
        results.check("--help after a command too", done.returncode == 0 and done.stdout.startswith("Pemakaian:"))
        done = run("--version")
        results.equal("--version", (done.returncode, done.stdout), (0, f"qova-receipt {os.environ['QOVA_APP_VERSION']}\n"))
        done = run("bogus")
        results.check("an unknown command still fails with the usage", done.returncode == 2 and "Pemakaian:" in done.stderr)

        cases = [("ready", READY, 0, "SIAP mencetak."),
                 ("paper out", PAPER_OUT, 1, "TIDAK SIAP: Kertas printer habis."),
                 ("cover open", COVER_OPEN, 1, "TIDAK SIAP: Tutup printer terbuka."),
                 ("silent", None, 0, "Printer tidak menjawab permintaan status")]
        for name, status, code, first in cases:
            p = printer(status)
            done = run("status", "--kind", "network", "--target", f"127.0.0.1:{p.port}")
            lines = done.stdout.splitlines()
            results.check(f"status of a {name} printer", done.returncode == code and len(lines) > 1 and
                          lines[0] == f"Printer network 127.0.0.1:{p.port}" and lines[1].startswith(first),
                          f"{done.returncode} {done.stdout!r} {done.stderr!r}")
            jobs = p.wait_jobs(1)
            results.check(f"status sends a {name} printer nothing but questions", jobs and jobs[0][0] == b"", str(jobs))
        done = run("status", "--kind", "network", "--target", "127.0.0.1:1")
        results.check("status of a printer that cannot be reached says why",
                      done.returncode == 1 and "tidak menjawab: Connection refused" in done.stderr, done.stderr)

        # The test page: what -o writes is what a printer receives.
        page = home / "page.bin"
        p = printer(READY)
        printed = run("test-page", "--kind", "network", "--target", f"127.0.0.1:{p.port}", "--paper", "58")
        written = run("test-page", "--kind", "network", "--target", f"127.0.0.1:{p.port}", "--paper", "58",
                      "-o", str(page))
        jobs = p.wait_jobs(1)
        results.check("test-page prints and writes, and says where to",
                      printed.returncode == 0 and written.returncode == 0 and
                      printed.stdout == f"Struk uji terkirim ke printer network 127.0.0.1:{p.port}\n" and
                      written.stdout == f"Struk uji ditulis ke {page}\n",
                      printed.stdout + printed.stderr + written.stdout + written.stderr)
        results.check("the printer receives exactly the page -o writes",
                      jobs and page.exists() and jobs[0][0] == page.read_bytes() and p.asked[0] == [1, 2, 3, 4])
        refusing = printer(PAPER_OUT)
        done = run("test-page", "--kind", "network", "--target", f"127.0.0.1:{refusing.port}", "--paper", "80")
        jobs = refusing.wait_jobs(1)
        results.check("a printer out of paper gets no test page",
                      done.returncode == 1 and "Kertas printer habis" in done.stderr and jobs and jobs[0][0] == b"",
                      done.stderr)

        # No printer named: the shop's saved settings, as the shell keeps them.
        done = run("drawer")
        results.check("without a saved printer the command says so",
                      done.returncode == 1 and "belum ada printer tersimpan" in done.stderr, done.stderr)
        saved = printer(READY)
        settings = home / "data" / "com.qovashop.pos.desktop"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "printer.json").write_text(json.dumps(
            {"kind": "network", "target": f"127.0.0.1:{saved.port}", "paperMm": 58, "copies": 1, "cut": True,
             "openDrawer": False, "autoPrint": False, "baud": None}, indent=2))
        done = run("drawer")
        results.equal("drawer uses printer.json and says so", (done.returncode, done.stdout),
                      (0, f"Perintah buka laci terkirim ke printer network 127.0.0.1:{saved.port}\n"))
        done = run("status")
        results.check("status uses printer.json",
                      done.returncode == 0 and done.stdout.startswith(f"Printer network 127.0.0.1:{saved.port}\n"),
                      done.stdout + done.stderr)
        results.equal("test-page uses printer.json", run("test-page").returncode, 0)
        jobs = saved.wait_jobs(3)
        run("test-page", "--kind", "network", "--target", f"127.0.0.1:{saved.port}", "--paper", "58", "-o", str(page))
        results.check("the saved printer got the drawer pulse and the 58 mm page",
                      len(jobs) == 3 and jobs[0][0] == bytes([0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA]) and
                      jobs[2][0] == page.read_bytes(), str([len(j[0]) for j in jobs]))
    finally:
        for p in printers:
            p.close()
        shutil.rmtree(home, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
