// Sign-in dialog, account area, editions and sign-out.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { answers, calls, settle, startedUp, text, useLauncher, waitFor } from "./harness.mjs";

// What the page shows of the confirmation field, with enough context to tell
// a closed dialog from a hidden field.
const confirmShown = (page) =>
  page.evaluate(() => {
    const field = document.getElementById("auth-confirm");
    const box = field.getBoundingClientRect();
    return {
      shown: getComputedStyle(field).display !== "none" && box.height > 0,
      dialogOpen: document.getElementById("auth").open,
      form: document.getElementById("sign").className,
    };
  });

const dialogOpen = (page) => page.locator("#auth").evaluate((d) => d.open);

const mode = (page) =>
  page.evaluate(() => {
    const form = document.getElementById("sign");
    return {
      up: form.classList.contains("up"),
      title: document.getElementById("auth-title").textContent,
      submit: document.getElementById("auth-submit").textContent,
      switch: document.getElementById("auth-switch").textContent,
      autocomplete: form.elements.password.autocomplete,
      confirmRequired: form.elements.confirm.required,
      error: document.getElementById("auth-error").hidden ? null : document.getElementById("auth-error-text").textContent,
    };
  });

const SIGN_IN_MODE = {
  up: false,
  title: "IDENTIFICATION",
  submit: "SE CONNECTER",
  switch: "CRÉER UN COMPTE",
  autocomplete: "current-password",
  confirmRequired: false,
  error: null,
};
const CREATION_MODE = {
  up: true,
  title: "NOUVEAU SURVIVANT",
  submit: "CRÉER LE COMPTE",
  switch: "J'AI DÉJÀ UN COMPTE",
  autocomplete: "new-password",
  confirmRequired: true,
  error: null,
};

async function switchMode(page) {
  await page.click("#auth-switch");
  await page.clock.runFor(200);
}

const strength = (page) =>
  page.evaluate(() => [
    document.getElementById("auth-strength").dataset.strength,
    document.getElementById("auth-strength-text").textContent,
  ]);

// [password, strength, label]
const STRENGTHS = [
  ["", "0", ""],
  ["abc", "0", ""],
  ["ABCDE", "0", ""],
  ["abc!", "1", "FAIBLE"],
  ["abcdef", "1", "FAIBLE"],
  ["123456", "1", "FAIBLE"],
  ["Abcdef", "2", "MOYEN"],
  ["abcdefghij", "2", "MOYEN"],
  ["abcd-f", "2", "MOYEN"],
  ["Abcdefghij", "3", "BON"],
  ["abcdefgh j", "3", "BON"],
  ["Abcdefgh!j", "4", "FORT"],
  ["ÉCOLEécole", "4", "FORT"],
  ["abc😀😀", "1", "FAIBLE"],
];

const EDITIONS = [
  [{ ok: "FREE" }, "#b80d0d", "backpack"],
  [{ ok: "NORMAL" }, "#22c55e", "shield"],
  [{ ok: "PREMIUM" }, "#d4a017", "crown"],
  [{ ok: "ADMIN" }, "#8a5cf6", "star"],
  [{ ok: "GOLD" }, "#b80d0d", "backpack"],
  [{ ok: "premium" }, "#b80d0d", "backpack"],
  [{ err: "Session expirée, reconnectez-vous." }, "#b80d0d", "backpack"],
];

describe("sign-in dialog and account", () => {
  const open = useLauncher();

  async function signedOut() {
    const opened = await open({ answers: answers({ resume: { ok: null } }) });
    await startedUp(opened.page);
    return opened;
  }

  test("opens in sign-in mode at start when nobody is signed in", async () => {
    const { page } = await signedOut();
    assert.equal(await dialogOpen(page), true);
    assert.deepEqual(await mode(page), SIGN_IN_MODE);
    assert.equal(await page.evaluate(() => document.activeElement?.name), "pseudo");
    assert.equal(await text(page, "#account"), "IDENTIFICATION REQUISESE CONNECTER");
    assert.equal(await page.locator("#open-auth").getAttribute("class"), "choice");
    assert.equal(await page.locator("#player").isVisible(), false);
    await page.close();
  });

  test("the dialog's dot pulses in the footer square's phase, each time the dialog opens", async () => {
    const { page } = await signedOut();
    // Where each pulse stands in its 2 s cycle, read at one moment.
    const inPhase = () => {
      const [square, dot] = [".square", ".auth-dot"].map((s) => document.querySelector(s).getAnimations()[0]);
      if (!square || !dot || dot.animationName !== "pulse") return false;
      const progress = (a) => a.effect.getComputedTiming().progress.toFixed(3);
      return progress(square) === progress(dot) && progress(square);
    };
    await waitFor(page, inPhase, undefined, "the dot in the square's phase");
    // Opened again later, the dot joins the square's phase again.
    await page.evaluate(() => document.getElementById("auth").close());
    await page.waitForTimeout(700);
    await page.click("#open-auth");
    await waitFor(page, inPhase, undefined, "the dot in the square's phase again");
    await page.close();
  });

  test("refuses the Escape key", async () => {
    const { page } = await signedOut();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.fill("input[name=password]", "x");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    const cancelled = await page.evaluate(() =>
      document.getElementById("auth").dispatchEvent(new Event("cancel", { cancelable: true })),
    );
    assert.equal(cancelled, false);
    assert.equal(await dialogOpen(page), true);
    await page.close();
  });

  test("switches modes after the 200 ms fade", async () => {
    const { page } = await signedOut();
    await page.fill("input[name=pseudo]", "x");
    await page.click("#auth-submit"); // the browser's own check stops an empty password
    await page.click("#auth-switch");
    assert.equal(await page.locator("#sign").evaluate((f) => f.classList.contains("leaving")), true);
    await page.clock.runFor(199);
    assert.deepEqual(await mode(page), SIGN_IN_MODE);
    await page.clock.runFor(1);
    assert.equal(await page.locator("#sign").evaluate((f) => f.classList.contains("leaving")), false);
    assert.deepEqual(await mode(page), CREATION_MODE);
    assert.deepEqual(await confirmShown(page), { shown: true, dialogOpen: true, form: "auth-body up" });
    await switchMode(page);
    assert.deepEqual(await mode(page), SIGN_IN_MODE);
    assert.deepEqual(await confirmShown(page), { shown: false, dialogOpen: true, form: "auth-body" });
    assert.deepEqual(await calls(page, "sign_in"), []);
    await page.close();
  });

  test("rates the password strength", async () => {
    const { page } = await signedOut();
    await switchMode(page);
    for (const [password, value, label] of STRENGTHS) {
      await page.fill("input[name=password]", password);
      assert.deepEqual(await strength(page), [value, label], JSON.stringify(password));
    }
    // A mode change recomputes it.
    await page.fill("input[name=password]", "Abcdefgh!j");
    await page.evaluate(() => {
      document.getElementById("sign").elements.password.value = "";
    });
    await switchMode(page);
    assert.deepEqual(await strength(page), ["0", ""]);
    await page.close();
  });

  test("eye buttons show and hide their own field", async () => {
    const { page } = await signedOut();
    await switchMode(page);
    assert.deepEqual(await confirmShown(page), { shown: true, dialogOpen: true, form: "auth-body up" });
    const fields = () =>
      page.evaluate(() =>
        [...document.querySelectorAll("#sign .auth-eye")].map((eye) => [
          eye.parentElement.querySelector("input").type,
          eye.querySelector("svg").innerHTML.includes("M2 2l20 20") ? "crossed eye" : "eye",
        ]),
      );
    assert.deepEqual(await fields(), [
      ["password", "eye"],
      ["password", "eye"],
    ]);
    const eyes = page.locator("#sign .auth-eye");
    await eyes.nth(0).click();
    assert.deepEqual(await fields(), [
      ["text", "crossed eye"],
      ["password", "eye"],
    ]);
    await eyes.nth(1).click();
    await eyes.nth(0).click();
    assert.deepEqual(await fields(), [
      ["password", "eye"],
      ["text", "crossed eye"],
    ]);
    await page.close();
  });

  test("a mismatched confirmation is refused without a call", async () => {
    const { page } = await signedOut();
    await switchMode(page);
    await page.fill("input[name=pseudo]", "Ash");
    await page.fill("input[name=password]", "Abcdefgh!j");
    await page.click("#auth-submit"); // empty confirmation: the browser's own check stops it
    assert.equal((await mode(page)).error, null);
    await page.fill("input[name=confirm]", "Abcdefgh!k");
    await page.click("#auth-submit");
    assert.equal((await mode(page)).error, "Les mots de passe ne correspondent pas.");
    assert.deepEqual(await calls(page, "sign_in"), []);
    // The error box is cleared by a mode change.
    await switchMode(page);
    assert.deepEqual(await mode(page), SIGN_IN_MODE);
    await page.close();
  });

  test("a failed sign-in shows the error and keeps the fields", async () => {
    const { page } = await signedOut();
    await page.fill("input[name=pseudo]", " Ash ");
    await page.fill("input[name=password]", "secret");
    await page.click("#auth-submit");
    const submitClasses = () => page.locator("#auth-submit").evaluate((b) => [...b.classList]);
    assert.ok((await submitClasses()).includes("loading"));
    assert.deepEqual((await calls(page, "sign_in")).map((c) => c.args), [
      { pseudo: " Ash ", password: "secret", signUp: false },
    ]);
    await settle(page, "sign_in", { err: "Pseudo ou mot de passe incorrect." });
    await waitFor(page, () => !document.getElementById("auth-error").hidden);
    assert.equal((await mode(page)).error, "Pseudo ou mot de passe incorrect.");
    assert.ok(!(await submitClasses()).includes("loading"));
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.inputValue("input[name=pseudo]"), " Ash ");
    assert.equal(await page.inputValue("input[name=password]"), "secret");

    // The next attempt clears the error while it runs.
    await page.click("#auth-submit");
    assert.equal((await mode(page)).error, null);
    await settle(page, "sign_in", { ok: "Ash" });
    await waitFor(page, () => !document.getElementById("auth").open);
    await page.close();
  });

  test("creating an account signs in; signing out reopens the dialog in sign-in mode", async () => {
    const { page, errors } = await signedOut();
    await switchMode(page);
    await page.fill("input[name=pseudo]", "Ashen_Walker");
    await page.fill("input[name=password]", "Abcdefgh!j");
    await page.fill("input[name=confirm]", "Abcdefgh!j");
    await page.click("#auth-submit");
    assert.deepEqual((await calls(page, "sign_in")).map((c) => c.args), [
      { pseudo: "Ashen_Walker", password: "Abcdefgh!j", signUp: true },
    ]);
    await settle(page, "sign_in", { ok: "Ashen_Walker" });
    await waitFor(page, () => !document.getElementById("auth").open);

    assert.equal(await page.locator("#player").isVisible(), true);
    assert.equal(await page.locator("#account").isVisible(), false);
    assert.equal(await text(page, "#pseudo"), "Ashen_Walker");
    assert.equal(await text(page, "#play"), "INSTALLER");
    assert.equal(await text(page, "#status"), "Téléchargement de 1.0 Mio.");
    assert.deepEqual(
      await page.evaluate(() => [...document.getElementById("sign").elements].map((e) => e.value).filter(Boolean)),
      [],
    );
    assert.equal((await calls(page, "edition")).length, 1);

    await page.click("#sign-out");
    await settle(page, "sign_out", { ok: null });
    await waitFor(page, () => document.getElementById("auth").open);
    assert.deepEqual(await mode(page), SIGN_IN_MODE);
    assert.equal(await page.evaluate(() => document.activeElement?.name), "pseudo");
    assert.equal(await text(page, "#play"), "SE CONNECTER");
    assert.equal(await text(page, "#status"), "Connectez-vous pour jouer.");
    assert.equal(await page.locator("#player").isVisible(), false);
    assert.equal(await text(page, "#account"), "IDENTIFICATION REQUISESE CONNECTER");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a sign-out that cannot remove the session says so in the status line and stays signed in", async () => {
    const { page, errors } = await open({ answers: answers() });
    await startedUp(page);
    assert.equal(await text(page, "#status"), "Téléchargement de 1.0 Mio.");
    await page.click("#sign-out");
    const refusal = "La session ne peut être supprimée : Permission denied (os error 13)";
    await settle(page, "sign_out", { err: refusal });
    await waitFor(page, (t) => document.getElementById("status").textContent === t, refusal, "the refusal");
    assert.equal(await dialogOpen(page), false);
    assert.equal(await page.locator("#player").isVisible(), true);
    assert.equal(await text(page, "#pseudo"), "Ash");
    assert.equal(await text(page, "#play"), "INSTALLER");
    assert.deepEqual(errors, []);

    // Once the file can go, the next sign-out goes through.
    await page.click("#sign-out");
    await settle(page, "sign_out", { ok: null });
    await waitFor(page, () => document.getElementById("auth").open);
    assert.equal(await text(page, "#status"), "Connectez-vous pour jouer.");
    await page.close();
  });

  for (const [edition, colour, icon] of EDITIONS) {
    test("edition " + JSON.stringify(edition) + " is shown in " + colour + " with the " + icon, async () => {
      const { page } = await open({ answers: answers({ edition }) });
      await startedUp(page);
      await waitFor(page, () => document.getElementById("pseudo-box").style.getPropertyValue("--edition") !== "");
      assert.equal(await text(page, "#pseudo"), "Ash");
      assert.equal(
        await page.locator("#pseudo-box").evaluate((el) => el.style.getPropertyValue("--edition")),
        colour,
      );
      const src = await page.locator("#edition-icon").evaluate((el) => el.style.getPropertyValue("--src"));
      assert.equal(src, `url("/src/ui/${icon}.png")`);
      await page.close();
    });
  }
});
