import type { Infer } from "convex/values";
import type { GenericQueryCtx } from "convex/server";
import type { DataModel } from "./_generated/dataModel";
import type { hostedFile } from "./schema";

export type HostedFile = Infer<typeof hostedFile>;

// Where a client downloads a published file with a plain GET, or null when a
// file of this deployment's storage was deleted since it was published (the
// caller then skips the release and the studio finds the deletion logged).
export async function fileUrl(ctx: GenericQueryCtx<DataModel>, file: HostedFile, what: string): Promise<string | null> {
  if ("url" in file) return file.url;
  const url = await ctx.storage.getUrl(file.storageId);
  if (url === null) console.error(`${what}: its stored file ${file.storageId} is missing; the release is skipped`);
  return url;
}
