import { authTables } from "@convex-dev/auth/server";
import { defineSchema, defineTable } from "convex/server";
import { v } from "convex/values";

export const edition = v.union(v.literal("FREE"), v.literal("NORMAL"), v.literal("PREMIUM"), v.literal("ADMIN"));

// A published file: uploaded to this deployment's file storage, or hosted
// elsewhere and named by its URL.
export const hostedFile = v.union(
  v.object({ storageId: v.id("_storage") }),
  v.object({ url: v.string() }),
);

export default defineSchema({
  ...authTables,
  // The auth library's tables, with the indexes the clean-up of expired
  // sign-ins walks.
  authSessions: authTables.authSessions.index("expirationTime", ["expirationTime"]),
  authRefreshTokens: authTables.authRefreshTokens.index("expirationTime", ["expirationTime"]),
  authVerificationCodes: authTables.authVerificationCodes.index("expirationTime", ["expirationTime"]),
  // The token buckets of the attempt limits (convex/limits.ts).
  attemptBuckets: defineTable({
    name: v.string(),
    tokens: v.number(),
    updatedAt: v.number(),
  })
    .index("name", ["name"])
    .index("updatedAt", ["updatedAt"]),
  // The account identifier (the pseudo folded to lower case) lives in the
  // password account of authAccounts; the user keeps the pseudo as typed.
  users: defineTable({
    pseudo: v.string(),
    edition,
  }),
  releases: defineTable({
    product: v.string(),
    platform: v.string(),
    version: v.string(),
    notes: v.string(),
    publishedAt: v.number(), // milliseconds since the Unix epoch
    package: hostedFile,
    size: v.number(),
    sha256: v.string(), // lower-case hexadecimal
    // The package's manifest (its entries, offsets and digests), a published
    // file of its own; absent from publications made before manifests.
    manifest: v.optional(v.object({ file: hostedFile, size: v.number(), sha256: v.string() })),
  })
    .index("platformProductPublishedAt", ["platform", "product", "publishedAt"])
    .index("productPublishedAt", ["product", "publishedAt"])
    .index("productPlatformVersion", ["product", "platform", "version"]),
  launcherReleases: defineTable({
    version: v.string(), // a semantic version
    notes: v.string(),
    publishedAt: v.number(),
    // One entry per platform key of the update manifest.
    installers: v.array(
      v.object({
        platform: v.string(),
        file: hostedFile,
        signature: v.string(), // base64 of the whole minisign signature file
      }),
    ),
  })
    .index("version", ["version"])
    .index("publishedAt", ["publishedAt"]),
});
