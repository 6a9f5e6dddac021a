"""What the end-to-end tests use that needs nothing of the build, so that tests without
the shell (the receipt tool's, on either edition) use it too: the count of checks and a
loopback receipt printer."""

import socket
import threading
import time


class Results:
    """Counts checks and prints the closing line CI reads."""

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


class CapturePrinter:
    """A network receipt printer on loopback: keeps the bytes of every connection and
    when the last one arrived. With stall=True it accepts but never reads."""

    DLE_EOT = b"\x10\x04"

    def __init__(self, stall=False, status=None, port=0):
        """`status`: the four answers (bytes) to the status requests DLE EOT 1..4 that
        may open a connection; None keeps silent, like a printer that cannot answer.
        The requests are kept apart from the job, in `asked`. `port`: the one a queue's
        socket:// address names; 0 takes a free one."""
        self.status = status
        self.asked = []  # per connection, the n of each status request
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if stall:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stall = stall
        self.jobs = []  # [bytes, time of last byte]
        self.changed = threading.Condition()
        self.clients = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.clients.append(client)
            if not self.stall:
                threading.Thread(target=self._read, args=(client,), daemon=True).start()

    def _read(self, client):
        job = [bytearray(), 0.0]
        asked = []
        with self.changed:
            self.jobs.append(job)
            self.asked.append(asked)
        opening = bytearray()  # the start of the connection, while it may still be a request
        while True:
            try:
                data = client.recv(65536)
            except OSError:
                data = b""
            with self.changed:
                if not data:
                    if opening:
                        job[0] += opening
                    # As a printer does; CUPS's socket backend waits for it before it
                    # reports the job done.
                    client.close()
                    job.append("closed")
                    self.changed.notify_all()
                    return
                if opening is not None:
                    opening += data
                    while len(opening) >= 3 and opening[:2] == self.DLE_EOT and 1 <= opening[2] <= 4:
                        n = opening[2]
                        asked.append(n)
                        del opening[:3]
                        if self.status is not None:
                            client.sendall(self.status[n - 1:n])
                    if len(opening) < 3 and self.DLE_EOT.startswith(bytes(opening[:2])):
                        continue  # a request may still be arriving
                    data, opening = bytes(opening), None
                job[0] += data
                job[1] = time.time()

    def wait_jobs(self, count, timeout=20):
        deadline = time.time() + timeout
        with self.changed:
            while sum(1 for j in self.jobs if len(j) == 3) < count:
                left = deadline - time.time()
                if left <= 0:
                    break
                self.changed.wait(left)
            return [(bytes(j[0]), j[1]) for j in self.jobs if len(j) == 3]

    def close(self):
        for client in self.clients:
            client.close()
        self.listener.close()
