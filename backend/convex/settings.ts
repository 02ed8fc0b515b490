// Optional settings, read from the deployment's environment. A value that is
// not a positive number is not worth taking the deployment down for (it is
// read when a module loads, and every function and route of that module
// would fail): the default is used and a warning logged.

export const HOUR_MS = 60 * 60 * 1000;
export const DAY_MS = 24 * HOUR_MS;

export function positiveSetting(name: string, fallback: number): number {
  const text = process.env[name];
  if (text === undefined || text.trim() === "") return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) {
    console.warn(`${name} is not a positive number (${JSON.stringify(text.slice(0, 40))}): ${fallback} is used`);
    return fallback;
  }
  return value;
}
