// The launcher's own update: veil, texts, progress, restart and failure.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  answers,
  calls,
  settle,
  startedUp,
  text,
  updateEvent,
  useLauncher,
  waitFor,
} from "./harness.mjs";

const UPDATE = {
  currentVersion: "0.0.4",
  version: "0.0.5",
  date: "2025-03-03 10:00:00.0 +00:00:00",
  body: "Corrections.",
  rawJson: {},
};

const veilShown = (page) => page.locator("#self-update").isVisible();
const fill = (page) => page.locator("#self-update-fill").evaluate((el) => el.style.width);

async function openWithUpdate(open) {
  const opened = await open({ answers: answers({ checkUpdate: { ok: UPDATE } }) });
  await startedUp(opened.page);
  await waitFor(opened.page, () => window.__double.pending.some((p) => p.name === "downloadAndInstall"));
  return opened;
}

describe("launcher self-update", () => {
  const open = useLauncher();

  for (const [name, check] of [
    ["no update leaves the page as it is", { ok: null }],
    ["a failed check is silent", { err: "error sending request for url (http://127.0.0.1:3211/launcher/update)" }],
  ]) {
    test(name, async () => {
      const { page, errors } = await open({ answers: answers({ checkUpdate: check }) });
      await startedUp(page);
      await page.clock.runFor(5000);
      assert.equal(await veilShown(page), false);
      assert.deepEqual(await calls(page, "downloadAndInstall"), []);
      assert.equal(await text(page, "#status"), "Téléchargement de 1.0 Mio.");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("shows the veil, follows the download, installs and restarts", async () => {
    const { page, errors } = await openWithUpdate(open);
    assert.equal(await veilShown(page), true);
    assert.equal(await text(page, "#self-update-text"), "v0.0.4 → v0.0.5");

    // [event, fill width afterwards]
    const steps = [
      [{ event: "Started", data: { contentLength: 1000 } }, ""],
      [{ event: "Progress", data: { chunkLength: 250 } }, "25%"],
      [{ event: "Progress", data: { chunkLength: 500 } }, "75%"],
      [{ event: "Progress", data: { chunkLength: 250 } }, "100%"],
    ];
    for (const [event, width] of steps) {
      await updateEvent(page, event);
      assert.equal(await fill(page), width, JSON.stringify(event));
      assert.equal(await text(page, "#self-update-text"), "v0.0.4 → v0.0.5");
    }
    await updateEvent(page, { event: "Finished" });
    assert.equal(await text(page, "#self-update-text"), "Installation…");
    assert.deepEqual(await calls(page, "relaunch"), []);

    await settle(page, "downloadAndInstall", { ok: null });
    await waitFor(page, () => window.__double.calls.some((c) => c.name === "relaunch"));
    assert.equal(await veilShown(page), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("without a total length the bar stays still", async () => {
    const { page } = await openWithUpdate(open);
    await updateEvent(page, { event: "Started", data: {} });
    await updateEvent(page, { event: "Progress", data: { chunkLength: 4096 } });
    assert.equal(await fill(page), "");
    await page.close();
  });

  const FAILURES = [
    ["the download", "downloadAndInstall", "signature de la mise à jour invalide"],
    ["the restart", "relaunch", "restart refused"],
  ];
  for (const [name, step, failure] of FAILURES) {
    test("a failure of " + name + " is shown for 4 s, then the launcher goes on", async () => {
      const { page, errors } = await openWithUpdate(open);
      await updateEvent(page, { event: "Started", data: { contentLength: 100 } });
      await updateEvent(page, { event: "Progress", data: { chunkLength: 40 } });
      if (step === "relaunch") {
        await updateEvent(page, { event: "Finished" });
        await settle(page, "downloadAndInstall", { ok: null });
      }
      await settle(page, step, { err: failure });
      await waitFor(page, () => document.getElementById("self-update-text").textContent.startsWith("Échec"));
      assert.equal(await text(page, "#self-update-text"), "Échec de la mise à jour : " + failure);

      await page.clock.runFor(3999);
      assert.equal(await veilShown(page), true);
      await page.clock.runFor(1);
      assert.equal(await veilShown(page), false);
      assert.equal(await text(page, "#play"), "INSTALLER");
      await page.click("#play");
      assert.equal((await calls(page, "install")).length, 1);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
