#!/usr/bin/python3
"""An RFC 3161 time-stamp authority on loopback for the signing tests: each POSTed
TimeStampReq is answered by `openssl ts -reply` with the TSA key and certificate made
for the test. Prints the port, then serves until ended.

Usage: timestamp_server.py TSA_CERT TSA_KEY WORK_DIR"""

import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {work}/tsa-serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    cert, key, work = sys.argv[1:4]
    config = Path(work) / "tsa.cnf"
    config.write_text(CONFIG.format(work=work))
    (Path(work) / "tsa-serial").write_text("01\n")

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            request = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.TemporaryDirectory(dir=work) as scratch:
                query = Path(scratch) / "request.tsq"
                reply = Path(scratch) / "reply.tsr"
                query.write_bytes(request)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", str(query),
                                       "-signer", cert, "-inkey", key, "-out", str(reply)], capture_output=True)
                if done.returncode != 0:
                    self.send_error(500, done.stderr.decode(errors="replace")[:200])
                    return
                body = reply.read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
