#!/usr/bin/python3
"""The shop's full screen and a page element's, in the real qova-pos under Xvfb with a
window manager: an element leaving full screen gives back what the shop chose, and only
the shop's choice is saved.

Usage: fullscreen_e2e.py QOVA_POS_BINARY"""

import json
import subprocess
import sys
import time

from harness import PAGE_HELPERS, Results, Shell, session

# Keys give the page the user activation that requestFullscreen() needs: "f" puts the
# page's element in full screen, "g" takes it out; F11 is the shell's own (the page
# bridge script binds it).
KASIR = r"""<!doctype html><html><head><meta charset="utf-8"><title>Kasir</title></head>
<body style="font: 24px sans-serif"><h1 id="struk">Pratinjau struk</h1>
<script>""" + PAGE_HELPERS + r"""
var step = 0;
window.addEventListener("resize", function () { report("size", [innerWidth, innerHeight]); });
document.addEventListener("fullscreenchange", function () { report("element", !!document.fullscreenElement); });
window.addEventListener("keydown", function (event) {
  if (event.key === "f") {
    document.getElementById("struk").requestFullscreen().then(
      function () { report("request", "ok"); }, function (e) { report("request", String(e)); });
  } else if (event.key === "g") {
    document.exitFullscreen().then(function () { report("exit", "ok"); }, function (e) { report("exit", String(e)); });
  } else if (event.key === "s") {
    report("now", { size: [innerWidth, innerHeight], element: !!document.fullscreenElement, step: ++step });
  }
});
report("ready", [innerWidth, innerHeight]);
</script></body></html>"""

PAGES = {"/kasir": KASIR, "/favicon.ico": b"\x00\x00\x01\x00"}
SCREEN = [1600, 1000]


def main():
    binary = sys.argv[1]
    results = Results()
    with session(PAGES) as (desktop, origin):
        state_file = desktop.home / ".config/com.qovashop.pos.desktop/.window-state.json"

        def start():
            with origin.changed:
                origin.reports.clear()
            shell = Shell(desktop, binary)
            ready = origin.wait_report("ready", 30)
            windows = desktop.windows()
            return shell, (windows[0] if windows else ""), ready

        def press(window, key):
            with origin.changed:
                origin.reports.clear()
            desktop.xdotool("windowactivate", "--sync", window)
            desktop.xdotool("key", key)

        def now(window):
            """The page's size and element state once what was asked has settled."""
            time.sleep(1.5)
            press(window, "s")
            return origin.wait_report("now", 10)

        def wm_fullscreen(window):
            state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=desktop.env(), capture_output=True,
                                   text=True, timeout=10).stdout
            return "_NET_WM_STATE_FULLSCREEN" in state

        shell, window, ready = start()
        results.check("the cashier page is up", ready is not None and window, shell.output())
        windowed = ready

        # The shop's full screen first, then an element's inside it.
        press(window, "F11")
        results.check("F11 fills the screen", origin.wait_report("size", 10, lambda v: v == SCREEN) is not None)
        press(window, "f")
        results.equal("the page's element goes full screen", origin.wait_report("request", 10), "ok")
        state = now(window)
        results.check("inside the shop's full screen, nothing else changes",
                      state and state["size"] == SCREEN and state["element"], str(state))
        press(window, "g")
        results.equal("the element leaves full screen", origin.wait_report("exit", 10), "ok")
        sizes = [r["value"] for r in origin.reports if r.get("name") == "size"]
        state = now(window)
        sizes += [r["value"] for r in origin.reports if r.get("name") == "size"]
        results.check("the window stays full screen, as the shop chose",
                      state and state["size"] == SCREEN and not state["element"] and wm_fullscreen(window),
                      f"{state}, sizes on the way: {sizes}")
        print(f"sizes the page saw while the element left: {sizes}")
        press(window, "F11")
        results.check("F11 gives the window its size back",
                      origin.wait_report("size", 10, lambda v: v == windowed) is not None, str(origin.reports))

        # An element's full screen alone: it takes the window and gives it back.
        press(window, "f")
        results.check("an element alone fills the screen",
                      origin.wait_report("size", 10, lambda v: v == SCREEN) is not None, str(origin.reports))
        press(window, "g")
        results.check("and leaving gives the window back",
                      origin.wait_report("size", 10, lambda v: v == windowed) is not None, str(origin.reports))

        # Closed while an element is full screen: the shop never chose full screen.
        press(window, "f")
        origin.wait_report("size", 10, lambda v: v == SCREEN)
        subprocess.run(["wmctrl", "-c", "QOVA POS"], env=desktop.env(), check=False, timeout=10)
        results.equal("the window closes", shell.wait(10), 0)
        saved = json.loads(state_file.read_text())["main"] if state_file.exists() else {}
        results.check("an element's full screen is not saved", saved.get("fullscreen") is False, str(saved))

        # Closed in the shop's full screen, with an element full screen inside it: saved
        # as full screen, and opened so again.
        shell, window, ready = start()
        press(window, "F11")
        origin.wait_report("size", 10, lambda v: v == SCREEN)
        press(window, "f")
        origin.wait_report("request", 10)
        subprocess.run(["wmctrl", "-c", "QOVA POS"], env=desktop.env(), check=False, timeout=10)
        results.equal("the window closes again", shell.wait(10), 0)
        saved = json.loads(state_file.read_text())["main"]
        results.check("the shop's full screen is saved", saved.get("fullscreen") is True and
                      saved.get("width", 0) < SCREEN[0], str(saved))
        shell, window, ready = start()
        results.check("and the next start opens full screen", ready == SCREEN or
                      origin.wait_report("size", 10, lambda v: v == SCREEN) is not None, str(ready))
        press(window, "f")
        origin.wait_report("request", 10)
        press(window, "g")
        origin.wait_report("exit", 10)
        state = now(window)
        results.check("where an element leaving keeps it full screen too",
                      state and state["size"] == SCREEN and wm_fullscreen(window), str(state))
        shell.stop()
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
