// Shared helpers of the page behaviour tests: a tiny static server that serves
// the page files at their launcher paths, the system Chromium through
// playwright-core, and a scriptable test double of the shell that each test
// answers at will.
//
// The double stands in one of two places, chosen by AV_PAGE_CHANNEL:
// - unset: it is the shell API `window.launcher` itself;
// - "webview2": it is WebView2's `window.chrome.webview`, and the launcher's
//   own bridge script (src/shell/bridge_script.js) builds `window.launcher` on
//   it, as in the Windows launcher: calls are posted as JSON text, replies and
//   events come back through the bridge's entry points, as the core's script
//   evaluations bring them.

import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import * as pageFiles from "../support/page-files.mjs";

const CHANNEL = process.env.AV_PAGE_CHANNEL ?? "";
if (CHANNEL !== "" && CHANNEL !== "webview2") throw new Error("unknown AV_PAGE_CHANNEL " + CHANNEL);
const BRIDGE_SCRIPT =
  CHANNEL === "" ? null : fs.readFileSync(path.join(pageFiles.repoRoot, "src", "shell", "bridge_script.js"), "utf8");

export const repoRoot = pageFiles.repoRoot;
export const startServer = () => pageFiles.startServer();

// One browser per test file, with a fresh profile folder (its --user-data-dir).
export const startBrowser = () => pageFiles.startBrowser(chromium, { timezoneId: "Europe/Paris" });

// ---- the test double of window.launcher ------------------------------------

// Runs in the page before any page script. `scenario.answers` maps a call name
// ("resume", "getVersion", "checkUpdate", "relaunch", "downloadAndInstall", ...)
// to {ok: value} or {err: text}; a call without an answer stays pending until
// the test settles it. Tests see the same record of calls whichever the
// channel.
function installDouble(scenario) {
  if (scenario.userAgent) {
    Object.defineProperty(Navigator.prototype, "userAgent", { get: () => scenario.userAgent });
  }
  if (scenario.storageFails) {
    Storage.prototype.getItem = () => {
      throw new DOMException("denied", "SecurityError");
    };
    Storage.prototype.setItem = () => {
      throw new DOMException("denied", "SecurityError");
    };
  } else if (!sessionStorage.getItem("av-seeded")) {
    localStorage.clear();
    for (const [key, value] of Object.entries(scenario.storage ?? {})) localStorage.setItem(key, value);
    sessionStorage.setItem("av-seeded", "1");
  }

  const double = {
    calls: [],
    pending: [],
    listeners: {},
    onUpdateEvent: null,
  };
  window.__double = double;

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function call(name, args, wrap = (value) => value) {
    double.calls.push({ name, args: clone(args) });
    return new Promise((resolve, reject) => {
      const entry = { name, resolve: (value) => resolve(wrap(value)), reject };
      const answer = scenario.answers?.[name];
      if (answer === undefined) {
        double.pending.push(entry);
      } else if ("err" in answer) {
        queueMicrotask(() => entry.reject(answer.err));
      } else {
        queueMicrotask(() => entry.resolve(clone(answer.ok)));
      }
    });
  }

  if (scenario.channel === "webview2") {
    // The shell's names of the facilities, as the bridge sends them.
    const facilities = {
      "app:version": "getVersion",
      "updater:check": "checkUpdate",
      "updater:install": "downloadAndInstall",
      "process:restart": "relaunch",
    };
    const asJson = (value) => JSON.parse(JSON.stringify(value === undefined ? null : value));
    double.emit = (event, payload) => window.__launcherEvent(event, asJson(payload));
    Object.defineProperty(window, "chrome", {
      value: {
        webview: {
          postMessage(message) {
            // The Windows shell reads each message as a string.
            if (typeof message !== "string") throw new TypeError("the bridge posts JSON text");
            const { id, name, args } = JSON.parse(message);
            const called = facilities[name] ?? name;
            if (called === "downloadAndInstall") {
              double.onUpdateEvent = ({ event, data }) => double.emit(event, data);
            }
            call(called, args).then(
              (value) => window.__launcherReply(id, true, asJson(value)),
              (error) => window.__launcherReply(id, false, asJson(error)),
            );
          },
        },
      },
    });
    // Listening stays in the page and never crosses the channel: the record
    // of the page's own listen calls is taken from the API the bridge installs.
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "launcher") {
        Object.defineProperty = define;
        const api = descriptor.value;
        const listen = (event, handler) => {
          double.calls.push({ name: "listen", args: { event } });
          return api.listen(event, handler);
        };
        return define(target, key, { ...descriptor, value: Object.freeze({ ...api, listen }) });
      }
      return define(target, key, descriptor);
    };
    return;
  }

  double.emit = (event, payload) => {
    for (const handler of double.listeners[event] ?? []) handler(payload);
  };

  const withDownload = (update) =>
    update && {
      ...update,
      downloadAndInstall(onEvent) {
        double.onUpdateEvent = onEvent;
        return call("downloadAndInstall", {});
      },
    };

  window.launcher = {
    invoke: (name, args = {}) => call(name, args),
    listen(event, handler) {
      double.calls.push({ name: "listen", args: { event } });
      (double.listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        double.listeners[event] = double.listeners[event].filter((h) => h !== handler);
      });
    },
    getVersion: () => call("getVersion", {}),
    checkUpdate: () => call("checkUpdate", {}, withDownload),
    relaunch: () => call("relaunch", {}),
  };
}

export const T0 = new Date("2025-03-03T10:00:00Z");

// Opens the launcher page with the test double installed and the page's clock
// paused at T0 (tests move it with page.clock.runFor).
export async function openLauncher(browser, server, scenario = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.clock.install({ time: T0.getTime() - 60000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript(installDouble, { ...scenario, channel: CHANNEL });
  if (BRIDGE_SCRIPT) await page.addInitScript({ content: BRIDGE_SCRIPT });
  await page.goto(server.url, { waitUntil: "domcontentloaded" });
  return { page, errors };
}

// For the suite it is called in: the server and the browser start before its
// first test and stop after its last. Returns open(scenario), openLauncher on them.
export function useLauncher() {
  const running = pageFiles.useServerAndBrowser(startServer, startBrowser);
  return (scenario) => openLauncher(running.browser, running.server, scenario);
}

// Polls from the test side, so that it does not depend on the page's timers.
export async function waitFor(page, predicate, arg, what = String(predicate)) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

export function calls(page, name) {
  return page.evaluate((n) => window.__double.calls.filter((c) => n === undefined || c.name === n), name);
}

// Answers the oldest pending call of that name with {ok: value} or {err: text}.
export async function settle(page, name, outcome) {
  await waitFor(page, (n) => window.__double.pending.some((p) => p.name === n), name, "a pending " + name);
  await page.evaluate(
    ([n, o]) => {
      const index = window.__double.pending.findIndex((p) => p.name === n);
      const [entry] = window.__double.pending.splice(index, 1);
      if ("err" in o) entry.reject(o.err);
      else entry.resolve(o.ok);
    },
    [name, outcome],
  );
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__double.emit(e, p), [event, payload]);
}

export function updateEvent(page, event) {
  return page.evaluate((e) => window.__double.onUpdateEvent(e), event);
}

// Lets pending promise reactions of the page run.
export function flush(page) {
  return page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

export const text = (page, selector) => page.locator(selector).evaluate((el) => el.textContent);

// The install bar: the width its fill is given, and whether it shows.
export const fillWidth = (page, id = "progress-fill") => page.locator("#" + id).evaluate((el) => el.style.width);
export const barShown = (page) => page.locator("#progress-fill").evaluate((el) => !el.closest(".progress").hidden);

export const RELEASE = Object.freeze({
  version: "1.2.0",
  url: "http://127.0.0.1:9/game-1.2.0.zip",
  sha256: "0".repeat(64),
  size: 1048576,
  notes: "Première version.",
  publishedAt: 1740960000000,
});

// Answers of an ordinary start: launcher 0.0.4, "Ash" signed in, nothing
// installed, release 1.2.0 published, no notes, no launcher update.
export function answers(overrides = {}) {
  return {
    getVersion: { ok: "0.0.4" },
    resume: { ok: "Ash" },
    installed: { ok: null },
    latest: { ok: RELEASE },
    news: { ok: [] },
    edition: { ok: "FREE" },
    checkUpdate: { ok: null },
    ...overrides,
  };
}

// Waits until the start-up sequence has reached its last step.
export function startedUp(page) {
  return waitFor(
    page,
    () => window.__double.calls.some((c) => c.name === "checkUpdate"),
    undefined,
    "the end of the start-up sequence",
  );
}
