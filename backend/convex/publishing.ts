// Publishing, for the studio only: these functions are internal, so a player
// cannot call them; the publish script calls them with the deployment's
// deploy key.

import { ConvexError, type Infer, v } from "convex/values";
import type { Id } from "./_generated/dataModel";
import { internalMutation, type MutationCtx } from "./_generated/server";
import { pseudoKey } from "./rules";
import { edition } from "./schema";
import { parseVersion } from "./versions";

// Where the publish script sends a package before it publishes it.
export const generateUploadUrl = internalMutation({
  args: {},
  returns: v.string(),
  handler: async (ctx) => await ctx.storage.generateUploadUrl(),
});

const plainWord = /^[A-Za-z0-9._-]{1,64}$/;
const visible = /^[\x21-\x7e\u00a0-\uffff]{1,64}$/u;

// The longest texts a publication takes: every player reads the notes with
// the news, and a release is read whole by each call that weighs it.
export const MAX_NOTES_BYTES = 16 * 1024;
export const MAX_URL_LENGTH = 2048;
export const MAX_SIGNATURE_LENGTH = 8192; // base64; a minisign file is under 1 KiB

function checkNotes(notes: string): void {
  if (new TextEncoder().encode(notes).length > MAX_NOTES_BYTES) {
    throw new ConvexError(`the notes must be at most ${MAX_NOTES_BYTES} bytes`);
  }
}

function checkUrl(url: string, what: string): void {
  if (url.length > MAX_URL_LENGTH) throw new ConvexError(`the ${what} URL must be at most ${MAX_URL_LENGTH} characters`);
  if (!/^https?:\/\/[^\s]+$/.test(url)) throw new ConvexError(`the ${what} URL must be http or https`);
}

// The bytes of a base64 text, or null when it is not base64.
function fromBase64(text: string): string | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  try {
    return atob(text);
  } catch {
    return null;
  }
}

function hex(base64: string): string {
  return Array.from(fromBase64(base64) ?? "", (c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
}

// The digest and size of a stored file, as the storage measured them.
async function stored(ctx: MutationCtx, storageId: Id<"_storage">) {
  const meta = await ctx.db.system.get(storageId);
  if (meta === null) throw new ConvexError(`no stored file ${storageId}`);
  return { sha256: hex(meta.sha256), size: meta.size };
}

const hosted = v.union(
  v.object({ storageId: v.id("_storage") }),
  // A package hosted elsewhere: the publisher gives its digest and size.
  v.object({ url: v.string(), sha256: v.string(), size: v.number() }),
);

// The digest and size of a hosted file: the storage's own measure of a stored
// one, the publisher's (checked) of one hosted elsewhere.
async function measuredFile(ctx: MutationCtx, given: Infer<typeof hosted>, what: string) {
  if ("storageId" in given) return { file: { storageId: given.storageId }, measured: await stored(ctx, given.storageId) };
  checkUrl(given.url, what);
  if (!/^[0-9a-f]{64}$/.test(given.sha256)) throw new ConvexError("the SHA-256 must be 64 hex digits");
  if (!Number.isSafeInteger(given.size) || given.size < 0) {
    throw new ConvexError("the size must be a whole number of bytes");
  }
  return { file: { url: given.url }, measured: { sha256: given.sha256, size: given.size } };
}

export const publishGame = internalMutation({
  args: {
    version: v.string(),
    platform: v.string(),
    product: v.string(),
    notes: v.string(),
    package: hosted,
    // The package's manifest, made from the zip by the publish script.
    manifest: v.optional(hosted),
  },
  returns: v.object({
    version: v.string(),
    sha256: v.string(),
    size: v.number(),
    publishedAt: v.number(),
    manifest: v.optional(v.object({ sha256: v.string(), size: v.number() })),
  }),
  handler: async (ctx, args) => {
    if (!visible.test(args.version)) throw new ConvexError("the version must be 1 to 64 visible characters");
    if (!plainWord.test(args.platform)) throw new ConvexError("the platform must be 1 to 64 of a-z A-Z 0-9 . - _");
    if (!plainWord.test(args.product)) throw new ConvexError("the product must be 1 to 64 of a-z A-Z 0-9 . - _");
    checkNotes(args.notes);
    const taken = await ctx.db
      .query("releases")
      .withIndex("productPlatformVersion", (q) =>
        q.eq("product", args.product).eq("platform", args.platform).eq("version", args.version),
      )
      .first();
    if (taken !== null) {
      throw new ConvexError(`version ${args.version} of ${args.product} for ${args.platform} is already published`);
    }
    const { file, measured } = await measuredFile(ctx, args.package, "package");
    const manifest = args.manifest === undefined ? undefined : await measuredFile(ctx, args.manifest, "manifest");
    const publishedAt = Date.now();
    await ctx.db.insert("releases", {
      product: args.product,
      platform: args.platform,
      version: args.version,
      notes: args.notes,
      publishedAt,
      package: file,
      ...measured,
      ...(manifest ? { manifest: { file: manifest.file, ...manifest.measured } } : {}),
    });
    return { version: args.version, ...measured, publishedAt, ...(manifest ? { manifest: manifest.measured } : {}) };
  },
});

export const publishLauncher = internalMutation({
  args: {
    version: v.string(),
    notes: v.string(),
    // The platform keys this installer serves, e.g. "windows-x86_64" and
    // "windows-x86_64-nsis".
    platforms: v.array(v.string()),
    installer: v.union(v.object({ storageId: v.id("_storage") }), v.object({ url: v.string() })),
    signature: v.string(), // base64 of the whole minisign signature file
  },
  returns: v.object({ version: v.string(), publishedAt: v.number() }),
  handler: async (ctx, args) => {
    if (parseVersion(args.version) === null) throw new ConvexError(`not a semantic version: ${args.version}`);
    if (args.platforms.length === 0 || !args.platforms.every((p) => plainWord.test(p))) {
      throw new ConvexError("the platform keys must be 1 to 64 of a-z A-Z 0-9 . - _");
    }
    checkNotes(args.notes);
    if (args.platforms.length > 16) throw new ConvexError("a launcher release serves at most 16 platform keys");
    const signature = args.signature.length <= MAX_SIGNATURE_LENGTH ? fromBase64(args.signature) : null;
    if (signature === null || !signature.startsWith("untrusted comment:")) {
      throw new ConvexError("the signature must be a minisign signature file in base64");
    }
    if ("url" in args.installer) checkUrl(args.installer.url, "installer");
    const taken = await ctx.db
      .query("launcherReleases")
      .withIndex("version", (q) => q.eq("version", args.version))
      .first();
    if (taken !== null) throw new ConvexError(`launcher version ${args.version} is already published`);
    if ("storageId" in args.installer) await stored(ctx, args.installer.storageId);
    const publishedAt = Date.now();
    await ctx.db.insert("launcherReleases", {
      version: args.version,
      notes: args.notes,
      publishedAt,
      installers: args.platforms.map((platform) => ({ platform, file: args.installer, signature: args.signature })),
    });
    return { version: args.version, publishedAt };
  },
});

export const setEdition = internalMutation({
  args: { pseudo: v.string(), edition },
  returns: v.null(),
  handler: async (ctx, args) => {
    const account = await ctx.db
      .query("authAccounts")
      .withIndex("providerAndAccountId", (q) =>
        q.eq("provider", "password").eq("providerAccountId", pseudoKey(args.pseudo)),
      )
      .unique();
    if (account === null) throw new ConvexError(`no account with the pseudo ${args.pseudo}`);
    await ctx.db.patch(account.userId, { edition: args.edition });
    return null;
  },
});
