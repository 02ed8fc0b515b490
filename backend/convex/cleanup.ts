// Removes what has expired from the auth tables: sign-ins (sessions) past
// their total life with the refresh tokens they issued, refresh tokens past
// theirs, verification codes, and the attempt limits' buckets that have been
// full again for a while. In batches, so that one run stays within a
// mutation's limits; a full batch schedules the next one at once.

import { internal } from "./_generated/api";
import { internalMutation } from "./_generated/server";
import { endSession } from "./auth";
import { HOUR_MS } from "./settings";

export const BATCH = 200;

export const expired = internalMutation({
  args: {},
  handler: async (ctx) => {
    const now = Date.now();
    const sessions = await ctx.db
      .query("authSessions")
      .withIndex("expirationTime", (q) => q.lt("expirationTime", now))
      .take(BATCH);
    for (const session of sessions) await endSession(ctx, session._id);
    const tokens = await ctx.db
      .query("authRefreshTokens")
      .withIndex("expirationTime", (q) => q.lt("expirationTime", now))
      .take(BATCH);
    for (const token of tokens) await ctx.db.delete(token._id);
    const codes = await ctx.db
      .query("authVerificationCodes")
      .withIndex("expirationTime", (q) => q.lt("expirationTime", now))
      .take(BATCH);
    for (const code of codes) await ctx.db.delete(code._id);
    // A bucket untouched for an hour is full: the same as no bucket.
    const buckets = await ctx.db
      .query("attemptBuckets")
      .withIndex("updatedAt", (q) => q.lt("updatedAt", now - HOUR_MS))
      .take(BATCH);
    for (const bucket of buckets) await ctx.db.delete(bucket._id);
    const more = [sessions, tokens, codes, buckets].some((batch) => batch.length === BATCH);
    if (more) await ctx.scheduler.runAfter(0, internal.cleanup.expired, {});
    return null;
  },
});
