// A file read once, in parts, for an upload: each part is handed on as
// it is read, with its SHA-256, while the SHA-256 of the whole file grows
// from the same bytes. Memory holds one part at a time.
import { createHash } from "node:crypto";
import { open } from "node:fs/promises";

// R2 takes at most 10,000 parts, each but the last at least 5 MiB.
const MAX_PARTS = 10000;
const MIB = 1 << 20;

export function partSizeFor(size, preferred) {
  const least = Math.ceil(size / MAX_PARTS / MIB) * MIB;
  return Math.max(preferred, least, 5 * MIB);
}

// Calls `onPart(bytes, number, sha256)` for each part in order, at least one
// (an empty file is one empty part); returns the whole file's SHA-256 (hex).
// A file that is not `size` bytes long while it is read is refused.
export async function readParts(path, size, partSize, onPart) {
  const whole = createHash("sha256");
  const file = await open(path, "r");
  try {
    for (let number = 1, at = 0; at < size || number === 1; ++number) {
      const length = Math.min(partSize, size - at);
      const bytes = new Uint8Array(length);
      for (let filled = 0; filled < length; ) {
        const { bytesRead } = await file.read(bytes, filled, length - filled, at + filled);
        if (bytesRead === 0) throw new Error(`${path} became shorter while it was uploaded`);
        filled += bytesRead;
      }
      whole.update(bytes);
      await onPart(bytes, number, createHash("sha256").update(bytes).digest());
      at += length;
    }
    if ((await file.stat()).size !== size) {
      throw new Error(`${path} changed size while it was uploaded`);
    }
  } finally {
    await file.close();
  }
  return whole.digest("hex");
}
