#!/usr/bin/python3
"""A loopback HTTPS server for the updater tests: serves the files of a directory;
/status/NNN answers with that status; /slow/SIZE/RATE sends SIZE bytes of a pattern at
RATE bytes a second, the way a weak mobile link does; /stall/SIZE/FIRST/RATE/SECONDS sends
the first FIRST of SIZE bytes at RATE, then nothing for SECONDS, then the rest at once.
The pattern is byte i = i * 7 % 251. Prints its port, then serves until killed.

Usage: https_server.py DIRECTORY CERT KEY [PORT]"""

import http.server
import ssl
import sys
import time
from functools import partial

directory, cert, key = sys.argv[1:4]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 0


def pattern(start, end):
    return bytes(i * 7 % 251 for i in range(start, end))


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_length(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()

    def paced(self, start, end, rate):
        step = max(rate // 10, 1)
        started = time.monotonic()
        for at in range(start, end, step):
            # Paced against the start, so the whole takes (END - START) / RATE seconds.
            delay = started + (at - start) / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.wfile.write(pattern(at, min(at + step, end)))
            self.wfile.flush()

    def do_GET(self):
        parts = self.path.split("/")
        try:
            if parts[1] == "slow":
                size, rate = int(parts[2]), int(parts[3])
                self.send_length(size)
                self.paced(0, size, rate)
                return
            if parts[1] == "stall":
                size, first, rate, seconds = int(parts[2]), int(parts[3]), int(parts[4]), float(parts[5])
                self.send_length(size)
                self.paced(0, first, rate)
                time.sleep(seconds)
                self.wfile.write(pattern(first, size))
                self.wfile.flush()
                return
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            # The client gave up: that is what a stall test wants.
            return
        if self.path.startswith("/status/"):
            self.send_response(int(self.path.split("/")[2]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), partial(Handler, directory=directory))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
