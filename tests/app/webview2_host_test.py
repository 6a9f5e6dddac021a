#!/usr/bin/env python3
"""Runs the real qova-pos.exe under Wine with the stand-in WebView2Loader.dll and checks
what the host asks of the engine and how it answers the events a test raises.

usage: webview2_host_test.py CASE QOVA_POS_EXE STANDIN_DLL PREFIX LOGO_PNG PROD_ORIGIN

Runs on a display of its own (tests/support/with_xvfb.sh) in a Wine prefix of its own,
whose wineserver it stops when done. The stand-in's folder is QOVA_WEBVIEW2_STANDIN."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CASE, EXE, STANDIN, PREFIX, LOGO, PROD = sys.argv[1:7]
ASSET = "https://app.qova.invalid"
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def fail(text):
    print("FAILED:", text)
    sys.exit(1)


def check(condition, text):
    if not condition:
        fail(text)
    print("ok:", text)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def prepare_prefix():
    if not os.path.exists(os.path.join(PREFIX, ".qova-ready")):
        os.makedirs(PREFIX, exist_ok=True)
        # Made without the display; the prefix outlives it.
        headless = {k: v for k, v in ENV.items() if k != "DISPLAY"}
        subprocess.run(["wineboot", "-i"], env=headless, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        subprocess.run(["wineserver", "-w"], env=headless, check=True)
        open(os.path.join(PREFIX, ".qova-ready"), "w").close()
    # Each case starts without the shell's saved state or profile.
    users = os.path.join(PREFIX, "drive_c", "users")
    for user in os.listdir(users):
        for folder in ("AppData/Roaming/com.qovashop.pos.desktop", "AppData/Local/com.qovashop.pos.desktop"):
            shutil.rmtree(os.path.join(users, user, folder), ignore_errors=True)


def state_file():
    users = os.path.join(PREFIX, "drive_c", "users")
    user = [u for u in os.listdir(users) if u not in ("Public",)][0]
    return os.path.join(users, user, "AppData/Roaming/com.qovashop.pos.desktop/.window-state.json")


class Shell:
    """One qova-pos.exe with the stand-in, and the stand-in's journal."""

    def __init__(self, root, loader=True, extra_env=None):
        self.app = os.path.join(root, "app")
        self.io = os.path.join(root, "io")
        os.makedirs(self.app)
        os.makedirs(self.io)
        shutil.copy(EXE, self.app)
        if loader:
            shutil.copy(STANDIN, self.app)
        env = dict(ENV, QOVA_WEBVIEW2_STANDIN=windows_path(self.io))
        env.update(extra_env or {})
        self.stderr_path = os.path.join(root, "stderr.txt")
        self.process = subprocess.Popen(["wine", os.path.join(self.app, os.path.basename(EXE))], env=env,
                                        stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))
        self.sent = 0

    def journal(self):
        try:
            with open(os.path.join(self.io, "journal.jsonl"), encoding="utf-8") as file:
                return [json.loads(line) for line in file if line.strip()]
        except FileNotFoundError:
            return []

    def stderr(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def wait_for(self, what, predicate, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [entry for entry in self.journal() if predicate(entry)]
            if found:
                return found
            if self.process.poll() is not None:
                fail("%s: qova-pos.exe ended (%s): %s" % (what, self.process.returncode, self.stderr()))
            time.sleep(0.1)
        fail("%s: not seen in %ss; journal: %s" % (what, timeout, self.journal()))

    def send(self, command):
        self.sent += 1
        temporary = os.path.join(self.io, "pending-%04d" % self.sent)
        with open(temporary, "w", encoding="utf-8") as file:
            json.dump(command, file)
        os.rename(temporary, os.path.join(self.io, "command-%04d.json" % self.sent))

    def raise_and_wait(self, command, event, predicate=lambda entry: True):
        """Raises one event and returns the stand-in's record of it."""
        before = len(self.journal())
        self.send(command)
        deadline = time.time() + 30
        while time.time() < deadline:
            for entry in self.journal()[before:]:
                if entry.get("event") == event and predicate(entry):
                    return entry
            time.sleep(0.05)
        fail("%s after %s not recorded; journal: %s" % (event, command, self.journal()[before:]))

    def request(self, frame, source, command, request_id, args=None):
        """A page request from `frame` whose document the engine says is `source`; returns
        the reply the host posted, or None."""
        text = json.dumps({"id": request_id, "command": command, "args": args or {}})
        self.raise_and_wait({"event": "message", "frame": frame, "source": source, "text": text},
                            "WebMessageReceived", lambda entry: entry["frame"] == frame)
        deadline = time.time() + 15
        while time.time() < deadline:
            for entry in self.journal():
                if entry.get("call") == "PostWebMessageAsString":
                    reply = json.loads(entry["message"])
                    if reply.get("id") == request_id:
                        return entry["target"], reply
            time.sleep(0.05)
        return None

    def started(self):
        return self.wait_for("loader page served", lambda e: e.get("event") == "WebResourceRequested" and
                             e["uri"] == ASSET + "/index.html")[0]

    def close(self, timeout=20):
        self.send({"event": "close"})
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("qova-pos.exe did not end after its window closed")


def case_startup(root):
    shell = Shell(root)
    page = shell.started()
    journal = shell.journal()
    created = [e for e in journal if e.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
    check(len(created) == 1 and created[0]["browser_folder"] is None and not created[0]["options"],
          "the installed runtime, no fixed-version folder")
    check(created[0]["user_data_folder"].endswith("\\AppData\\Local\\com.qovashop.pos.desktop\\EBWebView"),
          "profile under the identifier: " + str(created[0]["user_data_folder"]))
    scripts = [e["script"] for e in journal if e.get("call") == "AddScriptToExecuteOnDocumentCreated"]
    main_frame = [s for s in scripts if "__QOVA_DESKTOP__" in s]
    check(len(main_frame) == 1, "the page script is added once")
    check(main_frame[0].startswith("if (window === window.top) {"), "and runs in the main frame only")
    check('"platform":"windows"' in main_frame[0] and '"target":"%s"' % PROD in main_frame[0],
          "with the page object of this edition")
    api = [s for s in scripts if "__QOVA_IPC__" in s and "__QOVA_DESKTOP__" not in s]
    check(len(api) == 1 and "webview.postMessage(text)" in api[0], "the page API posts through chrome.webview")
    check({"call": "Settings.put_IsWebMessageEnabled", "value": True} in journal, "web messages on")
    check({"call": "Settings.put_AreHostObjectsAllowed", "value": False} in journal, "no host objects")
    check({"call": "AddWebResourceRequestedFilter", "uri": ASSET + "/*", "context": 0} in journal,
          "the asset host is served by the shell")
    navigations = [e for e in journal if e.get("call") == "Navigate"]
    check([e["uri"] for e in navigations] == [ASSET + "/index.html"], "the window opens the loader page")
    check(page["status"] == 200 and page["headers"] == "Content-Type: text/html" and "QOVA POS" in page["body"],
          "the loader page comes from the embedded files")
    logo = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/logo.png?v=1"}, "WebResourceRequested")
    check(logo["status"] == 200 and logo["size"] == os.path.getsize(LOGO), "the logo too, byte for byte in size")
    missing = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/../secret.txt"}, "WebResourceRequested")
    check(missing["status"] == 404, "anything else on the asset host is not found")
    status = shell.close()
    check(status == 0, "closing the window ends the program with status 0")
    bounds = [e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"][-1]
    saved = json.load(open(state_file()))["main"]
    check((saved["width"], saved["height"]) == (bounds["width"], bounds["height"]) and not saved["maximized"] and
          not saved["fullscreen"] and saved["visible"] and saved["decorations"],
          "the window's state is saved at exit: %s" % saved)

    # The next start takes the saved state.
    with open(state_file(), "w") as file:
        json.dump({"main": {"width": 1100, "height": 640, "x": 30, "y": 20, "maximized": False, "visible": True,
                            "decorations": True, "fullscreen": False}}, file)
    again = Shell(os.path.join(root, "again"))
    again.started()
    bounds = [e for e in again.journal() if e.get("call") == "Controller.put_Bounds"][-1]
    check((bounds["width"], bounds["height"]) == (1100, 640), "the next start restores the saved size: %s" % bounds)
    again.close()
    check(json.load(open(state_file()))["main"]["x"] == 30, "and position")


def case_fullscreen(root):
    shell = Shell(root)
    shell.started()

    def bounds_become(wanted, what):
        deadline = time.time() + 10
        while time.time() < deadline:
            bounds = [e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"][-1]
            if (bounds["width"], bounds["height"]) == wanted:
                print("ok:", what)
                return
            time.sleep(0.1)
        fail("%s: the webview's bounds stayed %s" % (what, bounds))

    windowed = [e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"][-1]
    windowed = (windowed["width"], windowed["height"])
    shell.raise_and_wait({"event": "fullscreen_element", "contains": True}, "ContainsFullScreenElementChanged")
    bounds_become((1280, 800), "an element going full screen takes the whole screen")
    shell.raise_and_wait({"event": "fullscreen_element", "contains": False}, "ContainsFullScreenElementChanged")
    bounds_become(windowed, "and leaving gives the window its size back")
    shell.close()
    check(not json.load(open(state_file()))["main"]["fullscreen"], "the window is saved as not full screen")


def case_requests(root):
    shell = Shell(root)
    shell.started()
    # The loader page (embedded) may call commands.
    target, reply = shell.request("main", ASSET + "/index.html", "app_info", 1)
    check(target == "main" and reply["ok"] and reply["value"]["platform"] == "windows", "the loader page is answered")
    shell.raise_and_wait({"event": "navigate", "uri": PROD + "/kasir"}, "NavigationStarting")
    target, reply = shell.request("main", PROD + "/kasir", "app_info", 2)
    check(target == "main" and reply == {"id": 2, "ok": True,
                                         "value": {"version": "0.3.1", "platform": "windows", "arch": "x86_64"}},
          "a request from the production origin is answered")
    refused = "Command app_info not allowed by ACL"
    _, reply = shell.request("main", "https://evil.example/kasir", "app_info", 3)
    check(reply == {"id": 3, "ok": False, "error": refused}, "another source in the main frame is refused")
    shell.raise_and_wait({"event": "frame", "frame": "ad"}, "FrameCreated")
    check({"call": "Frame.add_WebMessageReceived", "frame": "ad"} in shell.journal(),
          "frames' messages have a handler of their own")
    target, reply = shell.request("ad", "https://evil.example/ad", "app_info", 4)
    check(target == "ad" and reply == {"id": 4, "ok": False, "error": refused},
          "an iframe of another origin is refused, and told in its own frame")
    shell.raise_and_wait({"event": "frame", "frame": "struk"}, "FrameCreated")
    target, reply = shell.request("struk", PROD + "/struk/1", "app_info", 5)
    check(target == "struk" and reply["ok"], "a frame of the production origin in its page is answered")
    _, reply = shell.request("main", PROD + "/kasir", "APP_INFO", 6)
    check(reply == {"id": 6, "ok": False, "error": "Command APP_INFO not allowed by ACL"},
          "command names are exact")
    shell.close()


def case_navigation(root):
    shell = Shell(root)
    shell.started()

    def main(uri, user=True):
        return shell.raise_and_wait({"event": "navigate", "uri": uri, "user": user}, "NavigationStarting",
                                    lambda e: e["uri"] == uri)["cancelled"]

    def frame(uri):
        return shell.raise_and_wait({"event": "navigate_frame", "uri": uri}, "FrameNavigationStarting",
                                    lambda e: e["uri"] == uri)["cancelled"]

    check(not main(PROD + "/kasir"), "the production origin stays in the window")
    check(not main("https://accounts.google.com/signin"), "an allowed host stays")
    check(main("https://evil.example/"), "a foreign page is cancelled")
    check(main("http://127.0.0.2:47810/"), "another origin on the same port too")
    check(main("data:text/html,<form>PIN</form>"), "a data: document is not the window's own")
    check(main("mailto:kasir@qovashop.id"), "mailto: is handed to the system, not loaded")
    check(not frame("https://www.youtube.com/embed/1"), "frames load web pages")
    check(frame("file:///C:/windows/win.ini"), "but never files")
    popup = shell.raise_and_wait({"event": "new_window", "uri": "https://evil.example/popup", "user": True},
                                 "NewWindowRequested")
    check(popup["handled"] and not popup["new_window"], "window.open to a foreign page creates no window")
    popup = shell.raise_and_wait({"event": "new_window", "uri": PROD + "/struk/1"}, "NewWindowRequested")
    check(not popup["handled"], "one of the production origin is left to the engine")
    shell.raise_and_wait({"event": "download", "uri": PROD + "/a.pdf", "result": "interrupted"}, "DownloadStarting")
    shell.raise_and_wait({"event": "download", "uri": PROD + "/b.pdf", "result": "completed"}, "DownloadStarting")
    shell.close()
    check("unduhan gagal: %s/a.pdf\n" % PROD in shell.stderr() and "b.pdf" not in shell.stderr(),
          "only a failed download is reported")


def dismiss_dialog(shell):
    """Presses Enter on the startup failure's dialog until the program ends, and tells
    whether there was one. The shell's own window, when it is up, has the same name; the
    dialog is the newer window (X hands each client increasing ids)."""
    deadline = time.time() + 30
    pressed = False
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", "^QOVA POS$"], capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            newest = max(ids, key=int)
            subprocess.run(["xdotool", "windowactivate", "--sync", newest], capture_output=True)
            # Typed, not sent to the window: the release must reach the display even though
            # the press already closed the window, or Enter stays down for the next case.
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            pressed = True
        try:
            shell.process.wait(1)
            return pressed
        except subprocess.TimeoutExpired:
            pass
    return False


def case_no_loader(root, loader, extra_env, reason):
    shell = Shell(root, loader=loader, extra_env=extra_env)
    shown = dismiss_dialog(shell)
    if not shown:
        fail("no dialog; the program said: " + shell.stderr())
    check(shown, "a dialog tells the cashier")
    check(shell.process.returncode not in (None, 0), "the program ends with a failure status")
    text = shell.stderr()
    check(text.startswith("gagal menjalankan QOVA POS: WebView2 Runtime tidak ditemukan (") and reason in text and
          "https://go.microsoft.com/fwlink/p/?LinkId=2124703" in text, "the fatal text: " + text.strip())


# What the stand-in refuses, and the step the shell names for it.
REFUSALS = [
    ("AddScriptToExecuteOnDocumentCreated", "ICoreWebView2::AddScriptToExecuteOnDocumentCreated"),
    ("AddScriptToExecuteOnDocumentCreated:later", "ICoreWebView2::AddScriptToExecuteOnDocumentCreated"),
    ("add_WebMessageReceived", "ICoreWebView2::add_WebMessageReceived"),
    ("add_NavigationStarting", "ICoreWebView2::add_NavigationStarting"),
    ("add_FrameCreated", "ICoreWebView2_4::add_FrameCreated"),
]


def case_refused(root):
    """An engine that refuses a script or a handler ends the program as one that does not
    start: a window whose pages have no bridge, or no navigation rule, is of no use."""
    for refused, step in REFUSALS:
        shell = Shell(os.path.join(root, refused.replace(":", "-")),
                      extra_env={"QOVA_WEBVIEW2_STANDIN_FAIL": refused})
        shown = dismiss_dialog(shell)
        if not shown:
            fail("%s refused: no dialog; the program said: %s" % (refused, shell.stderr()))
        check(shell.process.returncode not in (None, 0), "%s refused: a dialog, then a failure status" % refused)
        text = shell.stderr()
        check(text.startswith("gagal menjalankan QOVA POS: jendela tidak dapat dibuat: %s: " % step),
              "the fatal text names the step: " + text.strip())


def case_link(root):
    """Sign-in through the system browser and back: the page starts it, the browser gets
    the sign-in address, a second launch with the return link hands it to the running
    shell and ends, and the page collects the code. A foreign page a cashier clicks goes
    to the browser too."""
    opened = os.path.join(root, "opened.txt")
    browser = os.path.join(root, "browser.sh")
    with open(browser, "w", encoding="utf-8") as file:
        file.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened)
    os.chmod(browser, 0o755)
    key = "HKCU\\Software\\Wine\\WineBrowser"
    subprocess.run(["wine", "reg", "add", key, "/v", "Browsers", "/d", browser, "/f"], env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shell = Shell(root)
        shell.started()
        shell.raise_and_wait({"event": "navigate", "uri": PROD + "/kasir"}, "NavigationStarting")

        def browser_got(what):
            deadline = time.time() + 30
            while time.time() < deadline:
                if os.path.exists(opened):
                    with open(opened, encoding="utf-8") as file:
                        for line in file:
                            if what(line.strip()):
                                return line.strip()
                time.sleep(0.1)
            fail("the browser was not given it")

        _, reply = shell.request("main", PROD + "/kasir", "auth_start", 1)
        check(reply["ok"], "sign-in starts")
        address = browser_got(lambda line: "state=" in line)
        state = address.split("state=", 1)[1].split("&", 1)[0]
        second = subprocess.run(["wine", os.path.join(shell.app, os.path.basename(EXE)),
                                 "dovedod://auth?code=kode-masuk-0123456789&state=" + state],
                                env=dict(ENV, QOVA_WEBVIEW2_STANDIN=windows_path(shell.io)), timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(second.returncode == 0, "the second launch hands its link over and ends")
        _, reply = shell.request("main", PROD + "/kasir", "auth_poll", 2)
        check(reply["ok"] and reply["value"]["status"] == "ready" and reply["value"]["code"] == "kode-masuk-0123456789",
              "the running shell took the link: %s" % reply)
        check(shell.raise_and_wait({"event": "navigate", "uri": "https://evil.example/promo", "user": True},
                                   "NavigationStarting", lambda e: e["uri"] == "https://evil.example/promo")["cancelled"],
              "a foreign page leaves the window")
        browser_got(lambda line: line == "https://evil.example/promo")
        print("ok: and goes to the browser")
        shell.close()
    finally:
        subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


# Wine's relay trace of these calls shows what each process asked of the system, and in
# which order; the stand-in cannot see calls that do not go through the engine.
RELAYED = ["CreateFileW", "WriteFile", "AllowSetForegroundWindow", "ShowWindow", "SetForegroundWindow"]


def relayed_calls(text):
    """(process, thread, function, arguments, returned) of each relayed call, in order."""
    calls = []
    pending = {}
    for line in text.splitlines():
        parts = line.split(":", 2)
        if len(parts) < 3 or not parts[2].startswith(("Call ", "Ret ")):
            continue
        process, thread = int(parts[0], 16), int(parts[1], 16)
        kind, rest = parts[2].split(" ", 1)
        function = rest.strip().split("(", 1)[0].rsplit(".", 1)[-1]
        if function not in RELAYED:
            continue
        if kind == "Call":
            arguments = [a.strip() for a in rest.split("(", 1)[1].rsplit(")", 1)[0].split(",")]
            calls.append({"process": process, "thread": thread, "function": function, "arguments": arguments,
                          "returned": None})
            pending[(thread, function)] = calls[-1]
        elif (thread, function) in pending and "retval=" in rest:
            pending.pop((thread, function))["returned"] = int(rest.split("retval=", 1)[1].split()[0], 16)
    return calls


def case_foreground(root):
    """A second launch passes its right to the foreground to the running shell before it
    hands its link over, and the running shell, minimised behind the browser, comes back
    and takes the foreground once it has the link."""
    key = "HKCU\\Software\\Wine\\Debug"
    subprocess.run(["wine", "reg", "add", key, "/v", "RelayInclude", "/d", ";".join(RELAYED), "/f"], env=ENV,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    traced = {"WINEDEBUG": "+pid,+relay"}
    try:
        shell = Shell(root, extra_env=traced)
        shell.started()
        shell.send({"event": "minimize"})
        deadline = time.time() + 15
        while not shell.raise_and_wait({"event": "window_state"}, "window_state")["iconic"]:
            if time.time() > deadline:
                fail("the stand-in could not minimise the window")
            time.sleep(0.2)
        print("ok: the shell's window is minimised")
        running = relayed_calls(shell.stderr())
        before = len(running)

        second = subprocess.run(["wine", os.path.join(shell.app, os.path.basename(EXE)),
                                 "dovedod://auth?code=kode&state=tidak-dikenal"],
                                env=dict(ENV, QOVA_WEBVIEW2_STANDIN=windows_path(shell.io), **traced), timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(second.returncode == 0, "the second launch hands its link over and ends")
        launch = relayed_calls(second.stderr.decode("utf-8", "replace"))
        opened = [c for c in launch if c["function"] == "CreateFileW" and "\\\\pipe\\\\" in c["arguments"][0]
                  and c["returned"] not in (None, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF)]
        check(len(opened) == 1, "the second launch opens the running shell's pipe")
        pipe = opened[0]["returned"]
        after_open = launch[launch.index(opened[0]):]
        sent = [i for i, c in enumerate(after_open) if c["function"] == "WriteFile" and int(c["arguments"][0], 16) == pipe]
        allowed = [i for i, c in enumerate(after_open) if c["function"] == "AllowSetForegroundWindow"]
        check(sent, "and writes its arguments into it")
        check(allowed and allowed[0] < sent[0], "the right to the foreground is passed on before the arguments")

        deadline = time.time() + 15
        while True:
            after = relayed_calls(shell.stderr())[before:]
            raised = [c for c in after if c["function"] == "SetForegroundWindow"]
            if raised or time.time() > deadline:
                break
            time.sleep(0.2)
        check(raised, "the running shell asks for the foreground after the hand-over")
        check(int(after_open[allowed[0]]["arguments"][0], 16) == raised[0]["process"],
              "the right went to the running shell's process: %s" % after_open[allowed[0]]["arguments"])
        window = int(raised[0]["arguments"][0], 16)
        restored = [c for c in after[:after.index(raised[0])] if c["function"] == "ShowWindow" and
                    int(c["arguments"][0], 16) == window and int(c["arguments"][1], 16) == 9]
        check(restored, "having first restored its minimised window (SW_RESTORE)")
        state = shell.raise_and_wait({"event": "window_state"}, "window_state")
        check(not state["iconic"] and state["visible"], "the window is back on the screen: %s" % state)
        check(state["foreground"], "and in the foreground")
        shell.close()
    finally:
        subprocess.run(["wine", "reg", "delete", key, "/v", "RelayInclude", "/f"], env=ENV,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def served_start(entry):
    """The start the shell wrote into a loader page it served, or None."""
    body = entry.get("body", "")
    marker = "var start = "
    at = body.find(marker)
    if at < 0:
        return None
    text = body[at + len(marker):body.index(";", at)]
    return None if text.startswith("/*") else json.loads(text)


def case_engine_gone(root):
    shell = Shell(root)
    shell.started()
    page = PROD + "/kasir?meja=1#struk"
    shell.raise_and_wait({"event": "navigate", "uri": page}, "NavigationStarting", lambda e: e["uri"] == page)

    def failed(kind, **extra):
        before = len(shell.journal())
        shell.raise_and_wait(dict({"event": "process_failed", "kind": kind}, **extra), "ProcessFailed")
        return before

    before = failed("render_exited")
    shell.wait_for("a render process exit reloads", lambda e: e.get("call") == "Reload" and not e["closed"])
    check("proses halaman mogok: memuat ulang %s\n" % page in shell.stderr(), "and says so on the diagnostic stream")

    before = failed("browser_exited")
    shell.wait_for("a browser process exit starts a new engine",
                   lambda e: e.get("call") == "Navigate" and e["uri"] == page and e not in shell.journal()[:before])
    after = shell.journal()[before:]
    check(any(e.get("call") == "CreateCoreWebView2EnvironmentWithOptions" for e in after) and
          any(e.get("call") == "CreateCoreWebView2Controller" for e in after),
          "with a new environment and controller in the same window")
    check(not any(e.get("call") == "Reload" for e in after), "the closed webview is not asked to reload")
    check(sum(1 for e in shell.journal() if e.get("call") == "AddScriptToExecuteOnDocumentCreated") == 4,
          "the new webview gets the page scripts again")
    target, reply = shell.request("main", page, "app_info", 1)
    check(reply["ok"], "and commands are answered there")

    before = failed("frame_exited", frames=[{"name": "struk", "source": PROD + "/struk/1"}])
    time.sleep(1)
    scripts = [e["script"] for e in shell.journal()[before:] if e.get("call") == "ExecuteScript"]
    check(len(scripts) == 1 and '"struk"' in scripts[0] and '"%s/struk/1"' % PROD in scripts[0],
          "a frame whose process ended is loaded again by its page: %s" % scripts)
    check(not any(e.get("call") in ("Reload", "Navigate") for e in shell.journal()[before:]),
          "and the window's own page stays")

    # Third recovery within the minute, then a fourth: the loader page waits instead.
    failed("render_exited", reason="out_of_memory")
    shell.wait_for("the third recovery", lambda e: e.get("call") == "Reload" and
                   e not in shell.journal()[:before])
    before = failed("render_exited")
    loader = shell.wait_for("a fourth exit within a minute shows the loader page",
                            lambda e: e.get("event") == "WebResourceRequested" and e["uri"] == ASSET + "/index.html"
                            and e not in shell.journal()[:before])[0]
    check(served_start(loader) == {"destination": page, "offline": True},
          "with its notice, returning to the page: %s" % served_start(loader))
    check("proses halaman kehabisan memori: memuat ulang" in shell.stderr() and
          "3 kali pulih dalam 60 detik: menunggu di halaman pemuat" in shell.stderr(), "both on the diagnostic stream")
    shell.close()


def case_outage(root):
    shell = Shell(root)
    shell.started()
    cannot_connect, unknown, cancelled, not_resolved = 12, 0, 14, 13
    page = PROD + "/laporan?hari=senin&x=%C3%A9#total"

    def fails(uri, status):
        before = len(shell.journal())
        shell.raise_and_wait({"event": "navigate", "uri": uri, "error": status}, "NavigationCompleted",
                             lambda e: e["uri"] == uri)
        time.sleep(1)
        served = [e for e in shell.journal()[before:]
                  if e.get("event") == "WebResourceRequested" and e["uri"] == ASSET + "/index.html"]
        return served_start(served[0]) if served else None

    check(fails(page, cannot_connect) == {"destination": page, "offline": True},
          "a refused connection puts up the loader page, returning to the very address")
    check("gagal memuat %s: WebErrorStatus 12; menunggu server\n" % page in shell.stderr(),
          "and says so on the diagnostic stream")
    google = "https://accounts.google.com/signin?continue=1"
    check(fails(google, not_resolved) == {"destination": google, "offline": True}, "an allowed host's too")
    check(fails(PROD + "/kasir", unknown) is None, "an error status of the server's is left to its own page")
    check(fails(PROD + "/kasir", cancelled) is None, "a cancelled navigation is no outage")
    shell.close()


def find_dialog():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^QOVA POS$"], capture_output=True,
                           text=True).stdout.split()
    return max(found, key=int) if len(found) > 1 else None


def wait_dialog(shell, present, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if (find_dialog() is not None) == present:
            return True
        if shell.process.poll() is not None:
            fail("qova-pos.exe ended: " + shell.stderr())
        time.sleep(0.2)
    return False


def case_hang(root):
    shell = Shell(root)
    shell.started()
    page = PROD + "/kasir?meja=7"
    shell.raise_and_wait({"event": "navigate", "uri": page}, "NavigationStarting", lambda e: e["uri"] == page)
    started = time.time()
    shell.raise_and_wait({"event": "process_failed", "kind": "unresponsive"}, "ProcessFailed")
    check(not wait_dialog(shell, True, 8), "no question while the page has not been stuck 10 s")
    check(wait_dialog(shell, True, 15), "the question after 10 s (%.1f s)" % (time.time() - started))
    check("halaman kasir tidak merespons selama 10 detik" in shell.stderr(), "the hang is on the diagnostic stream")
    before = len(shell.journal())
    dialog = find_dialog()
    subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
    subprocess.run(["xdotool", "key", "Return"], capture_output=True)
    shell.wait_for("Return (Muat ulang) gives the page a new webview",
                   lambda e: e.get("call") == "Navigate" and e["uri"] == page and e not in shell.journal()[:before])
    after = shell.journal()[before:]
    check(any(e.get("call") == "Controller.Close" for e in after) and
          any(e.get("call") == "CreateCoreWebView2Controller" for e in after) and
          not any(e.get("call") == "CreateCoreWebView2EnvironmentWithOptions" for e in after),
          "the hung page's webview is closed and a new one made in the same environment")
    check(wait_dialog(shell, False, 5), "the question is gone")

    # Stuck again; the page answers while the question is up: it goes by itself.
    shell.raise_and_wait({"event": "process_failed", "kind": "unresponsive"}, "ProcessFailed")
    check(wait_dialog(shell, True, 20), "asked again for a new hang")
    before = len(shell.journal())
    shell.raise_and_wait({"event": "answer"}, "answered", lambda e: e["scripts"] == 1)
    check(wait_dialog(shell, False, 10), "the question goes when the page answers again")
    check(not any(e.get("call") in ("Controller.Close", "Reload", "Navigate") for e in shell.journal()[before:]),
          "and the page is left as it is")
    check("halaman kasir merespons lagi" in shell.stderr(), "which the diagnostic stream says")
    shell.close()


def main():
    prepare_prefix()
    root = tempfile.mkdtemp(prefix="qova-webview2-")
    try:
        if CASE == "startup":
            case_startup(root)
        elif CASE == "fullscreen":
            case_fullscreen(root)
        elif CASE == "requests":
            case_requests(root)
        elif CASE == "navigation":
            case_navigation(root)
        elif CASE == "link":
            case_link(root)
        elif CASE == "foreground":
            case_foreground(root)
        elif CASE == "refused":
            case_refused(root)
        elif CASE == "engine_gone":
            case_engine_gone(root)
        elif CASE == "outage":
            case_outage(root)
        elif CASE == "hang":
            case_hang(root)
        elif CASE == "no_loader":
            case_no_loader(root, False, {}, "WebView2Loader.dll")
        elif CASE == "no_runtime":
            case_no_loader(root, True, {"QOVA_WEBVIEW2_STANDIN_NO_RUNTIME": "1"}, "WebView2 Runtime: ")
        else:
            fail("unknown case " + CASE)
    finally:
        subprocess.run(["wineserver", "-k"], env=ENV, stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


main()
