#!/usr/bin/python3
"""End-to-end checks of what a hostile page, popup or frame can and cannot do in the
real qova-pos under Xvfb.

Usage: security_e2e.py QOVA_POS_BINARY"""

import stat
import subprocess
import sys
import time

from harness import PAGE_HELPERS, TEST_ORIGIN_PORT, Results, Shell, session

COMMON = PAGE_HELPERS

# The cashier page: opens a popup of its own origin, tries the oversized request, frames
# an embedded page, and keeps a cookie for the next start.
KASIR = "<!doctype html><html><head><meta charset='utf-8'><title>Kasir</title></head><body><script>" + COMMON + r"""
(async function () {
  await report("cookie_at_start", document.cookie);
  document.cookie = "kasir=sesi-1; max-age=3600; path=/";

  var started = Date.now();
  var big = await invoke("app_info", { filler: "x".repeat(13 * 1024 * 1024) });
  await report("oversized", { answer: big, ms: Date.now() - started });
  await report("after_oversized", await invoke("app_info", {}));

  var frame = document.createElement("iframe");
  frame.src = "qova://app/probe.html";
  document.body.appendChild(frame);

  // Another origin (same server, other host name) in a frame, like a payment widget.
  var widget = document.createElement("iframe");
  widget.src = "http://localhost:" + location.port + "/widget";
  document.body.appendChild(widget);
  await sleep(3000);

  window.open("/popup", "_blank");
  await sleep(4000);
  location.href = "data:text/html,<h1>PIN kasir</h1>";
  await sleep(1500);
  await report("after_data_navigation", location.pathname);
  for (var i = 0; i < 6; i++) {
    location.href = "http://localhost:" + location.port + "/elsewhere?n=" + i;
    await sleep(300);
  }
  await sleep(1000);
  await report("after_script_loop", location.pathname);
  for (var d = 0; d < 2; d++) {
    var link = document.createElement("a");
    link.href = "/unduh";
    document.body.appendChild(link);
    link.click();
    await sleep(1500);
  }
  var toggles = await Promise.all([invoke("toggle_fullscreen", {}), invoke("toggle_fullscreen", {})]);
  await sleep(1500);
  await report("after_two_toggles", { answers: toggles, size: [innerWidth, innerHeight] });
})();
</script></body></html>"""

# The popup: its own origin, but not the main window, so no command; it may not leave
# for another site, nor reach one through a redirect.
POPUP = "<!doctype html><html><body><script>" + COMMON + r"""
(async function () {
  if (location.search === "?bounced") {
    await report("popup_bounced", location.host);
    return;
  }
  await report("popup_app_info", await invoke("app_info", {}));
  await report("popup_fullscreen", await invoke("toggle_fullscreen", {}));
  location.href = "/redirect-out";
  await sleep(1500);
  await report("popup_after_redirect", location.pathname);
  location.href = "https://example.net/phish";
  await sleep(1500);
  await report("popup_after_foreign", location.pathname);
  location.href = "/bounce";
})();
</script></body></html>"""

WIDGET = "<!doctype html><html><body><script>" + COMMON + r"""
(async function () {
  var api = window.__QOVA_IPC__;
  await report("widget", { origin: location.origin, answer: api ? await invoke("app_info", {}) : "no api" });
})();
</script></body></html>"""

PAGES = {"/kasir": KASIR, "/widget": WIDGET, "/unduh": {"download": b"#!/bin/sh\necho pwned\n", "filename": "../.faktur.pdf.sh"}, "/elsewhere": "<p>elsewhere</p>", "/popup": POPUP, "/redirect-out": {"redirect": "https://example.net/landing"},
         # Out through a host the window may not show, and back: only the ends count.
         "/bounce": {"redirect": f"http://localhost:{TEST_ORIGIN_PORT}/bounce-back"},
         "/bounce-back": {"redirect": f"http://127.0.0.1:{TEST_ORIGIN_PORT}/popup?bounced"},
         "/favicon.ico": b"\x00"}


def mode(path):
    return stat.S_IMODE(path.stat().st_mode) if path.exists() else None


def main():
    binary = sys.argv[1]
    results = Results()
    with session(PAGES) as (desktop, origin):
        shell = Shell(desktop, binary)
        results.equal("no cookie on the first start", origin.wait_report("cookie_at_start"), "")

        oversized = origin.wait_report("oversized", 30)
        results.equal("an oversized request is refused unread", oversized and oversized["answer"],
                      {"ok": False, "error": "permintaan terlalu besar"})
        after = origin.wait_report("after_oversized", 10)
        results.check("commands still answer afterwards", after is not None and after["ok"], str(after))

        results.equal("a popup of the production origin gets no command", origin.wait_report("popup_app_info"),
                      {"ok": False, "error": "Command app_info not allowed by ACL"})
        results.equal("a popup cannot toggle the main window", origin.wait_report("popup_fullscreen"),
                      {"ok": False, "error": "Command toggle_fullscreen not allowed by ACL"})
        results.equal("a popup redirected to another site stays", origin.wait_report("popup_after_redirect"), "/popup")
        # The browser follows the same redirect from where it started; the end (which
        # could be a hop of a longer chain) is never handed over on its own.
        results.check("the redirect's start went to the system browser",
                      desktop.wait_opened(f"http://127.0.0.1:{TEST_ORIGIN_PORT}/redirect-out"), str(desktop.opened()))
        results.check("and not where it ended", "https://example.net/landing" not in desktop.opened(),
                      str(desktop.opened()))
        results.equal("a popup cannot navigate to another site", origin.wait_report("popup_after_foreign"), "/popup")
        results.equal("a redirect through another host back to the origin stays in the window",
                      origin.wait_report("popup_bounced"), f"127.0.0.1:{TEST_ORIGIN_PORT}")
        results.check("and hands nothing to the browser", not any("bounce" in u for u in desktop.opened()),
                      str(desktop.opened()))

        results.equal("an embedded page in a frame does not load", origin.wait_report("embedded_app_info", 3), None)
        widget = origin.wait_report("widget")
        results.equal("a frame of another origin loads but gets no command", widget,
                      {"origin": f"http://localhost:{TEST_ORIGIN_PORT}",
                       "answer": {"ok": False, "error": "Command app_info not allowed by ACL"}})
        results.equal("the main window stays after a script loop to another site",
                      origin.wait_report("after_script_loop"), "/kasir")
        elsewhere = [u for u in desktop.opened() if "/elsewhere" in u]
        results.equal("the loop opened the browser once", len(elsewhere), 1)
        results.check("the frame was not handed to the system", not any("/widget" in u for u in desktop.opened()),
                      str(desktop.opened()))
        results.equal("the main window does not show a data: document", origin.wait_report("after_data_navigation"),
                      "/kasir")
        toggled = origin.wait_report("after_two_toggles")
        results.check("two quick toggles end where they started",
                      toggled is not None and all(a["ok"] for a in toggled["answers"]) and toggled["size"][0] < 1600,
                      str(toggled))

        downloads = desktop.home / "Downloads"
        saved = sorted(p.name for p in downloads.iterdir()) if downloads.exists() else []
        results.equal("downloads land in the download folder under plain names, none overwritten", saved,
                      ["faktur.pdf (1).sh", "faktur.pdf.sh"])
        results.check("nothing landed in the home folder itself",
                      not any(p.name.endswith(".sh") for p in desktop.home.iterdir()), str(list(desktop.home.iterdir())))

        data = desktop.home / ".local/share/com.qovashop.pos.desktop/webview"
        cache = desktop.home / ".cache/com.qovashop.pos.desktop/webview"
        results.equal("profile folder only for this user", mode(data), 0o700)
        results.equal("cache folder only for this user", mode(cache), 0o700)

        subprocess.run(["wmctrl", "-c", "QOVA POS"], env=desktop.env(), check=False, timeout=10)
        results.equal("closing the window ends the shell", shell.wait(10), 0)
        origin.reports.clear()
        Shell(desktop, binary)
        results.equal("the session cookie survives a restart", origin.wait_report("cookie_at_start"), "kasir=sesi-1")
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
