// The launcher page as the HTML and the stylesheet lay it out, in headless
// Chromium at 1422 x 800 CSS pixels: elements, load texts, fit, and the look of
// each interface state. The page script is replaced by an empty one here, so
// what is seen is the page before its behaviour starts.

import assert from "node:assert/strict";
import { test } from "node:test";
import { finishAnimations, openPage, useServerAndBrowser } from "./harness.mjs";

const running = useServerAndBrowser();

const load = () => openPage(running.browser.context, running.server.url);

const RED = "rgb(184, 13, 13)";
const RED_HI = "rgb(216, 24, 24)";
const GREEN = "rgb(34, 197, 94)";
const AMBER = "rgb(245, 158, 11)";
const DARK_SLATE = "rgb(100, 116, 139)";
const BAR_BASE = "rgba(255, 255, 255, 0.06)";

// The ids the page behaviour addresses.
const IDS = [
  "terminal", "link-dot", "link", "account", "clock", "player", "pseudo-box", "edition-icon", "pseudo",
  "sign-out", "news", "versions", "repair", "status", "progress-fill", "renderer", "play", "self-update",
  "self-update-text", "self-update-fill", "auth", "sign", "auth-title", "auth-error", "auth-error-text",
  "auth-strength", "auth-strength-text", "auth-confirm", "auth-submit", "auth-switch",
];
// Classes the behaviour and its rendered content rely on.
const CLASSES = [
  "watermark", "band", "top", "bottom", "vexorin", "caret", "dot", "stage", "left", "right", "title",
  "project", "ashen", "vigil", "account", "coordinates", "player", "pseudo-box", "level", "rank",
  "level-number", "level-icon", "purses", "journal", "panel-head", "news-list", "square", "repair", "action",
  "progress-wrap", "progress", "backend", "play", "self-update", "auth", "auth-card", "auth-head",
  "auth-title", "auth-status", "auth-dot", "auth-body", "auth-error", "auth-field", "auth-label",
  "auth-input", "auth-eye", "auth-strength", "auth-strength-text", "auth-submit", "auth-switch", "scanlines",
];

test("every id and class of the page exists, each id once, and every page file loads", async () => {
  const { page, failed } = await load();
  const found = await page.evaluate(
    ({ ids, classes }) => ({
      ids: ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]),
      classes: classes.filter((name) => !document.querySelector(`.${CSS.escape(name)}`)),
      duplicates: [...document.querySelectorAll("[id]")]
        .map((el) => el.id)
        .filter((id, i, all) => all.indexOf(id) !== i),
      images: [...new Set(
        [...document.querySelectorAll("*")].flatMap((el) =>
          [null, "::before", "::after"].flatMap((pseudo) => {
            const style = getComputedStyle(el, pseudo);
            return [style.backgroundImage, style.maskImage, style.webkitMaskImage];
          })),
      )].join(" "),
    }),
    { ids: IDS, classes: CLASSES },
  );
  for (const [id, count] of found.ids) assert.equal(count, 1, `#${id}`);
  assert.deepEqual(found.classes, []);
  assert.deepEqual(found.duplicates, []);
  for (const image of ["background-W0n9sVmI.png", "scanline-Cl5iJ8FZ.png", "button_hover-CPJ_98WF.png", "vexorin-8QjbhqN4.png", "/src/ui/backpack.png"]) {
    assert.ok(found.images.includes(image), `${image} is used`);
  }

  // the dialog's form fields, as the behaviour finds them by name
  const fields = await page.evaluate(() => {
    const form = document.getElementById("sign");
    const info = (name) => {
      const input = form.elements.namedItem(name);
      return input && [input.type, input.placeholder, input.maxLength, input.autocomplete, input.required];
    };
    return { pseudo: info("pseudo"), password: info("password"), confirm: info("confirm"), dialog: document.getElementById("auth").tagName };
  });
  assert.deepEqual(fields, {
    pseudo: ["text", "Votre pseudo", 16, "username", true],
    password: ["password", "Votre mot de passe", -1, "current-password", true],
    confirm: ["password", "Retapez le mot de passe", -1, "new-password", false],
    dialog: "DIALOG",
  });

  // every font face and image is served and decodes
  const loaded = await page.evaluate(async () => {
    const faces = [];
    for (const weight of [300, 400, 500, 600, 700]) faces.push(...(await document.fonts.load(`${weight} 14px Grotesk`)));
    faces.push(...(await document.fonts.load("14px Courier")));
    const images = await Promise.all(
      ["/assets/background-W0n9sVmI.png", "/assets/scanline-Cl5iJ8FZ.png", "/assets/button_hover-CPJ_98WF.png",
        "/assets/vexorin-8QjbhqN4.png", "/src/ui/backpack.png", "/src/ui/shield.png", "/src/ui/crown.png", "/src/ui/star.png"]
        .map((src) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => resolve("error");
          img.src = src;
        })),
    );
    return { faces: faces.map((f) => `${f.family} ${f.weight} ${f.status}`), images };
  });
  assert.deepEqual(loaded.faces, [
    "Grotesk 300 loaded", "Grotesk 400 loaded", "Grotesk 500 loaded", "Grotesk 600 loaded", "Grotesk 700 loaded",
    "Courier 400 loaded",
  ]);
  assert.deepEqual(loaded.images, ["2560x1440", "2560x1440", "346x61", "550x867", "24x24", "24x24", "24x24", "24x24"]);
  assert.deepEqual(failed, []);
  await page.close();
});

test("load texts and static texts", async () => {
  const { page } = await load();
  const texts = await page.evaluate(() => {
    const text = (selector) => document.querySelector(selector).textContent.replace(/\s+/g, " ").trim();
    return {
      lang: document.documentElement.lang,
      title: document.title,
      link: text("#link"),
      status: text("#status"),
      news: [...document.querySelectorAll("#news > *")].map((el) => `${el.tagName} ${el.className} ${el.textContent}`),
      clock: text("#clock"),
      play: [document.getElementById("play").children.length, text("#play > *"), document.getElementById("play").disabled],
      versions: text("#versions"),
      terminal: document.getElementById("terminal").textContent,
      account: document.getElementById("account").childElementCount,
      renderer: document.getElementById("renderer").options.length,
      coordinates: [...document.querySelectorAll(".coordinates > *")].map((el) => el.textContent),
      title_block: text(".title"),
      rank: [...document.querySelector(".rank").childNodes].map((n) => (n.nodeName === "BR" ? "\n" : n.textContent)).join(""),
      level: text(".level-number"),
      purses: [...document.querySelectorAll(".purses > *")].map((el) => el.textContent.trim()),
      signOut: text("#sign-out"),
      repair: [text("#repair"), document.getElementById("repair").type],
      journal: text(".panel-head"),
      selfUpdate: text("#self-update > :first-child"),
      authTitle: text("#auth-title"),
      authStatus: text(".auth-status"),
      labels: [...document.querySelectorAll(".auth-label")].map((el) => el.textContent),
      submit: text("#auth-submit"),
      or: text(".auth-or"),
      switch: text("#auth-switch"),
      eye: [...document.querySelectorAll(".auth-eye")].map((el) => [el.getAttribute("aria-label"), el.tabIndex]),
      strength: document.getElementById("auth-strength").dataset.strength,
      prompt: getComputedStyle(document.querySelector(".auth-label"), "::before").content,
    };
  });
  assert.deepEqual(texts, {
    lang: "fr",
    title: "Ashen Vigil",
    link: "CONNEXION\u2026",
    status: "Recherche de mises \u00e0 jour\u2026",
    news: ["P dark-slate mono Chargement\u2026"],
    clock: "SYS: --:--:--",
    play: [1, "\u2026", true],
    versions: "LAUNCHER",
    terminal: "",
    account: 0,
    renderer: 0,
    coordinates: ["LAT: 46.0213\u00b0 N", "LONG: 7.7491\u00b0 E", "SYS: --:--:--"],
    title_block: "PROJET : ASHENVIGIL SURVIVRE OU MOURIR",
    rank: "SURVIVANT\nNIVEAU",
    level: "1",
    purses: ["10", "10", "10"],
    signOut: "D\u00c9CONNEXION",
    repair: ["V\u00c9RIFIER", "button"],
    journal: "JOURNAL // NOTES DE VERSION",
    selfUpdate: "MISE \u00c0 JOUR DU LAUNCHER",
    authTitle: "IDENTIFICATION",
    authStatus: "CHIFFR\u00c9",
    labels: ["PSEUDO", "MOT DE PASSE", "CONFIRMATION"],
    submit: "SE CONNECTER",
    or: "OU",
    switch: "CR\u00c9ER UN COMPTE",
    eye: [["Afficher", -1], ["Afficher", -1]],
    strength: "0",
    prompt: '"> "',
  });
  await page.close();
});

test("elements hidden at load are not displayed, and the hidden attribute hides each of them", async () => {
  const { page } = await load();
  const atLoad = await page.evaluate(() => {
    const shown = (el) => getComputedStyle(el).display !== "none" && el.getClientRects().length > 0;
    return {
      player: shown(document.getElementById("player")),
      progress: shown(document.getElementById("progress-fill").closest(".progress")),
      selfUpdate: shown(document.getElementById("self-update")),
      authError: shown(document.getElementById("auth-error")),
      dialog: document.getElementById("auth").open || shown(document.getElementById("auth")),
      account: getComputedStyle(document.getElementById("account")).display,
      renderer: shown(document.getElementById("renderer").closest(".backend")),
      play: shown(document.getElementById("play")),
      repair: shown(document.getElementById("repair")),
    };
  });
  assert.deepEqual(atLoad, {
    player: false, progress: false, selfUpdate: false, authError: false, dialog: false,
    account: "flex", renderer: true, play: true, repair: false,
  });

  const toggled = await page.evaluate(() => {
    const targets = {
      player: document.getElementById("player"),
      account: document.getElementById("account"),
      "auth-error": document.getElementById("auth-error"),
      progress: document.getElementById("progress-fill").closest(".progress"),
      backend: document.getElementById("renderer").closest(".backend"),
      "self-update": document.getElementById("self-update"),
      repair: document.getElementById("repair"),
    };
    document.getElementById("auth").showModal();
    const result = {};
    for (const [name, el] of Object.entries(targets)) {
      el.hidden = false;
      const shown = getComputedStyle(el).display;
      el.hidden = true;
      result[name] = [shown !== "none", getComputedStyle(el).display];
    }
    return result;
  });
  for (const [name, [shownWithout, displayWith]] of Object.entries(toggled)) {
    assert.ok(shownWithout, `${name} is displayed without the attribute`);
    assert.equal(displayWith, "none", `${name} with the attribute`);
  }
  await page.close();
});

// Fills the page the way a signed-in player with many release notes sees it.
async function fillPage(page) {
  await page.evaluate(() => {
    document.getElementById("player").hidden = false;
    document.getElementById("account").hidden = true;
    document.getElementById("pseudo").textContent = "survivant_0123";
    document.getElementById("versions").textContent = "LAUNCHER V0.0.4 // JEU V1.10.0 \u2192 V1.11.0";
    document.getElementById("status").textContent = "Mise \u00e0 jour de 1234.5 Mio.";
    document.getElementById("link").textContent = "EN LIGNE // S\u00c9CURIS\u00c9";
    document.getElementById("terminal").textContent = "VEXORIN CORP // TERMINAL";
    document.getElementById("progress-fill").closest(".progress").hidden = false;
    const select = document.getElementById("renderer");
    select.add(new Option("VULKAN", "vulkan"));
    select.add(new Option("DIRECTX 12", "dx12"));
    document.querySelector("#play > *").textContent = "METTRE \u00c0 JOUR";
    document.getElementById("play").disabled = false;
    const note = (i) =>
      `<article class="note"><div class="note-head"><h3>VERSION <em>1.${i}.0</em></h3>` +
      `<span class="date mono">${i} mars 2025</span></div>` +
      `<p class="body">Correctifs de la version ${i}.\nUne deuxi\u00e8me ligne, assez longue pour passer \u00e0 la ligne dans le panneau des notes de version.</p></article>`;
    document.getElementById("news").innerHTML = Array.from({ length: 12 }, (_, i) => note(12 - i)).join("");
  });
  await finishAnimations(page);
}

test("at 1422 x 800 the page does not scroll and both columns fit; only the notes list scrolls", async () => {
  const { page } = await load();
  await fillPage(page);
  const box = await page.evaluate(() => {
    const rect = (selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const root = document.scrollingElement;
    window.scrollTo(0, 500);
    return {
      viewport: [innerWidth, innerHeight],
      scroll: [root.scrollWidth, root.scrollHeight, root.scrollTop],
      overflow: [getComputedStyle(document.documentElement).overflow, getComputedStyle(document.body).overflow],
      stage: rect(".stage"),
      left: rect(".left"),
      right: rect(".right"),
      leftItems: [".title", ".coordinates"].map(rect),
      rightItems: ["#player", "#journal", "#sign-out"].map(rect),
      top: rect(".band.top"),
      bottom: rect(".band.bottom"),
      play: rect("#play"),
      journal: rect("#journal"),
      news: (() => {
        const el = document.getElementById("news");
        return { scrollable: el.scrollHeight > el.clientHeight, overflowY: getComputedStyle(el).overflowY };
      })(),
      columns: getComputedStyle(document.querySelector(".stage")).gridTemplateColumns,
    };
  });
  assert.deepEqual(box.viewport, [1422, 800]);
  assert.deepEqual(box.scroll, [1422, 800, 0]);
  assert.deepEqual(box.overflow, ["hidden", "hidden"]);
  assert.equal(box.top.top, 0);
  assert.equal(box.bottom.bottom, 800);
  assert.ok(box.stage.top >= box.top.bottom - 0.5 && box.stage.bottom <= box.bottom.top + 0.5);
  // two columns: left at least 320, right at least 360, 48 px apart
  const [leftWidth, rightWidth] = box.columns.split(" ").map(parseFloat);
  assert.ok(leftWidth >= 320 && rightWidth >= 360 && rightWidth > leftWidth, box.columns);
  assert.ok(Math.abs(box.right.left - box.left.right - 48) < 1);
  for (const item of box.leftItems) {
    assert.ok(item.top >= box.stage.top && item.bottom <= box.stage.bottom && item.left >= box.left.left && item.right <= box.left.right, JSON.stringify(item));
  }
  for (const item of box.rightItems) {
    assert.ok(item.top >= box.stage.top && item.bottom <= box.stage.bottom && item.left >= box.right.left && item.right <= box.right.right + 0.5, JSON.stringify(item));
  }
  // the player block sits above the notes panel, both against the right edge
  assert.ok(box.rightItems[0].bottom <= box.journal.top);
  assert.equal(box.journal.width, 380);
  assert.ok(box.journal.height <= 230);
  assert.ok(box.play.right <= 1422 - 32 + 0.5 && box.play.bottom <= 800);
  assert.ok(box.play.width >= 240);
  assert.deepEqual(box.news, { scrollable: true, overflowY: "auto" });

  // signed out: the account area with its prompt and button fits the left column
  await page.evaluate(() => {
    document.getElementById("player").hidden = true;
    const account = document.getElementById("account");
    account.hidden = false;
    account.innerHTML = '<div class="spaced slate">IDENTIFICATION REQUISE</div><button id="open-auth" class="choice">SE CONNECTER</button>';
  });
  await finishAnimations(page);
  const signedOut = await page.evaluate(() => {
    const r = (selector) => document.querySelector(selector).getBoundingClientRect();
    return {
      scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
      order: [r(".title").bottom <= r("#account").top, r("#account").bottom <= r(".coordinates").top],
      inside: r(".coordinates").bottom <= r(".stage").bottom && r("#open-auth").left >= r(".left").left,
    };
  });
  assert.deepEqual(signedOut, { scroll: [1422, 800], order: [true, true], inside: true });
  await page.close();
});

test("only release-note bodies and input fields allow selecting text", async () => {
  const { page } = await load();
  await fillPage(page);
  const select = await page.evaluate(() => {
    const us = (selector) => getComputedStyle(document.querySelector(selector)).userSelect;
    return { body: us("body"), title: us(".ashen"), status: us("#status"), head: us(".note-head h3"), note: us(".note .body"), input: us(".auth-input"), whiteSpace: getComputedStyle(document.querySelector(".note .body")).whiteSpace };
  });
  assert.deepEqual(select, { body: "none", title: "none", status: "none", head: "none", note: "text", input: "text", whiteSpace: "pre-line" });
  await page.close();
});

test("the dialog shows its creation fields only with the class up, and fades out with leaving", async () => {
  const { page } = await load();
  const display = () =>
    page.evaluate(() =>
      ["auth-confirm", "auth-strength", "auth-strength-text"].map((id) => getComputedStyle(document.getElementById(id)).display),
    );
  await page.evaluate(() => document.getElementById("auth").showModal());
  await finishAnimations(page);
  assert.deepEqual(await display(), ["none", "none", "none"]);
  const card = await page.evaluate(() => {
    const r = document.querySelector(".auth-card").getBoundingClientRect();
    return [r.width, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  });
  assert.deepEqual(card, [420, 711, 400]);
  await page.evaluate(() => document.getElementById("sign").classList.add("up"));
  assert.deepEqual(await display(), ["flex", "flex", "block"]);
  await page.evaluate(() => document.getElementById("sign").classList.remove("up"));
  assert.deepEqual(await display(), ["none", "none", "none"]);

  await page.evaluate(() => document.getElementById("sign").classList.add("leaving"));
  await finishAnimations(page);
  const leaving = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById("sign"));
    return [style.opacity, style.transform];
  });
  assert.deepEqual(leaving, ["0", "matrix(1, 0, 0, 1, -20, 0)"]);
  await page.close();
});

test("link dot: grey at load, green pulsing glow when up, red still glow when down", async () => {
  const { page } = await load();
  // The opacity of the dot at the start of the pulse and at its half: a still dot shows 1 at both.
  const cases = [
    ["", DARK_SLATE, "none", ["1", "1"]],
    ["up", GREEN, `${GREEN} 0px 0px 10px 0px`, ["1", "0.35"]],
    ["down", RED, `${RED} 0px 0px 10px 0px`, ["1", "1"]],
  ];
  for (const [state, background, shadow, opacities] of cases) {
    const style = await page.evaluate((cls) => {
      const dot = document.getElementById("link-dot");
      dot.className = cls ? `dot ${cls}` : "dot";
      const s = getComputedStyle(dot);
      const shown = [];
      for (const at of [0, 1000]) {
        for (const animation of dot.getAnimations()) animation.currentTime = at;
        shown.push(getComputedStyle(dot).opacity);
      }
      return [s.backgroundColor, s.boxShadow, shown, s.width, s.borderRadius];
    }, state);
    assert.deepEqual(style, [background, shadow, opacities, "8px", "50%"], state || "no state");
  }
  await page.close();
});

// The pulse of the online dot, the footer square and the dialog dot: opacity 1 down to 0.35 at the half and back
// over 2 s, each half eased in and out (cubic-bezier(0.42, 0, 0.58, 1)), shown as that curve's value at each tenth
// of a second, held until the next. The online dot, the square and the caret's blink, all there from the first
// frame, keep one phase, so that their changes fall in the same repaints.
test("pulse: the eased curve down to 0.35 and back over 2 s, sampled every 0.1 s; the band's pulses in one phase", async () => {
  const { page } = await load();
  const bezier = (x) => {
    // cubic-bezier(0.42, 0, 0.58, 1): find t for x by bisection, then y(t).
    const at = (a, b, t) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 60; i += 1) {
      const t = (lo + hi) / 2;
      if (at(0.42, 0.58, t) < x) lo = t;
      else hi = t;
    }
    return at(0, 1, (lo + hi) / 2);
  };
  const eased = (ms) => (ms < 1000 ? 1 - 0.65 * bezier(ms / 1000) : 0.35 + 0.65 * bezier((ms - 1000) / 1000));
  const shown = await page.evaluate(() => {
    const starts = ["#link-dot", ".square", ".caret"].map((s) => document.querySelector(s).getAnimations()[0].startTime);
    document.getElementById("link-dot").className = "dot up";
    document.getElementById("auth").showModal();
    const pulsing = ["#link-dot", ".auth-dot", ".square"].map((s) => document.querySelector(s));
    // Samples 10 ms into each quarter of a step, never on a step's edge,
    // where the time's rounding would pick either side.
    const samples = [];
    for (let ms = 10; ms < 2000; ms += 25) {
      samples.push(
        pulsing.map((el) => {
          const [animation] = el.getAnimations();
          animation.currentTime = ms;
          return Number(getComputedStyle(el).opacity);
        }),
      );
    }
    const timing = pulsing.map((el) => {
      const t = el.getAnimations()[0].effect.getComputedTiming();
      return [el.getAnimations()[0].animationName, t.duration, t.iterations];
    });
    return { samples, timing, starts };
  });
  assert.equal(new Set(shown.starts).size, 1, `start times ${shown.starts}`);
  for (const timing of shown.timing) assert.deepEqual(timing, ["pulse", 2000, Infinity]);
  shown.samples.forEach((opacities, i) => {
    const ms = 10 + i * 25;
    const expected = eased(Math.floor(ms / 100) * 100);
    for (const opacity of opacities) assert.ok(Math.abs(opacity - expected) < 0.001, `at ${ms} ms: ${opacity}`);
  });
  assert.equal(Math.min(...shown.samples.map(([o]) => o)), 0.35);
  await page.close();
});

test("play button: red and pointer when enabled, red-hi on hover; grey, default cursor and no hover when disabled", async () => {
  const { page } = await load();
  const look = () =>
    page.evaluate(() => {
      const s = getComputedStyle(document.getElementById("play"));
      return [s.backgroundColor, s.color, s.cursor];
    });
  // disabled at load, hovering changes nothing
  await page.hover("#play", { force: true });
  await finishAnimations(page);
  assert.deepEqual(await look(), ["rgb(42, 47, 56)", DARK_SLATE, "default"]);
  const sheenDisabled = await page.evaluate(() => getComputedStyle(document.getElementById("play"), "::before").transform);

  await page.mouse.move(5, 5);
  await page.evaluate(() => { document.getElementById("play").disabled = false; });
  await finishAnimations(page);
  assert.deepEqual(await look(), [RED, "rgb(255, 255, 255)", "pointer"]);

  await page.hover("#play");
  await finishAnimations(page);
  assert.deepEqual(await look(), [RED_HI, "rgb(255, 255, 255)", "pointer"]);
  const sheen = await page.evaluate(() => {
    const play = document.getElementById("play");
    return [getComputedStyle(play, "::before").transform, play.getBoundingClientRect().width];
  });
  // the sheen waits outside on the left, and sweeps across to the right on hover
  assert.equal(sheenDisabled, `matrix(1, 0, 0, 1, ${-sheen[1]}, 0)`);
  assert.equal(sheen[0], `matrix(1, 0, 0, 1, ${sheen[1]}, 0)`);
  await page.close();
});

test("password strength 0 to 4 colours the meter bars", async () => {
  const { page } = await load();
  await page.evaluate(() => {
    document.getElementById("auth").showModal();
    document.getElementById("sign").classList.add("up");
  });
  const cases = [
    ["0", [BAR_BASE, BAR_BASE, BAR_BASE, BAR_BASE]],
    ["1", [RED, BAR_BASE, BAR_BASE, BAR_BASE]],
    ["2", [AMBER, AMBER, BAR_BASE, BAR_BASE]],
    ["3", [AMBER, AMBER, AMBER, BAR_BASE]],
    ["4", [GREEN, GREEN, GREEN, GREEN]],
  ];
  for (const [strength, colours] of cases) {
    await page.evaluate((value) => { document.getElementById("auth-strength").dataset.strength = value; }, strength);
    await finishAnimations(page);
    const bars = await page.evaluate(() =>
      [...document.getElementById("auth-strength").children].map((bar) => {
        const s = getComputedStyle(bar);
        return [s.backgroundColor, bar.getBoundingClientRect().height];
      }),
    );
    assert.deepEqual(bars, colours.map((colour) => [colour, 2]), `strength ${strength}`);
  }
  await page.close();
});

test("submit button: loading hides the label, shows a spinning ring and ignores clicks", async () => {
  const { page } = await load();
  await page.evaluate(() => document.getElementById("auth").showModal());
  const look = () =>
    page.evaluate(() => {
      const submit = document.getElementById("auth-submit");
      const s = getComputedStyle(submit);
      const spinner = getComputedStyle(submit, "::after");
      return [s.color, s.pointerEvents, spinner.content, spinner.animationName, spinner.width];
    });
  await finishAnimations(page);
  assert.deepEqual(await look(), ["rgb(255, 255, 255)", "auto", "none", "none", "auto"]);
  await page.evaluate(() => document.getElementById("auth-submit").classList.add("loading"));
  await finishAnimations(page);
  assert.deepEqual(await look(), ["rgba(0, 0, 0, 0)", "none", '""', "spin", "18px"]);
  await page.close();
});

test("edition colour and icon follow the variables --edition and --src", async () => {
  const { page } = await load();
  const look = () =>
    page.evaluate(() => {
      document.getElementById("player").hidden = false;
      const box = getComputedStyle(document.getElementById("pseudo-box"));
      const icon = getComputedStyle(document.getElementById("edition-icon"));
      return [box.color, box.borderTopColor, box.backgroundColor, icon.backgroundColor, icon.maskImage || icon.webkitMaskImage, icon.width];
    });
  const [color, border, background, tint, mask, width] = await look();
  assert.deepEqual([color, tint, width], [RED, RED, "24px"]);
  assert.match(border, /^(rgba\(184, 13, 13, 0\.6\)|color\(srgb 0\.72\d* 0\.05\d* 0\.05\d* \/ 0\.6\))$/);
  assert.match(background, /^(rgba\(184, 13, 13, 0\.08\)|color\(srgb 0\.72\d* 0\.05\d* 0\.05\d* \/ 0\.08\))$/);
  assert.match(mask, /\/src\/ui\/backpack\.png/);

  await page.evaluate(() => {
    document.getElementById("pseudo-box").style.setProperty("--edition", "#22c55e");
    document.getElementById("edition-icon").style.setProperty("--src", 'url("/src/ui/shield.png")');
  });
  const [color2, border2, , tint2, mask2] = await look();
  assert.deepEqual([color2, tint2], [GREEN, GREEN]);
  assert.match(border2, /^(rgba\(34, 197, 94, 0\.6\)|color\(srgb 0\.13\d* 0\.77\d* 0\.36\d* \/ 0\.6\))$/);
  assert.match(mask2, /\/src\/ui\/shield\.png/);
  await page.close();
});

test("progress fills follow their width over the 3 px track", async () => {
  const { page } = await load();
  const widths = await page.evaluate(() => {
    const bar = document.getElementById("progress-fill").closest(".progress");
    bar.hidden = false;
    document.getElementById("self-update").hidden = false;
    document.getElementById("progress-fill").style.width = "25%";
    document.getElementById("self-update-fill").style.width = "50%";
    return null;
  });
  assert.equal(widths, null);
  await finishAnimations(page);
  const measured = await page.evaluate(() => {
    const w = (id) => document.getElementById(id).getBoundingClientRect();
    const track = document.getElementById("progress-fill").parentElement.getBoundingClientRect();
    const veilTrack = document.getElementById("self-update-fill").parentElement.getBoundingClientRect();
    const fill = getComputedStyle(document.getElementById("progress-fill"));
    return {
      main: [w("progress-fill").width / track.width, track.height],
      veil: [w("self-update-fill").width, veilTrack.width, veilTrack.height],
      fill: [fill.backgroundColor, fill.transitionProperty, fill.transitionDuration],
      veilZ: getComputedStyle(document.getElementById("self-update")).zIndex,
    };
  });
  assert.deepEqual(measured, {
    main: [0.25, 3],
    veil: [180, 360, 3],
    fill: [RED, "width", "0.2s"],
    veilZ: "20",
  });
  await page.close();
});

// The versions line with and without the repair control, for the longest texts the line and the status show.
test("the repair control widens the versions line by its own width and a gap only, and the band still fits", async () => {
  const { page } = await load();
  await fillPage(page);
  const CASES = [
    ["LAUNCHER V0.0.4 // JEU V1.2.0", "Le jeu est \u00e0 jour."],
    ["LAUNCHER V0.0.4 // JEU V1.10.0 \u2192 V1.11.0", "T\u00e9l\u00e9chargement\u2026 1234.5 Mio / 1234.5 Mio (99 %)"],
    ["LAUNCHER V0.0.4 // JEU V1.2.0", "Le jeu ne peut d\u00e9marrer : No such file or directory (os error 2)"],
    ["LAUNCHER V10.20.30 // JEU V10.20.30 \u2192 V10.20.31", "Empreinte SHA-256 invalide : le paquet est corrompu."],
  ];
  for (const [versions, status] of CASES) {
    const measured = await page.evaluate(([versionsText, statusText]) => {
      const $ = (id) => document.getElementById(id);
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
      };
      $("versions").textContent = versionsText;
      $("status").textContent = statusText;
      const measure = (shown, offered) => {
        $("repair").hidden = !shown;
        $("repair").classList.toggle("offer", offered);
        return {
          versions: rect($("versions")),
          row: rect($("versions").parentElement),
          repair: rect($("repair")),
          status: rect($("status")),
          band: rect(document.querySelector(".band.bottom")),
          action: rect($("action")),
          renderer: rect($("renderer")),
          play: rect($("play")),
          scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
        };
      };
      return { without: measure(false, false), with: measure(true, false), offered: measure(true, true) };
    }, [versions, status]);
    const { without, with: shown, offered } = measured;
    const what = `${versions} | ${status}`;
    assert.deepEqual(shown.versions, without.versions, what);
    assert.deepEqual(shown.band, without.band, what);
    assert.deepEqual(shown.play, without.play, what);
    assert.deepEqual(shown.scroll, [1422, 800], what);
    assert.equal(shown.versions.height, 16.5, `${what}: one line`);
    // the control follows the versions at the line's gap, centred on them
    assert.ok(Math.abs(shown.repair.left - shown.versions.right - 14) < 0.01, what);
    assert.ok(Math.abs(shown.row.width - without.row.width - 14 - shown.repair.width) < 0.01, what);
    assert.ok(Math.abs((shown.repair.top + shown.repair.bottom) / 2 - (shown.versions.top + shown.versions.bottom) / 2) < 0.5, what);
    // the status keeps its distance, and everything stays inside the band
    assert.ok(shown.action.left - shown.repair.right >= 48 - 0.01, what);
    assert.ok(shown.status.right <= shown.renderer.left, what);
    assert.ok(shown.repair.top >= shown.band.top && shown.repair.bottom <= shown.band.bottom, what);
    // the offer changes the colour only
    assert.deepEqual(offered, shown, what);
  }
  await page.close();
});

test("repair control: the versions line's letters, slate grey; red when offered; faded and still while disabled", async () => {
  const { page } = await load();
  await page.evaluate(() => {
    document.getElementById("versions").textContent = "LAUNCHER V0.0.4 // JEU V1.2.0";
    document.getElementById("repair").hidden = false;
  });
  const letters = (selector) =>
    page.evaluate((s) => {
      const style = getComputedStyle(document.querySelector(s));
      return [style.fontFamily, style.fontSize, style.fontWeight, style.letterSpacing, style.textTransform, style.lineHeight];
    }, selector);
  assert.deepEqual(await letters("#repair"), await letters("#versions"));

  // [classes, disabled, hovered, colour, opacity, cursor]
  const CASES = [
    ["", false, false, DARK_SLATE, "1", "pointer"],
    ["", false, true, "rgb(255, 255, 255)", "1", "pointer"],
    ["offer", false, false, RED_HI, "1", "pointer"],
    ["offer", false, true, "rgb(255, 255, 255)", "1", "pointer"],
    ["", true, false, DARK_SLATE, "0.5", "default"],
    ["", true, true, DARK_SLATE, "0.5", "default"],
  ];
  for (const [classes, disabled, hovered, colour, opacity, cursor] of CASES) {
    await page.mouse.move(5, 5);
    await page.evaluate(([extra, off]) => {
      const repair = document.getElementById("repair");
      repair.className = `choice small repair ${extra}`.trim();
      repair.disabled = off;
    }, [classes, disabled]);
    if (hovered) await page.hover("#repair", { force: true });
    await finishAnimations(page);
    const look = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById("repair"));
      return [s.color, s.opacity, s.cursor];
    });
    assert.deepEqual(look, [colour, opacity, cursor], JSON.stringify({ classes, disabled, hovered }));
  }
  await page.close();
});
