#!/usr/bin/python3
"""A Linux till of version N updates itself to the release the release command made:
the cashier page asks for an update, "Perbarui sekarang" is chosen with the keyboard,
the program downloads the release's file from a loopback HTTPS server serving exactly
the release's files, replaces itself and starts the new version, which comes up and
confirms.

Usage: linux_update.py QOVA_POS_N RELEASE_DIR VERSION KEYS_DIR HTTPS_SERVER
(with the test build's facts in the environment, as the end-to-end tests have them)"""

import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import BUILD_IDENTITY, PAGE_HELPERS, Results, Shell, release_server, session  # noqa: E402

KASIR = "<!doctype html><html><body><h1>Kasir</h1><script>" + PAGE_HELPERS + """
(async function () { await report("update", await invoke("update_check", {})); })();
</script></body></html>"""


def main():
    binary, release, version, keys, server_script = sys.argv[1:6]
    results = Results()
    work = Path(tempfile.mkdtemp(prefix="qova-linux-update-"))
    installed = work / "opt" / "qova-pos"
    installed.parent.mkdir()
    shutil.copy2(binary, installed)
    new_program = Path(release) / f"qova-pos-{version}-linux-x86_64"
    try:
        with release_server(release, version, keys, server_script), \
                session({"/kasir": KASIR, "/favicon.ico": b"\0"}) as (desktop, _):
            shell = Shell(desktop, str(installed))
            prompt = desktop.wait_window("Pembaruan QOVA POS", 30)
            results.check("the update prompt appears over the till", prompt is not None, shell.output())
            if prompt:
                desktop.xdotool("windowactivate", "--sync", prompt)
                # "Nanti" is the default; the cashier moves to "Perbarui sekarang".
                desktop.xdotool("key", "Tab", "space")
                results.equal("version N ends with status 0 once the new one confirmed", shell.wait(90), 0)
                results.check("the program is now the release's file",
                              installed.read_bytes() == new_program.read_bytes())
                confirmed = f"[{version}] pembaruan: versi {version} berjalan"
                deadline = time.time() + 30
                while confirmed not in desktop.shell_log() and time.time() < deadline:
                    time.sleep(0.2)
                log = desktop.shell_log()
                results.check(f"version {version} came up and confirmed", confirmed in log, log)
                results.check("version N let go of itself",
                              f"[{BUILD_IDENTITY['version']}] pembaruan: versi baru berjalan; versi lama dilepas" in log)
                # The new version is this desktop's to stop.
                subprocess.run(["pkill", "-f", f"^{installed}"], check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
