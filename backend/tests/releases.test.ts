import { describe, expect, test, vi } from "vitest";
import { api, internal } from "../convex/_generated/api";
import { rfc3339 } from "../convex/launcher";
import { compareVersions, parseVersion } from "../convex/versions";
import type { Id } from "../convex/_generated/dataModel";
import { type Harness, harness, refusal } from "./harness";

async function store(t: Harness, bytes: string) {
  return await t.run(async (ctx) => await ctx.storage.store(new Blob([bytes])));
}

function sha256Hex(bytes: string): Promise<string> {
  return crypto.subtle
    .digest("SHA-256", new TextEncoder().encode(bytes))
    .then((d) => Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join(""));
}

async function publishGame(t: Harness, version: string, extra: { platform?: string; product?: string; notes?: string } = {}) {
  const storageId = await store(t, `package ${version}`);
  return await t.mutation(internal.publishing.publishGame, {
    version,
    platform: extra.platform ?? "windows-x86_64",
    product: extra.product ?? "game",
    notes: extra.notes ?? `Notes ${version}`,
    package: { storageId },
  });
}

const launcherArgs = { product: "game", platform: "windows-x86_64" };

describe("releases:latest", () => {
  test("the newest publication for the platform and product, with the six members", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const t = harness();
      expect(await t.query(api.releases.latest, launcherArgs)).toBeNull();
      vi.setSystemTime(1_000_000);
      await publishGame(t, "1.0.0");
      vi.setSystemTime(2_000_000);
      await publishGame(t, "1.1.0", { notes: "" });
      vi.setSystemTime(3_000_000);
      await publishGame(t, "9.0.0", { platform: "linux-x86_64" });
      await publishGame(t, "9.1.0", { product: "editor" });
      vi.setSystemTime(4_000_000);
      // An older version published later is the newest publication: a roll-back.
      const cases: [args: { product: string; platform: string }, version: string | null][] = [
        [launcherArgs, "1.1.0"],
        [{ product: "game", platform: "linux-x86_64" }, "9.0.0"],
        [{ product: "editor", platform: "windows-x86_64" }, "9.1.0"],
        [{ product: "editor", platform: "linux-x86_64" }, null],
        [{ product: "Game", platform: "windows-x86_64" }, null],
      ];
      for (const [args, version] of cases) {
        expect((await t.query(api.releases.latest, args))?.version ?? null, JSON.stringify(args)).toBe(version);
      }
      const latest = (await t.query(api.releases.latest, launcherArgs))!;
      expect(latest).toMatchObject({
        version: "1.1.0",
        notes: "",
        publishedAt: 2_000_000,
        size: "package 1.1.0".length,
        sha256: await sha256Hex("package 1.1.0"),
      });
      for (const member of ["version", "url", "sha256", "size", "notes", "publishedAt"]) expect(latest).toHaveProperty(member);
      expect(latest.url).toMatch(/^https:\/\/.*\/api\/storage\//);

      await publishGame(t, "1.0.0-hotfix");
      expect((await t.query(api.releases.latest, launcherArgs))!.version).toBe("1.0.0-hotfix");
    } finally {
      vi.useRealTimers();
    }
  });

  test("a release whose package was deleted is passed over for the one published before it", async () => {
    const t = harness();
    const ids: Record<string, Id<"_storage">> = {};
    for (const version of ["1.0.0", "1.1.0", "1.2.0"]) {
      await publishGame(t, version);
      const release = await t.run(async (ctx) => (await ctx.db.query("releases").order("desc").first())!);
      ids[version] = (release.package as { storageId: Id<"_storage"> }).storageId;
    }
    const steps: [deleted: string, latest: string | null][] = [["1.2.0", "1.1.0"], ["1.0.0", "1.1.0"], ["1.1.0", null]];
    for (const [deleted, expected] of steps) {
      await t.run(async (ctx) => await ctx.storage.delete(ids[deleted]!));
      expect((await t.query(api.releases.latest, launcherArgs))?.version ?? null, `${deleted} deleted`).toBe(expected);
    }
  });

  test("a package hosted elsewhere keeps its URL, digest and size", async () => {
    const t = harness();
    const sha256 = "ab".repeat(32);
    await t.mutation(internal.publishing.publishGame, {
      ...launcherArgs,
      version: "2.0.0",
      notes: "",
      package: { url: "https://cdn.example.test/game-2.0.0.zip", sha256, size: 123456 },
    });
    expect(await t.query(api.releases.latest, launcherArgs)).toMatchObject({
      url: "https://cdn.example.test/game-2.0.0.zip",
      sha256,
      size: 123456,
    });
  });

  test("publishing refuses bad input and a version published twice", async () => {
    const t = harness();
    await publishGame(t, "1.0.0");
    const storageId = await store(t, "x");
    const base = { ...launcherArgs, version: "2.0.0", notes: "", package: { storageId } };
    const cases: [string, Record<string, unknown>, string][] = [
      ["same version", { ...base, version: "1.0.0" }, "version 1.0.0 of game for windows-x86_64 is already published"],
      ["blank version", { ...base, version: "" }, "the version must be 1 to 64 visible characters"],
      ["version with a space", { ...base, version: "1 0" }, "the version must be 1 to 64 visible characters"],
      ["platform with a slash", { ...base, platform: "win/64" }, "the platform must be 1 to 64 of a-z A-Z 0-9 . - _"],
      ["empty product", { ...base, product: "" }, "the product must be 1 to 64 of a-z A-Z 0-9 . - _"],
      ["hosted, no scheme", { ...base, package: { url: "cdn/x.zip", sha256: "ab".repeat(32), size: 1 } },
        "the package URL must be http or https"],
      ["hosted, short digest", { ...base, package: { url: "https://x.test/a.zip", sha256: "ab", size: 1 } },
        "the SHA-256 must be 64 hex digits"],
      ["hosted, fractional size", { ...base, package: { url: "https://x.test/a.zip", sha256: "ab".repeat(32), size: 1.5 } },
        "the size must be a whole number of bytes"],
      ["hosted, URL too long", { ...base, package: { url: `https://x.test/${"a".repeat(2048)}`, sha256: "ab".repeat(32), size: 1 } },
        "the package URL must be at most 2048 characters"],
      ["notes too long", { ...base, notes: "é".repeat(8193) }, "the notes must be at most 16384 bytes"],
      ["notes at the limit", { ...base, version: "3.0.0", notes: "é".repeat(8192) }, "(no refusal)"],
    ];
    for (const [label, args, expected] of cases) {
      expect(await refusal(t.mutation(internal.publishing.publishGame, args as never)), label).toBe(expected);
    }
  });
});

describe("the package's manifest", () => {
  test("a publication with a stored or hosted manifest serves its URL, digest and size; one without has none", async () => {
    const t = harness();
    const manifestText = JSON.stringify({ format: 1, zip: { size: 1, sha256: "cd".repeat(32) }, entries: [] });
    const manifestId = await store(t, manifestText);
    const published = await t.mutation(internal.publishing.publishGame, {
      ...launcherArgs,
      version: "1.0.0",
      notes: "",
      package: { storageId: await store(t, "package 1.0.0") },
      manifest: { storageId: manifestId },
    });
    const measured = { sha256: await sha256Hex(manifestText), size: manifestText.length };
    expect(published.manifest).toEqual(measured);
    const latest = (await t.query(api.releases.latest, launcherArgs))!;
    expect(Object.keys(latest.manifest!).sort()).toEqual(["sha256", "size", "url"]);
    expect(latest.manifest).toMatchObject(measured);
    expect(latest.manifest!.url).toBe(await t.run(async (ctx) => await ctx.storage.getUrl(manifestId)));
    expect(latest.manifest!.url).not.toBe(latest.url);

    const hosted = { url: "https://cdn.example.test/game-2.0.0.zip.manifest.json", sha256: "ef".repeat(32), size: 77 };
    await t.mutation(internal.publishing.publishGame, {
      ...launcherArgs,
      version: "2.0.0",
      notes: "",
      package: { url: "https://cdn.example.test/game-2.0.0.zip", sha256: "ab".repeat(32), size: 123456 },
      manifest: hosted,
    });
    expect((await t.query(api.releases.latest, launcherArgs))!.manifest).toEqual(hosted);

    await publishGame(t, "3.0.0");
    const plain = (await t.query(api.releases.latest, launcherArgs))!;
    expect(plain.version).toBe("3.0.0");
    expect(plain).not.toHaveProperty("manifest");
  });

  test("a release whose manifest file was deleted is served without it", async () => {
    const t = harness();
    const manifestId = await store(t, "{}");
    await t.mutation(internal.publishing.publishGame, {
      ...launcherArgs,
      version: "1.0.0",
      notes: "",
      package: { storageId: await store(t, "package 1.0.0") },
      manifest: { storageId: manifestId },
    });
    await t.run(async (ctx) => await ctx.storage.delete(manifestId));
    const latest = (await t.query(api.releases.latest, launcherArgs))!;
    expect(latest.version).toBe("1.0.0");
    expect(latest).not.toHaveProperty("manifest");
  });

  test("a manifest is checked as a package is", async () => {
    const t = harness();
    const base = { ...launcherArgs, version: "2.0.0", notes: "", package: { storageId: await store(t, "p") } };
    const cases: [string, Record<string, unknown>, string][] = [
      ["no scheme", { ...base, manifest: { url: "cdn/m.json", sha256: "ab".repeat(32), size: 1 } },
        "the manifest URL must be http or https"],
      ["short digest", { ...base, manifest: { url: "https://x.test/m.json", sha256: "ab", size: 1 } },
        "the SHA-256 must be 64 hex digits"],
      ["negative size", { ...base, manifest: { url: "https://x.test/m.json", sha256: "ab".repeat(32), size: -1 } },
        "the size must be a whole number of bytes"],
      ["a bare URL", { ...base, manifest: "https://x.test/m.json" }, "(validator)"],
    ];
    for (const [label, args, expected] of cases) {
      const refused = await refusal(t.mutation(internal.publishing.publishGame, args as never));
      if (expected === "(validator)") expect(refused, label).not.toBe("(no refusal)");
      else expect(refused, label).toBe(expected);
    }
    expect(await t.query(api.releases.latest, launcherArgs)).toBeNull();
  });
});

describe("releases:news", () => {
  test("one entry per game version, newest publication first", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const t = harness();
      expect(await t.query(api.releases.news, {})).toEqual([]);
      const steps: [number, string, { platform?: string; product?: string; notes?: string }][] = [
        [1000, "1.0.0", { notes: "Première version" }],
        [2000, "1.1.0", { notes: "" }],
        [3000, "1.1.0", { platform: "linux-x86_64", notes: "Linux aussi" }],
        [4000, "2.0.0", { product: "editor" }],
        [5000, "1.0.1", {}],
      ];
      for (const [time, version, extra] of steps) {
        vi.setSystemTime(time);
        await publishGame(t, version, extra);
      }
      expect(await t.query(api.releases.news, {})).toEqual([
        { version: "1.0.1", notes: "Notes 1.0.1", publishedAt: 5000 },
        { version: "1.1.0", notes: "Linux aussi", publishedAt: 3000 },
        { version: "1.0.0", notes: "Première version", publishedAt: 1000 },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  test("at most the 50 newest versions", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const t = harness();
      for (let i = 0; i < 60; i++) {
        vi.setSystemTime(1000 * (i + 1));
        for (const platform of ["windows-x86_64", "linux-x86_64"]) {
          await t.mutation(internal.publishing.publishGame, {
            version: `1.${i}.0`, platform, product: "game", notes: `Notes 1.${i}.0`,
            package: { url: `https://cdn.example.test/${platform}/1.${i}.0.zip`, sha256: "ab".repeat(32), size: 1 },
          });
        }
      }
      const news = await t.query(api.releases.news, {});
      expect(news.map((n) => n.version)).toEqual(Array.from({ length: 50 }, (_, i) => `1.${59 - i}.0`));
    } finally {
      vi.useRealTimers();
    }
  });

  test("public functions take exactly their arguments", async () => {
    const t = harness();
    const cases: [string, () => Promise<unknown>][] = [
      ["latest without product", () => t.query(api.releases.latest, { platform: "windows-x86_64" } as never)],
      ["latest with a number", () => t.query(api.releases.latest, { platform: 1, product: "game" } as never)],
      ["latest with an extra member", () => t.query(api.releases.latest, { ...launcherArgs, channel: "beta" } as never)],
      ["news with a member", () => t.query(api.releases.news, { limit: 3 } as never)],
      ["me with a member", () => t.query(api.profile.me, { pseudo: "x" } as never)],
    ];
    for (const [label, call] of cases) expect(await refusal(call()), label).toMatch(/validator/i);
  });
});

describe("the update route", () => {
  const installer = "MZ pretend setup program";
  const signature = btoa("untrusted comment: signature from minisign secret key\nRWQ...\n");

  async function publishLauncher(t: Harness, version: string, notes = `Lanceur ${version}`) {
    const storageId = await store(t, installer);
    await t.mutation(internal.publishing.publishLauncher, {
      version,
      notes,
      platforms: ["windows-x86_64", "windows-x86_64-nsis"],
      installer: { storageId },
      signature,
    });
  }

  const check = (t: Harness, query: string) => t.fetch(`/launcher/update?${query}`);

  test("a missing or malformed current version, target or arch is a 400", async () => {
    const t = harness();
    await publishLauncher(t, "0.1.0");
    const badVersion = '"current" must be a semantic version';
    const badPlatform = '"target" and "arch" must name the platform';
    const cases: [query: string, message: string][] = [
      ["target=windows&arch=x86_64", badVersion],
      ...["", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0%2B", "v1.0.0", "18446744073709551616.0.0"].map(
        (current): [string, string] => [`target=windows&arch=x86_64&current=${current}`, badVersion],
      ),
      ["current=0.0.4", badPlatform],
      ["arch=x86_64&current=0.0.4", badPlatform],
      ["target=windows&current=0.0.4", badPlatform],
      ["target=&arch=x86_64&current=0.0.4", badPlatform],
      ["target=windows-x86_64&arch=nsis&current=0.0.4", badPlatform],
      ["target=windows&arch=x86%2F64&current=0.0.4", badPlatform],
    ];
    for (const [query, message] of cases) {
      const response = await check(t, query);
      expect(response.status, query).toBe(400);
      expect(await response.json(), query).toEqual({ code: "BadRequest", message });
    }
  });

  test("the newest launcher for the asking launcher's platform is offered", async () => {
    const t = harness();
    const publish = async (version: string, platforms: string[]) => {
      const storageId = await store(t, `setup ${version}`);
      await t.mutation(internal.publishing.publishLauncher, {
        version, notes: "", platforms, installer: { storageId }, signature,
      });
    };
    await publish("1.5.0", ["windows-x86_64", "windows-x86_64-nsis"]);
    await publish("2.0.0", ["linux-x86_64"]);
    await publish("2.1.0", ["windows-aarch64-nsis"]);
    await publish("2.2.0", ["linux-aarch64", "darwin-aarch64"]);
    const cases: [target: string, arch: string, current: string, offered: string | null, keys: string[]][] = [
      ["windows", "x86_64", "1.0.0", "1.5.0", ["windows-x86_64", "windows-x86_64-nsis"]],
      ["windows", "x86_64", "1.5.0", null, []],
      ["linux", "x86_64", "1.0.0", "2.0.0", ["linux-x86_64"]],
      ["linux", "x86_64", "2.0.0", null, []],
      ["windows", "aarch64", "1.0.0", "2.1.0", ["windows-aarch64-nsis"]],
      ["linux", "aarch64", "2.1.0", "2.2.0", ["darwin-aarch64", "linux-aarch64"]],
      ["darwin", "x86_64", "0.0.1", null, []],
    ];
    for (const [target, arch, current, offered, keys] of cases) {
      const label = `${target} ${arch} at ${current}`;
      const response = await check(t, `target=${target}&arch=${arch}&current=${current}`);
      if (offered === null) {
        expect(response.status, label).toBe(204);
        continue;
      }
      expect(response.status, label).toBe(200);
      const manifest = await response.json();
      expect(manifest.version, label).toBe(offered);
      expect(Object.keys(manifest.platforms).sort(), label).toEqual(keys);
    }
  });

  test("a launcher whose installer was deleted is passed over for the next newest", async () => {
    const t = harness();
    const ids: Record<string, Id<"_storage">> = {};
    for (const version of ["1.5.0", "1.6.0", "2.0.0"]) {
      ids[version] = await store(t, `setup ${version}`);
      await t.mutation(internal.publishing.publishLauncher, {
        version, notes: "", platforms: ["windows-x86_64"], installer: { storageId: ids[version]! }, signature,
      });
    }
    const offered = async () => {
      const response = await check(t, "target=windows&arch=x86_64&current=1.0.0");
      return response.status === 204 ? null : (await response.json()).version;
    };
    const steps: [deleted: string, offered: string | null][] = [["2.0.0", "1.6.0"], ["1.5.0", "1.6.0"], ["1.6.0", null]];
    expect(await offered()).toBe("2.0.0");
    for (const [deleted, expected] of steps) {
      await t.run(async (ctx) => await ctx.storage.delete(ids[deleted]!));
      expect(await offered(), `${deleted} deleted`).toBe(expected);
    }
  });

  test("204 until a strictly newer launcher is published, then its manifest", async () => {
    {
      const t = harness();
      expect((await check(t, "target=windows&arch=x86_64&current=0.0.4")).status).toBe(204);
      await publishLauncher(t, "0.0.3");
      await publishLauncher(t, "0.0.4");
      const none = await check(t, "target=windows&arch=x86_64&current=0.0.4");
      expect(none.status).toBe(204);
      expect(await none.text()).toBe("");
      await publishLauncher(t, "0.0.5-rc.1", "Version candidate");
      const found = await check(t, "target=windows&arch=x86_64&current=0.0.4");
      expect(found.status).toBe(200);
      const manifest = await found.json();
      expect(Object.keys(manifest).sort()).toEqual(["notes", "platforms", "pub_date", "version"]);
      expect(manifest).toMatchObject({ version: "0.0.5-rc.1", notes: "Version candidate" });
      expect(manifest.pub_date).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      expect(rfc3339(Date.UTC(2025, 2, 1, 12, 30, 15, 250))).toBe("2025-03-01T12:30:15Z");
      expect(Object.keys(manifest.platforms).sort()).toEqual(["windows-x86_64", "windows-x86_64-nsis"]);
      for (const entry of Object.values(manifest.platforms) as { url: string; signature: string }[]) {
        expect(entry.signature).toBe(signature);
        expect(entry.url).toMatch(/\/api\/storage\//);
      }
      expect((await check(t, "target=windows&arch=x86_64&current=0.0.5-rc.1")).status).toBe(204);
      expect((await check(t, "target=windows&arch=x86_64&current=0.0.5")).status).toBe(204);
      expect(await refusal(publishLauncher(t, "0.0.5-rc.1"))).toBe("launcher version 0.0.5-rc.1 is already published");
      expect(await refusal(publishLauncher(t, "0.0.6.1"))).toBe("not a semantic version: 0.0.6.1");
      const storageId = await store(t, installer);
      const launcher = { version: "0.0.7", notes: "", platforms: ["windows-x86_64"], installer: { storageId }, signature };
      const refused: [string, Record<string, unknown>, string][] = [
        ["signature of a bad base64 length", { ...launcher, signature: "dW50cnVzdGVk" + "Y" }, "the signature must be a minisign signature file in base64"],
        ["signature not base64", { ...launcher, signature: "untrusted comment: x" }, "the signature must be a minisign signature file in base64"],
        ["signature too long", { ...launcher, signature: btoa(`untrusted comment: ${"x".repeat(8192)}`) }, "the signature must be a minisign signature file in base64"],
        ["notes too long", { ...launcher, notes: "n".repeat(16385) }, "the notes must be at most 16384 bytes"],
        ["installer URL not http", { ...launcher, installer: { url: "ftp://x.test/setup.exe" } }, "the installer URL must be http or https"],
      ];
      for (const [label, args, expected] of refused) {
        expect(await refusal(t.mutation(internal.publishing.publishLauncher, args as never)), label).toBe(expected);
      }
    }
  });

  test("the newest launcher is chosen by version order, whatever the publication order", async () => {
    const t = harness();
    for (const version of ["1.0.0+build.10", "1.0.0", "1.0.0-rc.2", "1.0.0+build.9", "0.9.9"]) await publishLauncher(t, version);
    const offered = async (current: string) => {
      const response = await check(t, `target=windows&arch=x86_64&current=${encodeURIComponent(current)}`);
      return response.status === 204 ? null : (await response.json()).version;
    };
    expect(await offered("0.0.4")).toBe("1.0.0+build.10");
    expect(await offered("1.0.0+build.9")).toBe("1.0.0+build.10");
    expect(await offered("1.0.0+build.10")).toBeNull();
    expect(await offered("1.0.0+build.11")).toBeNull();
  });
});

describe("version order", () => {
  test("each pair compares as the local deployment compares it", () => {
    const ascending = [
      "0.0.4", "0.0.5-0", "0.0.5-1", "0.0.5-2", "0.0.5-10", "0.0.5-alpha", "0.0.5-alpha.1", "0.0.5-alpha.beta",
      "0.0.5-beta", "0.0.5-beta.2", "0.0.5-beta.11", "0.0.5-rc.1", "0.0.5", "0.0.5+01", "0.0.5+1", "0.0.5+2",
      "0.0.5+10", "0.0.5+a", "0.0.5+a.1", "0.1.0", "1.0.0", "1.2.0", "1.10.0", "18446744073709551615.0.0",
    ];
    const parsed = ascending.map((text) => {
      const v = parseVersion(text);
      expect(v, text).not.toBeNull();
      return v!;
    });
    for (let i = 0; i < parsed.length; i++) {
      for (let j = 0; j < parsed.length; j++) {
        expect(Math.sign(compareVersions(parsed[i]!, parsed[j]!)), `${ascending[i]} vs ${ascending[j]}`).toBe(Math.sign(i - j));
      }
    }
    for (const bad of ["", "1", "1.0", "1.0.0.0", "1.0.0-", "1.0.0+", "1..0", "-1.0.0", "1.0.0-a..b", "1.0.0-é", "1.0.0 "]) {
      expect(parseVersion(bad), JSON.stringify(bad)).toBeNull();
    }
  });
});
