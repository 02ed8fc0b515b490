// Release notes: entries, escaping, French dates, placeholders.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { answers, startedUp, useLauncher, waitFor } from "./harness.mjs";

const HOSTILE = `<script>window.pwned = 1</script><img src=x onerror="window.pwned = 2"> & "quoted" 'single'\nsecond line`;

const readNotes = (page) =>
  page.locator("#news").evaluate((list) =>
    [...list.children].map((child) => ({
      tag: child.tagName.toLowerCase(),
      className: child.className,
      heading: child.querySelector(".note-head :first-child")?.textContent ?? null,
      version: child.querySelector(".note-head em")?.textContent ?? null,
      date: child.querySelector(".date")?.textContent ?? null,
      dateClass: child.querySelector(".date")?.className ?? null,
      body: child.querySelector(".body")?.textContent ?? child.textContent,
    })),
  );

async function openWithNews(open, news) {
  const opened = await open({ answers: answers({ news }) });
  await startedUp(opened.page);
  await waitFor(opened.page, () => !document.getElementById("news").textContent.includes("Chargement"));
  return opened;
}

describe("release notes", () => {
  const open = useLauncher();

  test("one entry per release, in order, with escaped text and local French dates", async () => {
    const news = [
      // 23:30 UTC on 2 March is already 3 March in Paris.
      { version: "1.3.0", notes: HOSTILE, publishedAt: Date.UTC(2025, 2, 2, 23, 30) },
      { version: "<b>1.2.0</b>", notes: "", publishedAt: Date.UTC(2024, 11, 25, 12) },
      { version: "1.1.0", publishedAt: Date.UTC(2024, 7, 1, 8) },
      { version: "1.0.0", notes: null, publishedAt: Date.UTC(2024, 0, 1, 0, 0) },
    ];
    const { page, errors } = await openWithNews(open, { ok: news });
    const placeholder = "Pas de notes pour cette version.";
    const entry = (version, date, body) => ({
      tag: "article",
      className: "note",
      heading: "VERSION " + version,
      version,
      date,
      dateClass: "date mono",
      body,
    });
    assert.deepEqual(await readNotes(page), [
      entry("1.3.0", "3 mars 2025", HOSTILE),
      entry("<b>1.2.0</b>", "25 décembre 2024", placeholder),
      entry("1.1.0", "1 août 2024", placeholder),
      entry("1.0.0", "1 janvier 2024", placeholder),
    ]);
    // Nothing of the notes became markup or ran.
    assert.equal(await page.locator("#news script, #news img, #news b").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });

  const PLACEHOLDERS = [
    ["an empty list", { ok: [] }, "Aucune note de version pour l'instant."],
    ["a failure", { err: "Convex injoignable : error sending request" }, "Notes indisponibles hors ligne."],
  ];
  for (const [name, news, message] of PLACEHOLDERS) {
    test("shows one paragraph for " + name, async () => {
      const { page } = await openWithNews(open, news);
      assert.deepEqual(await readNotes(page), [
        {
          tag: "p",
          className: "dark-slate mono",
          heading: null,
          version: null,
          date: null,
          dateClass: null,
          body: message,
        },
      ]);
      await page.close();
    });
  }
});
