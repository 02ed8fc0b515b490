// Publishes game builds and launcher installers to a deployment, and sets a
// player's edition, through the deployment's internal functions.
//
//   publish-game --version V [--platform windows-x86_64] [--product game]
//                [--notes TEXT] [--url URL] FILE.zip
//   publish-launcher --version V [--platform windows-x86_64] [--notes TEXT]
//                --signature FILE.minisig [--url URL] FILE
//   set-edition PSEUDO EDITION
//
// With --url, FILE is hosted already at that URL (any HTTP file host or CDN)
// and is only read, for its digest and size; without it, FILE is uploaded to
// the deployment's file storage. Either way it is read in pieces, never whole.
// A game package's manifest (scripts/manifest.ts) is made from FILE and
// uploaded to the deployment's file storage; a file of which none can be made
// is published without one, and the reason is written to the standard error.
//
// The deployment comes from the standard variables of the Convex tools:
// CONVEX_DEPLOY_KEY with CONVEX_URL (the deployment's URL, as its dashboard
// shows it), or CONVEX_SELF_HOSTED_URL with CONVEX_SELF_HOSTED_ADMIN_KEY.

import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { open, readFile, stat } from "node:fs/promises";
import { basename } from "node:path";
import { Readable } from "node:stream";
import { parseArgs } from "node:util";
import { makeManifest } from "./manifest";

type Deployment = { url: string; adminKey: string };

function deployment(env: NodeJS.ProcessEnv): Deployment {
  if (env.CONVEX_SELF_HOSTED_URL && env.CONVEX_SELF_HOSTED_ADMIN_KEY) {
    return { url: env.CONVEX_SELF_HOSTED_URL.replace(/\/+$/, ""), adminKey: env.CONVEX_SELF_HOSTED_ADMIN_KEY };
  }
  const key = env.CONVEX_DEPLOY_KEY;
  if (!key) throw new Error("set CONVEX_DEPLOY_KEY and CONVEX_URL, or CONVEX_SELF_HOSTED_URL and CONVEX_SELF_HOSTED_ADMIN_KEY");
  // The URL depends on the deployment's region (and may be a custom domain):
  // it is not derived from the key's name.
  const url = env.CONVEX_URL;
  if (!url) throw new Error("set CONVEX_URL to the deployment's URL (its dashboard shows it)");
  if (!/^https?:\/\//.test(url)) throw new Error(`CONVEX_URL is not an http or https URL: ${url}`);
  return { url: url.replace(/\/+$/, ""), adminKey: key };
}

// One call of a function, internal ones included, with the deployment's key.
async function call(d: Deployment, path: string, args: Record<string, unknown>): Promise<unknown> {
  const response = await fetch(`${d.url}/api/function`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Convex ${d.adminKey}` },
    body: JSON.stringify({ path, args, format: "json" }),
  });
  const text = await response.text();
  let reply: { status?: string; value?: unknown; errorMessage?: string; errorData?: unknown };
  try {
    reply = JSON.parse(text);
  } catch {
    throw new Error(`${path}: HTTP ${response.status}: ${text}`);
  }
  if (reply.status === "success") return reply.value ?? null;
  const data = typeof reply.errorData === "string" ? reply.errorData : JSON.stringify(reply.errorData ?? "");
  throw new Error(reply.errorData !== undefined ? data : (reply.errorMessage ?? `${path}: HTTP ${response.status}`));
}

// The SHA-256 (hexadecimal) and size of a file, read in pieces.
async function measure(file: string): Promise<{ sha256: string; size: number }> {
  const hash = createHash("sha256");
  let size = 0;
  for await (const piece of createReadStream(file)) {
    hash.update(piece as Buffer);
    size += (piece as Buffer).length;
  }
  return { sha256: hash.digest("hex"), size };
}

// Sends a file (read as it goes) or some bytes to the deployment's storage.
async function upload(d: Deployment, file: string | { bytes: Buffer; type: string }): Promise<string> {
  const uploadUrl = (await call(d, "publishing:generateUploadUrl", {})) as string;
  const size = typeof file === "string" ? (await stat(file)).size : file.bytes.length;
  const response = await fetch(uploadUrl, {
    method: "POST",
    headers: {
      "Content-Type": typeof file === "string" ? "application/octet-stream" : file.type,
      "Content-Length": String(size),
    },
    body: typeof file === "string" ? (Readable.toWeb(createReadStream(file)) as ReadableStream<Uint8Array>) : file.bytes,
    duplex: "half",
  } as RequestInit & { duplex: "half" });
  if (!response.ok) throw new Error(`the upload failed: HTTP ${response.status}: ${await response.text()}`);
  const { storageId } = (await response.json()) as { storageId: string };
  return storageId;
}

// The installer kind names the extra platform key of the update manifest.
async function bundleKind(file: string): Promise<"msi" | "nsis"> {
  const compound = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
  const head = Buffer.alloc(8);
  const handle = await open(file, "r");
  try {
    await handle.read(head, 0, 8, 0);
  } finally {
    await handle.close();
  }
  if (head.equals(compound) || basename(file).includes(".msi")) return "msi";
  return "nsis";
}

const usage = `usage:
  publish-game --version V [--platform windows-x86_64] [--product game] [--notes TEXT] [--url URL] FILE.zip
  publish-launcher --version V [--platform windows-x86_64] [--notes TEXT] --signature FILE.minisig [--url URL] FILE
  set-edition PSEUDO EDITION
`;

async function main(argv: string[]): Promise<number> {
  const [command, ...rest] = argv;
  const { values, positionals } = parseArgs({
    args: rest,
    allowPositionals: true,
    options: {
      version: { type: "string" },
      platform: { type: "string", default: "windows-x86_64" },
      product: { type: "string", default: "game" },
      notes: { type: "string", default: "" },
      signature: { type: "string" },
      url: { type: "string" },
    },
  });
  const d = deployment(process.env);
  if (command === "publish-game" && values.version !== undefined && positionals.length === 1) {
    const file = positionals[0]!;
    const manifest = await makeManifest(file);
    if ("refused" in manifest) process.stderr.write(`published without a manifest: ${manifest.refused}\n`);
    const pkg = values.url ? { url: values.url, ...(await measure(file)) } : { storageId: await upload(d, file) };
    const release = await call(d, "publishing:publishGame", {
      version: values.version,
      platform: values.platform,
      product: values.product,
      notes: values.notes,
      package: pkg,
      ...("text" in manifest
        ? { manifest: { storageId: await upload(d, { bytes: Buffer.from(manifest.text), type: "application/json" }) } }
        : {}),
    });
    process.stdout.write(`${JSON.stringify(release)}\n`);
    return 0;
  }
  if (command === "publish-launcher" && values.version !== undefined && values.signature && positionals.length === 1) {
    const file = positionals[0]!;
    const signature = await readFile(values.signature);
    const platform = values.platform!;
    if (signature.length > 4096 || !signature.toString("latin1").startsWith("untrusted comment:")) {
      throw new Error(`${values.signature} is not a minisign signature file`);
    }
    const installer = values.url ? { url: values.url } : { storageId: await upload(d, file) };
    const release = await call(d, "publishing:publishLauncher", {
      version: values.version,
      notes: values.notes,
      // A Windows installer also serves under the key of its kind.
      platforms: platform.startsWith("windows-") ? [platform, `${platform}-${await bundleKind(file)}`] : [platform],
      installer,
      signature: signature.toString("base64"),
    });
    process.stdout.write(`${JSON.stringify(release)}\n`);
    return 0;
  }
  if (command === "set-edition" && positionals.length === 2) {
    const [pseudo, edition] = positionals as [string, string];
    if (!["FREE", "NORMAL", "PREMIUM", "ADMIN"].includes(edition)) {
      process.stderr.write("the edition must be FREE, NORMAL, PREMIUM or ADMIN\n");
      return 2;
    }
    await call(d, "publishing:setEdition", { pseudo, edition });
    return 0;
  }
  process.stderr.write(usage);
  return 2;
}

main(process.argv.slice(2)).then(
  (code) => process.exit(code),
  (error: unknown) => {
    process.stderr.write(`${error instanceof Error ? error.message : String(error)}\n`);
    process.exit(1);
  },
);
