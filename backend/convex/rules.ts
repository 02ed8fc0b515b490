// The account rules shared with the local deployment (docs/account-rules.md):
// what a pseudo and a password may be, how pseudos are told apart, and the
// texts of the refusals the launcher recognises.

const PSEUDO = /^[A-Za-z0-9_-]{3,16}$/;

export function validPseudo(pseudo: string): boolean {
  return PSEUDO.test(pseudo);
}

// Pseudos are unique without regard to ASCII letter case; this folded form is
// the account's identifier, the typed form is kept for display.
export function pseudoKey(pseudo: string): string {
  return pseudo.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// The longest password taken, in UTF-8 bytes: passwords are hashed with a
// deliberately slow function, which must not be fed megabytes.
export const MAX_PASSWORD_BYTES = 256;

// At least six characters, counted as Unicode code points, and at most
// MAX_PASSWORD_BYTES bytes.
export function validPassword(password: string): boolean {
  return [...password].length >= 6 && new TextEncoder().encode(password).length <= MAX_PASSWORD_BYTES;
}

export const refusals = {
  badPseudo: "BadPseudo",
  badPassword: "BadPassword",
  invalidAccountId: "InvalidAccountId",
  invalidSecret: "InvalidSecret",
  tooManyFailedAttempts: "TooManyFailedAttempts",
  invalidRefreshToken: "InvalidRefreshToken",
  unauthenticated: "Unauthenticated",
} as const;

export function pseudoTakenText(pseudo: string): string {
  return `Account ${pseudo} already exists`;
}
