// Versions line, connection indicator, play button and status line after the
// start-up commands, online and offline.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { RELEASE, answers, startedUp, text, useLauncher } from "./harness.mjs";

const installed = (version) => ({ ok: { version, exe: "ashen-vigil.exe" } });
const latest = (version, size = RELEASE.size) => ({ ok: { ...RELEASE, version, size } });
const OFFLINE = { err: "Convex injoignable : error sending request for url (http://127.0.0.1:9/api/query)" };

const CASES = [
  {
    name: "nobody signed in",
    given: { resume: { ok: null } },
    label: "SE CONNECTER",
    enabled: true,
    status: "Connectez-vous pour jouer.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ → V1.2.0",
    online: true,
  },
  {
    name: "a failed resume counts as nobody signed in",
    given: { resume: { err: "Convex injoignable : boom" }, installed: installed("1.2.0") },
    label: "SE CONNECTER",
    enabled: true,
    status: "Connectez-vous pour jouer.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0",
    online: true,
  },
  {
    name: "first installation of a 1 MiB release",
    given: {},
    label: "INSTALLER",
    enabled: true,
    status: "Téléchargement de 1.0 Mio.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ → V1.2.0",
    online: true,
  },
  {
    name: "a failed installed counts as nothing installed",
    given: { installed: { err: "odd" }, latest: latest("1.2.0", 1572864) },
    label: "INSTALLER",
    enabled: true,
    status: "Téléchargement de 1.5 Mio.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ → V1.2.0",
    online: true,
  },
  {
    name: "1.10.0 published over 1.2.0 is an update",
    given: { installed: installed("1.2.0"), latest: latest("1.10.0", 1572864) },
    label: "METTRE À JOUR",
    enabled: true,
    status: "Mise à jour de 1.5 Mio.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0 → V1.10.0",
    online: true,
  },
  {
    name: "a lower published version is an update too",
    given: { installed: installed("1.2.0"), latest: latest("1.1.9", 3 * 1048576 + 52429) },
    label: "METTRE À JOUR",
    enabled: true,
    status: "Mise à jour de 3.1 Mio.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0 → V1.1.9",
    online: true,
  },
  {
    name: "the published version is installed",
    given: { installed: installed("1.2.0"), latest: latest("1.2.0") },
    label: "JOUER",
    enabled: true,
    status: "Le jeu est à jour.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0",
    online: true,
  },
  {
    name: "installed with nothing published",
    given: { installed: installed("1.2.0"), latest: { ok: null } },
    label: "JOUER",
    enabled: true,
    status: "Le jeu est à jour.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0",
    online: true,
  },
  {
    name: "nothing installed and nothing published",
    given: { latest: { ok: null } },
    label: "INDISPONIBLE",
    enabled: false,
    status: "Aucune version publiée pour cette plateforme.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ",
    online: true,
  },
  {
    name: "offline with a game installed",
    given: { installed: installed("1.2.0"), latest: OFFLINE },
    label: "JOUER",
    enabled: true,
    status: "Hors ligne : version installée.",
    versions: "LAUNCHER V0.0.4 // JEU V1.2.0",
    online: false,
  },
  {
    name: "offline with nothing installed",
    given: { latest: OFFLINE },
    label: "INDISPONIBLE",
    enabled: false,
    status: "Serveur injoignable.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ",
    online: false,
  },
  {
    name: "offline and signed out",
    given: { resume: { ok: null }, latest: OFFLINE },
    label: "SE CONNECTER",
    enabled: true,
    status: "Connectez-vous pour jouer.",
    versions: "LAUNCHER V0.0.4 // JEU NON INSTALLÉ",
    online: false,
  },
];

describe("status after start-up", () => {
  const open = useLauncher();

  for (const c of CASES) {
    test(c.name, async () => {
      const { page, errors } = await open({ answers: answers(c.given) });
      await startedUp(page);

      assert.equal(await text(page, "#play"), c.label);
      assert.equal(await page.locator("#play").isEnabled(), c.enabled);
      assert.equal(await text(page, "#status"), c.status);
      assert.equal(await text(page, "#versions"), c.versions);
      assert.equal(await text(page, "#link"), c.online ? "EN LIGNE // SÉCURISÉ" : "HORS LIGNE // LOCAL");
      const dot = await page.locator("#link-dot").evaluate((el) => [...el.classList]);
      assert.ok(dot.includes(c.online ? "up" : "down"), dot.join(" "));
      assert.ok(!dot.includes(c.online ? "down" : "up"), dot.join(" "));

      const signedIn = c.label !== "SE CONNECTER";
      assert.equal(await page.locator("#auth").evaluate((d) => d.open), !signedIn);
      assert.equal(await page.locator("#player").isVisible(), signedIn);
      assert.equal(await page.locator("#account").isVisible(), !signedIn);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
