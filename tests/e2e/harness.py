"""Real parts for the shell's end-to-end tests: a virtual display with a window manager,
a local origin standing in for the production web application, a recorder that plays
the system's default browser, and the shell itself. Everything started here is stopped
here, and nothing else."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from parts import CapturePrinter, Results  # noqa: F401 (the tests take them from here)

# What the build compiled in; CTest passes it on.
TEST_ORIGIN_PORT = int(os.environ["QOVA_TEST_ORIGIN_PORT"])
TEST_ORIGIN = f"http://127.0.0.1:{TEST_ORIGIN_PORT}"
TEST_UPDATE_PORT = int(os.environ["QOVA_TEST_UPDATE_PORT"])
BUILD_IDENTITY = {"version": os.environ["QOVA_APP_VERSION"], "platform": os.environ["QOVA_BUILD_PLATFORM"],
                  "arch": os.environ["QOVA_BUILD_ARCH"]}


# What every test page needs: report a finding to the test origin, call a command and
# get its outcome as a value, wait.
PAGE_HELPERS = r"""
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
function invoke(command, args) {
  return window.__QOVA_IPC__.core.invoke(command, args).then(
    function (value) { return { ok: true, value: value }; },
    function (error) { return { ok: false, error: String(error) }; });
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
"""


class TestOrigin:
    """The local stand-in for the production origin. Pages report what they saw with
    POST /report; every request path is remembered. A page given as {"redirect": url}
    answers with a redirect there; {"download": bytes, "filename": name} as an attachment; a
    function, with what it returns at each request."""

    def __init__(self, pages):
        self.pages = pages
        self.reports = []
        self.requests = []
        self.changed = threading.Condition()
        self.server = None

    def start(self):
        origin = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with origin.changed:
                    origin.requests.append(self.path)
                    origin.changed.notify_all()
                path = self.path.split("?")[0]
                body = origin.pages.get(path)
                if callable(body):
                    body = body()
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                if isinstance(body, dict) and "download" in body:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{body["filename"]}"')
                    self.send_header("Content-Length", str(len(body["download"])))
                    self.end_headers()
                    self.wfile.write(body["download"])
                    return
                if isinstance(body, dict):
                    self.send_response(302)
                    self.send_header("Location", body["redirect"])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                data = body.encode() if isinstance(body, str) else body
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8" if path != "/favicon.ico" else "image/x-icon")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                report = json.loads(self.rfile.read(length) or b"{}")
                self.send_response(204)
                self.end_headers()
                with origin.changed:
                    origin.reports.append(report)
                    origin.changed.notify_all()

        self.server = ThreadingHTTPServer(("127.0.0.1", TEST_ORIGIN_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def wait_report(self, name, timeout=20, where=lambda value: True):
        deadline = time.time() + timeout
        with self.changed:
            while True:
                for report in self.reports:
                    if report.get("name") == name and where(report.get("value")):
                        return report.get("value")
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def wait_request(self, prefix, timeout=20):
        deadline = time.time() + timeout
        with self.changed:
            while not any(path.startswith(prefix) for path in self.requests):
                left = deadline - time.time()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True


class Desktop:
    """Xvfb, openbox, and a private home whose default browser and mail program are a
    recorder that writes down every URL the shell hands to the system."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="qova-e2e-"))
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        self.opened_log = self.root / "opened.log"
        self.processes = []
        self.shells = []
        self.display = None

    def start(self):
        for d in (self.home, self.runtime):
            d.mkdir(parents=True)
        self.runtime.chmod(0o700)
        self._install_recorder()
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        with os.fdopen(read) as pipe:
            self.display = ":" + pipe.readline().strip()
        wm = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        time.sleep(0.5)

    def _install_recorder(self):
        apps = self.home / ".local/share/applications"
        apps.mkdir(parents=True)
        recorder = self.root / "record-open.sh"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        recorder.chmod(0o755)
        schemes = ["http", "https", "mailto", "tel", "whatsapp"]
        (apps / "qova-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            f"Exec={recorder} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        config = self.home / ".config"
        config.mkdir(parents=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=qova-test-recorder.desktop\n" for s in schemes))

    def env(self, **extra):
        # A session bus the test run started itself (for the keyring) is kept; any other
        # desktop session of the machine is not the test's to use.
        keep = {"DBUS_SESSION_BUS_ADDRESS"} if os.environ.get("QOVA_TEST_SESSION_BUS") else set()
        env = {k: v for k, v in os.environ.items()
               if k in keep or not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime), DISPLAY=self.display or "",
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1", LANG="C.UTF-8")
        env.update(extra)
        return env

    def opened(self):
        return self.opened_log.read_text().splitlines() if self.opened_log.exists() else []

    def wait_opened(self, url, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if url in self.opened():
                return True
            time.sleep(0.1)
        return False

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=10)
        return result.stdout.strip()

    def windows(self, name="QOVA POS"):
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$")
        return [w for w in found.split() if w]

    def wait_window(self, name, timeout=15):
        """The first window called `name` to show within `timeout` seconds, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(name)
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    def active_window(self):
        return self.xdotool("getactivewindow")

    def shell_log(self):
        """The shell's log in this desktop's home, where a technician reads it."""
        path = self.home / ".local/state/com.qovashop.pos.desktop/qova-pos.log"
        return path.read_text() if path.exists() else ""

    def window_in_front(self, title):
        """Another program's window, active and in front of everything else, the way the
        browser is while the cashier finishes signing in there."""
        other = subprocess.Popen(["xmessage", "-title", title, "-geometry", "1600x1000+0+0", title], env=self.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(other)
        deadline = time.time() + 10
        while time.time() < deadline:
            found = self.windows(title)
            if found:
                self.xdotool("windowactivate", "--sync", found[0])
                return found[0]
            time.sleep(0.1)
        return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env(), check=False, timeout=20)

    def files_containing(self, text):
        """Files under this desktop's root that hold `text`, leaving out the shells' own
        output (the tests look at that separately)."""
        return [p for p in self.root.rglob("*")
                if p.is_file() and not p.name.startswith("shell-") and text.encode() in p.read_bytes()]

    def stop(self):
        for shell in self.shells:
            shell.stop()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.root, ignore_errors=True)


@contextlib.contextmanager
def update_server(directory, keys, server_script):
    """The loopback HTTPS server the test builds look for their update manifest on,
    serving `directory` with the test certificate in `keys`."""
    server = subprocess.Popen(["/usr/bin/python3", server_script, str(directory), f"{keys}/server.crt",
                               f"{keys}/server.key", str(TEST_UPDATE_PORT)], stdout=subprocess.PIPE)
    try:
        server.stdout.readline()
        yield
    finally:
        server.terminate()
        server.wait()


@contextlib.contextmanager
def release_server(release, version, keys, server_script):
    """The update server with a release made by scripts/release.sh: its files where its
    manifest says they are (pos-desktop/VERSION/), its manifest where the test builds
    look for one."""
    with tempfile.TemporaryDirectory(prefix="qova-release-www-") as www:
        shutil.copytree(release, Path(www) / "pos-desktop" / version)
        shutil.copy(Path(release) / "latest.json", Path(www) / "pos-desktop")
        with update_server(www, keys, server_script):
            yield


@contextlib.contextmanager
def session(pages, start_origin=True):
    """A desktop and the test origin, stopped again with every shell started on the
    desktop, however the test ends."""
    desktop = Desktop()
    origin = TestOrigin(pages)
    try:
        desktop.start()
        if start_origin:
            origin.start()
        yield desktop, origin
    finally:
        origin.stop()
        desktop.stop()


class Shell:
    """One qova-pos process; output is kept for the failure report."""

    def __init__(self, desktop, binary, *args):
        self.log = desktop.root / f"shell-{time.time_ns()}.log"
        self.process = subprocess.Popen([binary, *args], env=desktop.env(), stdout=open(self.log, "w"),
                                        stderr=subprocess.STDOUT, start_new_session=True)
        desktop.shells.append(self)

    def output(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            if self.wait(5) is None:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
