/* eslint-disable */
/**
 * Generated `api` utility.
 *
 * THIS CODE IS AUTOMATICALLY GENERATED.
 *
 * To regenerate, run `npx convex dev`.
 * @module
 */

import type {
  ApiFromModules,
  FilterApi,
  FunctionReference,
} from "convex/server";
import type * as auth from "../auth.js";
import type * as cleanup from "../cleanup.js";
import type * as crons from "../crons.js";
import type * as files from "../files.js";
import type * as http from "../http.js";
import type * as launcher from "../launcher.js";
import type * as limits from "../limits.js";
import type * as profile from "../profile.js";
import type * as publishing from "../publishing.js";
import type * as releases from "../releases.js";
import type * as rules from "../rules.js";
import type * as settings from "../settings.js";
import type * as versions from "../versions.js";

/**
 * A utility for referencing Convex functions in your app's API.
 *
 * Usage:
 * ```js
 * const myFunctionReference = api.myModule.myFunction;
 * ```
 */
declare const fullApi: ApiFromModules<{
  auth: typeof auth;
  cleanup: typeof cleanup;
  crons: typeof crons;
  files: typeof files;
  http: typeof http;
  launcher: typeof launcher;
  limits: typeof limits;
  profile: typeof profile;
  publishing: typeof publishing;
  releases: typeof releases;
  rules: typeof rules;
  settings: typeof settings;
  versions: typeof versions;
}>;
export declare const api: FilterApi<
  typeof fullApi,
  FunctionReference<any, "public">
>;
export declare const internal: FilterApi<
  typeof fullApi,
  FunctionReference<any, "internal">
>;
