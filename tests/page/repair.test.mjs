// The game's check and repair, VÉRIFIER at the end of the versions line: when
// it shows, when it waits, its progress display, its outcome, and the offer of
// it after a launch that could not start the game's program.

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
const OLDER = { version: "1.1.0", exe: "bin/ashen-vigil.exe" };
const OFFLINE = { err: "Convex injoignable : error sending request for url (http://127.0.0.1:9/api/query)" };
const CANNOT_START = "Le jeu ne peut démarrer : No such file or directory (os error 2)";

// The control as the player sees it: [shown, enabled, offered].
const control = (page) =>
  page.locator("#repair").evaluate((el) => [
    el.checkVisibility(),
    !el.disabled,
    el.classList.contains("offer"),
  ]);
const playEnabled = (page) => page.locator("#play").isEnabled();
const idle = (page) => waitFor(page, () => !document.getElementById("play").disabled, undefined, "the play button");

describe("repair control after start-up", () => {
  const open = useLauncher();

  const CASES = [
    { name: "nothing installed", given: {}, shown: false },
    { name: "nothing installed, offline", given: { latest: OFFLINE }, shown: false },
    { name: "a failed installed counts as nothing installed", given: { installed: { err: "odd" } }, shown: false },
    { name: "the installed game is up to date", given: { installed: { ok: INSTALLED } }, shown: true },
    { name: "an update is offered", given: { installed: { ok: OLDER } }, shown: true },
    { name: "offline with a game installed", given: { installed: { ok: INSTALLED }, latest: OFFLINE }, shown: true },
    { name: "signed out with a game installed", given: { resume: { ok: null }, installed: { ok: INSTALLED } }, shown: true },
  ];

  for (const c of CASES) {
    test(c.name, async () => {
      const { page, errors } = await open({ answers: answers(c.given) });
      await startedUp(page);
      assert.deepEqual(await control(page), [c.shown, true, false]);
      if (c.shown) assert.equal(await text(page, "#repair"), "VÉRIFIER");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("repair control while the play button's action runs", () => {
  const open = useLauncher();

  // [name, installed at start, install's outcome, control before, while, after]
  const INSTALLS = [
    ["a first install", null, { ok: INSTALLED }, [false, true, false], [false, false, false], [true, true, false]],
    ["an update", OLDER, { ok: INSTALLED }, [true, true, false], [true, false, false], [true, true, false]],
    ["a failed update", OLDER, { err: "Espace disque insuffisant" }, [true, true, false], [true, false, false], [true, true, false]],
  ];

  for (const [name, installed, outcome, before, during, after] of INSTALLS) {
    test(`${name} shows the control only once something is installed, and disables it meanwhile`, async () => {
      const { page, errors } = await open({ answers: answers({ installed: { ok: installed } }) });
      await startedUp(page);
      assert.deepEqual(await control(page), before);
      await page.click("#play");
      await waitFor(page, () => window.__double.pending.some((p) => p.name === "install"));
      assert.deepEqual(await control(page), during);
      await settle(page, "install", outcome);
      await idle(page);
      assert.deepEqual(await control(page), after);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("a launch disables the control until the status shows again", async () => {
    const { page, errors } = await open({ answers: answers({ installed: { ok: INSTALLED } }) });
    await startedUp(page);
    await page.click("#play");
    await waitFor(page, () => window.__double.pending.some((p) => p.name === "launch"));
    assert.deepEqual(await control(page), [true, false, false]);

    await settle(page, "launch", { ok: null });
    await waitFor(page, () => document.getElementById("play").textContent === "EN COURS");
    assert.deepEqual(await control(page), [true, false, false]);
    await page.clock.runFor(5000);
    assert.equal(await text(page, "#play"), "JOUER");
    assert.deepEqual(await control(page), [true, true, false]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("repair run", () => {
  const open = useLauncher();

  // [payload of install-progress, fill width, status text]; each row follows
  // the one before it within one repair.
  const PROGRESS = [
    [{ stage: "verify", done: 0, total: 0 }, "0%", "Vérification… 0 %"],
    [{ stage: "verify", done: 0, total: 4096 }, "0%", "Vérification… 0 %"],
    [{ stage: "verify", done: 29, total: 100 }, "29%", "Vérification… 29 %"],
    [{ stage: "verify", done: 1048575, total: 1048576 }, /^99\.99\d*%$/, "Vérification… 99 %"],
    [{ stage: "verify", done: 4096, total: 4096 }, "100%", "Vérification… 100 %"],
    [{ stage: "download", done: 0, total: 3145728 }, "0%", "Téléchargement… 0.0 Mio / 3.0 Mio (0 %)"],
    [{ stage: "download", done: 786432, total: 3145728 }, "25%", "Téléchargement… 0.8 Mio / 3.0 Mio (25 %)"],
    [{ stage: "download", done: 29, total: 100 }, "29%", "Téléchargement… 0.0 Mio / 0.0 Mio (29 %)"],
    [{ stage: "download", done: 3145728, total: 3145728 }, "100%", "Téléchargement… 3.0 Mio / 3.0 Mio (100 %)"],
    // A stage of the install's own leaves the display as it was.
    [{ stage: "extract", done: 0, total: 0 }, "100%", "Téléchargement… 3.0 Mio / 3.0 Mio (100 %)"],
    [{ stage: "verify", done: 1, total: 2 }, "50%", "Vérification… 50 %"],
    [{ stage: "done", done: 1, total: 1 }, "100%", "Vérification… 50 %"],
  ];

  test("calls repair, disables the control and the play button, and follows its progress", async () => {
    const { page, errors } = await open({ answers: answers({ installed: { ok: INSTALLED } }) });
    await startedUp(page);
    // Progress outside a repair is not shown.
    await emit(page, "install-progress", { stage: "verify", done: 5, total: 10 });
    assert.equal(await text(page, "#status"), "Le jeu est à jour.");
    assert.equal(await barShown(page), false);

    await page.click("#repair");
    assert.deepEqual((await calls(page, "repair")).map((c) => c.args), [{}]);
    assert.deepEqual(await control(page), [true, false, false]);
    assert.equal(await playEnabled(page), false);
    assert.equal(await barShown(page), true);
    assert.equal(await fillWidth(page), "0%");

    for (const [payload, width, status] of PROGRESS) {
      await emit(page, "install-progress", payload);
      const what = JSON.stringify(payload);
      if (width instanceof RegExp) assert.match(await fillWidth(page), width, what);
      else assert.equal(await fillWidth(page), width, what);
      assert.equal(await text(page, "#status"), status, what);
      assert.equal(await playEnabled(page), false, what);
      assert.deepEqual(await control(page), [true, false, false], what);
    }

    await settle(page, "repair", { ok: { ...INSTALLED, repaired: 0 } });
    await idle(page);
    // Progress after the end of the repair no longer moves the display.
    await emit(page, "install-progress", { stage: "verify", done: 1, total: 4 });
    assert.equal(await text(page, "#status"), "Vérification terminée : aucun fichier à réparer.");
    assert.equal(await barShown(page), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // [name, installed at start, repair's outcome, status, versions line, play label]
  const OUTCOMES = [
    [
      "nothing to repair",
      INSTALLED,
      { ok: { ...INSTALLED, repaired: 0 } },
      "Vérification terminée : aucun fichier à réparer.",
      "LAUNCHER V0.0.4 // JEU V1.2.0",
      "JOUER",
    ],
    [
      "one file put back",
      INSTALLED,
      { ok: { ...INSTALLED, repaired: 1 } },
      "Réparation terminée : 1 fichier remis en place.",
      "LAUNCHER V0.0.4 // JEU V1.2.0",
      "JOUER",
    ],
    [
      "several files put back, the installed record taken from the result",
      OLDER,
      { ok: { ...INSTALLED, repaired: 12 } },
      "Réparation terminée : 12 fichiers remis en place.",
      "LAUNCHER V0.0.4 // JEU V1.2.0",
      "JOUER",
    ],
    [
      "a failure shows its text unchanged",
      OLDER,
      { err: "Le jeu n'est pas installé" },
      "Le jeu n'est pas installé",
      "LAUNCHER V0.0.4 // JEU V1.1.0 → V1.2.0",
      "METTRE À JOUR",
    ],
    [
      "a failure while fetching shows its text unchanged",
      INSTALLED,
      { err: "Convex injoignable : timeout" },
      "Convex injoignable : timeout",
      "LAUNCHER V0.0.4 // JEU V1.2.0",
      "JOUER",
    ],
  ];

  for (const [name, installed, outcome, status, versions, label] of OUTCOMES) {
    test(name, async () => {
      const { page, errors } = await open({ answers: answers({ installed: { ok: installed }, latest: { ok: RELEASE } }) });
      await startedUp(page);
      await page.click("#repair");
      await emit(page, "install-progress", { stage: "verify", done: 10, total: 40 });
      assert.equal(await text(page, "#status"), "Vérification… 25 %");
      await settle(page, "repair", outcome);
      await idle(page);
      assert.equal(await text(page, "#status"), status);
      assert.equal(await text(page, "#versions"), versions);
      assert.equal(await text(page, "#play"), label);
      assert.equal(await barShown(page), false);
      assert.deepEqual(await control(page), [true, true, false]);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("repair offered after a failed launch", () => {
  const open = useLauncher();

  // [launch's failure text, repair offered]
  const FAILURES = [
    [CANNOT_START, true],
    ["Le jeu ne peut démarrer : Exec format error (os error 8)", true],
    ["Le jeu n'est pas installé", false],
    ["Backend inconnu : metal", false],
  ];

  for (const [failure, offered] of FAILURES) {
    test(`${failure}: ${offered ? "offered" : "not offered"}`, async () => {
      const { page, errors } = await open({ answers: answers({ installed: { ok: INSTALLED } }) });
      await startedUp(page);
      await page.click("#play");
      await settle(page, "launch", { err: failure });
      await waitFor(page, (f) => document.getElementById("status").textContent === f, failure);
      assert.deepEqual(await control(page), [true, true, offered]);
      assert.equal(await text(page, "#play"), "JOUER");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("the offer goes when the repair starts, and stays gone after it", async () => {
    const { page, errors } = await open({ answers: answers({ installed: { ok: INSTALLED } }) });
    await startedUp(page);
    await page.click("#play");
    await settle(page, "launch", { err: CANNOT_START });
    await waitFor(page, () => document.getElementById("repair").classList.contains("offer"));

    await page.click("#repair");
    assert.deepEqual(await control(page), [true, false, false]);
    await settle(page, "repair", { ok: { ...INSTALLED, repaired: 1 } });
    await idle(page);
    assert.deepEqual(await control(page), [true, true, false]);
    assert.equal(await text(page, "#status"), "Réparation terminée : 1 fichier remis en place.");

    assert.deepEqual(errors, []);
    await page.close();
  });
});
