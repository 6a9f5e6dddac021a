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
from harness import BUILD_IDENTITY, PAGE_HELPERS, TEST_UPDATE_PORT, Results, Shell, session  # noqa: E402

KASIR = "<!doctype html><html><body><h1>Kasir</h1><script>" + PAGE_HELPERS + """
(async function () { await report("update", await invoke("update_check", {})); })();
</script></body></html>"""


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def main():
    binary, release, version, keys, server_script = sys.argv[1:6]
    results = Results()
    work = Path(tempfile.mkdtemp(prefix="qova-linux-update-"))
    www = work / "www" / "pos-desktop"
    shutil.copytree(release, www / version)
    shutil.copy(Path(release) / "latest.json", www)
    installed = work / "opt" / "qova-pos"
    installed.parent.mkdir()
    shutil.copy2(binary, installed)
    new_program = Path(release) / f"qova-pos-{version}-linux-x86_64"
    https = subprocess.Popen(["/usr/bin/python3", server_script, str(work / "www"), f"{keys}/server.crt",
                              f"{keys}/server.key", str(TEST_UPDATE_PORT)], stdout=subprocess.PIPE)
    https.stdout.readline()
    try:
        with session({"/kasir": KASIR, "/favicon.ico": b"\0"}) as (desktop, _):
            shell = Shell(desktop, str(installed))
            prompt = None
            if wait_until(lambda: desktop.windows("Pembaruan QOVA POS"), 30):
                prompt = desktop.windows("Pembaruan QOVA POS")[0]
            results.check("the update prompt appears over the till", prompt is not None, shell.output())
            if prompt:
                desktop.xdotool("windowactivate", "--sync", prompt)
                # "Nanti" is the default; the cashier moves to "Perbarui sekarang".
                desktop.xdotool("key", "Tab", "space")
                results.equal("version N ends with status 0 once the new one confirmed", shell.wait(90), 0)
                results.check("the program is now the release's file",
                              installed.read_bytes() == new_program.read_bytes())
                log_path = desktop.home / ".local/state/com.qovashop.pos.desktop/qova-pos.log"

                def log():
                    return log_path.read_text() if log_path.exists() else ""
                results.check(f"version {version} came up and confirmed",
                              wait_until(lambda: f"[{version}] pembaruan: versi {version} berjalan" in log(), 30), log())
                results.check("version N let go of itself",
                              f"[{BUILD_IDENTITY['version']}] pembaruan: versi baru berjalan; versi lama dilepas" in log())
                # The new version is this desktop's to stop.
                subprocess.run(["pkill", "-f", f"^{installed}"], check=False)
    finally:
        https.terminate()
        https.wait()
        shutil.rmtree(work, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
