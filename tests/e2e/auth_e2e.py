#!/usr/bin/python3
"""The Google sign-in handoff through the real shell: auth_start opens the system
browser (a recorder here) at the desktop-login page, and a second launch of qova-pos
with the return link completes the sign-in in the running instance.

Usage: auth_e2e.py QOVA_POS_BINARY"""

import base64
import hashlib
import subprocess
import sys
import time
from urllib.parse import parse_qsl, urlsplit

from harness import BUILD_IDENTITY, Results, Shell, session

KASIR = r"""<!doctype html><html><body><h1>Masuk</h1><script>
function report(name, value) { return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) }); }
function invoke(c, a) { return window.__QOVA_IPC__.core.invoke(c, a).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, error: String(e) }; }); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
async function round(name) {
  await report("start" + name, await invoke("auth_start", {}));
  for (;;) {
    var p = await invoke("auth_poll", {});
    if (!p.ok || p.value.status !== "waiting") { await report("poll" + name, p); return; }
    await sleep(200);
  }
}
(async function () { await round(1); await round(2); await round(3); })();
</script></body></html>"""

CODE = "Kode-Login_1234567890abcdef"


def login_url(desktop, index, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        urls = [u for u in desktop.opened() if "/pos/desktop-login" in u]
        if len(urls) > index:
            return urls[index]
        time.sleep(0.1)
    return None


def main():
    binary = sys.argv[1]
    results = Results()
    with session({"/kasir": KASIR, "/favicon.ico": b"\0"}) as (desktop, origin):
        shell = Shell(desktop, binary)
        results.equal("auth_start resolves", origin.wait_report("start1"), {"ok": True, "value": None})
        url = login_url(desktop, 0)
        results.check("system browser asked for the desktop-login page", url is not None, str(desktop.opened()))
        parts = urlsplit(url or "")
        query = parse_qsl(parts.query)
        results.equal("desktop-login path", parts.path, "/pos/desktop-login")
        results.equal("parameter order", [name for name, _ in query], ["challenge", "state", "platform"])
        params = dict(query)
        results.equal("platform", params.get("platform"), BUILD_IDENTITY["platform"])

        window = (desktop.windows() or [""])[0]
        desktop.xdotool("windowminimize", "--sync", window)
        link = Shell(desktop, binary, f"dovedod://auth?code={CODE}&state={params.get('state', '')}")
        results.equal("second launch ends", link.wait(10), 0)
        ready = origin.wait_report("poll1")
        value = (ready or {}).get("value") or {}
        results.equal("poll answers ready with the code", (value.get("status"), value.get("code")), ("ready", CODE))
        verifier = value.get("verifier", "")
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        results.equal("verifier matches the challenge sent", challenge, params.get("challenge"))
        time.sleep(0.5)
        results.equal("window raised", len(desktop.windows()), 1)
        results.equal("and active", desktop.active_window(), window)

        results.equal("second auth_start resolves", origin.wait_report("start2"), {"ok": True, "value": None})
        results.check("second desktop-login page", login_url(desktop, 1) is not None)
        wrong = Shell(desktop, binary, f"dovedod://auth?code={CODE}&state=not-the-state")
        wrong.wait(10)
        results.equal("a link with another state ends in the mismatch error", origin.wait_report("poll2"),
                      {"ok": True, "value": {"status": "error", "message":
                       "Kode login tidak cocok dengan permintaan ini. Klik Masuk dengan Google lagi."}})
        # The way a browser hands the link over: the desktop's own handler lookup finds the
        # entry the shell registered at start and launches it with the link.
        results.equal("third auth_start resolves", origin.wait_report("start3"), {"ok": True, "value": None})
        third = dict(parse_qsl(urlsplit(login_url(desktop, 2) or "").query))
        entry = desktop.home / ".local/share/applications/com.qovashop.pos.desktop.desktop"
        entry_text = entry.read_text() if entry.exists() else ""
        results.check("the entry names the program with its description and icon",
                      "Comment=QOVA POS untuk Linux\n" in entry_text
                      and "Icon=com.qovashop.pos.desktop\n" in entry_text, entry_text)
        icon = desktop.home / ".local/share/icons/hicolor/256x256/apps/com.qovashop.pos.desktop.png"
        results.check("the icon is the logo", icon.exists() and icon.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n")
        browser = desktop.window_in_front("Browser")
        results.check("the browser is in front of the shell", browser and desktop.active_window() == browser)
        subprocess.run(["gio", "open", f"dovedod://auth?code={CODE}&state={third.get('state', '')}"],
                       env=desktop.env(), check=False, timeout=20, capture_output=True)
        ready = origin.wait_report("poll3")
        results.equal("a link opened through the desktop reaches the running shell",
                      ((ready or {}).get("value") or {}).get("status"), "ready")
        results.equal("still one window", len(desktop.windows()), 1)
        deadline = time.time() + 5
        while desktop.active_window() != window and time.time() < deadline:
            time.sleep(0.1)
        results.equal("the shell comes in front of the browser, active", desktop.active_window(), window)

        results.equal("the code is written to no file", desktop.files_containing(CODE), [])
        results.check("the code is in no log line", CODE not in shell.output(), shell.output())
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
