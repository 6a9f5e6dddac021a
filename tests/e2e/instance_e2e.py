#!/usr/bin/python3
"""A second launch of the real shell facing a running instance that accepts the
connection but never answers (its UI thread busy): the launch must end with the
diagnostic before it opens any window, and leave the running instance its socket.

Usage: instance_e2e.py QOVA_POS_BINARY"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from harness import Results

IDENTIFIER = "com.qovashop.pos.desktop"
LINK = "dovedod://auth?code=abc&state=xyz"
NOT_ANSWERING = ("gagal menjalankan QOVA POS: QOVA POS sudah berjalan tetapi tidak menjawab. "
                 "Tunggu sebentar, lalu coba lagi.")


def main():
    binary = sys.argv[1]
    results = Results()
    root = Path(tempfile.mkdtemp(prefix="qova-instance-e2e-"))
    runtime, home = root / "runtime", root / "home"
    runtime.mkdir(mode=0o700)
    home.mkdir()
    path = runtime / f"{IDENTIFIER}.sock"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.listen(8)
    held = []

    def accept():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            held.append(client)  # never read, never answered

    threading.Thread(target=accept, daemon=True).start()
    inode = path.stat().st_ino
    # No display: a launch that went on to start a window would fail there, with another text.
    env = {k: v for k, v in os.environ.items()
           if k != "DISPLAY" and not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
    env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8")
    try:
        started = time.time()
        launch = subprocess.run([binary, LINK], env=env, capture_output=True, text=True, timeout=60)
        print(f"the second launch ended after {time.time() - started:.1f} s")
        results.equal("exit status", launch.returncode, 1)
        results.equal("diagnostic on standard error", launch.stderr.strip(), NOT_ANSWERING)
        results.check("the running instance keeps its socket", path.exists() and path.stat().st_ino == inode)
        results.check("the link reached the running instance's socket", len(held) >= 1)
        results.check("no settings folder touched", not (home / ".config").exists() and not (home / ".local").exists())
    finally:
        listener.close()
        for client in held:
            client.close()
        shutil.rmtree(root, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
