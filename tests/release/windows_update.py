#!/usr/bin/env python3
"""A Windows till of version N, installed by its setup under Wine, updates itself to the
release the release command made: the cashier page asks for an update, the prompt is
answered with the keyboard, the program downloads the signed setup from a loopback
HTTPS server serving exactly the release's files, and the setup's update path replaces
it and starts the new version, which comes up and confirms.

No WebView2 Runtime can run under Wine, and on a shop's computer the runtime is
installed for the whole machine, not by our setup. So the stand-in WebView2Loader.dll
plays the runtime for every program of this prefix: Wine is told to load it in place of
whatever WebView2Loader.dll a program's folder holds (a DLL override to Wine's own
copy, the stand-in marked as one), and the setup's own loader file stays as shipped.

Runs on a display of its own (with_xvfb.sh) in a Wine prefix of its own, made and
removed here with its wineserver.

usage: windows_update.py SETUP_N STANDIN_DLL RELEASE_DIR VERSION KEYS_DIR HTTPS_SERVER ROOT_CRT PROD_ORIGIN"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webview2_standin"))
from standin_folder import ON_FAILURE, StandinFolder, check, fail, windows_path  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import TEST_UPDATE_PORT, release_server  # noqa: E402

SETUP, STANDIN, RELEASE, VERSION, KEYS, HTTPS_SERVER, ROOT, PROD = sys.argv[1:9]
PROGRAM_FOLDER = "AppData/Local/Programs/QOVA POS"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qovashop.pos.desktop"
RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# Wine 8 takes a DLL for its own when these bytes follow the DOS header
# (server/mapping.c, builtin_signature), and loads its own copy of a DLL whose load
# order is "b" from the folders WINEDLLPATH names, under x86_64-windows.
WINE_BUILTIN_SIGNATURE = b"Wine builtin DLL\0"
DOS_HEADER_SIZE = 0x40


def wait(what, predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.2)
    fail("%s: not within %ss" % (what, timeout))


class Prefix:
    def __init__(self, root):
        self.root = root
        self.engine = StandinFolder(os.path.join(root, "io"))
        dlls = os.path.join(root, "dlls", "x86_64-windows")
        os.makedirs(dlls)
        with open(STANDIN, "rb") as file:
            standin = bytearray(file.read())
        standin[DOS_HEADER_SIZE:DOS_HEADER_SIZE + len(WINE_BUILTIN_SIGNATURE)] = WINE_BUILTIN_SIGNATURE
        with open(os.path.join(dlls, "webview2loader.dll"), "wb") as file:
            file.write(standin)
        self.env = dict(os.environ, WINEPREFIX=os.path.join(root, "prefix"), WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLPATH=os.path.join(root, "dlls"),
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;webview2loader=b",
                        QOVA_WEBVIEW2_STANDIN=windows_path(self.engine.io),
                        # Wine's crypt32 matches a server's DNS names only, never its IP
                        # addresses, so the test server is reached by name here.
                        QOVA_POS_UPDATE_URL="https://localhost:%d/pos-desktop/latest.json" % TEST_UPDATE_PORT)
        headless = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        subprocess.run(["wineboot", "-i"], env=headless, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        subprocess.run(["wineserver", "-w"], env=headless, check=True)
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        user = [u for u in os.listdir(users) if u != "Public"][0]
        self.home = os.path.join(users, user)
        self.install_dir = os.path.join(self.home, PROGRAM_FOLDER)
        self.log = os.path.join(self.home, "AppData/Local/com.qovashop.pos.desktop/logs/qova-pos.log")

    def run(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reg_value(self, key, name):
        out = self.run("reg.exe", "query", key, "/v", name).stdout.decode("utf-8", "replace")
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, check=False)


def answer_prompt():
    window = wait("the update prompt", lambda: subprocess.run(
        ["xdotool", "search", "--name", "^Pembaruan QOVA POS$"], stdout=subprocess.PIPE).stdout.split(), 60)
    print("ok: the update prompt appears over the till")
    for action in (["windowactivate", "--sync"], ["windowfocus", "--sync"]):
        subprocess.run(["xdotool", *action, window[0]], stderr=subprocess.DEVNULL, check=False)
    time.sleep(1)
    # "Nanti" is the default; the cashier moves to "Perbarui sekarang" and presses it.
    subprocess.run(["xdotool", "key", "--delay", "150", "Tab", "Return"], check=True)


def verifies(path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ROOT, "-TSA-CAfile", ROOT, "-in", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def update(prefix, program):
    """Version N asked for an update by its page, the cashier choosing it, until the
    setup has let the previous program go."""
    old = prefix.start(program)
    wait("the loader page",
         lambda: any(e.get("event") == "WebResourceRequested" for e in prefix.engine.journal()), 60)
    prefix.engine.send({"event": "navigate", "uri": PROD + "/kasir"})
    request = {"id": 1, "command": "update_check", "args": {}}
    prefix.engine.send({"event": "message", "frame": "main", "source": PROD + "/kasir", "text": json.dumps(request)})
    answer_prompt()
    try:
        check(old.wait(120) == 0, "version N ends with status 0 once the setup has started")
    except subprocess.TimeoutExpired:
        fail("version N did not end after the update was chosen")
    confirmed = "pembaruan: versi %s berjalan" % VERSION
    wait("the new version confirming in the log", lambda: confirmed in prefix.log_text(), 120)
    wait("the setup letting the previous program go",
         lambda: not os.path.exists(os.path.join(prefix.install_dir, "qova-pos.previous.exe")), 60)


def main():
    root = tempfile.mkdtemp(prefix="qova-windows-update-")
    prefix = None
    try:
        prefix = Prefix(root)
        ON_FAILURE.append(lambda: "log:\n" + prefix.log_text())
        ON_FAILURE.append(lambda: "engine:\n" + "\n".join(json.dumps(e) for e in prefix.engine.journal()[-15:]))
        prefix.run("reg.exe", "add", RUNTIME_KEY, "/v", "pv", "/d", "144.0.3719.77", "/f")
        check(prefix.run(SETUP, "/S", "/AUTOSTART=0").returncode == 0, "version N installs silently")
        program = os.path.join(prefix.install_dir, "qova-pos.exe")
        version_n = prefix.reg_value(UNINSTALL_KEY, "DisplayVersion")
        check(os.path.exists(program) and version_n not in (None, VERSION), "version %s is installed" % version_n)
        with release_server(RELEASE, VERSION, KEYS, HTTPS_SERVER):
            update(prefix, program)
        check(prefix.reg_value(UNINSTALL_KEY, "DisplayVersion") == VERSION, "the setup recorded version " + VERSION)
        check(not os.path.exists(os.path.join(prefix.install_dir, "qova-pos.update-failed")),
              "no failed-update note")
        started = [e for e in prefix.engine.journal() if e.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
        check(len(started) == 2, "the new version's window came up through the engine (%d starts)" % len(started))
        for name in ("qova-pos.exe", "qova-receipt.exe", "uninstall.exe"):
            check(verifies(os.path.join(prefix.install_dir, name)),
                  "the installed %s carries the release's Authenticode signature" % name)
        with open(os.path.join(prefix.install_dir, "WebView2Loader.dll"), "rb") as file:
            check(WINE_BUILTIN_SIGNATURE not in file.read(512), "the setup's own WebView2Loader.dll is installed")
        print("a Windows till of version %s updated itself to %s" % (version_n, VERSION))
    finally:
        if prefix:
            prefix.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
