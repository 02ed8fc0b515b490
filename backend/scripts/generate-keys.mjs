// Writes a fresh RS256 key pair for the deployment's access tokens into two
// files, for `npx convex env set NAME --from-file FILE`:
//
//   node scripts/generate-keys.mjs PRIVATE_KEY_FILE JWKS_FILE
//
// PRIVATE_KEY_FILE gets JWT_PRIVATE_KEY (PKCS#8 PEM on one line, the auth
// library's form), JWKS_FILE gets JWKS (the public key as a JWK set). Both are
// created readable by their owner only, and never overwritten.

import { writeFileSync } from "node:fs";
import { exportJWK, exportPKCS8, generateKeyPair } from "jose";

const [privateFile, jwksFile] = process.argv.slice(2);
if (privateFile === undefined || jwksFile === undefined) {
  process.stderr.write("usage: node scripts/generate-keys.mjs PRIVATE_KEY_FILE JWKS_FILE\n");
  process.exit(2);
}
const keys = await generateKeyPair("RS256", { extractable: true });
const privateKey = (await exportPKCS8(keys.privateKey)).trimEnd().replace(/\n/g, " ");
const publicKey = await exportJWK(keys.publicKey);
writeFileSync(privateFile, privateKey, { mode: 0o600, flag: "wx" });
writeFileSync(jwksFile, JSON.stringify({ keys: [{ use: "sig", ...publicKey }] }), { mode: 0o600, flag: "wx" });
