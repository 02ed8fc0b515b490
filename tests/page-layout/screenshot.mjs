// Preview of the launcher page in headless Chromium at 1422 x 800 CSS pixels
// (not a test): node screenshot.mjs [OUT.png] [--dialog | --repair]
// Shows a signed-in player with release notes and a game installed, with
// --dialog the sign-in dialog in account-creation mode, or with --repair the
// game up to date after a launch that found its program gone, the check and
// repair offered.
import path from "node:path";
import { finishAnimations, openPage, repoRoot, startBrowser, startServer } from "./harness.mjs";

const args = process.argv.slice(2);
const out = path.resolve(args.find((a) => !a.startsWith("--")) ?? path.join(repoRoot, "docs", "page-chromium.png"));
const dialog = args.includes("--dialog");
const repair = args.includes("--repair");

const server = await startServer();
const browser = await startBrowser();
try {
  const { page } = await openPage(browser.context, server.url);
  await page.evaluate(({ withDialog, withRepair }) => {
    const $ = (id) => document.getElementById(id);
    $("terminal").textContent = "VEXORIN CORP // TERMINAL";
    $("link-dot").classList.add("up");
    $("link").textContent = "EN LIGNE // S\u00c9CURIS\u00c9";
    $("clock").textContent = "SYS: 21:47:09";
    $("versions").textContent = "LAUNCHER V0.0.4 // JEU V0.9.2 \u2192 V0.9.3";
    $("repair").hidden = false;
    $("status").textContent = "Mise \u00e0 jour de 812.4 Mio.";
    $("renderer").add(new Option("VULKAN", "vulkan"));
    $("renderer").add(new Option("DIRECTX 12", "dx12"));
    $("play").disabled = false;
    $("play").firstElementChild.textContent = "METTRE \u00c0 JOUR";
    const notes = [
      ["0.9.3", "14 mars 2025", "Nouvelle zone : les Marais de Cendre.\nCorrection des chutes de performances en vulkan."],
      ["0.9.2", "2 mars 2025", "\u00c9quilibrage des armes de m\u00eal\u00e9e.\nLes campements gardent leur feu apr\u00e8s reconnexion."],
      ["0.9.1", "20 f\u00e9vrier 2025", "Premi\u00e8re version publique."],
    ];
    $("news").innerHTML = notes.map(([v, d, n]) =>
      `<article class="note"><div class="note-head"><h3>VERSION <em>${v}</em></h3><span class="date mono">${d}</span></div><p class="body">${n}</p></article>`).join("");
    if (withRepair) {
      $("versions").textContent = "LAUNCHER V0.0.4 // JEU V0.9.3";
      $("repair").classList.add("offer");
      $("status").textContent = "Le jeu ne peut d\u00e9marrer : No such file or directory (os error 2)";
      $("play").firstElementChild.textContent = "JOUER";
    }
    if (withDialog) {
      $("sign").classList.add("up");
      $("auth-title").textContent = "NOUVEAU SURVIVANT";
      $("auth-submit").textContent = "CR\u00c9ER LE COMPTE";
      $("auth-switch").textContent = "J'AI D\u00c9J\u00c0 UN COMPTE";
      $("sign").elements.pseudo.value = "cendre";
      $("sign").elements.password.value = "Braise-42";
      $("auth-strength").dataset.strength = "3";
      $("auth-strength-text").textContent = "BON";
      $("auth").showModal();
    } else {
      $("player").hidden = false;
      $("pseudo").textContent = "cendre";
    }
  }, { withDialog: dialog, withRepair: repair });
  await finishAnimations(page);
  await page.mouse.move(0, 799);
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await browser.close();
  await server.close();
}
