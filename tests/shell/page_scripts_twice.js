// Runs each page script twice in one window, as a page that the engine injects into
// again would: the second run must change nothing.
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");

const scripts = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));

function fakeWindow() {
  const listeners = [];
  const target = (kind) => ({ addEventListener: (type) => listeners.push(`${kind}:${type}`) });
  const window = Object.assign(target("window"), {
    document: target("document"), location: { href: "https://qovashop.id/kasir" }, __posted: [],
  });
  window.window = window;
  return { window, listeners, context: vm.createContext(window) };
}

let failed = 0;
let checks = 0;
const pending = [];
function check(name, test) {
  checks++;
  const done = Promise.resolve().then(test).then(
    () => console.log(`PASS ${name}`),
    (error) => {
      failed++;
      console.log(`FAIL ${name}: ${error.message}`);
    });
  pending.push(done);
}

check("the bridge script's second run keeps the first object and listeners", () => {
  const { window, listeners, context } = fakeWindow();
  vm.runInContext(scripts.bridge, context);
  const first = window.__QOVA_DESKTOP__;
  const once = [...listeners];
  vm.runInContext(scripts.bridge, context);
  assert.equal(window.__QOVA_DESKTOP__, first);
  assert.deepEqual(listeners, once);
  assert.deepEqual(once.sort(), ["document:click", "window:keydown"]);
  assert.equal(first.platform !== undefined && Object.isFrozen(first), true);
});

check("the page API's second run keeps the first API and listeners", () => {
  const { window, listeners, context } = fakeWindow();
  vm.runInContext(scripts.api, context);
  const first = window.__QOVA_IPC__;
  const once = [...listeners];
  vm.runInContext(scripts.api, context);
  assert.equal(window.__QOVA_IPC__, first);
  assert.deepEqual(listeners, once);
  first.core.invoke("app_info");
  assert.deepEqual(window.__posted.map((text) => JSON.parse(text)), [{ id: 1, command: "app_info", args: {} }]);
});

// A frame the engine gives no transport must not leave its caller waiting forever.
check("a page without its transport is refused at once, one with it posts", async () => {
  const bare = fakeWindow();
  vm.runInContext(scripts.api_webview2, bare.context);
  await assert.rejects(bare.window.__QOVA_IPC__.core.invoke("app_info"), (error) => error === "IPC tidak tersedia");
  const bridged = fakeWindow();
  const sent = [];
  bridged.window.chrome = { webview: { postMessage: (text) => sent.push(text), addEventListener: () => {} } };
  vm.runInContext(scripts.api_webview2, bridged.context);
  bridged.window.__QOVA_IPC__.core.invoke("app_info");
  assert.deepEqual(sent.map((text) => JSON.parse(text)), [{ id: 1, command: "app_info", args: {} }]);
});

Promise.all(pending).then(() => {
  console.log(`${checks - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
});
