// Shared by the page tests: the table of page files, a tiny static server that
// serves them at the paths the launcher serves them under, and the system
// Chromium started the way this machine needs it (playwright-core's `chromium`
// comes from the caller, whose folder holds node_modules).

import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
export const pageDir = process.env.AV_PAGE_DIR ? path.resolve(process.env.AV_PAGE_DIR) : path.join(repoRoot, "page");
export const SCRIPT_PATH = "/assets/index-5j6Nb-4P.js";

export const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

// The rows of page/files.tsv: {source, served, file}.
export function pageFiles() {
  const table = fs.readFileSync(path.join(pageDir, "files.tsv"), "utf8");
  const rows = [];
  for (const line of table.split(/\r?\n/)) {
    if (line.trim() === "" || line.startsWith("#")) continue;
    const [source, served] = line.split("\t").map((cell) => cell.trim());
    if (!source || !served || !served.startsWith("/")) continue;
    rows.push({ source, served, file: path.join(pageDir, source) });
  }
  return rows;
}

// Serves the page files; with `script: false` the page script is replaced by
// an empty module, so that the page stays exactly as the HTML and the
// stylesheet lay it out.
export async function startServer({ script = true } = {}) {
  const routes = new Map(pageFiles().map((row) => [row.served, row.file]));
  const server = http.createServer((request, response) => {
    let served = decodeURIComponent(new URL(request.url, "http://page").pathname);
    if (served === "/") served = "/index.html";
    if (served === SCRIPT_PATH && !script) {
      response.writeHead(200, { "content-type": CONTENT_TYPES[".js"], "cache-control": "no-store" });
      response.end("");
      return;
    }
    const file = routes.get(served);
    if (!file || !fs.existsSync(file)) {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
      return;
    }
    const type = CONTENT_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
    response.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// One browser with a fresh profile folder, at the page's 1422 x 800 CSS pixels
// (the 1280 x 720 window at zoom 0.9), in French.
export async function startBrowser(chromium, options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "av-page-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.AV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1422, height: 800 },
    locale: "fr-FR",
    ...options,
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// For the test suite it is called in: a server and a browser made by the given
// functions start before its first test and close after its last. The returned
// object holds them as `server` and `browser` once the suite runs.
export function useServerAndBrowser(startServer, startBrowser) {
  const running = {};
  before(async () => {
    running.server = await startServer();
    running.browser = await startBrowser();
  });
  after(async () => {
    await running.browser?.close();
    await running.server?.close();
  });
  return running;
}
