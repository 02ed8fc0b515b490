// The page files table, the images drawn for the page and the application icons.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pageFiles, readPng, repoRoot } from "./harness.mjs";

// The launcher serves the page at exactly these paths; the page and the
// stylesheet refer to them.
const SERVED = [
  "/index.html",
  "/assets/index-5j6Nb-4P.js",
  "/assets/index-BuNY2pk0.css",
  "/assets/background-W0n9sVmI.png",
  "/assets/scanline-Cl5iJ8FZ.png",
  "/assets/button_hover-CPJ_98WF.png",
  "/assets/vexorin-8QjbhqN4.png",
  "/assets/SpaceGrotesk-Light-C1Nqs_QU.ttf",
  "/assets/SpaceGrotesk-Regular-DhyBADTE.ttf",
  "/assets/SpaceGrotesk-Medium-DGxYFqId.ttf",
  "/assets/SpaceGrotesk-SemiBold-CYZJfp-p.ttf",
  "/assets/SpaceGrotesk-Bold-wuXZARFU.ttf",
  "/assets/CourierPrime-Regular-BpSU6fVE.ttf",
  "/src/ui/backpack.png",
  "/src/ui/shield.png",
  "/src/ui/crown.png",
  "/src/ui/star.png",
];

test("the page files table maps one existing source file to each served path", () => {
  const rows = pageFiles();
  assert.deepEqual(rows.map((row) => row.served).sort(), [...SERVED].sort());
  for (const row of rows) {
    assert.equal(row.cells, 2, `${row.source}: source, tab, served path`);
    assert.ok(!path.isAbsolute(row.source) && !row.source.includes(".."), row.source);
    assert.ok(fs.existsSync(row.file), `${row.source} is missing`);
  }
});

test("the page and the stylesheet refer only to served paths", () => {
  const served = new Set(SERVED);
  const html = fs.readFileSync(path.join(repoRoot, "page", "index.html"), "utf8");
  const css = fs.readFileSync(path.join(repoRoot, "page", "style.css"), "utf8");
  const refs = [
    ...[...html.matchAll(/(?:src|href)="(\/[^"]*)"/g)].map((m) => m[1]),
    ...[...(html + css).matchAll(/url\(\s*"?(\/[^")]*)"?\s*\)/g)].map((m) => m[1]),
  ];
  assert.ok(refs.length >= 12, `found ${refs.length} references`);
  for (const ref of refs) assert.ok(served.has(ref), `${ref} is not a page file`);
});

const fileOf = (served) => pageFiles().find((row) => row.served === served).file;

test("images have their sizes and are 8-bit RGB(A)", () => {
  const cases = [
    ["/assets/background-W0n9sVmI.png", 2560, 1440],
    ["/assets/scanline-Cl5iJ8FZ.png", 2560, 1440],
    ["/assets/button_hover-CPJ_98WF.png", 346, 61],
    ["/assets/vexorin-8QjbhqN4.png", 550, 867],
    ["/src/ui/backpack.png", 24, 24],
    ["/src/ui/shield.png", 24, 24],
    ["/src/ui/crown.png", 24, 24],
    ["/src/ui/star.png", 24, 24],
  ];
  for (const [served, width, height] of cases) {
    const png = readPng(fileOf(served));
    assert.deepEqual([png.width, png.height, png.depth], [width, height, 8], served);
    assert.ok(png.channels, `${served}: colour type ${png.colourType}`);
  }
  const background = fs.statSync(fileOf("/assets/background-W0n9sVmI.png")).size;
  assert.ok(background < 1024 * 1024, `background is ${background} bytes`);
});

test("the scanline image alternates two black rows at 25 % alpha and two transparent rows", () => {
  const png = readPng(fileOf("/assets/scanline-Cl5iJ8FZ.png"));
  assert.equal(png.channels, 4);
  const stride = png.width * 4;
  for (const y of [0, 1, 2, 3, 4, 5, 6, 7, 718, 719, 1438, 1439]) {
    const dark = y % 4 < 2;
    for (const x of [0, 1, 1280, 2559]) {
      const [r, g, b, a] = png.pixels.subarray(y * stride + x * 4, y * stride + x * 4 + 4);
      if (dark) assert.deepEqual([r, g, b, a], [0, 0, 0, 64], `row ${y}`);
      else assert.equal(a, 0, `row ${y}`);
    }
  }
});

// Masks: every visible pixel is white, and there is a drawing at all.
function assertWhiteOnTransparent(served, minCoverage) {
  const png = readPng(fileOf(served));
  assert.equal(png.channels, 4, served);
  let covered = 0;
  for (let i = 0; i < png.pixels.length; i += 4) {
    const a = png.pixels[i + 3];
    if (a === 0) continue;
    covered += a / 255;
    if (a > 128) {
      assert.ok(png.pixels[i] > 235 && png.pixels[i + 1] > 235 && png.pixels[i + 2] > 235, `${served}: pixel ${i / 4}`);
    }
  }
  const coverage = covered / (png.width * png.height);
  assert.ok(coverage > minCoverage && coverage < 0.6, `${served}: coverage ${coverage}`);
  // transparent ground: the corners are empty
  for (const i of [0, png.width - 1, (png.height - 1) * png.width, png.height * png.width - 1]) {
    assert.equal(png.pixels[i * 4 + 3], 0, `${served}: corner`);
  }
}

test("emblem and edition icons are white drawings on a transparent ground", () => {
  assertWhiteOnTransparent("/assets/vexorin-8QjbhqN4.png", 0.15);
  for (const name of ["backpack", "shield", "crown", "star"]) assertWhiteOnTransparent(`/src/ui/${name}.png`, 0.1);
});

test("the button hover texture is red and fades out towards its right end", () => {
  const png = readPng(fileOf("/assets/button_hover-CPJ_98WF.png"));
  assert.equal(png.channels, 4);
  const alphaAt = (x) => {
    let sum = 0;
    for (let y = 0; y < png.height; y++) sum += png.pixels[(y * png.width + x) * 4 + 3];
    return sum / png.height;
  };
  assert.ok(alphaAt(170) > 60, "opaque band in the middle");
  assert.ok(alphaAt(345) < alphaAt(170) / 4, "ragged, fading right end");
  const middle = (30 * png.width + 170) * 4;
  const [r, g, b] = png.pixels.subarray(middle, middle + 3);
  assert.ok(r > 150 && g < 40 && b < 40, `red: ${r},${g},${b}`);
});

test("fonts are TrueType files with their open font licence beside them", () => {
  const fonts = pageFiles().filter((row) => row.served.endsWith(".ttf"));
  assert.equal(fonts.length, 6);
  for (const row of fonts) {
    const magic = fs.readFileSync(row.file).subarray(0, 4).toString("hex");
    assert.equal(magic, "00010000", `${row.source} is TrueType`);
    const family = path.basename(row.source).split("-")[0];
    const licence = path.join(path.dirname(row.file), `OFL-${family}.txt`);
    assert.match(fs.readFileSync(licence, "utf8"), /SIL OPEN FONT LICENSE Version 1\.1/, licence);
  }
});

test("application icons: PNG sizes, ICO with six 32-bit images, ICNS", () => {
  const icons = path.join(repoRoot, "icons");
  for (const [name, size] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256]]) {
    const png = readPng(path.join(icons, name));
    assert.deepEqual([png.width, png.height, png.channels], [size, size, 4], name);
    assert.equal(png.pixels[3], 0, `${name}: transparent corner`);
  }
  const ico = fs.readFileSync(path.join(icons, "icon.ico"));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const sizes = [];
  for (let i = 0; i < ico.readUInt16LE(4); i++) {
    const entry = 6 + 16 * i;
    sizes.push([ico[entry] || 256, ico.readUInt16LE(entry + 6)]);
    const offset = ico.readUInt32LE(entry + 12);
    assert.equal(ico.subarray(offset, offset + 4).toString("latin1"), "\x89PNG");
  }
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 256].map((s) => [s, 32]));
  const icns = fs.readFileSync(path.join(icons, "icon.icns"));
  assert.equal(icns.subarray(0, 4).toString("latin1"), "icns");
  assert.equal(icns.readUInt32BE(4), icns.length);
});

test("the desktop entry starts the launcher with its icon", () => {
  const entry = fs.readFileSync(path.join(repoRoot, "icons", "ashen-vigil-launcher.desktop"), "utf8");
  assert.match(entry, /^\[Desktop Entry\]$/m);
  assert.match(entry, /^Type=Application$/m);
  assert.match(entry, /^Exec=ashen-vigil-launcher$/m);
  assert.match(entry, /^Icon=ashen-vigil-launcher$/m);
});
