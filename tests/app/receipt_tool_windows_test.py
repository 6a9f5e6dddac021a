#!/usr/bin/python3
"""qova-receipt.exe under Wine as a technician meets it at cmd: `/?` is the usage,
output into a pipe is UTF-8 (a printer name that is not ASCII comes through whole), and
a successful print, drawer or test page says in one line what went where, in the same
words as the Linux edition.

Usage: receipt_tool_windows_test.py WINE_RUN QOVA_RECEIPT_EXE LOGO_PNG"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from parts import CapturePrinter, Results  # noqa: E402

READY = b"\x12" * 4  # a ready printer's answers to the status questions DLE EOT 1..4


def main():
    run_windows, tool, logo = sys.argv[1:4]
    results = Results()

    def run(*args):
        done = subprocess.run([run_windows, tool, *args], capture_output=True, timeout=120)
        # The Windows console's line ends; the words are what is compared.
        return done.returncode, done.stdout.replace(b"\r\n", b"\n"), done.stderr.replace(b"\r\n", b"\n")

    usage = run("--help")
    asked = run("/?")
    results.check("/? prints the usage as --help does",
                  asked == usage and asked[0] == 0 and asked[1].startswith(b"Pemakaian:"), repr(asked))
    results.check("/? after a command too", run("print", "/?") == usage)

    code, out, err = run("status", "--kind", "system", "--target", "Printer Dapur \u2615 K\u00e4sse")
    results.check("a printer name that is not ASCII reaches the pipe as UTF-8",
                  out.startswith("Printer system Printer Dapur \u2615 K\u00e4sse\n".encode()), repr(out + err))

    printer = CapturePrinter(status=READY)
    target = f"127.0.0.1:{printer.port}"
    try:
        cases = [
            (("print", logo, "--kind", "network", "--target", target, "--copies", "2"),
             f"Struk terkirim ke printer network {target} (2 salinan)\n"),
            (("print", logo, "--kind", "network", "--target", target),
             f"Struk terkirim ke printer network {target}\n"),
            (("drawer", "--kind", "network", "--target", target),
             f"Perintah buka laci terkirim ke printer network {target}\n"),
            (("test-page", "--kind", "network", "--target", target),
             f"Struk uji terkirim ke printer network {target}\n"),
        ]
        for args, line in cases:
            code, out, err = run(*args)
            results.equal(f"{args[0]} {' '.join(args[-2:])} says what went where", (code, out.decode()), (0, line))
        # A connection may open with status questions; one that brought more is a job.
        jobs = [job for job, _ in printer.wait_jobs(len(printer.clients)) if job]
        results.equal("every job reached the printer", len(jobs), len(cases))
        code, out, err = run("drawer", "--kind", "network", "--target", "127.0.0.1:1")
        results.check("a failed job claims nothing", code == 1 and out == b"", repr(out + err))
    finally:
        printer.close()
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
