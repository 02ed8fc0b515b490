import { getAuthSessionId, getAuthUserId } from "@convex-dev/auth/server";
import { ConvexError, v } from "convex/values";
import { query } from "./_generated/server";
import { refusals } from "./rules";
import { edition } from "./schema";

// The caller's edition; only for a caller with a valid access token whose
// sign-in has not ended (an access token outlives nothing it was issued for:
// a sign-in ended by a reused refresh token, by its expiry or by the studio
// ends it too).
export const me = query({
  args: {},
  returns: v.object({ edition }),
  handler: async (ctx) => {
    const subjectUser = await getAuthUserId(ctx);
    const subjectSession = await getAuthSessionId(ctx);
    const userId = subjectUser === null ? null : ctx.db.normalizeId("users", subjectUser);
    const sessionId = subjectSession === null ? null : ctx.db.normalizeId("authSessions", subjectSession);
    if (userId === null || sessionId === null) throw new ConvexError(refusals.unauthenticated);
    const session = await ctx.db.get(sessionId);
    if (session === null || session.userId !== userId || session.expirationTime < Date.now()) {
      throw new ConvexError(refusals.unauthenticated);
    }
    const user = await ctx.db.get(userId);
    if (user === null) throw new ConvexError(refusals.unauthenticated);
    return { edition: user.edition };
  },
});
