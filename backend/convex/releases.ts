// The catalogue of game builds: the newest build of a product for a platform,
// and the release notes.

import { v } from "convex/values";
import { query } from "./_generated/server";
import { fileUrl } from "./files";

const release = v.object({
  version: v.string(),
  url: v.string(),
  sha256: v.string(),
  size: v.number(),
  notes: v.string(),
  publishedAt: v.number(),
  platform: v.string(),
  product: v.string(),
  // The package's manifest, when it was published with one.
  manifest: v.optional(v.object({ url: v.string(), sha256: v.string(), size: v.number() })),
});

const newsEntry = v.object({ version: v.string(), notes: v.string(), publishedAt: v.number() });

// Publications weighed by one call: a release whose package was deleted is
// passed over for the one published before it, this many at most.
const LATEST_READ = 20;
// The news: at most this many versions, found among at most NEWS_READ
// publications (a version published for several platforms is one entry).
export const NEWS_ENTRIES = 50;
const NEWS_READ = 500;

// The most recently published build (not the highest version: publishing an
// older version again is how a studio rolls back) whose package is still
// there.
export const latest = query({
  args: { platform: v.string(), product: v.string() },
  returns: v.union(release, v.null()),
  handler: async (ctx, { platform, product }) => {
    for (const r of await ctx.db
      .query("releases")
      .withIndex("platformProductPublishedAt", (q) => q.eq("platform", platform).eq("product", product))
      .order("desc")
      .take(LATEST_READ)) {
      const url = await fileUrl(ctx, r.package, `version ${r.version} of ${r.product} for ${r.platform}`);
      if (url === null) continue;
      // A manifest whose stored file was deleted is left out: the package still serves.
      const manifestUrl = r.manifest ? await fileUrl(ctx, r.manifest.file, `the manifest of version ${r.version}`) : null;
      return {
        version: r.version,
        url,
        sha256: r.sha256,
        size: r.size,
        notes: r.notes,
        publishedAt: r.publishedAt,
        platform: r.platform,
        product: r.product,
        ...(r.manifest && manifestUrl !== null
          ? { manifest: { url: manifestUrl, sha256: r.manifest.sha256, size: r.manifest.size } }
          : {}),
      };
    }
    return null;
  },
});

// One entry per version of the game, newest first: a build published for
// several platforms has one set of notes, those of its latest publication.
export const news = query({
  args: {},
  returns: v.array(newsEntry),
  handler: async (ctx) => {
    const seen = new Set<string>();
    const entries = [];
    for (const r of await ctx.db
      .query("releases")
      .withIndex("productPublishedAt", (q) => q.eq("product", "game"))
      .order("desc")
      .take(NEWS_READ)) {
      if (seen.has(r.version)) continue;
      seen.add(r.version);
      entries.push({ version: r.version, notes: r.notes, publishedAt: r.publishedAt });
      if (entries.length === NEWS_ENTRIES) break;
    }
    return entries;
  },
});
