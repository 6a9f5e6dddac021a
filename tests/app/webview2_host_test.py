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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webview2_standin"))
from standin_folder import StandinFolder, check, fail, windows_path  # noqa: E402

CASE, EXE, STANDIN, PREFIX, LOGO, PROD = sys.argv[1:7]
ASSET = "https://app.qova.invalid"
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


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


class Shell(StandinFolder):
    """One qova-pos.exe with the stand-in, and the stand-in's journal."""

    def __init__(self, root, loader=True, extra_env=None):
        super().__init__(os.path.join(root, "io"))
        self.app = os.path.join(root, "app")
        os.makedirs(self.app)
        shutil.copy(EXE, self.app)
        if loader:
            shutil.copy(STANDIN, self.app)
        env = dict(ENV, QOVA_WEBVIEW2_STANDIN=windows_path(self.io))
        env.update(extra_env or {})
        self.stderr_path = os.path.join(root, "stderr.txt")
        self.process = subprocess.Popen(["wine", os.path.join(self.app, os.path.basename(EXE))], env=env,
                                        stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))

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


def profile_root():
    users = os.path.join(PREFIX, "drive_c", "users")
    user = [u for u in os.listdir(users) if u not in ("Public",)][0]
    return os.path.join(users, user, "AppData/Local/com.qovashop.pos.desktop")


# Every setting the program asks of the engine, against the reference's defaults: a
# setting the program forgets shows up here as the browser's default.
SETTINGS = {
    "IsWebMessageEnabled": True,
    "AreHostObjectsAllowed": False,
    "AreDevToolsEnabled": False,
    "AreBrowserAcceleratorKeysEnabled": False,
    "IsStatusBarEnabled": False,
    "IsZoomControlEnabled": False,
    "IsPinchZoomEnabled": False,
    "IsSwipeNavigationEnabled": False,
    "IsGeneralAutofillEnabled": False,
    "IsPasswordAutosaveEnabled": False,
    "AreDefaultContextMenusEnabled": True,  # reduced item by item instead
    "IsScriptEnabled": True,
}


def check_settings(values, what):
    for name, wanted in SETTINGS.items():
        check(values[name] == wanted, "%s: %s is %s" % (what, name, wanted))


def case_startup(root):
    # A profile where an earlier version had the runtime put it.
    nested = os.path.join(profile_root(), "EBWebView", "EBWebView", "Default")
    os.makedirs(nested)
    open(os.path.join(nested, "Cookies"), "w").close()
    shell = Shell(root)
    page = shell.started()
    journal = shell.journal()
    created = [e for e in journal if e.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
    check(len(created) == 1 and created[0]["browser_folder"] is None, "the installed runtime, no fixed-version folder")
    check(created[0]["options"] and created[0]["language"] == "id" and
          created[0]["target_version"].startswith("144."),
          "the runtime's own texts in Indonesian, the SDK's runtime version: %s" % created[0])
    check(created[0]["user_data_folder"].endswith("\\AppData\\Local\\com.qovashop.pos.desktop"),
          "the runtime keeps its profile under the identifier: " + str(created[0]["user_data_folder"]))
    local = os.path.join(profile_root(), "EBWebView")
    check(os.path.exists(os.path.join(local, "Default", "Cookies")) and
          not os.path.exists(os.path.join(local, "EBWebView")),
          "the profile an earlier version nested is moved where the runtime now looks")
    scripts = [e["script"] for e in journal if e.get("call") == "AddScriptToExecuteOnDocumentCreated"]
    main_frame = [s for s in scripts if "__QOVA_DESKTOP__" in s]
    check(len(main_frame) == 1, "the page script is added once")
    check(main_frame[0].startswith("if (window === window.top) {"), "and runs in the main frame only")
    check('"platform":"windows"' in main_frame[0] and '"target":"%s"' % PROD in main_frame[0],
          "with the page object of this edition")
    api = [s for s in scripts if "__QOVA_IPC__" in s and "__QOVA_DESKTOP__" not in s]
    check(len(api) == 1 and "webview.postMessage(text)" in api[0], "the page API posts through chrome.webview")
    check_settings(shell.raise_and_wait({"event": "settings"}, "settings")["values"], "the main window")
    check({"call": "AddWebResourceRequestedFilterWithRequestSourceKinds", "uri": ASSET + "/*", "context": 0,
           "sources": 1} in journal, "the asset host is served by the shell, to documents")
    navigations = [e for e in journal if e.get("call") == "Navigate"]
    check([e["uri"] for e in navigations] == [ASSET + "/index.html"], "the window opens the loader page")
    completed = [i for i, e in enumerate(journal) if e.get("event") == "AddScriptToExecuteOnDocumentCreated.completed"]
    navigated = [i for i, e in enumerate(journal) if e.get("call") == "Navigate"][0]
    check(len(completed) == 2 and navigated > max(completed) and journal[navigated]["scripts_pending"] == 0,
          "only once both scripts' additions have completed")
    check(page["status"] == 200 and page["headers"] == "Content-Type: text/html" and "QOVA POS" in page["body"],
          "the loader page comes from the embedded files")
    logo = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/logo.png?v=1"}, "WebResourceRequested")
    check(logo["status"] == 200 and logo["size"] == os.path.getsize(LOGO), "the logo too, byte for byte in size")
    missing = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/../secret.txt"}, "WebResourceRequested")
    check(missing["status"] == 404, "anything else on the asset host is not found")
    framed = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/logo.png", "context": 3,
                                   "other_origin_frame": True}, "WebResourceRequested")
    check(framed["raised"] and framed["status"] == 200, "the filter sees frames of other origins too")
    worker = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/index.html", "source": 4},
                                  "WebResourceRequested")
    check(not worker["raised"], "a service worker's request is not the embedded pages'")
    media = shell.raise_and_wait({"event": "resource", "uri": ASSET + "/logo.png", "context": 4},
                                 "WebResourceRequested")
    check(media["status"] == 404, "what the embedded pages never load is not served: %s" % media)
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


def last_bounds(shell):
    bounds = [e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"]
    return (bounds[-1]["width"], bounds[-1]["height"]) if bounds else None


def bounds_settle(shell, wanted, what, timeout=10):
    """Waits until the webview's bounds are `wanted`, and fails with what they were."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if last_bounds(shell) == wanted:
            print("ok:", what)
            return
        time.sleep(0.1)
    fail("%s: the webview's bounds stayed %s, not %s" % (what, last_bounds(shell), wanted))


def case_fullscreen_reasons(root):
    """The shop's full screen (F11's command, or the saved state) and a page element's are
    kept apart: an element leaving gives back what the shop chose, and only the shop's
    choice is saved."""
    screen = (1280, 800)
    windowed = (1100, 700)
    os.makedirs(os.path.dirname(state_file()), exist_ok=True)
    with open(state_file(), "w") as file:
        json.dump({"main": {"width": windowed[0], "height": windowed[1], "x": 40, "y": 30, "maximized": False,
                            "visible": True, "decorations": True, "fullscreen": False}}, file)
    shell = Shell(root)
    shell.started()
    bounds_settle(shell, windowed, "the window opens at its saved size")
    request_id = [0]

    def toggle():
        request_id[0] += 1
        _, reply = shell.request("main", ASSET + "/index.html", "toggle_fullscreen", request_id[0])
        if not reply.get("ok"):
            fail("toggle_fullscreen: %s" % reply)

    def element(contains):
        shell.raise_and_wait({"event": "fullscreen_element", "contains": contains}, "ContainsFullScreenElementChanged")

    def unchanged(what):
        before = len([e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"])
        geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
        after = len([e for e in shell.journal() if e.get("call") == "Controller.put_Bounds"])
        check(geometry["window"] == [0, 0, screen[0], screen[1]] and before == after,
              "%s: %s" % (what, geometry))

    toggle()
    bounds_settle(shell, screen, "the shop's full screen fills the screen")
    element(True)
    unchanged("an element entering inside it changes nothing")
    element(False)
    unchanged("an element leaving keeps the shop's full screen")
    toggle()
    bounds_settle(shell, windowed, "the shop's F11 gives the window back")

    element(True)
    bounds_settle(shell, screen, "an element alone fills the screen")
    toggle()
    unchanged("the shop choosing full screen meanwhile changes nothing")
    element(False)
    unchanged("and the element leaving leaves the shop's full screen")
    toggle()
    bounds_settle(shell, windowed, "which F11 ends")

    # Closed in the shop's full screen with an element in full screen inside it.
    toggle()
    element(True)
    bounds_settle(shell, screen, "full screen for both reasons")
    shell.close()
    saved = json.load(open(state_file()))["main"]
    check(saved["fullscreen"] and (saved["width"], saved["height"]) == windowed,
          "saved as the shop's full screen, with the size it returns to: %s" % saved)
    again = Shell(os.path.join(root, "again"))
    again.started()
    bounds_settle(again, screen, "the next start opens in full screen")
    again.raise_and_wait({"event": "fullscreen_element", "contains": True}, "ContainsFullScreenElementChanged")
    again.raise_and_wait({"event": "fullscreen_element", "contains": False}, "ContainsFullScreenElementChanged")
    geometry = again.raise_and_wait({"event": "geometry"}, "geometry")
    check(geometry["window"] == [0, 0, screen[0], screen[1]],
          "an element leaving keeps the saved full screen: %s" % geometry)
    again.close()


# Where Wine keeps the screen's DPI; which of them it honours is what case_dpi finds out.
LOG_PIXELS = [("HKCU\\Control Panel\\Desktop", "LogPixels"),
              ("HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", "LogPixels")]


def set_dpi(dpi, keys=LOG_PIXELS):
    for key, value in LOG_PIXELS:
        if (key, value) in keys:
            subprocess.run(["wine", "reg", "add", key, "/v", value, "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                           env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(["wine", "reg", "delete", key, "/v", value, "/f"], env=ENV, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    # Read when a process starts; the prefix's processes start again.
    subprocess.run(["wineserver", "-w"], env=ENV, check=False)


def scaled(size, dpi):
    # Halves away from zero, as the program rounds (Python's round() goes to even).
    return tuple(int(side * dpi / 96 + 0.5) for side in size)


def case_dpi(root):
    """The window in logical pixels at 96 and 144 DPI: the default and minimum sizes, a
    saved state, and a change of scale while the window is open."""
    screen = (2560, 1600)
    try:
        # Which registry value Wine takes: each alone, at 144.
        honoured = []
        for key in LOG_PIXELS:
            set_dpi(144, [key])
            shell = Shell(os.path.join(root, "probe-" + key[0].split("\\")[0]))
            shell.started()
            geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
            print("Wine with only %s\\%s = 144: window DPI %s, awareness %s (0 unaware, 1 system, 2 per monitor)" %
                  (key[0], key[1], geometry["window_dpi"], geometry["awareness"]))
            if geometry["window_dpi"] == 144:
                honoured.append(key)
            shell.close()
            os.remove(state_file())
        check(honoured, "Wine takes the scale from %s" % honoured)

        for dpi in (96, 144):
            set_dpi(dpi, honoured)
            if os.path.exists(state_file()):
                os.remove(state_file())
            shell = Shell(os.path.join(root, "default-%d" % dpi))
            shell.started()
            geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
            # Wine 8 makes every program aware of each monitor's scale (v1), whatever its
            # manifest declares; the declaration itself is checked by resources_test.
            print("Wine at %d DPI: awareness %s, per monitor v2: %s" %
                  (dpi, geometry["awareness"], geometry["per_monitor_v2"]))
            check(geometry["window_dpi"] == dpi, "the window is drawn at %d DPI" % dpi)
            bounds_settle(shell, scaled((1280, 800), dpi), "at %d DPI the default 1280 x 800 is %s" %
                          (dpi, scaled((1280, 800), dpi)))
            check(tuple(geometry["client"]) == scaled((1280, 800), dpi), "and so is the window's inside")
            check(0 <= geometry["window"][0] and geometry["window"][0] + geometry["window"][2] <= screen[0],
                  "centred on the screen: %s" % geometry["window"])
            # The smallest the cashier can make it: 1024 x 640 logical.
            found = subprocess.run(["xdotool", "search", "--name", "^QOVA POS$"], capture_output=True, text=True)
            for window in found.stdout.split():
                subprocess.run(["xdotool", "windowsize", "--sync", window, "300", "200"], capture_output=True,
                               timeout=10)
            time.sleep(1)
            geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
            check(tuple(geometry["client"]) == scaled((1024, 640), dpi),
                  "at %d DPI the window shrinks to 1024 x 640 logical and no further: %s" % (dpi, geometry["client"]))
            shell.close()
            saved = json.load(open(state_file()))["main"]
            check((saved["width"], saved["height"]) == (1024, 640), "and is saved in logical pixels: %s" % saved)

        # A state saved at 96 DPI opens at the same logical size and place at 144.
        with open(state_file(), "w") as file:
            json.dump({"main": {"width": 1100, "height": 700, "x": 40, "y": 30, "maximized": False, "visible": True,
                                "decorations": True, "fullscreen": False}}, file)
        shell = Shell(os.path.join(root, "saved-144"))
        shell.started()
        bounds_settle(shell, (1650, 1050), "a saved 1100 x 700 opens at 1650 x 1050 at 144 DPI")
        geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
        check(geometry["window"][:2] == [60, 45], "at the saved place, scaled: %s" % geometry["window"])

        # The window's monitor goes to 100 %: Windows suggests a rectangle that keeps its
        # logical size; the window takes it and the webview follows.
        frame = (geometry["window"][2] - geometry["client"][0], geometry["window"][3] - geometry["client"][1])
        suggested = [60, 45, 1100 + round(frame[0] * 96 / 144), 700 + round(frame[1] * 96 / 144)]
        shell.raise_and_wait({"event": "dpi_changed", "dpi": 96, "rect": suggested}, "dpi_changed")
        geometry = shell.raise_and_wait({"event": "geometry"}, "geometry")
        check(geometry["window"] == suggested, "the window takes the suggested rectangle: %s" % geometry["window"])
        bounds_settle(shell, tuple(geometry["client"]), "and the webview its new inside, %s" % geometry["client"])
        shell.close()
        saved = json.load(open(state_file()))["main"]
        check((saved["width"], saved["height"]) == tuple(geometry["client"]) and (saved["x"], saved["y"]) == (60, 45),
              "saved in the logical pixels of the new scale: %s" % saved)
        logical = (saved["width"], saved["height"])

        # Back at 144 DPI, the next start gives it the same logical size.
        shell = Shell(os.path.join(root, "again-144"))
        shell.started()
        bounds_settle(shell, scaled(logical, 144), "restored at 144 DPI as %s" % (scaled(logical, 144),))
        shell.close()
    finally:
        set_dpi(96, [])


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
    check(not popup["engine_popup"], "and the engine opens none of its own")
    failed = shell.raise_and_wait({"event": "download", "uri": PROD + "/a.pdf", "result": "interrupted"},
                                  "DownloadStarting")
    check(failed["handled"] and not failed["cancelled"] and failed["path"].endswith("\\Downloads\\struk.pdf") and
          "Public" not in failed["path"],
          "a download goes to the user's download folder under its plain name, without the engine's panel: %s"
          % failed["path"])
    shell.raise_and_wait({"event": "download", "uri": PROD + "/b.pdf", "result": "completed"}, "DownloadStarting")
    shell.close()
    check("unduhan gagal: %s/a.pdf\n" % PROD in shell.stderr() and "b.pdf" not in shell.stderr(),
          "only a failed download is reported")


def case_browser(root):
    """What the browser under the window still offers the cashier."""
    shell = Shell(root)
    shell.started()
    menu = shell.raise_and_wait({"event": "context_menu", "items": [
        "back", "forward", "reload", "cut", "copy", "paste", "selectAll", "saveAs", "print", "createQrCode",
        "copyLinkLocation", "openLinkInNewWindow", "inspectElement", "other"]}, "ContextMenuRequested")
    check(menu["shown"] == ["cut", "copy", "paste", "selectAll"], "the context menu only edits: %s" % menu["shown"])
    menu = shell.raise_and_wait({"event": "context_menu", "items": ["back", "reload", "inspectElement"]},
                                "ContextMenuRequested")
    check(menu["shown"] == [], "and shows nothing when nothing of that is there")
    shell.close()


def case_popup(root):
    """A popup the rule allows is a window of the shell's own, made the documented way."""
    shell = Shell(root)
    shell.started()
    shell.send({"event": "new_window", "uri": PROD + "/struk/1", "user": True})
    opened = shell.wait_for("the popup handed to the engine",
                            lambda e: e.get("event") == "NewWindowRequested.completed")[0]
    check(opened["deferred"] and opened["new_window"] and not opened["handled"] and not opened["engine_popup"],
          "through the deferral, with a webview of the shell's: %s" % opened)
    given = opened["given"]
    check(given["scripts_added"] == 2 and given["scripts_pending"] == 0,
          "its scripts added and completed before it was handed over")
    check(given["navigation_rule"] and given["new_window_rule"] and given["messages"] and given["filters"] == 0,
          "with the navigation and new-window rules, the bridge, and no embedded pages")
    check_settings(given["settings"], "the popup")
    window = shell.raise_and_wait({"event": "popup_window", "webview": "popup"}, "popup_window")
    check(window["exists"] and window["owner_is_main"], "its window belongs to the cashier's window")
    shell.raise_and_wait({"event": "message", "webview": "popup", "frame": "main", "source": PROD + "/struk/1",
                          "text": json.dumps({"id": 1, "command": "app_info", "args": {}})}, "WebMessageReceived")
    deadline = time.time() + 15
    replies = []
    while time.time() < deadline and not replies:
        replies = [json.loads(e["message"]) for e in shell.journal() if e.get("call") == "PostWebMessageAsString"]
        time.sleep(0.1)
    check(replies and replies[0] == {"id": 1, "ok": False, "error": "Command app_info not allowed by ACL"},
          "its pages' requests are refused: %s" % replies)
    shell.raise_and_wait({"event": "close_requested", "webview": "popup"}, "WindowCloseRequested")
    deadline = time.time() + 10
    while shell.raise_and_wait({"event": "popup_window", "webview": "popup"}, "popup_window")["exists"]:
        if time.time() > deadline:
            fail("window.close() in the popup left its window open")
        time.sleep(0.2)
    print("ok: window.close() in the popup closes its window")
    check(shell.process.poll() is None, "and the cashier's window stays")
    shell.close()


class Browser:
    """Wine's browser replaced by a script that notes each address it is given."""

    KEY = "HKCU\\Software\\Wine\\WineBrowser"

    def __init__(self, root):
        self.opened = os.path.join(root, "opened.txt")
        script = os.path.join(root, "browser.sh")
        with open(script, "w", encoding="utf-8") as file:
            file.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(script, 0o755)
        subprocess.run(["wine", "reg", "add", self.KEY, "/v", "Browsers", "/d", script, "/f"], env=ENV, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def addresses(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, encoding="utf-8") as file:
            return [line.strip() for line in file if line.strip()]

    def remove(self):
        subprocess.run(["wine", "reg", "delete", self.KEY, "/f"], env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def case_redirects(root):
    """A navigation of the window is judged by where it starts and where its redirects
    end; the hops between are not pages of the window."""
    browser = Browser(root)
    try:
        shell = Shell(root)
        shell.started()

        def navigate(uri, redirects):
            shell.raise_and_wait({"event": "navigate", "uri": uri, "redirects": redirects, "user": True},
                                 "ContentLoading", lambda e: e["uri"] == (redirects or [uri])[-1])
            time.sleep(1)
            return shell.journal()

        journal = navigate(PROD + "/masuk", [PROD + "/kasir"])
        check(not [e for e in journal if e.get("call") == "Stop"], "a chain within the production origin stays")
        journal = navigate("https://accounts.google.com/o/oauth2",
                           ["https://sso.example/hop", "https://accounts.google.com/signin/done"])
        hops = [e for e in journal if e.get("event") == "NavigationStarting" and e.get("redirected")]
        check(hops and not any(e["cancelled"] for e in hops) and not [e for e in journal if e.get("call") == "Stop"],
              "a sign-on passing through a host of its own is not stopped")
        before = len(shell.journal())
        navigate(PROD + "/promo", ["https://s.example/x", "https://partner.example/halaman"])
        deadline = time.time() + 20
        while time.time() < deadline and not browser.addresses():
            time.sleep(0.2)
        after = shell.journal()[before:]
        check([e.get("call") for e in after if e.get("call") in ("Stop", "GoBack")] == ["Stop", "GoBack"],
              "a chain that ends outside is stopped and the window goes back")
        time.sleep(1)
        check(browser.addresses() == [PROD + "/promo"],
              "the browser is given where it started, once, never a hop: %s" % browser.addresses())
        # Two clicks of a person in a row both go; only a script's are held back.
        for page in ("https://evil.example/a", "https://evil.example/b"):
            shell.raise_and_wait({"event": "navigate", "uri": page, "user": True}, "NavigationStarting",
                                 lambda e, page=page: e["uri"] == page)
        deadline = time.time() + 20
        while time.time() < deadline and len(browser.addresses()) < 3:
            time.sleep(0.2)
        # Each address starts a browser process of its own, and two of them may note
        # theirs in either order.
        check(sorted(browser.addresses()[1:]) == ["https://evil.example/a", "https://evil.example/b"],
              "a person's navigations are told apart from a script's: %s" % browser.addresses())
        shell.close()
    finally:
        browser.remove()


def case_frames(root):
    """Frames at any depth reach the host; each is answered in its own frame."""
    shell = Shell(root)
    shell.started()
    shell.raise_and_wait({"event": "navigate", "uri": PROD + "/kasir"}, "ContentLoading")
    shell.raise_and_wait({"event": "frame", "frame": "outer"}, "FrameCreated")
    shell.raise_and_wait({"event": "frame", "frame": "inner", "parent": "outer"}, "FrameCreated")
    shell.raise_and_wait({"event": "frame", "frame": "deepest", "parent": "inner"}, "FrameCreated")
    for depth, frame in enumerate(["outer", "inner", "deepest"], 1):
        check({"call": "Frame.add_WebMessageReceived", "frame": frame} in shell.journal(),
              "a frame at depth %d gets a handler" % depth)
        answer = shell.request(frame, PROD + "/struk/%d" % depth, "app_info", depth)
        check(answer and answer[0] == frame and answer[1]["ok"], "and its request is answered in it")
    shell.close()


def case_closing(root):
    """A window closed while the engine is still being made ends the program normally."""
    shell = Shell(root, extra_env={"QOVA_WEBVIEW2_STANDIN_SLOW": "60"})
    shell.wait_for("controller asked for", lambda e: e.get("call") == "CreateCoreWebView2Controller")
    shell.send({"event": "close"})
    status = shell.process.wait(30)
    check(shell.wait_for("abort", lambda e: e.get("event") == "CreateCoreWebView2Controller.aborted") != [],
          "the engine answered the closing window with E_ABORT")
    check(status == 0 and "gagal" not in shell.stderr(),
          "the program ends with status 0 and no failure: %s %s" % (status, shell.stderr()))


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
    browser = Browser(root)
    try:
        shell = Shell(root)
        shell.started()
        shell.raise_and_wait({"event": "navigate", "uri": PROD + "/kasir"}, "NavigationStarting")

        def browser_got(what):
            deadline = time.time() + 30
            while time.time() < deadline:
                for line in browser.addresses():
                    if what(line):
                        return line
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
        browser.remove()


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

    def wait_after(what, before, predicate):
        """The first entry after the first `before` that matches, waited for."""
        deadline = time.time() + 30
        while time.time() < deadline:
            found = [e for e in shell.journal()[before:] if predicate(e)]
            if found:
                return found[0]
            time.sleep(0.1)
        fail("%s: not seen; journal after %d: %s" % (what, before, shell.journal()[before:]))

    before = failed("render_exited")
    shell.wait_for("a render process exit reloads", lambda e: e.get("call") == "Reload" and not e["closed"])
    check("proses halaman mogok: memuat ulang %s\n" % page in shell.stderr(), "and says so on the diagnostic stream")

    before = failed("browser_exited")
    wait_after("a browser process exit starts a new engine", before,
          lambda e: e.get("call") == "Navigate" and e["uri"] == page)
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
    before = failed("render_exited", reason="out_of_memory")
    wait_after("the third recovery", before, lambda e: e.get("call") == "Reload")
    before = failed("render_exited")
    loader = wait_after("a fourth exit within a minute shows the loader page", before,
                        lambda e: e.get("event") == "WebResourceRequested" and e["uri"] == ASSET + "/index.html")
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
    deadline = time.time() + 30
    while not any(e.get("call") == "Navigate" and e["uri"] == page for e in shell.journal()[before:]):
        if time.time() > deadline:
            fail("Return (Muat ulang) gave the page no new webview: %s" % shell.journal()[before:])
        time.sleep(0.1)
    print("ok: Return (Muat ulang) gives the page a new webview")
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
        elif CASE == "fullscreen_reasons":
            case_fullscreen_reasons(root)
        elif CASE == "dpi":
            case_dpi(root)
        elif CASE == "requests":
            case_requests(root)
        elif CASE == "navigation":
            case_navigation(root)
        elif CASE == "browser":
            case_browser(root)
        elif CASE == "popup":
            case_popup(root)
        elif CASE == "redirects":
            case_redirects(root)
        elif CASE == "frames":
            case_frames(root)
        elif CASE == "closing":
            case_closing(root)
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
