#!/usr/bin/python3
"""qova-receipt against queue printers of a private cupsd (run through
tests/print/with_cupsd.sh): the status report and its exit code per queue, a test page
through a working queue, and a drawer pulse to a printer that is off, which is taken
back and never reaches the printer when it comes back on.

Usage: with_cupsd.sh receipt_tool_queue_e2e.py QOVA_RECEIPT_BINARY"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from parts import CapturePrinter, Results


def main():
    tool = sys.argv[1]
    results = Results()
    home = Path(tempfile.mkdtemp(prefix="qova-receipt-queue-"))
    env = dict(os.environ, XDG_DATA_HOME=str(home / "data"), HOME=str(home))

    def run(*args):
        return subprocess.run([tool, *args], env=env, capture_output=True, text=True, timeout=60)

    def queue(name):
        return ["--kind", "system", "--target", name]

    paused = 'Printer "Dijeda" sedang dijeda di sistem. Lanjutkan antrean printer, lalu cetak ulang.'
    cases = [("Struk_Raw", 0, "SIAP mencetak.", ["  Menerima tugas:   ya", "  Antrean:          berjalan"]),
             ("Dijeda", 1, "TIDAK SIAP: " + paused,
              ["  Antrean:          berhenti (dijeda)", "  Alasan:           paused (kesalahan: dijeda)"]),
             ("Menolak", 1, 'TIDAK SIAP: printer "Menolak" menolak tugas cetak', ["  Menerima tugas:   tidak"])]
    for name, code, verdict, lines in cases:
        done = run("status", *queue(name))
        out = done.stdout.splitlines()
        results.check(f"status of queue {name}",
                      done.returncode == code and out[:2] == [f"Printer system {name}", verdict] and
                      all(line in out for line in lines) and "  Tugas menunggu:   0" in out,
                      f"{done.returncode} {done.stdout!r} {done.stderr!r}")
    done = run("status", *queue("Tidak_Ada"))
    results.check("status of a missing queue fails with CUPS's reason",
                  done.returncode == 1 and 'printer "Tidak_Ada" tidak ditemukan: The printer or class does not exist.'
                  in done.stderr, done.stderr)

    page = home / "page.bin"
    written = run("test-page", *queue("Struk_Raw"), "--paper", "58", "-o", str(page))
    capture = CapturePrinter(port=int(os.environ["QOVA_CUPS_CAPTURE_PORT"]))
    printed = run("test-page", *queue("Struk_Raw"), "--paper", "58")
    jobs = capture.wait_jobs(1)
    capture.close()
    results.check("a test page through a working queue succeeds once CUPS has printed it",
                  written.returncode == 0 and printed.returncode == 0 and len(jobs) == 1 and
                  jobs[0][0] == page.read_bytes(), printed.stderr)

    start = time.monotonic()
    done = run("test-page", *queue("Dijeda"), "--paper", "58")
    results.check("a paused queue refuses the test page at once", done.returncode == 1 and paused in done.stderr,
                  done.stderr)
    print(f"refusing the paused queue took {time.monotonic() - start:.2f} s")

    done = run("drawer", *queue("Mati"))
    results.check("a drawer pulse to a printer that is off fails",
                  done.returncode == 1 and 'qova-receipt: Laci kas tidak terbuka: printer "Mati" belum '
                  'menyelesaikannya dalam 20 detik.' in done.stderr, done.stderr)
    back_on = CapturePrinter(port=int(os.environ["QOVA_CUPS_OFF_PORT"]))
    time.sleep(8)  # longer than CUPS's socket backend waits between tries
    back_on.close()
    results.check("the pulse never reaches the printer once it is back on", back_on.jobs == [], str(back_on.jobs))
    done = run("status", *queue("Mati"))
    results.check("no job is left in the queue", "  Tugas menunggu:   0" in done.stdout.splitlines(), done.stdout)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
