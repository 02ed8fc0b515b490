// Play button: install with its progress display, and launch.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  RELEASE,
  answers,
  barShown,
  calls,
  emit,
  fillWidth,
  settle,
  startedUp,
  text,
  useLauncher,
  waitFor,
} from "./harness.mjs";

const INSTALLED = { version: "1.2.0", exe: "bin/ashen-vigil.exe" };

// [payload of install-progress, fill width, status text]
const PROGRESS = [
  [{ stage: "download", done: 0, total: 1048576 }, "0%", "Téléchargement… 0.0 Mio / 1.0 Mio (0 %)"],
  [{ stage: "download", done: 262144, total: 1048576 }, "25%", "Téléchargement… 0.3 Mio / 1.0 Mio (25 %)"],
  [{ stage: "download", done: 1048575, total: 1048576 }, /^99\.99\d*%$/, "Téléchargement… 1.0 Mio / 1.0 Mio (99 %)"],
  [{ stage: "download", done: 29, total: 100 }, "29%", "Téléchargement… 0.0 Mio / 0.0 Mio (29 %)"],
  [{ stage: "download", done: 1048576, total: 0 }, "0%", "Téléchargement… 1.0 Mio / 0.0 Mio (0 %)"],
  [{ stage: "download", done: 3145728, total: 3145728 }, "100%", "Téléchargement… 3.0 Mio / 3.0 Mio (100 %)"],
  [{ stage: "extract", done: 0, total: 0 }, "100%", "Installation…"],
  // Any other stage leaves the display as it was.
  [{ stage: "done", done: 1, total: 1 }, "100%", "Installation…"],
  [{ stage: "verify", done: 5, total: 10 }, "100%", "Installation…"],
];

describe("install and launch", () => {
  const open = useLauncher();

  test("installs the latest release and follows its progress", async () => {
    const { page, errors } = await open({ answers: answers() });
    await startedUp(page);
    assert.equal(await text(page, "#play"), "INSTALLER");
    assert.equal(await barShown(page), false);

    // Progress outside an install is not shown.
    await emit(page, "install-progress", { stage: "download", done: 5, total: 10 });
    assert.equal(await text(page, "#status"), "Téléchargement de 1.0 Mio.");

    await page.click("#play");
    const [install] = await calls(page, "install");
    assert.deepEqual(install.args, { release: RELEASE });
    assert.equal(await page.locator("#play").isDisabled(), true);
    assert.equal(await barShown(page), true);
    assert.equal(await fillWidth(page), "0%");

    for (const [payload, width, status] of PROGRESS) {
      await emit(page, "install-progress", payload);
      const what = JSON.stringify(payload);
      if (width instanceof RegExp) assert.match(await fillWidth(page), width, what);
      else assert.equal(await fillWidth(page), width, what);
      assert.equal(await text(page, "#status"), status, what);
      assert.equal(await page.locator("#play").isDisabled(), true, what);
    }

    await settle(page, "install", { ok: INSTALLED });
    await waitFor(page, () => document.getElementById("play").textContent === "JOUER");
    assert.equal(await page.locator("#play").isEnabled(), true);
    assert.equal(await barShown(page), false);
    assert.equal(await text(page, "#status"), "Le jeu est à jour.");
    assert.equal(await text(page, "#versions"), "LAUNCHER V0.0.4 // JEU V1.2.0");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("an update shows the failure text of the install and offers it again", async () => {
    const given = answers({
      installed: { ok: { version: "1.1.0", exe: "ashen-vigil.exe" } },
      latest: { ok: { ...RELEASE, version: "1.2.0" } },
    });
    const { page } = await open({ answers: given });
    await startedUp(page);
    assert.equal(await text(page, "#play"), "METTRE À JOUR");
    await page.click("#play");
    await emit(page, "install-progress", { stage: "download", done: 524288, total: 1048576 });

    const failure = "Empreinte SHA-256 invalide : le paquet est corrompu.";
    await settle(page, "install", { err: failure });
    await waitFor(page, () => document.getElementById("play").disabled === false);
    assert.equal(await text(page, "#status"), failure);
    assert.equal(await text(page, "#play"), "METTRE À JOUR");
    assert.equal(await barShown(page), false);
    assert.equal(await text(page, "#versions"), "LAUNCHER V0.0.4 // JEU V1.1.0 → V1.2.0");

    // Progress after the end of the install no longer moves the display.
    await emit(page, "install-progress", { stage: "extract", done: 0, total: 0 });
    assert.equal(await text(page, "#status"), failure);
    await page.close();
  });

  test("launches the installed game, then shows the status again after 5 s", async () => {
    const given = answers({ installed: { ok: INSTALLED }, latest: { ok: RELEASE } });
    const { page, errors } = await open({ answers: given });
    await startedUp(page);
    assert.equal(await text(page, "#play"), "JOUER");

    await page.click("#play");
    assert.deepEqual((await calls(page, "launch")).map((c) => c.args), [{ renderer: "vulkan" }]);
    await settle(page, "launch", { ok: null });
    await waitFor(page, () => document.getElementById("play").textContent === "EN COURS");
    assert.equal(await text(page, "#status"), "Le jeu démarre…");
    assert.equal(await page.locator("#play").isDisabled(), true);

    await page.clock.runFor(4999);
    assert.equal(await text(page, "#play"), "EN COURS");
    await page.clock.runFor(1);
    assert.equal(await text(page, "#play"), "JOUER");
    assert.equal(await text(page, "#status"), "Le jeu est à jour.");
    assert.equal(await page.locator("#play").isEnabled(), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a failed launch shows its text and leaves the button as it was", async () => {
    const given = answers({ installed: { ok: INSTALLED }, latest: { err: "Convex injoignable : timeout" } });
    const { page } = await open({ answers: given });
    await startedUp(page);
    assert.equal(await text(page, "#status"), "Hors ligne : version installée.");

    await page.click("#play");
    const failure = "Le jeu ne peut être lancé : No such file or directory (os error 2)";
    await settle(page, "launch", { err: failure });
    await waitFor(page, (f) => document.getElementById("status").textContent === f, failure);
    assert.equal(await text(page, "#play"), "JOUER");
    assert.equal(await page.locator("#play").isEnabled(), true);
    await page.close();
  });
});
