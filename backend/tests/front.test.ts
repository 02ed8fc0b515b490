// The test front over real HTTP, as the launcher's contract tests use it: a
// child process on free ports, the publish script run against it.

import { type ChildProcess, execFile, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmod, mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { crc32, inflateRawSync } from "node:zlib";
import { SignJWT, importPKCS8 } from "jose";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { checkAccessToken } from "../test-front/tokens";

const run = promisify(execFile);
const backend = join(import.meta.dirname, "..");

let front: ChildProcess;
let api = "";
let site = "";
let adminKey = "";
let work = "";

beforeAll(async () => {
  work = await mkdtemp(join(tmpdir(), "front-test-"));
  front = spawn("node", ["--import", "tsx", "test-front/front.ts", "--max-failures", "2"], {
    cwd: backend,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: front.stdout! }).once("line", resolve);
    front.once("exit", (code) => reject(new Error(`the front ended with ${code}`)));
  });
  ({ api, site, adminKey } = JSON.parse(line));
});

afterAll(async () => {
  front?.kill("SIGTERM");
  await rm(work, { recursive: true, force: true });
});

async function post(endpoint: string, body: unknown, headers: Record<string, string> = {}) {
  const response = await fetch(`${api}/api/${endpoint}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

const signIn = (flow: string, pseudo: string, password: string) =>
  post("action", { args: { params: { flow, password, pseudo }, provider: "password" }, format: "json", path: "auth:signIn" });

async function publish(...args: string[]) {
  return await run("node", ["--import", "tsx", "scripts/publish.ts", ...args], {
    cwd: backend,
    env: { ...process.env, CONVEX_SELF_HOSTED_URL: api, CONVEX_SELF_HOSTED_ADMIN_KEY: adminKey },
  });
}

// The publish script with the variables of a hosted deployment instead.
async function publishWith(env: Record<string, string>, ...args: string[]) {
  const { CONVEX_SELF_HOSTED_URL: _url, CONVEX_SELF_HOSTED_ADMIN_KEY: _key, ...rest } = process.env;
  return await run("node", ["--import", "tsx", "scripts/publish.ts", ...args], { cwd: backend, env: { ...rest, ...env } });
}

describe("the function API", () => {
  test("answers with the envelope; refusals keep only the ConvexError data", async () => {
    const cases: [label: string, endpoint: string, body: unknown, status: number, expected: unknown][] = [
      ["a query", "query", { args: { platform: "windows-x86_64", product: "game" }, format: "json", path: "releases:latest" },
        200, { status: "success", value: null }],
      ["an empty list", "query", { args: {}, format: "json", path: "releases:news" }, 200, { status: "success", value: [] }],
      ["an unknown function", "query", { args: {}, path: "releases:oldest" }, 200,
        { status: "error", errorMessage: "Could not find public function for 'releases:oldest'" }],
      ["an internal function", "mutation", { args: {}, path: "publishing:generateUploadUrl" }, 200,
        { status: "error", errorMessage: "Could not find public function for 'publishing:generateUploadUrl'" }],
      ["the wrong kind", "query", { args: {}, path: "auth:signIn" }, 200,
        { status: "error", errorMessage: "Trying to execute auth:signIn as query, but it is defined as action" }],
      ["a body that is not JSON", "query", "{", 400, { code: "BadJsonBody", message: "the body is not valid JSON" }],
      ["arguments that are not an object", "query", { args: 3, path: "releases:news" }, 400,
        { code: "BadJsonBody", message: '"args" must be a JSON object' }],
    ];
    for (const [label, endpoint, body, status, expected] of cases) {
      const reply = await post(endpoint, body);
      expect(reply.status, label).toBe(status);
      expect(reply.body, label).toEqual(expected);
    }
    const refused = await signIn("signUp", "ab", "long-enough");
    expect(refused.body).toEqual({ status: "error", errorMessage: expect.stringMatching(/Server Error$/), errorData: "BadPseudo" });
    const unauthenticated = await post("query", { args: {}, path: "profile:me" });
    expect(unauthenticated.body.errorData).toBe("Unauthenticated");
  });

  test("a bearer token is checked before the function runs; a bad one is a 401", async () => {
    const { body } = await signIn("signUp", "Corvin", "cinder-path");
    const token: string = body.value.tokens.token;
    const me = (authorization: string) => post("query", { args: {}, format: "json", path: "profile:me" }, { Authorization: authorization });
    expect((await me(`Bearer ${token}`)).body).toEqual({ status: "success", value: { edition: "FREE" } });
    for (const bad of [`Bearer ${token}x`, `Bearer ${token.split(".").slice(0, 2).join(".")}.`, "Bearer garbage"]) {
      expect(await me(bad)).toEqual({
        status: 401,
        body: { code: "Unauthenticated", message: expect.stringContaining("Could not verify OIDC token claim") },
      });
    }
    expect((await me("Basic Y29ydmlu")).status).toBe(401);
    expect((await me(`Convex ${adminKey}x`)).status).toBe(401);
  });

  test("the refusals of sign-in and the limit on failed attempts", async () => {
    await signIn("signUp", "Ysolde", "lantern-44");
    const texts = [];
    for (const [flow, pseudo, password] of [["signUp", "ysolde", "other-one"], ["signIn", "Ysolde", "wrong-1"],
      ["signIn", "Ysolde", "wrong-2"], ["signIn", "Ysolde", "lantern-44"], ["signIn", "Nobody", "lantern-44"]]) {
      texts.push((await signIn(flow!, pseudo!, password!)).body.errorData);
    }
    expect(texts).toEqual(["Account ysolde already exists", "InvalidSecret", "InvalidSecret", "TooManyFailedAttempts", "InvalidAccountId"]);
  });
});

describe("publishing through the front", () => {
  test("a published game is the latest release and downloads intact", async () => {
    const zip = join(work, "game.zip");
    const bytes = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7919) % 251));
    await writeFile(zip, bytes);
    const published = await publish("publish-game", "--version", "1.0.0", "--notes", "Première version", zip);
    expect(JSON.parse(published.stdout)).toMatchObject({ version: "1.0.0", size: bytes.length });
    const { body } = await post("query", { args: { platform: "windows-x86_64", product: "game" }, format: "json", path: "releases:latest" });
    expect(body.value).toMatchObject({ version: "1.0.0", notes: "Première version", size: bytes.length });
    expect(body.value.url.startsWith(`${api}/api/storage/`)).toBe(true);
    const download = await fetch(body.value.url);
    expect(download.headers.get("content-length")).toBe(String(bytes.length));
    expect(Buffer.from(await download.arrayBuffer()).equals(bytes)).toBe(true);
    await expect(publish("publish-game", "--version", "1.0.0", zip)).rejects.toThrow(/already published/);
    await expect(publish("set-edition", "Nobody", "ADMIN")).rejects.toThrow(/no account with the pseudo Nobody/);
  });

  test("a published zip's manifest is made from it, stored, and named by the latest release", async () => {
    const staging = join(work, "manifest-staging");
    const program = Buffer.from(Array.from({ length: 120_000 }, (_, i) => (i * 7919 + (i >> 7)) % 256));
    const readme = "Ligne de la vigie.\n".repeat(2000);
    await mkdir(join(staging, "bin"), { recursive: true });
    await writeFile(join(staging, "bin", "ashen-vigil.exe"), program);
    await writeFile(join(staging, "readme.txt"), readme);
    await chmod(join(staging, "bin", "ashen-vigil.exe"), 0o755);
    await chmod(join(staging, "readme.txt"), 0o644);
    // Streamed through a pipe: sizes and CRC-32 in data descriptors, local
    // headers whose extra fields differ from the central directory's.
    const zip = join(work, "streamed.zip");
    await run("sh", ["-c", `zip -q -r - . | cat > ${JSON.stringify(zip)}`], { cwd: staging });
    const published = await publish("publish-game", "--version", "5.0.0", zip);
    expect(published.stderr).toBe("");
    const { body } = await post("query", { args: { platform: "windows-x86_64", product: "game" }, format: "json", path: "releases:latest" });
    expect(body.value.version).toBe("5.0.0");
    const link = body.value.manifest;
    expect(Object.keys(link).sort()).toEqual(["sha256", "size", "url"]);
    expect(JSON.parse(published.stdout).manifest).toEqual({ sha256: link.sha256, size: link.size });
    const served = Buffer.from(await (await fetch(link.url)).arrayBuffer());
    expect(served.length).toBe(link.size);
    expect(createHash("sha256").update(served).digest("hex")).toBe(link.sha256);

    const manifest = JSON.parse(served.toString("utf8"));
    const bytes = await readFile(zip);
    expect(Object.keys(manifest)).toEqual(["format", "zip", "entries"]);
    expect(manifest.format).toBe(1);
    expect(manifest.zip).toEqual({ size: bytes.length, sha256: body.value.sha256 });
    const contents: Record<string, [string, number, Buffer]> = {
      "bin/": ["folder", 0o755, Buffer.alloc(0)],
      "bin/ashen-vigil.exe": ["file", 0o755, program],
      "readme.txt": ["file", 0o644, Buffer.from(readme)],
    };
    expect(manifest.entries.map((e: { path: string }) => e.path).sort()).toEqual(Object.keys(contents).sort());
    for (const entry of manifest.entries) {
      const [kind, mode, content] = contents[entry.path]!;
      expect(Object.keys(entry), entry.path).toEqual(
        ["path", "kind", "mode", "method", "header", "data", "compressed", "size", "crc32", "sha256"]);
      expect({ kind: entry.kind, mode: entry.mode, size: entry.size }, entry.path).toEqual({ kind, mode, size: content.length });
      expect(entry.sha256, entry.path).toBe(createHash("sha256").update(content).digest("hex"));
      expect(entry.crc32, entry.path).toBe(crc32(content));
      expect(bytes.readUInt32LE(entry.header), entry.path).toBe(0x04034b50);
      // The data offset is where the entry's bytes start, past the local header's own fields.
      const raw = bytes.subarray(entry.data, entry.data + entry.compressed);
      expect((entry.method === 8 ? inflateRawSync(raw) : raw).equals(content), entry.path).toBe(true);
    }

    // Not a zip: published without a manifest, and the publisher is told.
    const other = join(work, "not-a-zip.zip");
    await writeFile(other, "no central directory here");
    const plain = await publish("publish-game", "--version", "5.0.1", other);
    expect(plain.stderr).toMatch(/^published without a manifest: Manifeste impossible : the central directory cannot be read/);
    const { body: newest } = await post("query", { args: { platform: "windows-x86_64", product: "game" }, format: "json", path: "releases:latest" });
    expect(newest.value.version).toBe("5.0.1");
    expect(newest.value).not.toHaveProperty("manifest");
  });

  test("an upload URL serves once", async () => {
    const call = await post("function", { args: {}, format: "json", path: "publishing:generateUploadUrl" }, { Authorization: `Convex ${adminKey}` });
    const url: string = call.body.value;
    expect(url.startsWith(`${api}/api/storage/upload?token=`)).toBe(true);
    expect((await fetch(url, { method: "POST", body: "one" })).status).toBe(200);
    expect((await fetch(url, { method: "POST", body: "two" })).status).toBe(401);
  });

  test("the update route answers 400, 204 and the manifest over HTTP", async () => {
    const installer = join(work, "setup.exe");
    const signature = join(work, "setup.exe.minisig");
    await writeFile(installer, "MZ pretend setup");
    await writeFile(signature, "untrusted comment: signature from minisign secret key\nRWQ=\ntrusted comment: x\nAAA=\n");
    const check = (current: string) => fetch(`${site}/launcher/update?target=windows&arch=x86_64&current=${current}`);
    expect((await check("0.0.4")).status).toBe(204);
    expect((await check("0.0")).status).toBe(400);
    await publish("publish-launcher", "--version", "0.1.0", "--notes", "Nouveau lanceur", "--signature", signature, installer);
    const found = await check("0.0.4");
    expect(found.status).toBe(200);
    const manifest = await found.json();
    expect(manifest.notes).toBe("Nouveau lanceur");
    const entry = manifest.platforms["windows-x86_64-nsis"];
    expect(manifest.platforms["windows-x86_64"]).toEqual(entry);
    expect(Buffer.from(entry.signature, "base64").toString()).toMatch(/^untrusted comment:/);
    expect(await (await fetch(entry.url)).text()).toBe("MZ pretend setup");
    expect((await fetch(`${site}/files/missing-setup.exe`)).status).toBe(404);

    // A release for another platform is offered to that platform only.
    await writeFile(installer, "ELF pretend launcher");
    await publish("publish-launcher", "--version", "0.2.0", "--platform", "linux-x86_64", "--signature", signature, installer);
    const linux = await fetch(`${site}/launcher/update?target=linux&arch=x86_64&current=0.0.4`);
    expect(Object.keys((await linux.json()).platforms)).toEqual(["linux-x86_64"]);
    expect((await (await check("0.0.4")).json()).version).toBe("0.1.0");
    expect((await fetch(`${site}/launcher/update?current=0.0.4`)).status).toBe(400);
  });

  test("with a deploy key, the deployment URL must be given", async () => {
    const zip = join(work, "other.zip");
    await writeFile(zip, "PK");
    await expect(publishWith({ CONVEX_DEPLOY_KEY: "prod:happy-otter-123|secret" }, "publish-game", "--version", "1.0.0", zip))
      .rejects.toThrow(/set CONVEX_URL/);
    // Given, it is the URL called: here the front, with the front's key.
    const published = await publishWith({ CONVEX_DEPLOY_KEY: adminKey, CONVEX_URL: api },
      "publish-game", "--version", "1.0.1", "--url", "https://cdn.example.test/other.zip", zip);
    expect(JSON.parse(published.stdout)).toMatchObject({ version: "1.0.1", size: 2 });
  });
});

describe("the deployment's keys", () => {
  test("the key script writes a pair that signs and checks access tokens, in files only their owner reads", async () => {
    const privateFile = join(work, "jwt-private-key.txt");
    const jwksFile = join(work, "jwks.json");
    await run("node", ["scripts/generate-keys.mjs", privateFile, jwksFile], { cwd: backend });
    for (const file of [privateFile, jwksFile]) expect((await stat(file)).mode & 0o777, file).toBe(0o600);
    const privateKey = await readFile(privateFile, "utf8");
    expect(privateKey).toMatch(/^-----BEGIN PRIVATE KEY----- \S[^\n]*-----END PRIVATE KEY-----$/);
    const token = await new SignJWT({ sub: "user|session" })
      .setProtectedHeader({ alg: "RS256" })
      .setIssuer("https://site.test")
      .setAudience("convex")
      .setExpirationTime("1m")
      .sign(await importPKCS8(privateKey, "RS256"));
    expect((await checkAccessToken(token, await readFile(jwksFile, "utf8"), "https://site.test")).ok).toBe(true);
    // An existing file is never overwritten.
    await expect(run("node", ["scripts/generate-keys.mjs", privateFile, join(work, "other.json")], { cwd: backend })).rejects.toThrow();
    expect(await readFile(privateFile, "utf8")).toBe(privateKey);
  });
});
