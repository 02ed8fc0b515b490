// Order of the start-up sequence, the typing banner and the clock.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { answers, calls, settle, startedUp, text, useLauncher, waitFor } from "./harness.mjs";

const BANNER = "VEXORIN CORP // TERMINAL";
const names = async (page) => (await calls(page)).map((c) => c.name);

describe("start-up sequence", () => {
  const open = useLauncher();

  test("listens for install progress, then waits for the version before anything else", async () => {
    const { page, errors } = await open({ answers: answers({ getVersion: undefined }) });
    await waitFor(page, () => window.__double.pending.some((p) => p.name === "getVersion"));
    await page.clock.runFor(3000);

    assert.deepEqual(await names(page), ["listen", "getVersion"]);
    assert.deepEqual((await calls(page, "listen"))[0].args, { event: "install-progress" });
    assert.equal(await text(page, "#terminal"), "");
    assert.equal(await text(page, "#clock"), "SYS: --:--:--");

    await settle(page, "getVersion", { ok: "0.0.4" });
    await startedUp(page);
    assert.deepEqual((await names(page)).slice(2, 5), ["resume", "installed", "latest"]);
    assert.equal(await text(page, "#versions"), "LAUNCHER V0.0.4 // JEU NON INSTALLÉ → V1.2.0");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("renders nothing until resume, installed and latest have all settled", async () => {
    const scenario = answers({ resume: undefined, installed: undefined, latest: undefined, news: undefined });
    const { page, errors } = await open({ answers: scenario });
    await waitFor(page, () => window.__double.pending.filter((p) => p.name !== "getVersion").length === 3);

    const loadTexts = async () => ({
      link: await text(page, "#link"),
      status: await text(page, "#status"),
      versions: await text(page, "#versions"),
      play: await text(page, "#play"),
      disabled: await page.locator("#play").isDisabled(),
      dialog: await page.locator("#auth").evaluate((d) => d.open),
    });
    const atLoad = {
      link: "CONNEXION…",
      status: "Recherche de mises à jour…",
      versions: "LAUNCHER",
      play: "…",
      disabled: true,
      dialog: false,
    };

    await settle(page, "latest", { ok: null });
    await settle(page, "resume", { ok: null });
    assert.deepEqual(await loadTexts(), atLoad);
    assert.ok(!(await names(page)).includes("news"));

    await settle(page, "installed", { ok: { version: "1.0.0", exe: "ashen-vigil.exe" } });
    await startedUp(page);
    assert.deepEqual(await loadTexts(), {
      link: "EN LIGNE // SÉCURISÉ",
      status: "Connectez-vous pour jouer.",
      versions: "LAUNCHER V0.0.4 // JEU V1.0.0",
      play: "SE CONNECTER",
      disabled: false,
      dialog: true,
    });
    // The release notes are still loading while the self-update check runs.
    assert.ok((await names(page)).includes("news"));
    assert.match(await text(page, "#news"), /Chargement…/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("types the banner from 500 ms after the version, one character per 45 ms", async () => {
    const { page } = await open({ answers: answers() });
    await startedUp(page);
    // [time since the version answer in ms, characters shown]
    const steps = [
      [499, 0],
      [500, 1],
      [544, 1],
      [545, 2],
      [500 + 10 * 45, 11],
      [500 + 22 * 45 + 44, 23],
      [1535, 24],
      [5000, 24],
    ];
    let now = 0;
    for (const [at, shown] of steps) {
      await page.clock.runFor(at - now);
      now = at;
      assert.equal(await text(page, "#terminal"), BANNER.slice(0, shown), "at " + at + " ms");
    }
    await page.close();
  });

  test("shows the local time on the clock every second", async () => {
    const { page } = await open({ answers: answers() });
    await startedUp(page);
    // The paused clock stands at 10:00:00 UTC, 11:00:00 in Paris.
    assert.equal(await text(page, "#clock"), "SYS: 11:00:00");
    await page.clock.runFor(999);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:00");
    await page.clock.runFor(1);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:01");
    await page.clock.runFor(3600 * 1000 + 8000);
    assert.equal(await text(page, "#clock"), "SYS: 12:00:09");
    await page.close();
  });

  test("stands still while the window is hidden: no clock tick, every endless animation paused", async () => {
    const { page, errors } = await open({ answers: answers({ resume: { ok: null } }) });
    await startedUp(page);
    // The browser shows the page: the window's visibility is what the webview reports through the document.
    const showWindow = (shown) =>
      page.evaluate((visible) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => !visible });
        Object.defineProperty(document, "visibilityState", {
          configurable: true,
          get: () => (visible ? "visible" : "hidden"),
        });
        document.dispatchEvent(new Event("visibilitychange"));
      }, shown);
    const endless = () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => a.effect.getComputedTiming().iterations === Infinity)
          .map((a) => a.animationName + " " + a.playState)
          .sort(),
      );
    const running = ["blink running", "pulse running", "pulse running", "pulse running"];
    assert.deepEqual(await endless(), running);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:00");

    await showWindow(false);
    await page.clock.runFor(5000);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:00");
    assert.deepEqual(await endless(), ["blink paused", "pulse paused", "pulse paused", "pulse paused"]);

    // Back on screen: the time at once, then every second again.
    await showWindow(true);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:05");
    assert.deepEqual(await endless(), running);
    await page.clock.runFor(1000);
    assert.equal(await text(page, "#clock"), "SYS: 11:00:06");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
