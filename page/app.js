// Launcher page behaviour: start-up, account area, versions line with the
// game's check and repair, connection indicator, play button, install
// progress, release notes, renderer choice, sign-in dialog and the launcher's
// own update veil.
//
// Every piece of work goes through the shell API `window.launcher`, installed
// before this script runs:
//   invoke(name, args) -> Promise (rejects with the error text)
//   listen(event, handler) -> Promise<unlisten>
//   getVersion(), checkUpdate(), relaunch()

const RENDERER_KEY = "renderer";
const BANNER = "VEXORIN CORP // TERMINAL";
const BANNER_DELAY_MS = 500;
const BANNER_STEP_MS = 45;
const CLOCK_STEP_MS = 1000;
const LAUNCH_SETTLE_MS = 5000;
const SWITCH_MS = 200;
const UPDATE_FAILURE_MS = 4000;
const PULSE_MS = 2000; // the stylesheet's pulse
const MIB = 1048576;
// The start of a launch's failure text when the game's program is missing or
// damaged: the page then offers the repair.
const START_FAILURE = "Le jeu ne peut démarrer : ";

const EDITIONS = {
  FREE: { colour: "#b80d0d", icon: "backpack" },
  NORMAL: { colour: "#22c55e", icon: "shield" },
  PREMIUM: { colour: "#d4a017", icon: "crown" },
  ADMIN: { colour: "#8a5cf6", icon: "star" },
};

const STRENGTH_LABELS = ["", "FAIBLE", "MOYEN", "BON", "FORT"];

// Eye icons of the password fields, drawn in a 24-unit view box.
const EYE_DRAWING = '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>';
const CROSSED_EYE_DRAWING =
  '<path d="M9.9 4.24A9.1 9.1 0 0 1 12 4c6.5 0 10 8 10 8a17.6 17.6 0 0 1-2.16 3.19"/>' +
  '<path d="M14.12 14.12a3 3 0 1 1-4.24-4.24"/>' +
  '<path d="M17.94 17.94A10.07 10.07 0 0 1 12 20c-6.5 0-10-8-10-8a18.5 18.5 0 0 1 5.06-5.94"/>' +
  '<path d="M2 2l20 20"/>';
const SVG_NS = "http://www.w3.org/2000/svg";

const shell = window.launcher;

const state = {
  pseudo: null,
  installed: null,
  latest: null,
  offline: false,
  installing: false, // an install or a repair runs: the status is left alone
  repairing: false,
  launching: false, // from the play button's launch until the status shows again
  launcherVersion: "",
  creation: false,
};

const $ = (id) => document.getElementById(id);

// ---- formats ---------------------------------------------------------------

function mio(bytes) {
  return (Number(bytes) / MIB).toFixed(1) + " Mio";
}

const releaseDateFormat = new Intl.DateTimeFormat("fr-FR", {
  day: "numeric",
  month: "long",
  year: "numeric",
});

function releaseDate(publishedAt) {
  const date = new Date(Number(publishedAt));
  return Number.isNaN(date.getTime()) ? "" : releaseDateFormat.format(date);
}

// One formatter for every tick of the clock (toLocaleTimeString builds one per call).
const clockFormat = new Intl.DateTimeFormat("fr-FR", {
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hour12: false,
});

function clockTime(date) {
  return clockFormat.format(date);
}

const ESCAPED = /[&<>"']/g;

function escapeText(value) {
  return String(value).replace(ESCAPED, (c) => "&#" + c.charCodeAt(0) + ";");
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

// ---- small element helpers -------------------------------------------------

// The play button holds one inner text element; the label goes there.
function setPlayLabel(text) {
  const play = $("play");
  (play.firstElementChild ?? play).textContent = text;
}

function setStatus(text) {
  $("status").textContent = text;
}

function progressBar() {
  return $("progress-fill").closest(".progress") ?? $("progress-fill").parentElement;
}

function signForm() {
  return $("sign");
}

function field(name) {
  return signForm().elements.namedItem(name);
}

// ---- renderer choice -------------------------------------------------------

function rendererOptions() {
  const options = [["vulkan", "VULKAN"]];
  if (navigator.userAgent.includes("Windows")) options.push(["dx12", "DIRECTX 12"]);
  return options;
}

function setUpRendererChoice() {
  const select = $("renderer");
  const options = rendererOptions();
  select.replaceChildren(
    ...options.map(([value, label]) => {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = label;
      return option;
    }),
  );
  const label = select.closest(".backend") ?? select.closest("label");
  if (label) label.hidden = options.length === 1;

  try {
    const stored = localStorage.getItem(RENDERER_KEY);
    if (stored !== null && options.some(([value]) => value === stored)) select.value = stored;
  } catch {
    // Storage unavailable: the first option stays selected.
  }

  select.addEventListener("change", () => {
    try {
      localStorage.setItem(RENDERER_KEY, select.value);
    } catch {
      // The choice simply is not remembered.
    }
  });
}

// ---- banner and clock ------------------------------------------------------

function startBanner() {
  const terminal = $("terminal");
  let shown = 0;
  setTimeout(() => {
    shown = 1;
    terminal.textContent = BANNER.slice(0, shown);
    const timer = setInterval(() => {
      shown += 1;
      terminal.textContent = BANNER.slice(0, shown);
      if (shown >= BANNER.length) clearInterval(timer);
    }, BANNER_STEP_MS);
  }, BANNER_DELAY_MS);
}

// The clock ticks only while the window shows: hidden or minimised, the page
// keeps no timer running; back on screen it shows the time at once.
function startClock() {
  const clock = $("clock");
  const tick = () => {
    clock.textContent = "SYS: " + clockTime(new Date());
  };
  let timer = null;
  const follow = () => {
    if (document.hidden) {
      clearInterval(timer);
      timer = null;
    } else if (timer === null) {
      tick();
      timer = setInterval(tick, CLOCK_STEP_MS);
    }
  };
  document.addEventListener("visibilitychange", follow);
  follow();
}

// Endless animations (the pulses, the caret) stand still while the window is
// hidden or minimised, and go on from where they stood when it shows again.
function followVisibility() {
  const still = () => document.documentElement.classList.toggle("still", document.hidden);
  document.addEventListener("visibilitychange", still);
  still();
}

// ---- account ---------------------------------------------------------------

function renderAccount() {
  const player = $("player");
  const account = $("account");
  if (state.pseudo === null) {
    player.hidden = true;
    account.hidden = false;
    const prompt = document.createElement("span");
    prompt.className = "spaced slate";
    prompt.textContent = "IDENTIFICATION REQUISE";
    const button = document.createElement("button");
    button.type = "button";
    button.id = "open-auth";
    button.className = "choice";
    button.textContent = "SE CONNECTER";
    button.addEventListener("click", () => openDialog(false));
    account.replaceChildren(prompt, button);
    return;
  }
  player.hidden = false;
  account.hidden = true;
  $("pseudo").textContent = state.pseudo;
  loadEdition();
}

async function loadEdition() {
  let name = "FREE";
  try {
    name = await shell.invoke("edition", {});
  } catch {
    name = "FREE";
  }
  const style = Object.hasOwn(EDITIONS, name) ? EDITIONS[name] : EDITIONS.FREE;
  $("pseudo-box").style.setProperty("--edition", style.colour);
  $("edition-icon").style.setProperty("--src", `url("/src/ui/${style.icon}.png")`);
}

// ---- status ----------------------------------------------------------------

function updateOffered() {
  const { latest, installed } = state;
  return latest !== null && (installed === null || String(latest.version) !== String(installed.version));
}

// The repair control shows once a game is installed, and waits while an
// install, a repair or a launch runs.
function renderRepair() {
  const repair = $("repair");
  repair.hidden = state.installed === null;
  repair.disabled = state.installing || state.launching;
}

function renderStatus() {
  renderRepair();
  if (state.installing) return;
  const { latest, installed, offline } = state;

  let versions =
    "LAUNCHER V" + state.launcherVersion + " // JEU " + (installed ? "V" + installed.version : "NON INSTALLÉ");
  if (updateOffered()) versions += " → V" + latest.version;
  $("versions").textContent = versions;

  const dot = $("link-dot");
  dot.classList.toggle("down", offline);
  dot.classList.toggle("up", !offline);
  $("link").textContent = offline ? "HORS LIGNE // LOCAL" : "EN LIGNE // SÉCURISÉ";

  let label;
  let enabled = true;
  let status;
  if (state.pseudo === null) {
    label = "SE CONNECTER";
    status = "Connectez-vous pour jouer.";
  } else if (updateOffered()) {
    label = installed === null ? "INSTALLER" : "METTRE À JOUR";
    status = (installed === null ? "Téléchargement" : "Mise à jour") + " de " + mio(latest.size) + ".";
  } else if (installed !== null) {
    label = "JOUER";
    status = offline ? "Hors ligne : version installée." : "Le jeu est à jour.";
  } else {
    label = "INDISPONIBLE";
    enabled = false;
    status = offline ? "Serveur injoignable." : "Aucune version publiée pour cette plateforme.";
  }
  setPlayLabel(label);
  $("play").disabled = !enabled;
  setStatus(status);
}

// ---- play, install, launch -------------------------------------------------

async function onPlay() {
  if (state.pseudo === null) {
    openDialog(false);
    return;
  }
  if (updateOffered()) {
    await install();
    return;
  }
  state.launching = true;
  renderRepair();
  try {
    await shell.invoke("launch", { renderer: $("renderer").value });
  } catch (error) {
    state.launching = false;
    renderRepair();
    const text = errorText(error);
    setStatus(text);
    if (text.startsWith(START_FAILURE)) $("repair").classList.add("offer");
    return;
  }
  setStatus("Le jeu démarre…");
  $("play").disabled = true;
  setPlayLabel("EN COURS");
  setTimeout(() => {
    state.launching = false;
    renderStatus();
  }, LAUNCH_SETTLE_MS);
}

async function install() {
  if (state.latest === null) return;
  state.installing = true;
  renderRepair();
  $("play").disabled = true;
  $("progress-fill").style.width = "0%";
  progressBar().hidden = false;
  try {
    state.installed = await shell.invoke("install", { release: state.latest });
  } catch (error) {
    state.installing = false;
    progressBar().hidden = true;
    renderStatus();
    setStatus(errorText(error));
    return;
  }
  state.installing = false;
  progressBar().hidden = true;
  renderStatus();
}

// Checks every file of the installed game, and fetches again and puts back
// those missing or damaged.
async function repair() {
  if (state.installed === null || state.installing || state.launching) return;
  state.installing = true;
  state.repairing = true;
  $("repair").classList.remove("offer");
  renderRepair();
  $("play").disabled = true;
  $("progress-fill").style.width = "0%";
  progressBar().hidden = false;
  let result;
  try {
    result = await shell.invoke("repair", {});
  } catch (error) {
    state.installing = false;
    state.repairing = false;
    progressBar().hidden = true;
    renderStatus();
    setStatus(errorText(error));
    return;
  }
  const { repaired, ...record } = result;
  state.installed = record;
  state.installing = false;
  state.repairing = false;
  progressBar().hidden = true;
  renderStatus();
  const count = Number(repaired);
  setStatus(
    count === 0
      ? "Vérification terminée : aucun fichier à réparer."
      : "Réparation terminée : " + count + " fichier" + (count > 1 ? "s" : "") + " remis en place.",
  );
}

// Share of done in total for the bar, and its whole percent from the exact
// ratio (29 / 100 * 100 is 28.999… in floating point); 0 when total is 0.
function share(done, total) {
  if (total === 0) return { width: "0%", percent: 0 };
  return { width: (done / total) * 100 + "%", percent: Math.floor((done * 100) / total) };
}

function onInstallProgress(progress) {
  if (!state.installing || progress === null || typeof progress !== "object") return;
  const fill = $("progress-fill");
  const done = Number(progress.done);
  const total = Number(progress.total);
  if (progress.stage === "download") {
    const { width, percent } = share(done, total);
    fill.style.width = width;
    setStatus("Téléchargement… " + mio(done) + " / " + mio(total) + " (" + percent + " %)");
  } else if (state.repairing && progress.stage === "verify") {
    const { width, percent } = share(done, total);
    fill.style.width = width;
    setStatus("Vérification… " + percent + " %");
  } else if (state.repairing && progress.stage === "done") {
    fill.style.width = "100%";
  } else if (!state.repairing && progress.stage === "extract") {
    fill.style.width = "100%";
    setStatus("Installation…");
  }
}

// ---- release notes ---------------------------------------------------------

function noteEntry(news) {
  const empty = news.notes === undefined || news.notes === null || news.notes === "";
  const notes = empty ? "Pas de notes pour cette version." : news.notes;
  return (
    '<article class="note"><div class="note-head">' +
    "<h3>VERSION <em>" + escapeText(news.version) + "</em></h3>" +
    '<span class="date mono">' + releaseDate(news.publishedAt) + "</span>" +
    '</div><p class="body">' + escapeText(notes) + "</p></article>"
  );
}

function newsParagraph(text) {
  const paragraph = document.createElement("p");
  paragraph.className = "dark-slate mono";
  paragraph.textContent = text;
  return paragraph;
}

async function loadNews() {
  const list = $("news");
  let entries;
  try {
    entries = await shell.invoke("news", {});
  } catch {
    list.replaceChildren(newsParagraph("Notes indisponibles hors ligne."));
    return;
  }
  if (!Array.isArray(entries) || entries.length === 0) {
    list.replaceChildren(newsParagraph("Aucune note de version pour l'instant."));
    return;
  }
  list.innerHTML = entries.map(noteEntry).join("");
}

// ---- launcher self-update --------------------------------------------------

async function selfUpdate() {
  let update;
  try {
    update = await shell.checkUpdate();
  } catch {
    return;
  }
  if (!update) return;

  const veil = $("self-update");
  const text = $("self-update-text");
  const fill = $("self-update-fill");
  veil.hidden = false;
  text.textContent = "v" + state.launcherVersion + " → v" + update.version;

  let total = 0;
  let received = 0;
  try {
    await update.downloadAndInstall((event) => {
      if (event?.event === "Started") {
        total = Number(event.data?.contentLength ?? 0) || 0;
      } else if (event?.event === "Progress") {
        received += Number(event.data?.chunkLength ?? 0) || 0;
        if (total > 0) fill.style.width = (received / total) * 100 + "%";
      } else if (event?.event === "Finished") {
        text.textContent = "Installation…";
      }
    });
    await shell.relaunch();
  } catch (error) {
    text.textContent = "Échec de la mise à jour : " + errorText(error);
    setTimeout(() => {
      veil.hidden = true;
    }, UPDATE_FAILURE_MS);
  }
}

// ---- sign-in dialog --------------------------------------------------------

function showError(text) {
  $("auth-error-text").textContent = text;
  $("auth-error").hidden = text === "";
}

function passwordStrength(password) {
  const length = Array.from(password).length; // characters, not UTF-16 units
  let strength = 0;
  if (length >= 6) strength += 1;
  if (length >= 10) strength += 1;
  if (/[A-Z]/.test(password) && /[a-z]/.test(password)) strength += 1;
  if (/[^A-Za-z0-9]/.test(password)) strength += 1;
  return strength;
}

function renderStrength() {
  const password = field("password").value;
  const strength = password === "" ? 0 : passwordStrength(password);
  $("auth-strength").dataset.strength = String(strength);
  $("auth-strength-text").textContent = password === "" ? "" : STRENGTH_LABELS[strength];
}

function setMode(creation) {
  state.creation = creation;
  signForm().classList.toggle("up", creation);
  $("auth-title").textContent = creation ? "NOUVEAU SURVIVANT" : "IDENTIFICATION";
  $("auth-submit").textContent = creation ? "CRÉER LE COMPTE" : "SE CONNECTER";
  $("auth-switch").textContent = creation ? "J'AI DÉJÀ UN COMPTE" : "CRÉER UN COMPTE";
  field("password").autocomplete = creation ? "new-password" : "current-password";
  field("confirm").required = creation;
  showError("");
  renderStrength();
}

function openDialog(creation) {
  setMode(creation);
  const dialog = $("auth");
  if (!dialog.open) dialog.showModal();
  field("pseudo").focus();
}

// The eye button shows an eye while its field hides the text, a crossed eye
// while it shows it.
function drawEye(eye, shown) {
  let icon = eye.querySelector("svg");
  if (!icon) {
    icon = document.createElementNS(SVG_NS, "svg");
    icon.setAttribute("viewBox", "0 0 24 24");
    icon.setAttribute("aria-hidden", "true");
    eye.replaceChildren(icon);
  }
  icon.innerHTML = shown ? CROSSED_EYE_DRAWING : EYE_DRAWING;
}

function setUpDialog() {
  const dialog = $("auth");
  const form = signForm();

  // The dialog's dot pulses in the footer square's phase, so that the two
  // change in the same repaints of the window: as the dot's pulse starts, its
  // delay moves it to where the square's stands.
  dialog.addEventListener("animationstart", (event) => {
    if (event.animationName !== "pulse") return;
    const [square] = document.querySelector(".square")?.getAnimations() ?? [];
    const [dot] = event.target.getAnimations();
    if (!square || !dot) return;
    const phase = (at) => Number(at.currentTime) - Number(at.effect.getTiming().delay);
    const behind = (((phase(square) - Number(dot.currentTime)) % PULSE_MS) + PULSE_MS) % PULSE_MS;
    dialog.style.setProperty("--pulse-delay", -behind + "ms");
  });

  // The dialog has no way out but a successful sign-in.
  dialog.setAttribute("closedby", "none");
  dialog.addEventListener("cancel", (event) => event.preventDefault());
  // Chromium-based webviews close a modal dialog on a repeated Escape even
  // when its cancel event is refused, unless the key itself is refused.
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape" && dialog.open) event.preventDefault();
    },
    true,
  );

  $("auth-switch").addEventListener("click", () => {
    form.classList.add("leaving");
    setTimeout(() => {
      form.classList.remove("leaving");
      setMode(!state.creation);
    }, SWITCH_MS);
  });

  for (const eye of form.querySelectorAll(".auth-eye")) {
    const input = eye.parentElement.querySelector("input");
    input.type = "password";
    drawEye(eye, false);
    eye.addEventListener("click", () => {
      const shown = input.type === "password";
      input.type = shown ? "text" : "password";
      drawEye(eye, shown);
    });
  }

  field("password").addEventListener("input", renderStrength);

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const submit = $("auth-submit");
    if (submit.classList.contains("loading")) return;
    const password = field("password").value;
    if (state.creation && password !== field("confirm").value) {
      showError("Les mots de passe ne correspondent pas.");
      return;
    }
    showError("");
    submit.classList.add("loading");
    try {
      state.pseudo = await shell.invoke("sign_in", {
        pseudo: field("pseudo").value,
        password,
        signUp: state.creation,
      });
      form.reset();
      dialog.close();
      renderAccount();
      renderStatus();
    } catch (error) {
      showError(errorText(error));
    } finally {
      submit.classList.remove("loading");
    }
  });
}

async function signOut() {
  try {
    await shell.invoke("sign_out", {});
  } catch (error) {
    // The saved session could not be removed: the next start would sign the
    // player back in. The page says so and keeps the player signed in, as an
    // offline start would (the core has already dropped the access token).
    setStatus(errorText(error));
    return;
  }
  state.pseudo = null;
  renderAccount();
  renderStatus();
  openDialog(false);
}

// ---- start-up --------------------------------------------------------------

async function startUp() {
  try {
    state.launcherVersion = String(await shell.getVersion());
  } catch {
    state.launcherVersion = "";
  }
  startBanner();
  startClock();
  renderAccount();

  const [resume, installed, latest] = await Promise.allSettled([
    shell.invoke("resume", {}),
    shell.invoke("installed", {}),
    shell.invoke("latest", {}),
  ]);
  state.pseudo = resume.status === "fulfilled" ? (resume.value ?? null) : null;
  state.installed = installed.status === "fulfilled" ? (installed.value ?? null) : null;
  if (latest.status === "fulfilled") {
    state.latest = latest.value ?? null;
  } else {
    state.offline = true;
    state.latest = null;
  }

  renderAccount();
  renderStatus();
  if (state.pseudo === null) openDialog(false);

  loadNews();
  selfUpdate();
}

function main() {
  followVisibility();
  setUpRendererChoice();
  setUpDialog();
  $("play").addEventListener("click", onPlay);
  $("repair").addEventListener("click", repair);
  $("sign-out").addEventListener("click", signOut);
  try {
    Promise.resolve(shell.listen("install-progress", onInstallProgress)).catch(() => {});
  } catch {
    // Without the event the install still completes; only the bar stays still.
  }
  startUp();
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", main, { once: true });
} else {
  main();
}
