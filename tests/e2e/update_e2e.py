#!/usr/bin/python3
"""The update prompt in the real shell, driven with the keyboard: Enter ("Nanti"), Esc
and Alt+F4 postpone; only "Perbarui sekarang" downloads the signed release, replaces
the program and starts the new one.

Usage: update_e2e.py QOVA_POS_BINARY KEYS_DIR HTTPS_SERVER_SCRIPT"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import BUILD_IDENTITY, TEST_UPDATE_PORT, Results, Shell, session, update_server

KASIR = r"""<!doctype html><html><body><h1>Pembaruan</h1><script>
function report(name, value) { return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) }); }
function invoke(c, a) { return window.__QOVA_IPC__.core.invoke(c, a).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, error: String(e) }; }); }
(async function () {
  for (const name of ["enter", "escape", "alt-f4", "update-now"]) await report(name, await invoke("update_check", {}));
})();
</script></body></html>"""


def main():
    binary, keys, server_script = sys.argv[1:4]
    results = Results()
    work = Path(tempfile.mkdtemp(prefix="qova-update-e2e-"))
    www = work / "www" / "pos-desktop"
    www.mkdir(parents=True)
    installed = work / "opt" / "qova-pos"
    installed.parent.mkdir()
    shutil.copy2(binary, installed)
    marker = work / "new-version-ran"
    release = work / "release.bin"
    # The new program confirms that it runs by removing the update's marker beside it, as
    # the shell does once its window is up; the old one waits for that before it ends.
    release.write_text(f'#!/bin/sh\nrm -f "$(dirname "$0")/qova-pos.update-pending"\ntouch "{marker}"\n')
    platform_key = f"{BUILD_IDENTITY['platform']}-{BUILD_IDENTITY['arch']}"
    subprocess.run(["minisign", "-S", "-s", f"{keys}/release.key", "-m", str(release),
                    "-t", f"QOVA POS 0.9.0 {platform_key}"], check=True, capture_output=True)
    shutil.copy(release, www / "qova-pos-0.9.0")
    (www / "latest.json").write_text(json.dumps({
        "version": "0.9.0", "notes": "Uji pembaruan",
        "platforms": {platform_key: {
            "url": f"https://127.0.0.1:{TEST_UPDATE_PORT}/pos-desktop/qova-pos-0.9.0",
            "signature": (work / "release.bin.minisig").read_text()}}}))
    try:
        with update_server(work / "www", keys, server_script), \
                session({"/kasir": KASIR, "/favicon.ico": b"\0"}) as (desktop, origin):
            shell = Shell(desktop, str(installed))
            postponed = {"ok": True, "value": {"status": "postponed", "version": "0.9.0"}}
            # A cashier getting a pop-up out of the way mid-sale must not get the POS
            # closed and restarted: only the explicit button installs.
            for name, keys in [("enter", ["Return"]), ("escape", ["Escape"]), ("alt-f4", ["alt+F4"]),
                               ("update-now", ["Tab", "space"])]:
                prompt = desktop.wait_window("Pembaruan QOVA POS")
                results.check(f"the prompt appears for {name}", prompt is not None, shell.output())
                if not prompt:
                    break
                desktop.xdotool("windowactivate", "--sync", prompt)
                for key in keys:
                    desktop.xdotool("key", key)
                if name != "update-now":
                    results.equal(f"{name} postpones", origin.wait_report(name), postponed)
                    results.check(f"{name} leaves the program alone", installed.read_bytes() == Path(binary).read_bytes())
            results.equal("the old program ends with status 0", shell.wait(20), 0)
            results.equal("the program was replaced by the signed release", installed.read_bytes(), release.read_bytes())
            deadline = time.time() + 10
            while not marker.exists() and time.time() < deadline:
                time.sleep(0.1)
            results.check("the new version was started", marker.exists())
            # What a technician reads afterwards.
            log = desktop.shell_log()
            stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} \[" + re.escape(BUILD_IDENTITY["version"]) + r"\] "
            for what, line in [
                    ("the start", r"mulai: QOVA POS \S+, " + re.escape(platform_key.replace("-", " ")) +
                     r", WebKitGTK \d+\.\d+\.\d+"),
                    ("a postponed check", r"pembaruan: versi 0\.9\.0 tersedia, ditunda"),
                    ("the new version confirming", r"pembaruan: versi baru berjalan; versi lama dilepas")]:
                results.check(f"the log has {what}", re.search("^" + stamp + line + "$", log, re.M) is not None, log)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
