#!/usr/bin/python3
"""qova-receipt.exe under Wine as a technician meets it at cmd: `/?` is the usage,
output into a pipe is UTF-8 (a printer name that is not ASCII comes through whole), and
a successful print, drawer or test page says in one line what went where, in the same
words as the Linux edition.

Usage: receipt_tool_windows_test.py WINE_RUN QOVA_RECEIPT_EXE LOGO_PNG"""

import socket
import subprocess
import sys
import threading

DLE_EOT = b"\x10\x04"
READY = b"\x12"  # the answer of a ready printer to each status question


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS {name}")
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, f"expected {expected!r}, got {actual!r}")

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


class ReadyPrinter:
    """A network receipt printer on loopback that answers every status question as
    ready and counts the connections that brought more than questions."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.jobs = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        received = b""
        with client:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                if DLE_EOT in chunk:
                    client.sendall(READY * chunk.count(DLE_EOT))
                received += chunk
        if received.replace(DLE_EOT, b"").strip(b"\x01\x02\x03\x04"):
            with self.lock:
                self.jobs += 1

    def close(self):
        self.listener.close()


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

    printer = ReadyPrinter()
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
        results.equal("every job reached the printer", printer.jobs, len(cases))
        code, out, err = run("drawer", "--kind", "network", "--target", "127.0.0.1:1")
        results.check("a failed job claims nothing", code == 1 and out == b"", repr(out + err))
    finally:
        printer.close()
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
