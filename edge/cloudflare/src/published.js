// What is published for a product: its mapping in KV names a content
// digest, and the file and its index are stored in R2 under that digest,
// so an index can never meet another file. Anything that disagrees with
// the digest, the sizes or itself is a VersionUnavailable, never a guess.

export const mappingKey = (product) => `product/${product}`;
export const fileKey = (digest) => `files/${digest}`;
export const indexKey = (digest) => `indexes/${digest}`;
export const issuedKey = (idHex) => `issued/${idHex}`;

const DIGEST = /^[0-9a-f]{64}$/;
// Indexes stay few and small (a few KiB); each holds a handle in the module.
const CACHED_INDEXES = 32;

export class VersionUnavailable extends Error {}

export function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The mapping as publishing writes it: { sha256, size, modified, file_name }.
export function parseMapping(text) {
  let mapping;
  try {
    mapping = JSON.parse(text);
  } catch {
    throw new VersionUnavailable("the product's mapping is not JSON");
  }
  const { sha256, size, modified, file_name: fileName } = mapping ?? {};
  if (
    typeof sha256 !== "string" ||
    !DIGEST.test(sha256) ||
    !Number.isSafeInteger(size) ||
    size < 0 ||
    !Number.isSafeInteger(modified) ||
    typeof fileName !== "string" ||
    fileName === ""
  ) {
    throw new VersionUnavailable("the product's mapping lacks a digest, size, time or file name");
  }
  return { sha256, size, modified, fileName };
}

// Indexes read from R2 once per isolate, by digest, the least recently used
// dropped first. A digest names one file forever, so nothing goes stale.
export class IndexCache {
  constructor(edge) {
    this.edge = edge;
    this.entries = new Map();
  }

  async get(bucket, mapping) {
    const cached = this.entries.get(mapping.sha256);
    if (cached) {
      this.entries.delete(mapping.sha256);
      this.entries.set(mapping.sha256, cached);
      return cached;
    }
    const object = await bucket.get(indexKey(mapping.sha256));
    if (object === null) throw new VersionUnavailable("the product's index is missing");
    const bytes = new Uint8Array(await object.arrayBuffer());
    let index;
    try {
      index = this.edge.openIndex(bytes);
    } catch (error) {
      throw new VersionUnavailable(`the product's index is unusable: ${error.message}`);
    }
    if (hex(index.sha256) !== mapping.sha256 || index.size !== mapping.size) {
      this.edge.closeIndex(index.handle);
      throw new VersionUnavailable("the product's index is of another file than its mapping names");
    }
    this.entries.set(mapping.sha256, index);
    if (this.entries.size > CACHED_INDEXES) {
      const [oldest, entry] = this.entries.entries().next().value;
      this.entries.delete(oldest);
      this.edge.closeIndex(entry.handle);
    }
    return index;
  }
}

// The file's object must be the one the digest names: its size, and its
// SHA-256 wherever the store kept one (R2's checksum, or metadata).
export async function checkFileObject(bucket, mapping) {
  const object = await bucket.head(fileKey(mapping.sha256));
  if (object === null) throw new VersionUnavailable("the product's file is missing");
  if (object.size !== mapping.size) {
    throw new VersionUnavailable(
      `the product's file holds ${object.size} bytes, its index ${mapping.size}`,
    );
  }
  const stored = object.checksums?.sha256;
  if (stored && hex(new Uint8Array(stored)) !== mapping.sha256) {
    throw new VersionUnavailable("the product's file has another SHA-256 than its name");
  }
  const metadata = object.customMetadata?.sha256;
  if (metadata !== undefined && metadata !== mapping.sha256) {
    throw new VersionUnavailable("the product's file says it has another SHA-256 than its name");
  }
  return object;
}
