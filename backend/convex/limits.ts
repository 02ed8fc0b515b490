// Limits on sign-in attempts and account creations, beyond the library's own
// limit on failed attempts per account: token buckets kept in a table, one
// per pseudo (known or not) for sign-ins, and one for all sign-ins and one
// for all sign-ups of the deployment. Each bucket holds at most its hourly
// allowance and refills evenly over the hour.

import { v } from "convex/values";
import { internalMutation, type MutationCtx } from "./_generated/server";
import { HOUR_MS, positiveSetting } from "./settings";

type Bucket = { name: string; perHour: number };

function buckets(flow: "signIn" | "signUp", key: string | null): Bucket[] {
  if (flow === "signUp") return [{ name: "signUp", perHour: positiveSetting("AUTH_SIGN_UPS_PER_HOUR", 500) }];
  const all = { name: "signIn", perHour: positiveSetting("AUTH_SIGN_INS_PER_HOUR", 20_000) };
  if (key === null) return [all];
  return [{ name: `signIn:${key}`, perHour: positiveSetting("AUTH_SIGN_INS_PER_PSEUDO_PER_HOUR", 30) }, all];
}

async function level(ctx: MutationCtx, bucket: Bucket, now: number) {
  const row = await ctx.db
    .query("attemptBuckets")
    .withIndex("name", (q) => q.eq("name", bucket.name))
    .unique();
  if (row === null) return { row, tokens: bucket.perHour };
  const refilled = ((now - row.updatedAt) / HOUR_MS) * bucket.perHour;
  return { row, tokens: Math.min(bucket.perHour, row.tokens + Math.max(0, refilled)) };
}

// Takes one attempt from each bucket of the flow, or none when one of them is
// empty: false then, and the attempt is refused.
export const take = internalMutation({
  args: { flow: v.union(v.literal("signIn"), v.literal("signUp")), key: v.union(v.string(), v.null()) },
  returns: v.boolean(),
  handler: async (ctx, { flow, key }) => {
    const now = Date.now();
    const levels = [];
    for (const bucket of buckets(flow, key)) levels.push({ bucket, ...(await level(ctx, bucket, now)) });
    if (levels.some(({ tokens }) => tokens < 1)) return false;
    for (const { bucket, row, tokens } of levels) {
      if (row === null) await ctx.db.insert("attemptBuckets", { name: bucket.name, tokens: tokens - 1, updatedAt: now });
      else await ctx.db.patch(row._id, { tokens: tokens - 1, updatedAt: now });
    }
    return true;
  },
});
