import { httpRouter } from "convex/server";
import { internal } from "./_generated/api";
import { httpAction } from "./_generated/server";
import { auth } from "./auth";
import { parseVersion } from "./versions";

const http = httpRouter();

// /.well-known/openid-configuration and /.well-known/jwks.json: how Convex
// checks the access tokens this deployment signs.
auth.addHttpRoutes(http);

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

// A target or an arch: a short plain word ("windows", "x86_64").
const PLATFORM_PART = /^[A-Za-z0-9._]{1,32}$/;

// GET /launcher/update?target=…&arch=…&current=…: 204 when no newer launcher
// is published for that platform, else its manifest, with every platform
// entry of that release (the launcher picks its own).
http.route({
  path: "/launcher/update",
  method: "GET",
  handler: httpAction(async (ctx, request) => {
    const query = new URL(request.url).searchParams;
    const current = query.get("current");
    const target = query.get("target");
    const arch = query.get("arch");
    if (current === null || parseVersion(current) === null) {
      return json(400, { code: "BadRequest", message: '"current" must be a semantic version' });
    }
    if (target === null || arch === null || !PLATFORM_PART.test(target) || !PLATFORM_PART.test(arch)) {
      return json(400, { code: "BadRequest", message: '"target" and "arch" must name the platform' });
    }
    const manifest = await ctx.runQuery(internal.launcher.updateFor, { current, target, arch });
    if (manifest === null) return new Response(null, { status: 204 });
    return json(200, manifest);
  }),
});

export default http;
