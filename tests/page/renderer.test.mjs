// Renderer picker: options by system, remembered choice and its fallback.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { answers, calls, settle, startedUp, useLauncher } from "./harness.mjs";

const WINDOWS_UA =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const BOTH = [
  ["vulkan", "VULKAN"],
  ["dx12", "DIRECTX 12"],
];
const VULKAN_ONLY = [["vulkan", "VULKAN"]];

const picker = (page) =>
  page.locator("#renderer").evaluate((select) => ({
    options: [...select.options].map((o) => [o.value, o.textContent]),
    value: select.value,
    labelShown: select.closest("label").checkVisibility(),
  }));

const CASES = [
  { name: "other systems offer vulkan only", ua: LINUX_UA, stored: undefined, options: VULKAN_ONLY, value: "vulkan" },
  { name: "a stored dx12 falls back to vulkan where dx12 is not offered", ua: LINUX_UA, stored: "dx12", options: VULKAN_ONLY, value: "vulkan" },
  { name: "Windows offers both, vulkan first", ua: WINDOWS_UA, stored: undefined, options: BOTH, value: "vulkan" },
  { name: "Windows honours a stored dx12", ua: WINDOWS_UA, stored: "dx12", options: BOTH, value: "dx12" },
  { name: "an unknown stored value is ignored", ua: WINDOWS_UA, stored: "opengl", options: BOTH, value: "vulkan" },
  { name: "a failing storage is ignored", ua: WINDOWS_UA, storageFails: true, options: BOTH, value: "vulkan" },
];

describe("renderer choice", () => {
  const open = useLauncher();

  for (const c of CASES) {
    test(c.name, async () => {
      const { page, errors } = await open({
        answers: answers(),
        userAgent: c.ua,
        storage: c.stored === undefined ? {} : { renderer: c.stored },
        storageFails: c.storageFails,
      });
      await startedUp(page);
      assert.deepEqual(await picker(page), {
        options: c.options,
        value: c.value,
        labelShown: c.options.length > 1,
      });
      if (c.storageFails) {
        await page.selectOption("#renderer", "dx12");
        assert.equal(await page.locator("#renderer").inputValue(), "dx12");
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("remembers a change and launches with the chosen renderer", async () => {
    const given = answers({ installed: { ok: { version: "1.2.0", exe: "ashen-vigil.exe" } } });
    const { page } = await open({ answers: given, userAgent: WINDOWS_UA });
    await startedUp(page);
    await page.selectOption("#renderer", "dx12");
    assert.equal(await page.evaluate(() => localStorage.getItem("renderer")), "dx12");

    await page.reload({ waitUntil: "domcontentloaded" });
    await startedUp(page);
    assert.equal((await picker(page)).value, "dx12");
    await page.click("#play");
    assert.deepEqual((await calls(page, "launch")).map((c) => c.args), [{ renderer: "dx12" }]);
    await settle(page, "launch", { err: "Le jeu ne peut être lancé." });
    await page.close();
  });
});
