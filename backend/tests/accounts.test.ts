import { SignJWT, generateKeyPair, importPKCS8 } from "jose";
import { describe, expect, test, vi } from "vitest";
import { api, internal } from "../convex/_generated/api";
import type { Id } from "../convex/_generated/dataModel";
import { checkAccessToken } from "../test-front/tokens";
import { positiveSetting } from "../convex/settings";
import { type Harness, harness, refusal, signIn, withToken } from "./harness";

describe("account creation and sign-in", () => {
  test("each attempt succeeds or is refused with the text the launcher maps", async () => {
    const t = harness();
    await signIn(t, "signUp", "Corvin", "cinder-path");
    const cases: [label: string, flow: "signIn" | "signUp", pseudo: string, password: string, expected: string][] = [
      ["new account", "signUp", "Maelis_2", "ashes-and-embers", "tokens"],
      ["sign-in with the typed case", "signIn", "Corvin", "cinder-path", "tokens"],
      ["sign-in in another letter case", "signIn", "cORVIN", "cinder-path", "tokens"],
      ["wrong password", "signIn", "Corvin", "cinder-pat", "InvalidSecret"],
      ["unknown pseudo", "signIn", "Nobody", "whatever1", "InvalidAccountId"],
      ["pseudo that cannot exist", "signIn", "a b", "whatever1", "InvalidAccountId"],
      ["pseudo taken, other letter case", "signUp", "corvin", "another-one", "Account corvin already exists"],
      ["pseudo taken, its own password", "signUp", "Corvin", "cinder-path", "Account Corvin already exists"],
      ["pseudo too short", "signUp", "ab", "long-enough", "BadPseudo"],
      ["pseudo too long", "signUp", "a".repeat(17), "long-enough", "BadPseudo"],
      ["pseudo of 16", "signUp", "a".repeat(16), "long-enough", "tokens"],
      ["pseudo with a blank", "signUp", "Cor vin", "long-enough", "BadPseudo"],
      ["pseudo with an accent", "signUp", "Élodie", "long-enough", "BadPseudo"],
      ["bad pseudo and bad password", "signUp", "x", "123", "BadPseudo"],
      ["password of 5", "signUp", "Ysolde", "12345", "BadPassword"],
      ["password of 6 accented characters", "signUp", "Ysolde", "éèêëàâ", "tokens"],
      ["password of 256 bytes", "signUp", "Long_1", "p".repeat(256), "tokens"],
      ["password of 257 bytes", "signUp", "Long_2", "p".repeat(257), "BadPassword"],
      ["password of 129 two-byte characters", "signUp", "Long_3", "é".repeat(129), "BadPassword"],
      ["password of a megabyte", "signUp", "Long_4", "p".repeat(1 << 20), "BadPassword"],
      ["sign-in with a password of a megabyte", "signIn", "Corvin", "p".repeat(1 << 20), "InvalidSecret"],
    ];
    for (const [label, flow, pseudo, password, expected] of cases) {
      const outcome = await signIn(t, flow, pseudo, password).then(
        (r) => (typeof r.tokens.token === "string" && typeof r.tokens.refreshToken === "string" ? "tokens" : "?"),
        () => null,
      );
      const text = outcome ?? (await refusal(signIn(t, flow, pseudo, password)));
      expect(text, label).toBe(expected);
    }
  });

  test("arguments outside the two launcher shapes are refused", async () => {
    const t = harness();
    const bad: [string, Record<string, unknown>][] = [
      ["other provider", { provider: "github", params: { flow: "signIn", pseudo: "Corvin", password: "x" } }],
      ["other flow", { provider: "password", params: { flow: "reset", pseudo: "Corvin", password: "x" } }],
      ["extra param", { provider: "password", params: { flow: "signIn", pseudo: "C", password: "x", code: "1" } }],
      ["missing param", { provider: "password", params: { flow: "signIn", pseudo: "Corvin" } }],
      ["extra member", { refreshToken: "a|b", verifier: "v" }],
      ["both shapes", { refreshToken: "a|b", provider: "password", params: { flow: "signIn", pseudo: "C", password: "x" } }],
      ["nothing", {}],
    ];
    for (const [label, args] of bad) {
      expect(await refusal(t.action(api.auth.signIn, args as never)), label).not.toBe("(no refusal)");
    }
  });

  test("failed attempts on an account are limited; other accounts are not", async () => {
    const t = harness();
    await signIn(t, "signUp", "Corvin", "cinder-path");
    await signIn(t, "signUp", "Isarn", "watch-fire");
    for (let i = 0; i < 10; i++) expect(await refusal(signIn(t, "signIn", "Corvin", `wrong-${i}`))).toBe("InvalidSecret");
    expect(await refusal(signIn(t, "signIn", "Corvin", "cinder-path"))).toBe("TooManyFailedAttempts");
    expect(await refusal(signIn(t, "signIn", "corvin", "wrong"))).toBe("TooManyFailedAttempts");
    expect((await signIn(t, "signIn", "Isarn", "watch-fire")).tokens.token).toBeTruthy();
  });

  test("a success clears earlier failures", async () => {
    const t = harness();
    await signIn(t, "signUp", "Corvin", "cinder-path");
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 9; i++) await refusal(signIn(t, "signIn", "Corvin", "wrong"));
      expect((await signIn(t, "signIn", "Corvin", "cinder-path")).tokens.token).toBeTruthy();
    }
  });
});

describe("renewal", () => {
  const renew = (t: Harness, refreshToken: string) => t.action(api.auth.signIn, { refreshToken });

  test("a refresh token serves once; its successor serves next", async () => {
    const t = harness();
    const first = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const second = (await renew(t, first.refreshToken)).tokens;
    expect(second.refreshToken).not.toBe(first.refreshToken);
    const third = (await renew(t, second.refreshToken)).tokens;
    expect(third.refreshToken).not.toBe(second.refreshToken);
    // The renewed access token names the same account.
    const me = await withToken(t, third.token);
    expect(await me.query(api.profile.me, {})).toEqual({ edition: "FREE" });
  });

  test("a refresh token used twice ends its sign-in, whoever renewed first", async () => {
    const t = harness();
    const owner = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const elsewhere = (await signIn(t, "signIn", "Vesper_9", "ashes-and-embers")).tokens;
    // A copy of the token is renewed first; the owner's renewal comes second.
    const thief = (await renew(t, owner.refreshToken)).tokens;
    expect(await refusal(renew(t, owner.refreshToken))).toBe("InvalidRefreshToken");
    expect(await refusal(renew(t, thief.refreshToken))).toBe("InvalidRefreshToken");
    expect(await refusal((await withToken(t, thief.token)).query(api.profile.me, {}))).toBe("Unauthenticated");
    // The account's other sign-in goes on.
    expect((await renew(t, elsewhere.refreshToken)).tokens.token).toBeTruthy();
  });

  test("renewals at once with one token: exactly one succeeds", async () => {
    const t = harness();
    const { refreshToken } = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const outcomes = await Promise.all(
      [1, 2, 3].map(() => renew(t, refreshToken).then(() => "tokens", (error) => refusal(Promise.reject(error)))),
    );
    expect(outcomes.sort()).toEqual(["InvalidRefreshToken", "InvalidRefreshToken", "tokens"]);
  });

  test("tokens that were never issued are refused", async () => {
    const t = harness();
    const { refreshToken } = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const [id, session] = refreshToken.split("|");
    for (const token of ["", "garbage", "a|b", `${id}`, `${id}|${session}|x`, `${session}|${id}`, `${id}|${id}`]) {
      expect(await refusal(renew(t, token)), token).toBe("InvalidRefreshToken");
    }
    // None of them ended the sign-in they named.
    expect((await renew(t, refreshToken)).tokens.token).toBeTruthy();
  });
});

describe("account creation at once", () => {
  test("two sign-ups of one pseudo make one account and one refusal", async () => {
    const t = harness();
    const cases: [label: string, pseudos: [string, string], passwords: [string, string]][] = [
      ["same pseudo, same password", ["Corvin", "Corvin"], ["cinder-path", "cinder-path"]],
      ["same pseudo in two cases, two passwords", ["Isarn", "ISARN"], ["watch-fire", "other-fire"]],
    ];
    for (const [label, pseudos, passwords] of cases) {
      const outcomes = await Promise.all(
        pseudos.map((pseudo, i) =>
          signIn(t, "signUp", pseudo, passwords[i]!).then(() => "tokens", (error) => refusal(Promise.reject(error))),
        ),
      );
      const refused = outcomes.filter((o) => o !== "tokens");
      expect(outcomes.filter((o) => o === "tokens"), label).toHaveLength(1);
      expect(refused, label).toHaveLength(1);
      expect(refused[0], label).toMatch(/^Account (\w+) already exists$/);
      const accounts = await t.run(async (ctx) =>
        (await ctx.db.query("authAccounts").collect()).filter((a) => a.providerAccountId === pseudos[0].toLowerCase()),
      );
      expect(accounts, label).toHaveLength(1);
    }
  });
});

describe("attempt limits", () => {
  async function withSettings(settings: Record<string, string>, body: () => Promise<void>) {
    const saved = Object.fromEntries(Object.keys(settings).map((name) => [name, process.env[name]]));
    Object.assign(process.env, settings);
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      await body();
    } finally {
      vi.useRealTimers();
      for (const [name, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
    }
  }

  test("sign-in attempts on one pseudo, known or not, are limited; other pseudos are not", async () => {
    await withSettings({ AUTH_SIGN_INS_PER_PSEUDO_PER_HOUR: "4" }, async () => {
      const t = harness();
      vi.setSystemTime(10_000_000);
      await signIn(t, "signUp", "Corvin", "cinder-path");
      const attempts: [pseudo: string, password: string, expected: string][] = [
        ["Nobody", "whatever1", "InvalidAccountId"],
        ["nobody", "whatever1", "InvalidAccountId"],
        ["NOBODY", "whatever1", "InvalidAccountId"],
        ["Nobody", "whatever1", "InvalidAccountId"],
        ["Nobody", "whatever1", "TooManyFailedAttempts"],
        ["Corvin", "cinder-path", "tokens"],
      ];
      for (const [i, [pseudo, password, expected]] of attempts.entries()) {
        const outcome = await signIn(t, "signIn", pseudo, password).then(() => "tokens", (e) => refusal(Promise.reject(e)));
        expect(outcome, `attempt ${i + 1} on ${pseudo}`).toBe(expected);
      }
      // A quarter of an hour gives one attempt back (the clock of the harness
      // moves on a little with each transaction).
      vi.setSystemTime(10_000_000 + 16 * 60 * 1000);
      expect(await refusal(signIn(t, "signIn", "Nobody", "whatever1"))).toBe("InvalidAccountId");
      expect(await refusal(signIn(t, "signIn", "Nobody", "whatever1"))).toBe("TooManyFailedAttempts");
    });
  });

  test("sign-ups and sign-ins of the whole deployment are limited", async () => {
    await withSettings({ AUTH_SIGN_UPS_PER_HOUR: "2", AUTH_SIGN_INS_PER_HOUR: "3" }, async () => {
      const t = harness();
      vi.setSystemTime(10_000_000);
      await signIn(t, "signUp", "First_1", "long-enough");
      await signIn(t, "signUp", "Second_2", "long-enough");
      expect(await refusal(signIn(t, "signUp", "Third_3", "long-enough"))).toBe("TooManyFailedAttempts");
      for (const pseudo of ["First_1", "Second_2", "First_1"]) await signIn(t, "signIn", pseudo, "long-enough");
      expect(await refusal(signIn(t, "signIn", "Second_2", "long-enough"))).toBe("TooManyFailedAttempts");
      vi.setSystemTime(10_000_000 + 60 * 60 * 1000);
      expect((await signIn(t, "signUp", "Third_3", "long-enough")).tokens.token).toBeTruthy();
      expect((await signIn(t, "signIn", "Second_2", "long-enough")).tokens.token).toBeTruthy();
    });
  });
});

describe("deployment settings", () => {
  test("a setting that is not a positive number leaves its default and the deployment up", async () => {
    const cases: [text: string | undefined, expected: number][] = [
      [undefined, 10], ["", 10], ["  ", 10], ["25", 25], ["0.5", 0.5], ["0", 10], ["-3", 10], ["soon", 10], ["Infinity", 10],
    ];
    for (const [text, expected] of cases) {
      if (text === undefined) delete process.env.AUTH_TEST_SETTING;
      else process.env.AUTH_TEST_SETTING = text;
      expect(positiveSetting("AUTH_TEST_SETTING", 10), JSON.stringify(text)).toBe(expected);
    }
    delete process.env.AUTH_TEST_SETTING;

    const saved = process.env.AUTH_ACCESS_TOKEN_MS;
    process.env.AUTH_ACCESS_TOKEN_MS = "an hour";
    vi.resetModules();
    try {
      const t = harness();
      expect((await t.fetch("/launcher/update?target=windows&arch=x86_64&current=0.0.4")).status).toBe(204);
      const { token } = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
      const me = await withToken(t, token);
      expect(await me.query(api.profile.me, {})).toEqual({ edition: "FREE" });
    } finally {
      if (saved === undefined) delete process.env.AUTH_ACCESS_TOKEN_MS;
      else process.env.AUTH_ACCESS_TOKEN_MS = saved;
      vi.resetModules();
    }
  });
});

describe("profile:me", () => {
  test("tells the edition to a caller with a valid token only", async () => {
    const t = harness();
    const { token } = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    expect(await refusal(t.query(api.profile.me, {}))).toBe("Unauthenticated");
    const me = await withToken(t, token);
    expect(await me.query(api.profile.me, {})).toEqual({ edition: "FREE" });
    await t.mutation(internal.publishing.setEdition, { pseudo: "VESPER_9", edition: "PREMIUM" });
    expect(await me.query(api.profile.me, {})).toEqual({ edition: "PREMIUM" });
    expect(await refusal(t.mutation(internal.publishing.setEdition, { pseudo: "Nobody", edition: "ADMIN" }))).toBe(
      "no account with the pseudo Nobody",
    );
  });

  test("an access token of a sign-in that has ended is refused", async () => {
    const t = harness();
    const ended = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const lapsed = (await signIn(t, "signIn", "Vesper_9", "ashes-and-embers")).tokens;
    const alive = (await signIn(t, "signIn", "Vesper_9", "ashes-and-embers")).tokens;
    const session = (token: string) => token.split("|")[1] as Id<"authSessions">;
    await t.run(async (ctx) => {
      await ctx.db.delete(session(ended.refreshToken));
      await ctx.db.patch(session(lapsed.refreshToken), { expirationTime: Date.now() - 1 });
    });
    const cases: [string, string, string][] = [
      ["session deleted", ended.token, "Unauthenticated"],
      ["session past its life", lapsed.token, "Unauthenticated"],
      ["session alive", alive.token, "FREE"],
    ];
    for (const [label, token, expected] of cases) {
      const me = await withToken(t, token);
      const outcome = await me.query(api.profile.me, {}).then((r) => r.edition, (e) => refusal(Promise.reject(e)));
      expect(outcome, label).toBe(expected);
    }
  });

  test("a token is checked for its key, issuer, audience and expiry", async () => {
    const t = harness();
    const { token } = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const jwks = process.env.JWKS!;
    const site = process.env.CONVEX_SITE_URL!;
    const ours = await importPKCS8(process.env.JWT_PRIVATE_KEY!, "RS256");
    const other = (await generateKeyPair("RS256")).privateKey;
    const sub = JSON.parse(atob(token.split(".")[1]!.replace(/-/g, "+").replace(/_/g, "/"))).sub as string;
    const make = (key: CryptoKey, claims: { iss?: string; aud?: string; exp?: number }) =>
      new SignJWT({ sub })
        .setProtectedHeader({ alg: "RS256" })
        .setIssuedAt()
        .setIssuer(claims.iss ?? site)
        .setAudience(claims.aud ?? "convex")
        .setExpirationTime(claims.exp ?? Math.floor(Date.now() / 1000) + 60)
        .sign(key);
    const cases: [string, string, boolean][] = [
      ["issued by sign-in", token, true],
      ["made with the deployment's key", await make(ours, {}), true],
      ["another key", await make(other, {}), false],
      ["another issuer", await make(ours, { iss: "https://elsewhere.test" }), false],
      ["another audience", await make(ours, { aud: "other" }), false],
      ["expired", await make(ours, { exp: Math.floor(Date.now() / 1000) - 5 }), false],
      ["altered payload", token.replace(/\.[^.]+\./, `.${btoa(JSON.stringify({ sub: "x" }))}.`), false],
    ];
    for (const [label, candidate, valid] of cases) {
      expect((await checkAccessToken(candidate, jwks, site)).ok, label).toBe(valid);
    }
  });
});

describe("clean-up of expired sign-ins", () => {
  test("removes what has expired and leaves the rest", async () => {
    const t = harness();
    const kept = (await signIn(t, "signUp", "Vesper_9", "ashes-and-embers")).tokens;
    const expired = (await signIn(t, "signIn", "Vesper_9", "ashes-and-embers")).tokens;
    const renewed = (await t.action(api.auth.signIn, { refreshToken: kept.refreshToken })).tokens;
    const [keptToken, keptSession] = kept.refreshToken.split("|") as [Id<"authRefreshTokens">, Id<"authSessions">];
    const expiredSession = expired.refreshToken.split("|")[1] as Id<"authSessions">;
    const now = Date.now();
    await t.run(async (ctx) => {
      await ctx.db.patch(expiredSession, { expirationTime: now - 1 });
      // The used token of the live sign-in is past its own life.
      await ctx.db.patch(keptToken, { expirationTime: now - 1 });
      const account = (await ctx.db.query("authAccounts").first())!;
      await ctx.db.insert("authVerificationCodes", { accountId: account._id, provider: "password", code: "a", expirationTime: now - 1 });
      await ctx.db.insert("authVerificationCodes", { accountId: account._id, provider: "password", code: "b", expirationTime: now + 60_000 });
      await ctx.db.insert("attemptBuckets", { name: "signIn:old", tokens: 0, updatedAt: now - 2 * 60 * 60 * 1000 });
      await ctx.db.insert("attemptBuckets", { name: "signIn:new", tokens: 0, updatedAt: now });
    });
    await t.mutation(internal.cleanup.expired, {});
    const left = await t.run(async (ctx) => ({
      sessions: (await ctx.db.query("authSessions").collect()).map((s) => s._id),
      tokens: (await ctx.db.query("authRefreshTokens").collect()).map((r) => `${r._id}|${r.sessionId}`),
      codes: (await ctx.db.query("authVerificationCodes").collect()).map((c) => c.code),
      buckets: (await ctx.db.query("attemptBuckets").collect()).map((b) => b.name),
    }));
    expect(left.sessions).toEqual([keptSession]);
    expect(left.tokens).toEqual([renewed.refreshToken]);
    expect(left.codes).toEqual(["b"]);
    expect(left.buckets.sort()).toEqual(["signIn", "signIn:new", "signIn:vesper_9", "signUp"]);
    expect((await t.action(api.auth.signIn, { refreshToken: renewed.refreshToken })).tokens.token).toBeTruthy();
    expect(await refusal(t.action(api.auth.signIn, { refreshToken: expired.refreshToken }))).toBe("InvalidRefreshToken");
  });
});
