#!/usr/bin/python3
"""PIN accounts through the real shell and the real keyring (run inside
tests/pin/with_keyring.sh): save, list, read back in another letter case, forget.

Usage: pin_e2e.py QOVA_POS_BINARY"""

import json
import sys

from harness import Results, Shell, session

KASIR = r"""<!doctype html><html><body><h1>PIN</h1><script>
function report(name, value) { return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) }); }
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
})();
</script></body></html>"""

SECRET = "Rahasia_Perangkat-0123456789abcdefghijklmno"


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
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
