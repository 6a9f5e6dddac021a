#!/usr/bin/python3
"""PIN accounts through the real shell and the real keyring (run inside
tests/pin/with_keyring.sh): save, list, read back in another letter case, forget; then
read with the keyring locked, whose unlock prompt nobody answers (with_keyring.sh).

Usage: pin_e2e.py QOVA_POS_BINARY"""

import json
import subprocess
import sys

from harness import Results, Shell, session

KASIR = r"""<!doctype html><html><body><h1>PIN</h1><script>
function report(name, value) { return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) }); }
function gate(path) { return fetch(path).then(function (r) { return r.ok ? null :
  new Promise(function (go) { setTimeout(go, 100); }).then(function () { return gate(path); }); }); }
function invoke(c, a) { return window.__QOVA_IPC__.core.invoke(c, a).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, error: String(e) }; }); }
(async function () {
  var secret = "Rahasia_Perangkat-0123456789abcdefghijklmno";
  await report("short", await invoke("pin_save", { account: { email: "sari@toko.id" }, deviceSecret: "pendek" }));
  await report("save", await invoke("pin_save", { account: { email: "Sari@Toko.ID", name: "Sari", picture: null }, deviceSecret: secret }));
  await report("list", await invoke("pin_accounts", {}));
  await report("secret", await invoke("pin_secret", { email: "sari@toko.id" }));
  await report("forget", await invoke("pin_forget", { email: "SARI@toko.id" }));
  await report("after", await invoke("pin_secret", { email: "sari@toko.id" }));
  await report("list_after", await invoke("pin_accounts", {}));
  await gate("/go-save");
  await report("save_kunci", await invoke("pin_save", { account: { email: "kunci@toko.id" }, deviceSecret: secret }));
  await gate("/go-locked");
  await report("locked", await invoke("pin_secret", { email: "kunci@toko.id" }));
  await report("locked_list", await invoke("pin_accounts", {}));
})();
</script></body></html>"""

SECRET = "Rahasia_Perangkat-0123456789abcdefghijklmno"
LOCKED = ("Keyring di komputer ini terkunci atau tidak bisa dibuka. Buka kunci keyring lalu coba lagi, "
          "atau masuk dengan Google.")


def lock_keyring():
    """Locks the keyring's default collection, as it is after an automatic login."""
    def secrets(path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                               path, "--method", method, *args], capture_output=True, text=True, timeout=10).stdout
    alias = secrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "default")
    collection = alias.split("'")[1]
    secrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", f"['{collection}']")
    return "<true>" in secrets(collection, "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection",
                               "Locked")


def main():
    binary = sys.argv[1]
    results = Results()
    with session({"/kasir": KASIR, "/favicon.ico": b"\0"}) as (desktop, origin):
        shell = Shell(desktop, binary)
        results.equal("a secret of the wrong length", origin.wait_report("short"),
                      {"ok": False, "error": "data PIN tidak lengkap"})
        results.equal("pin_save", origin.wait_report("save"), {"ok": True, "value": None})
        results.equal("pin_accounts", origin.wait_report("list"),
                      {"ok": True, "value": [{"email": "Sari@Toko.ID", "name": "Sari", "picture": None}]})
        results.equal("pin_secret in another letter case", origin.wait_report("secret"), {"ok": True, "value": SECRET})
        results.equal("pin_forget", origin.wait_report("forget"), {"ok": True, "value": None})
        results.equal("the secret is gone", origin.wait_report("after"), {"ok": False, "error":
                      "PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google."})
        results.equal("the list is empty", origin.wait_report("list_after"), {"ok": True, "value": []})
        stored = desktop.home / ".local/share/com.qovashop.pos.desktop/pin-accounts.json"
        results.equal("the list file", stored.read_text() if stored.exists() else None, "[]")
        results.equal("the secret is in no file the shell wrote", desktop.files_containing(SECRET), [])
        results.check("the secret is in no log line", SECRET not in shell.output(), shell.output())

        origin.pages["/go-save"] = "ok"
        results.equal("pin_save for the locked case", origin.wait_report("save_kunci"), {"ok": True, "value": None})
        results.check("the keyring locks", lock_keyring())
        origin.pages["/go-locked"] = "ok"
        results.equal("a locked keyring is not a missing PIN", origin.wait_report("locked"),
                      {"ok": False, "error": LOCKED})
        results.equal("the list keeps its row", origin.wait_report("locked_list"),
                      {"ok": True, "value": [{"email": "kunci@toko.id", "name": None, "picture": None}]})
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
