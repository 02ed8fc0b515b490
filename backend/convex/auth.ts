// Accounts and tokens, by the Convex auth library and its password provider.
//
// The public "auth:signIn" is a strict front of the library's own sign-in
// action: it takes only the launcher's two argument shapes, applies the
// account rules and the attempt limits before the library runs, and turns
// every refusal into a ConvexError so that its text reaches the caller from a
// production deployment too (production deployments replace the message of
// any other error by "Server Error").
//
// "auth:store", the library's one mutation, is wrapped: a pseudo is claimed
// and a refresh token is spent in the same transaction that checks them, so
// two requests at once cannot both pass the check.

import { Password } from "@convex-dev/auth/providers/Password";
import { convexAuth } from "@convex-dev/auth/server";
import type { GenericActionCtx, GenericMutationCtx } from "convex/server";
import { ConvexError, v } from "convex/values";
import { internal } from "./_generated/api";
import type { DataModel, Id } from "./_generated/dataModel";
import { action, internalMutation, type MutationCtx } from "./_generated/server";
import { MAX_PASSWORD_BYTES, pseudoKey, pseudoTakenText, refusals, validPassword, validPseudo } from "./rules";
import { DAY_MS, HOUR_MS, positiveSetting } from "./settings";

const password = Password<DataModel>({
  // The account identifier is the folded pseudo; the library knows it as the
  // account's "email".
  profile(params) {
    const pseudo = typeof params.pseudo === "string" ? params.pseudo : "";
    return { email: pseudoKey(pseudo), pseudo, edition: "FREE" };
  },
  validatePasswordRequirements(secret) {
    if (!validPassword(secret)) throw new ConvexError(refusals.badPassword);
  },
});

const library = convexAuth({
  providers: [password],
  // Failed password sign-ins allowed per account and hour (the library's
  // default is 10). The access token lives AUTH_ACCESS_TOKEN_MS (an hour by
  // default); the refresh token's life is the library's own
  // AUTH_SESSION_INACTIVE_DURATION_MS (30 days by default).
  signIn: { maxFailedAttempsPerHour: positiveSetting("AUTH_MAX_FAILED_ATTEMPTS_PER_HOUR", 10) },
  jwt: { durationMs: positiveSetting("AUTH_ACCESS_TOKEN_MS", HOUR_MS) },
  // Given here, checked, so that the library never reads a bad value itself.
  session: {
    inactiveDurationMs: positiveSetting("AUTH_SESSION_INACTIVE_DURATION_MS", 30 * DAY_MS),
    totalDurationMs: positiveSetting("AUTH_SESSION_TOTAL_DURATION_MS", 30 * DAY_MS),
  },
  callbacks: {
    // Users hold the pseudo as typed and the edition, nothing else.
    async createOrUpdateUser(ctx, args) {
      if (args.existingUserId !== null) return args.existingUserId;
      const pseudo = typeof args.profile.pseudo === "string" ? args.profile.pseudo : "";
      return await ctx.db.insert("users", { pseudo, edition: "FREE" });
    },
  },
});

// The library's HTTP routes. Its other public functions (signOut,
// isAuthenticated) are not exported: the launcher does not use them.
export const { auth } = library;

type StoreHandler = (ctx: GenericMutationCtx<DataModel>, args: { args: StoreCall }) => Promise<unknown>;
type StoreCall = { type: string; [member: string]: unknown };
const libraryStore = (library.store as unknown as { _handler: StoreHandler })._handler;

// A refresh token is "<token id>|<session id>".
function refreshTokenIds(ctx: MutationCtx, refreshToken: string) {
  const [tokenId, sessionId, ...rest] = refreshToken.split("|");
  if (tokenId === undefined || sessionId === undefined || rest.length > 0) return null;
  const token = ctx.db.normalizeId("authRefreshTokens", tokenId);
  const session = ctx.db.normalizeId("authSessions", sessionId);
  return token === null || session === null ? null : { token, session };
}

// Ends a sign-in: its session and every refresh token it issued.
export async function endSession(ctx: MutationCtx, sessionId: Id<"authSessions">): Promise<void> {
  for (const token of await ctx.db
    .query("authRefreshTokens")
    .withIndex("sessionId", (q) => q.eq("sessionId", sessionId))
    .collect()) {
    await ctx.db.delete(token._id);
  }
  if ((await ctx.db.get(sessionId)) !== null) await ctx.db.delete(sessionId);
}

// The library calls this mutation as "auth:store" for every read and write
// of its tables. It is internal (no player can call it); its argument is the
// library's own union of calls, whose validator the library does not export.
export const store = internalMutation({
  args: { args: v.any() },
  handler: async (ctx, { args }: { args: StoreCall }) => {
    if (args.type === "createAccountFromCredentials") {
      // The library would sign the owner in when the password matches, a way
      // around the limit on failed attempts: a taken pseudo is refused, in the
      // transaction that creates the account.
      const key = (args.account as { id: string }).id;
      const taken = await ctx.db
        .query("authAccounts")
        .withIndex("providerAndAccountId", (q) => q.eq("provider", "password").eq("providerAccountId", key))
        .unique();
      if (taken !== null) throw new ConvexError(pseudoTakenText(key));
    }
    if (args.type === "refreshSession") {
      // A refresh token serves one renewal. The library would take it again
      // for ten seconds, and the parent of the newest token at any time; here
      // a second use means the token was copied: the whole sign-in ends, so
      // that whoever renewed first loses it too.
      const ids = refreshTokenIds(ctx, args.refreshToken as string);
      if (ids === null) return null;
      const token = await ctx.db.get(ids.token);
      if (token === null || token.sessionId !== ids.session) return null;
      if (token.firstUsedTime !== undefined) {
        console.warn("a refresh token was used twice: its sign-in is ended");
        await endSession(ctx, token.sessionId);
        return null;
      }
    }
    return await libraryStore(ctx, { args });
  },
});

type Tokens = { token: string; refreshToken: string };
type LibraryArgs = {
  provider?: string;
  params?: Record<string, string>;
  refreshToken?: string;
};
type LibraryResult = { tokens?: Tokens | null };

// The handler of the library's registered action (the same field Convex's own
// test harness calls).
const librarySignIn = (library.signIn as unknown as {
  _handler: (ctx: GenericActionCtx<DataModel>, args: LibraryArgs) => Promise<LibraryResult>;
})._handler;

const knownRefusals = [
  refusals.invalidAccountId,
  refusals.invalidSecret,
  refusals.tooManyFailedAttempts,
  refusals.badPassword,
  refusals.badPseudo,
];

// The library throws plain errors whose message names the refusal; a taken
// pseudo is named in the refusal as the caller typed it.
function asRefusal(error: unknown, pseudo: string): ConvexError<string> | Error {
  const message =
    error instanceof ConvexError ? String(error.data) : error instanceof Error ? error.message : String(error);
  if (message.includes("already exists")) return new ConvexError(pseudoTakenText(pseudo));
  if (error instanceof ConvexError) return error;
  const known = knownRefusals.find((name) => message.includes(name));
  if (known !== undefined) return new ConvexError(known);
  console.error(`sign-in failed: ${message}`);
  return new ConvexError("SignInFailed");
}

const tokens = v.object({ token: v.string(), refreshToken: v.string() });

export const signIn = action({
  args: {
    provider: v.optional(v.literal("password")),
    params: v.optional(
      v.object({
        flow: v.union(v.literal("signIn"), v.literal("signUp")),
        pseudo: v.string(),
        password: v.string(),
      }),
    ),
    refreshToken: v.optional(v.string()),
  },
  returns: v.object({ tokens }),
  handler: async (ctx, args): Promise<{ tokens: Tokens }> => {
    if (args.refreshToken !== undefined) {
      if (args.provider !== undefined || args.params !== undefined) {
        throw new ConvexError("InvalidArguments: a renewal takes the refresh token alone");
      }
      let result: LibraryResult;
      try {
        result = await librarySignIn(ctx, { refreshToken: args.refreshToken });
      } catch (error) {
        // The library cannot read it (an empty or malformed token).
        console.warn(`a refresh token was refused: ${error instanceof Error ? error.message : String(error)}`);
        throw new ConvexError(refusals.invalidRefreshToken);
      }
      if (!result.tokens) throw new ConvexError(refusals.invalidRefreshToken);
      return { tokens: { token: result.tokens.token, refreshToken: result.tokens.refreshToken } };
    }

    if (args.provider === undefined || args.params === undefined) {
      throw new ConvexError("InvalidArguments: give the provider and its params, or a refresh token");
    }
    const { flow, pseudo, password: secret } = args.params;
    if (flow === "signUp") {
      if (!validPseudo(pseudo)) throw new ConvexError(refusals.badPseudo);
      if (!validPassword(secret)) throw new ConvexError(refusals.badPassword);
    } else if (new TextEncoder().encode(secret).length > MAX_PASSWORD_BYTES) {
      // No account has such a password: it is refused before it is hashed.
      throw new ConvexError(refusals.invalidSecret);
    }
    const key = validPseudo(pseudo) ? pseudoKey(pseudo) : null;
    const allowed = await ctx.runMutation(internal.limits.take, { flow, key });
    if (!allowed) throw new ConvexError(refusals.tooManyFailedAttempts);
    let result: LibraryResult;
    try {
      result = await librarySignIn(ctx, { provider: args.provider, params: args.params });
    } catch (error) {
      throw asRefusal(error, pseudo);
    }
    if (!result.tokens) throw new ConvexError(refusals.invalidSecret);
    return { tokens: { token: result.tokens.token, refreshToken: result.tokens.refreshToken } };
  },
});
