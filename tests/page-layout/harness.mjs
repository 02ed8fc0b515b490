// Helpers of the page layout tests: the table of page files, a tiny static
// server serving them at their launcher paths, the system Chromium through
// playwright-core, and a PNG reader.

import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import * as shared from "../support/page-files.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
export const pageDir = path.join(repoRoot, "page");

export const SCRIPT_PATH = shared.SCRIPT_PATH;

// The table of page files: one line per file, source path relative to page/,
// a tab, the served path.
export function pageFiles() {
  const rows = [];
  for (const line of fs.readFileSync(path.join(pageDir, "files.tsv"), "utf8").split("\n")) {
    if (line === "") continue;
    const cells = line.split("\t");
    rows.push({ source: cells[0], served: cells[1], cells: cells.length, file: path.join(pageDir, cells[0]) });
  }
  return rows;
}

// The page as the HTML and the stylesheet lay it out: the page script is
// answered by an empty module unless `script` is true.
export const startServer = ({ script = false } = {}) => shared.startServer({ script });

// One browser with a fresh profile folder, at 1422 x 800 CSS pixels.
export const startBrowser = () => shared.startBrowser(chromium);

// The server and the browser of the suite it is called in (see page-files.mjs).
export const useServerAndBrowser = () => shared.useServerAndBrowser(startServer, startBrowser);

// Opens the page and waits for its fonts; entrance animations are run to
// their end so that positions are final.
export async function openPage(context, url) {
  const page = await context.newPage();
  const failed = [];
  page.on("response", (response) => {
    if (response.status() >= 400) failed.push(response.url());
  });
  await page.goto(url, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  await finishAnimations(page);
  return { page, failed };
}

// Ends every running CSS transition and entrance animation (infinite ones,
// such as the pulsing dot, keep running).
export async function finishAnimations(page) {
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      const timing = animation.effect?.getComputedTiming?.();
      if (timing && Number.isFinite(timing.endTime)) animation.finish();
    }
  });
}

// ---- PNG ---------------------------------------------------------------------

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG into {width, height, channels, pixels}.
export function readPng(file) {
  const data = fs.readFileSync(file);
  if (data.subarray(0, 8).toString("binary") !== "\x89PNG\r\n\x1a\n") throw new Error(`${file}: not a PNG`);
  let at = 8;
  let width, height, depth, colourType, interlace;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const kind = data.subarray(at + 4, at + 8).toString("ascii");
    const body = data.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      colourType = body[9];
      interlace = body[12];
    } else if (kind === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const channels = { 2: 3, 6: 4 }[colourType];
  if (depth !== 8 || !channels || interlace !== 0) {
    return { width, height, depth, colourType, channels: undefined, pixels: undefined };
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let value;
      switch (filter) {
        case 0: value = 0; break;
        case 1: value = a; break;
        case 2: value = b; break;
        case 3: value = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          value = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`${file}: bad filter ${filter}`);
      }
      out[i] = (line[i] + value) & 0xff;
    }
  }
  return { width, height, depth, colourType, channels, pixels };
}
