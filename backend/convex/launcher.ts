// The launcher's own releases and the update manifest its self-update reads.

import { v } from "convex/values";
import type { Doc } from "./_generated/dataModel";
import { internalQuery } from "./_generated/server";
import { fileUrl } from "./files";
import { compareVersions, parseVersion, type Version } from "./versions";

// "2025-03-01T12:00:00Z": RFC 3339, whole seconds, UTC.
export function rfc3339(epochMs: number): string {
  return new Date(epochMs).toISOString().replace(/\.\d{3}Z$/, "Z");
}

// The launcher releases the update route weighs: the most recently published
// ones. A studio publishes a launcher a few times a year.
export const LAUNCHER_RELEASES_READ = 500;

// The platform keys a launcher looks for in a manifest, in its order: the
// target, the arch and the bundle kind of its installer, then the target and
// the arch alone.
export function platformKeys(target: string, arch: string): string[] {
  return [`${target}-${arch}-nsis`, `${target}-${arch}`];
}

const manifest = v.object({
  version: v.string(),
  notes: v.string(),
  pub_date: v.string(),
  platforms: v.record(v.string(), v.object({ url: v.string(), signature: v.string() })),
});

// The manifest of the newest launcher that has an installer for the asking
// launcher's platform, if it is strictly newer than `current` (a semantic
// version), else null. A release whose installer was deleted from storage is
// passed over for the next newest.
export const updateFor = internalQuery({
  args: { current: v.string(), target: v.string(), arch: v.string() },
  returns: v.union(manifest, v.null()),
  handler: async (ctx, { current, target, arch }) => {
    const running = parseVersion(current);
    if (running === null) return null;
    const keys = platformKeys(target, arch);
    const candidates: { version: Version; release: Doc<"launcherReleases"> }[] = [];
    for (const release of await ctx.db
      .query("launcherReleases")
      .withIndex("publishedAt")
      .order("desc")
      .take(LAUNCHER_RELEASES_READ)) {
      const version = parseVersion(release.version);
      if (version === null || compareVersions(version, running) <= 0) continue;
      if (!release.installers.some((installer) => keys.includes(installer.platform))) continue;
      candidates.push({ version, release });
    }
    candidates.sort((a, b) => compareVersions(b.version, a.version));
    for (const { release } of candidates) {
      // Entries whose installer is gone are left out; the release serves if
      // the asking platform's entry is still whole.
      const platforms: Record<string, { url: string; signature: string }> = {};
      for (const installer of release.installers) {
        const url = await fileUrl(ctx, installer.file, `launcher ${release.version} for ${installer.platform}`);
        if (url !== null) platforms[installer.platform] = { url, signature: installer.signature };
      }
      if (!keys.some((key) => key in platforms)) continue;
      return { version: release.version, notes: release.notes, pub_date: rfc3339(release.publishedAt), platforms };
    }
    return null;
  },
});
