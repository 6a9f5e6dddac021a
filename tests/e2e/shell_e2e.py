#!/usr/bin/python3
"""End-to-end checks of the real qova-pos in a real WebKitGTK window under Xvfb.

Usage: shell_e2e.py QOVA_POS_BINARY [SCREENSHOT_DIR]"""

import json
import subprocess
import sys
import time
from pathlib import Path

from harness import BUILD_IDENTITY, PAGE_HELPERS, TEST_ORIGIN, Results, Shell, session

# The cashier page of the test origin runs the in-page checks and reports each one.
KASIR = r"""<!doctype html><html><head><meta charset="utf-8"><title>Kasir</title></head>
<body style="font: 24px sans-serif"><h1>Kasir (test origin)</h1><p id="state">checking</p>
<script>""" + PAGE_HELPERS + r"""
function frameResult(name, html, sandboxed) {
  return new Promise(function (resolve) {
    window.addEventListener("message", function listener(event) {
      if (event.data && event.data.frame === name) { window.removeEventListener("message", listener); resolve(event.data.result); }
    });
    var frame = document.createElement("iframe");
    if (sandboxed) { frame.setAttribute("sandbox", "allow-scripts"); frame.srcdoc = html; }
    else frame.src = "data:text/html," + encodeURIComponent(html);
    document.body.appendChild(frame);
    setTimeout(function () { resolve("no answer"); }, 5000);
  });
}
var FRAME_SCRIPT = function (name) {
  return "<script>var api = window.__QOVA_IPC__; (api ? api.core.invoke('app_info', {}) : Promise.reject('no api'))" +
    ".then(function (v) { parent.postMessage({ frame: '" + name + "', result: { ok: true, value: v } }, '*'); }," +
    " function (e) { parent.postMessage({ frame: '" + name + "', result: { ok: false, error: String(e) } }, '*'); });<\/script>";
};
window.addEventListener("resize", function () { report("size", [innerWidth, innerHeight]); });

(async function () {
  var d = window.__QOVA_DESKTOP__;
  var before = JSON.stringify(d);
  try { window.__QOVA_DESKTOP__ = { version: "9" }; } catch (e) {}
  try { delete window.__QOVA_DESKTOP__; } catch (e) {}
  var redefined = false;
  try { Object.defineProperty(window, "__QOVA_DESKTOP__", { value: 1 }); redefined = true; } catch (e) {}
  try { d.version = "9"; } catch (e) {}
  await report("desktop", { text: before, after: JSON.stringify(window.__QOVA_DESKTOP__), frozen: Object.isFrozen(d),
    enumerable: Object.keys(window).indexOf("__QOVA_DESKTOP__") >= 0, redefined: redefined });

  await report("app_info", await invoke("app_info", {}));
  await report("other_case", await invoke("App_Info", {}));
  await report("ftp_external", await invoke("open_external", { url: "ftp://files.example/x" }));
  await report("data_frame", await frameResult("data", FRAME_SCRIPT("data"), false));
  await report("sandboxed_frame", await frameResult("sandboxed", FRAME_SCRIPT("sandboxed"), true));

  // A forged message event must not pass the relay, whatever origin it claims.
  var forgedAnswered = false;
  window.addEventListener("message", function (e) {
    if (e.data && typeof e.data.__qovaReply === "string" && JSON.parse(e.data.__qovaReply).id === 424242) forgedAnswered = true;
  });
  window.dispatchEvent(new MessageEvent("message", { data: { __qovaRequest: JSON.stringify({ id: 424242, command: "app_info", args: {} }) },
    origin: location.origin, source: window }));
  await sleep(1000);
  await report("forged", forgedAnswered);

  var here = location.href;
  function click(href) { var a = document.createElement("a"); a.href = href; a.textContent = href; document.body.appendChild(a); a.click(); }
  click("https://example.com/outside?x=1");
  await sleep(1000);
  await report("foreign_link_stays", location.href === here);
  click("mailto:kasir@example.com");
  await sleep(1000);
  await report("mailto_stays", location.href === here);
  location.href = "file:///etc/hostname";
  await sleep(1000);
  await report("file_stays", location.href === here);
  location.href = "dovedod://auth?code=abc&state=def";
  await sleep(1000);
  await report("dovedod_stays", location.href === here);
  window.open("https://example.org/popup", "_blank");
  await sleep(1000);
  document.getElementById("state").textContent = "done";
  await report("done", [innerWidth, innerHeight]);
})();
</script></body></html>"""

PAGES = {"/kasir": KASIR, "/favicon.ico": b"\x00\x00\x01\x00"}


def main():
    binary = sys.argv[1]
    shots = Path(sys.argv[2]) if len(sys.argv) > 2 else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    results = Results()
    with session(PAGES, start_origin=False) as (desktop, origin):
        # The origin is down: the loader page shows the offline notice and retries.
        first = Shell(desktop, binary)
        time.sleep(4)
        results.equal("one window", len(desktop.windows()), 1)
        if shots:
            desktop.screenshot(shots / "loader-offline.png")
        origin.start()
        results.check("loader page reaches /kasir once the origin answers", origin.wait_request("/kasir", timeout=25),
                      first.output())

        desktop_object = origin.wait_report("desktop")
        results.equal("desktop object", json.loads(desktop_object["text"]) if desktop_object else None,
                      {"arch": BUILD_IDENTITY["arch"], "platform": BUILD_IDENTITY["platform"], "target": TEST_ORIGIN,
                       "version": BUILD_IDENTITY["version"]})
        if desktop_object:
            results.check("desktop object cannot be changed",
                          desktop_object["after"] == desktop_object["text"] and desktop_object["frozen"]
                          and not desktop_object["enumerable"] and not desktop_object["redefined"], str(desktop_object))
        results.equal("app_info from /kasir", origin.wait_report("app_info"),
                      {"ok": True, "value": BUILD_IDENTITY})
        results.equal("command names are case-sensitive", origin.wait_report("other_case"),
                      {"ok": False, "error": "Command App_Info not allowed by ACL"})
        results.equal("open_external refuses ftp", origin.wait_report("ftp_external"),
                      {"ok": False, "error": "hanya tautan http/https"})
        results.equal("data: iframe refused", origin.wait_report("data_frame"),
                      {"ok": False, "error": "Command app_info not allowed by ACL"})
        results.equal("sandboxed iframe refused", origin.wait_report("sandboxed_frame"),
                      {"ok": False, "error": "Command app_info not allowed by ACL"})
        results.equal("forged message event ignored", origin.wait_report("forged"), False)
        results.check("foreign link handed to the system", desktop.wait_opened("https://example.com/outside?x=1"),
                      str(desktop.opened()))
        results.equal("page stays after foreign link", origin.wait_report("foreign_link_stays"), True)
        results.check("mailto handed to the system", desktop.wait_opened("mailto:kasir@example.com"),
                      str(desktop.opened()))
        results.equal("page stays after mailto", origin.wait_report("mailto_stays"), True)
        results.equal("file: refused", origin.wait_report("file_stays"), True)
        results.equal("dovedod: refused", origin.wait_report("dovedod_stays"), True)
        size = origin.wait_report("done")
        results.check("window.open of a foreign page goes to the system",
                      desktop.wait_opened("https://example.org/popup"), str(desktop.opened()))
        results.equal("no extra window", len(desktop.windows()), 1)
        results.check("nothing else was handed to the system",
                      all(u.startswith(("https://example.", "mailto:")) for u in desktop.opened()), str(desktop.opened()))
        if shots:
            desktop.screenshot(shots / "kasir.png")

        # F11 goes full screen and back.
        window = (desktop.windows() or [""])[0]
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("key", "F11")
        results.check("F11 enters full screen", origin.wait_report("size", 10, lambda v: v == [1600, 1000]) is not None)
        origin.reports.clear()
        desktop.xdotool("key", "F11")
        results.check("F11 again leaves full screen", origin.wait_report("size", 10, lambda v: v and v[0] < 1600) is not None)

        # The window carries the logo as its icon.
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=desktop.env(), capture_output=True,
                              text=True, timeout=10).stdout
        # Without one xprop says "not found"; with one it names the type (and prints no data).
        results.check("the window has an icon", icon.startswith("_NET_WM_ICON(CARDINAL)"), icon[:200])

        # Reload shortcuts: F5 and Ctrl+R reload the page, Ctrl+Shift+R is left alone. Each
        # key goes to a page that has finished its own checks, so nothing else navigates.
        def kasir_loads():
            return origin.requests.count("/kasir")

        for keys, reloads in (("F5", True), ("ctrl+r", True), ("ctrl+shift+r", False)):
            with origin.changed:
                origin.reports.clear()
            before = kasir_loads()
            desktop.xdotool("windowactivate", "--sync", window)
            desktop.xdotool("key", keys)
            if reloads:
                reloaded = origin.wait_report("done", 20) is not None
                results.check(f"{keys} reloads", reloaded and kasir_loads() == before + 1, str(kasir_loads() - before))
            else:
                time.sleep(3)
                results.equal(f"{keys} does not reload", kasir_loads() - before, 0)

        # A second launch hands over its link and ends without a window of its own.
        second = Shell(desktop, binary, "dovedod://auth?code=abc&state=xyz")
        results.equal("second launch exits at once", second.wait(10), 0)
        results.equal("still one window", len(desktop.windows()), 1)

        # Geometry survives a restart.
        desktop.xdotool("windowsize", "--sync", window, "1100", "700")
        time.sleep(0.5)
        subprocess.run(["wmctrl", "-c", "QOVA POS"], env=desktop.env(), check=False, timeout=10)
        results.equal("closing the window ends the shell", first.wait(10), 0)
        results.check("window state saved", (desktop.home / ".config/com.qovashop.pos.desktop/.window-state.json").exists())
        restored = Shell(desktop, binary)
        time.sleep(3)
        windows = desktop.windows()
        geometry = desktop.xdotool("getwindowgeometry", windows[0]) if windows else ""
        results.check("restored size 1100x700", "1100x700" in geometry, geometry)

        # A saved position on a monitor that is gone: the window comes back centred.
        subprocess.run(["wmctrl", "-c", "QOVA POS"], env=desktop.env(), check=False, timeout=10)
        restored.wait(10)
        state_file = desktop.home / ".config/com.qovashop.pos.desktop/.window-state.json"
        state = json.loads(state_file.read_text())
        state["main"].update({"x": 5000, "y": 4000, "width": 800, "height": 600})
        state_file.write_text(json.dumps(state))
        Shell(desktop, binary)
        time.sleep(3)
        windows = desktop.windows()
        geometry = desktop.xdotool("getwindowgeometry", windows[0]) if windows else ""
        position = geometry.split("Position: ")[1].split(" ")[0].split(",") if "Position: " in geometry else ["-1", "-1"]
        results.check("an off-screen position is centred instead",
                      0 <= int(position[0]) < 1600 and 0 <= int(position[1]) < 1000, geometry)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
