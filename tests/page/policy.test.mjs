// The page's Content-Security-Policy: markup that a slip let through from
// backend text cannot run script, while the page itself runs under the policy
// as it always did.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { answers, startedUp, useLauncher, waitFor } from "./harness.mjs";

describe("content security policy", () => {
  const open = useLauncher();

  test("the page starts under its policy without a violation", async () => {
    const { page, errors } = await open({ answers: answers() });
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
    });
    await startedUp(page);
    await waitFor(page, () => document.fonts.status === "loaded");
    assert.equal(await page.locator("#news").count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
  });

  test("injected inline script, event handlers and eval do not run", async () => {
    const { page } = await open({ answers: answers() });
    await startedUp(page);
    // What one unescaped backend text would put into the page.
    const injected = [
      ["markup with an event handler", `<img id="bait" src="/no-such-image.png" onerror="window.pwned = 'handler'">`],
      ["a script element", `<script>window.pwned = 'inline'</script>`],
      ["a script URL", `<a id="link-bait" href="javascript:window.pwned = 'url'">x</a>`],
    ];
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
    });
    for (const [, html] of injected) {
      await page.evaluate((markup) => document.getElementById("news").insertAdjacentHTML("beforeend", markup), html);
    }
    // A script element made by code runs only from the page's origin.
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.pwned = 'created'";
      document.head.append(script);
      document.getElementById("link-bait").click();
    });
    await waitFor(page, () => document.getElementById("bait").complete);
    // Text made code, from a listener that the page runs on a real click
    // (the test's own evaluations are exempt from the policy).
    await page.evaluate(() => {
      document.getElementById("link").addEventListener("click", () => {
        try {
          window.evaluated = new Function("return 'ran'")();
        } catch (error) {
          window.evaluated = error.name;
        }
      });
    });
    await page.locator("#link").click();
    await waitFor(page, () => window.evaluated !== undefined);
    assert.equal(await page.evaluate(() => window.evaluated), "EvalError");
    await waitFor(page, () => window.__violations.length >= 4);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const violated = await page.evaluate(() => window.__violations);
    assert.ok(violated.every((d) => d.startsWith("script-src")), violated.join(", "));
  });
});
