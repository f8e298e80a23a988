// What is published for a product: its mapping in KV names a content
// digest, and the file and its index are stored in R2 under that digest,
// so an index can never meet another file. Anything that disagrees with
// the digest, the sizes, the object's ETag or itself is a
// VersionUnavailable, never a guess.

export const mappingKey = (product) => `product/${product}`;
export const fileKey = (digest) => `files/${digest}`;
export const indexKey = (digest) => `indexes/${digest}`;
export const issuedKey = (idHex) => `issued/${idHex}`;

const DIGEST = /^[0-9a-f]{64}$/;
// An ETag as R2 gives it, unquoted (hex, with "-PARTS" after a multipart
// upload): visible ASCII but the quote.
const ENTITY = /^[!#-~]{1,256}$/;
// Indexes stay few and small (a few KiB); each holds a handle in the module.
export const CACHED_INDEXES = 32;

export class VersionUnavailable extends Error {}

export function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The mapping as publishing writes it: { sha256, size, modified,
// file_name, etag }, the etag being what R2 said of the file's object.
export function parseMapping(text) {
  let mapping;
  try {
    mapping = JSON.parse(text);
  } catch {
    throw new VersionUnavailable("the product's mapping is not JSON");
  }
  const { sha256, size, modified, file_name: fileName, etag } = mapping ?? {};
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
  if (typeof etag !== "string" || !ENTITY.test(etag)) {
    throw new VersionUnavailable("the product's mapping records no ETag of its file; publish it again");
  }
  return { sha256, size, modified, fileName, etag };
}

async function loadIndex(edge, bucket, mapping) {
  const object = await bucket.get(indexKey(mapping.sha256));
  if (object === null) throw new VersionUnavailable("the product's index is missing");
  const bytes = new Uint8Array(await object.arrayBuffer());
  let index;
  try {
    index = edge.openIndex(bytes);
  } catch (error) {
    throw new VersionUnavailable(`the product's index is unusable: ${error.message}`);
  }
  if (hex(index.sha256) !== mapping.sha256 || index.size !== mapping.size) {
    edge.closeIndex(index.handle);
    throw new VersionUnavailable("the product's index is of another file than its mapping names");
  }
  return index;
}

// How long a request waits on another request's read of the same index
// before it reads one of its own: the runtime ties a read to the request
// that made it, and one cut short (its client gone) may never settle.
export const SHARED_READ_WAIT_MS = 2000;
const STALLED = Symbol("stalled");

async function withinWait(promise, milliseconds) {
  let timer;
  const stalled = new Promise((resolve) => {
    timer = setTimeout(() => resolve(STALLED), milliseconds);
  });
  try {
    const settled = await Promise.race([promise, stalled]);
    if (settled === STALLED) throw STALLED;
    return settled;
  } finally {
    clearTimeout(timer);
  }
}

function once(action) {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    action();
  };
}

// Indexes read from R2 once per isolate, by digest. A digest names one
// file forever, so nothing goes stale. Each request holds a lease on the
// index it plans with: an index is closed only when no lease holds it, the
// least recently used first, so the cache may stay over its capacity while
// more requests than that are under way. Requests that miss one digest at
// once share its one read, unless it stalls (see SHARED_READ_WAIT_MS).
export class IndexCache {
  constructor(edge, capacity = CACHED_INDEXES, sharedReadWaitMs = SHARED_READ_WAIT_MS) {
    this.edge = edge;
    this.capacity = capacity;
    this.sharedReadWaitMs = sharedReadWaitMs;
    this.entries = new Map(); // digest -> { loading, index, leases }, oldest first
  }

  get size() {
    return this.entries.size;
  }

  // An entry whose index, once read, is closed at once if the cache has
  // dropped the entry (a stalled read) and no lease holds it.
  newEntry(bucket, mapping) {
    const entry = { index: null, leases: 0 };
    entry.loading = loadIndex(this.edge, bucket, mapping).then((index) => {
      entry.index = index;
      this.closeIfDropped(mapping.sha256, entry);
      return index;
    });
    entry.loading.catch(() => {});
    return entry;
  }

  closeIfDropped(digest, entry) {
    if (entry.index !== null && entry.leases === 0 && this.entries.get(digest) !== entry) {
      this.edge.closeIndex(entry.index.handle);
      entry.index = null;
    }
  }

  // Resolves to { index, release }; release() once.
  async acquire(bucket, mapping) {
    const digest = mapping.sha256;
    let entry = this.entries.get(digest);
    const joining = entry !== undefined && entry.index === null;
    if (entry === undefined) {
      entry = this.newEntry(bucket, mapping);
    } else {
      this.entries.delete(digest);
    }
    this.entries.set(digest, entry);
    ++entry.leases;
    let index;
    try {
      index = joining ? await withinWait(entry.loading, this.sharedReadWaitMs) : await entry.loading;
    } catch (error) {
      --entry.leases;
      if (this.entries.get(digest) === entry) this.entries.delete(digest);
      if (error !== STALLED) throw error;
      // A read of this request's own, for it alone.
      const own = await loadIndex(this.edge, bucket, mapping);
      return { index: own, release: once(() => this.edge.closeIndex(own.handle)) };
    }
    const release = once(() => {
      --entry.leases;
      this.closeIfDropped(digest, entry);
      this.trim();
    });
    this.trim();
    return { index, release };
  }

  trim() {
    for (const [digest, entry] of this.entries) {
      if (this.entries.size <= this.capacity) return;
      if (entry.leases > 0 || entry.index === null) continue;
      this.entries.delete(digest);
      this.edge.closeIndex(entry.index.handle);
      entry.index = null;
    }
  }
}

// What every object read for the file must be: the one the mapping names,
// by its size and R2's ETag (and its SHA-256 wherever R2 kept one).
export function checkFileObject(object, mapping) {
  if (object === null) throw new VersionUnavailable("the product's file is missing");
  if (object.size !== mapping.size) {
    throw new VersionUnavailable(
      `the product's file holds ${object.size} bytes, its index ${mapping.size}`,
    );
  }
  if (object.etag !== mapping.etag) {
    throw new VersionUnavailable(
      `the product's file has the ETag ${object.etag}, its mapping ${mapping.etag}`,
    );
  }
  const stored = object.checksums?.sha256;
  if (stored && hex(new Uint8Array(stored)) !== mapping.sha256) {
    throw new VersionUnavailable("the product's file has another SHA-256 than its name");
  }
  return object;
}

// The file's object heads the download: it must be in place before any
// byte is promised.
export async function headFileObject(bucket, mapping) {
  return checkFileObject(await bucket.head(fileKey(mapping.sha256)), mapping);
}

// R2 reads of the file, at most up to each multiple of 4 GiB: Miniflare's
// local R2 cannot read a range across one, and on the platform a stretch
// over 4 GiB long costs one more read.
const READ_BOUNDARY = 2 ** 32;
export function reads(offset, length) {
  const out = [];
  let at = offset;
  const end = offset + length;
  while (at < end) {
    const next = Math.min(end, (Math.floor(at / READ_BOUNDARY) + 1) * READ_BOUNDARY);
    out.push({ offset: at, length: next - at });
    at = next;
  }
  return out;
}
