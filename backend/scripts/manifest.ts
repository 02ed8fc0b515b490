// The manifest of a game package, made from the zip itself, in the layout the
// launcher reads (format 1, src/install/manifest.hpp): for each entry of the
// central directory, in its order, its path as stored, kind, unix permission
// bits, compression method, the offsets of its local header and of its data
// (after the local header's own name and extra field), its compressed and
// uncompressed sizes, CRC-32 and the SHA-256 of its content; and the zip's
// size and SHA-256. The central directory (zip64 fields included) is the
// truth for sizes, CRC-32 and offsets; every entry is inflated and checked
// against it. A zip the launcher would not extract has no manifest.

import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { type FileHandle, open } from "node:fs/promises";
import { createInflateRaw, crc32 } from "node:zlib";

export const MANIFEST_FORMAT = 1;
const MAX_ENTRIES = 200_000;
const NOT_IN_32_BITS = 0xffffffff;

type Entry = {
  path: string;
  kind: "file" | "folder";
  mode: number;
  method: number;
  header: number;
  data: number;
  compressed: number;
  size: number;
  crc32: number;
  sha256: string;
};

class Refusal extends Error {}

async function readAt(handle: FileHandle, offset: number, length: number): Promise<Buffer> {
  const buffer = Buffer.alloc(length);
  const { bytesRead } = await handle.read(buffer, 0, length, offset);
  if (bytesRead !== length) throw new Refusal("the central directory cannot be read");
  return buffer;
}

function u64(buffer: Buffer, at: number): number {
  const value = buffer.readBigUInt64LE(at);
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw new Refusal("an offset or size beyond 2^53");
  return Number(value);
}

// The SHA-256 and size of the whole file, read in pieces.
async function measureFile(file: string): Promise<{ size: number; sha256: string }> {
  const hash = createHash("sha256");
  let size = 0;
  for await (const piece of createReadStream(file)) {
    hash.update(piece as Buffer);
    size += (piece as Buffer).length;
  }
  return { size, sha256: hash.digest("hex") };
}

// What the `compressed` bytes at `data` hold: size, CRC-32 and SHA-256,
// reading no more content than `limit` and one byte.
async function measureEntry(file: string, data: number, compressed: number, method: number, limit: number) {
  const hash = createHash("sha256");
  let size = 0;
  let crc = 0;
  const source = compressed === 0 ? null : createReadStream(file, { start: data, end: data + compressed - 1 });
  const take = (piece: Buffer) => {
    size += piece.length;
    if (size > limit) throw new Refusal("entry whose content is not its declared size");
    crc = crc32(piece, crc);
    hash.update(piece);
  };
  if (method === 0) {
    if (source) for await (const piece of source) take(piece as Buffer);
  } else {
    const inflater = createInflateRaw();
    if (source) source.pipe(inflater);
    else inflater.end();
    try {
      for await (const piece of inflater) take(piece as Buffer);
    } catch (error) {
      if (error instanceof Refusal) throw error;
      throw new Refusal("compressed data that cannot be inflated");
    } finally {
      source?.destroy();
      inflater.destroy();
    }
  }
  return { size, crc32: crc >>> 0, sha256: hash.digest("hex") };
}

async function describe(file: string): Promise<string> {
  const zip = await measureFile(file);
  const handle = await open(file, "r");
  try {
    const tailSize = Math.min(zip.size, 22 + 65535);
    if (tailSize < 22) throw new Refusal("the central directory cannot be read");
    const tail = await readAt(handle, zip.size - tailSize, tailSize);
    let end = -1;
    for (let i = tailSize - 22; i >= 0; --i) {
      if (tail.readUInt32LE(i) === 0x06054b50) {
        end = i;
        break;
      }
    }
    if (end < 0) throw new Refusal("the central directory cannot be read");
    const endPosition = zip.size - tailSize + end;
    let count = tail.readUInt16LE(end + 10);
    let directorySize = tail.readUInt32LE(end + 12);
    let storedOffset = tail.readUInt32LE(end + 16);
    let directoryEnd = endPosition;
    if (count === 0xffff || directorySize === NOT_IN_32_BITS || storedOffset === NOT_IN_32_BITS) {
      if (endPosition < 20) throw new Refusal("the central directory cannot be read");
      const locator = await readAt(handle, endPosition - 20, 20);
      if (locator.readUInt32LE(0) !== 0x07064b50) throw new Refusal("the central directory cannot be read");
      directoryEnd = u64(locator, 8);
      const record = await readAt(handle, directoryEnd, 56);
      if (record.readUInt32LE(0) !== 0x06064b50) throw new Refusal("the central directory cannot be read");
      count = u64(record, 32);
      directorySize = u64(record, 40);
      storedOffset = u64(record, 48);
    }
    if (count > MAX_ENTRIES) throw new Refusal(`the archive holds more than ${MAX_ENTRIES} entries`);
    if (directorySize > directoryEnd || directorySize > 2 ** 28) throw new Refusal("the central directory cannot be read");
    const directoryStart = directoryEnd - directorySize;
    const directory = await readAt(handle, directoryStart, directorySize);
    // Bytes placed before the archive shift every stored offset by their count.
    const shift = directoryStart >= storedOffset ? directoryStart - storedOffset : 0;
    const entries: Entry[] = [];
    let at = 0;
    for (let i = 0; i < count; ++i) {
      if (at + 46 > directory.length || directory.readUInt32LE(at) !== 0x02014b50) {
        throw new Refusal("the central directory cannot be read");
      }
      const nameLength = directory.readUInt16LE(at + 28);
      const extraLength = directory.readUInt16LE(at + 30);
      const commentLength = directory.readUInt16LE(at + 32);
      if (at + 46 + nameLength > directory.length) throw new Refusal("the central directory cannot be read");
      const nameBytes = directory.subarray(at + 46, at + 46 + nameLength);
      const madeBy = directory.readUInt16LE(at + 4);
      const flags = directory.readUInt16LE(at + 8);
      const method = directory.readUInt16LE(at + 10);
      const crc = directory.readUInt32LE(at + 16);
      let compressed = directory.readUInt32LE(at + 20);
      let size = directory.readUInt32LE(at + 24);
      const external = directory.readUInt32LE(at + 38);
      let header = directory.readUInt32LE(at + 42);
      // The zip64 field holds, in this order, each member whose 32-bit field is full.
      const extra = directory.subarray(at + 46 + nameLength, Math.min(directory.length, at + 46 + nameLength + extraLength));
      for (let e = 0; e + 4 <= extra.length; ) {
        const id = extra.readUInt16LE(e);
        const length = extra.readUInt16LE(e + 2);
        if (e + 4 + length > extra.length) break;
        if (id === 1) {
          let used = 0;
          const next = () => {
            if (used + 8 > length) return null;
            const value = u64(extra, e + 4 + used);
            used += 8;
            return value;
          };
          if (size === NOT_IN_32_BITS) size = next() ?? size;
          if (compressed === NOT_IN_32_BITS) compressed = next() ?? compressed;
          if (header === NOT_IN_32_BITS) header = next() ?? header;
          break;
        }
        e += 4 + length;
      }
      header += shift;
      at += 46 + nameLength + extraLength + commentLength;

      let path: string;
      try {
        path = new TextDecoder("utf-8", { fatal: true }).decode(nameBytes);
      } catch {
        throw new Refusal("entry name that is not UTF-8 text");
      }
      const refuse = (why: string) => new Refusal(`${why}: ${JSON.stringify(path)}`);
      if (path === "") throw refuse("entry name that is not UTF-8 text");
      if (flags & 0x41) throw refuse("encrypted entries are not supported");
      if (method !== 0 && method !== 8) throw refuse(`compression method ${method} is not supported`);
      const unixMade = madeBy >> 8 === 3;
      const unixMode = external >>> 16;
      const type = unixMade ? unixMode & 0o170000 : 0;
      const namedFolder = path.endsWith("/") || path.endsWith("\\");
      let kind: "file" | "folder";
      if (type === 0o040000 || (type === 0 && (namedFolder || (!unixMade && (external & 0x10) !== 0)))) kind = "folder";
      else if (type === 0o100000 || type === 0) kind = "file";
      else if (type === 0o120000) throw refuse("symbolic link entries are refused");
      else throw refuse("entries other than files and folders are refused");
      const mode = unixMade && unixMode !== 0 ? unixMode & 0o7777 : kind === "folder" ? 0o755 : 0o644;

      if (header > zip.size || zip.size - header < 30) throw refuse("no local header where the central directory puts it");
      const local = await readAt(handle, header, 30);
      if (local.readUInt32LE(0) !== 0x04034b50) throw refuse("no local header where the central directory puts it");
      const localNameLength = local.readUInt16LE(26);
      const localExtraLength = local.readUInt16LE(28);
      if (localNameLength !== nameLength || !(await readAt(handle, header + 30, nameLength)).equals(nameBytes)) {
        throw refuse("the local header names another entry");
      }
      const data = header + 30 + localNameLength + localExtraLength;
      if (data > zip.size || zip.size - data < compressed) throw refuse("entry data that runs past the end of the zip");
      if (method === 0 && compressed !== size) throw refuse("stored entry whose sizes differ");
      let content;
      try {
        content = await measureEntry(file, data, compressed, method, size);
      } catch (error) {
        if (error instanceof Refusal) throw refuse(error.message);
        throw error;
      }
      if (content.size !== size) throw refuse("entry whose content is not its declared size");
      if (content.crc32 !== crc) throw refuse("entry whose content fails its CRC-32");
      if (kind === "folder" && size !== 0) throw refuse("folder entry with content");
      entries.push({ path, kind, mode, method, header, data, compressed, size, crc32: crc, sha256: content.sha256 });
    }
    // Members in the order of the layout, as the launcher writes them.
    return JSON.stringify({ format: MANIFEST_FORMAT, zip: { size: zip.size, sha256: zip.sha256 }, entries });
  } finally {
    await handle.close();
  }
}

// The manifest text of the zip at `file`, or why none can be made.
export async function makeManifest(file: string): Promise<{ text: string } | { refused: string }> {
  try {
    return { text: await describe(file) };
  } catch (error) {
    if (error instanceof Refusal) return { refused: `Manifeste impossible : ${error.message}` };
    throw error;
  }
}
