// Publishing a product's file to the edge (run by Node, never by the
// Worker): the file and its index go to R2 under the file's SHA-256, and
// only once both are in place, and R2 has said what it holds, does the
// product's mapping in KV switch to that digest. Downloads and resumes of
// the old version go on from the old objects until they are collected.
//
// `objects` puts R2 objects (binding_store.js, s3_objects.js), `keys` KV
// keys (binding_store.js, wrangler_keys.js).
import { stat } from "node:fs/promises";
import { basename } from "node:path";

import { fileKey, hex, indexKey, issuedKey, mappingKey } from "./published.js";

export const retiredKey = (digest) => `retired/${digest}`;

// The names affiliate-serve takes: a product's for its URL, a file's for
// the download's Content-Disposition.
export function checkProductName(name) {
  if (!/^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$/.test(name)) {
    throw new Error(`product "${name}": a name is 1 to 64 letters, digits, ".", "_" or "-", not led by "."`);
  }
}

export function checkFileName(name) {
  const bytes = new TextEncoder().encode(name);
  const refused = (byte) =>
    byte < 0x20 || byte === 0x7f || byte === 0x22 || byte === 0x5c || byte === 0x2f;
  if (bytes.length === 0 || bytes.length > 255 || name === "." || name === ".." || bytes.some(refused)) {
    throw new Error(
      `file name "${name}" holds a quote, a backslash, a slash or a control character, ` +
        "or is empty, \".\", \"..\" or over 255 bytes",
    );
  }
}

// What the index says of its file, read by the edge module itself, so that
// an index the Worker would refuse is never published.
export function readIndex(edge, indexBytes) {
  const index = edge.openIndex(indexBytes);
  edge.closeIndex(index.handle);
  return { size: index.size, sha256: hex(index.sha256) };
}

function previousMapping(text) {
  try {
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

// Uploads the file unless R2 already holds it as this product's current
// mapping recorded it; returns the object's ETag. The file is read (and
// hashed) once, as it is sent: the bytes sent must be the indexed ones.
async function placeFile(objects, { path, digest, size, previous }) {
  const key = fileKey(digest);
  const existing = await objects.head(key);
  if (existing !== null && previous?.sha256 === digest && previous.etag === existing.etag) {
    return existing.etag;
  }
  const sent = await objects.putFile(key, path, size);
  if (sent.sha256 !== digest) {
    // Nothing may stay under a content name that is not that content.
    await objects.delete([key]).catch(() => {});
    throw new Error(`${path} is not the file its index was made from (did it change?); the mapping was left alone`);
  }
  const stored = await objects.head(key);
  if (stored?.size !== size || stored.etag !== sent.etag) {
    throw new Error(`R2 does not hold ${key} as it was uploaded; the mapping was left alone`);
  }
  return sent.etag;
}

export async function publishProduct({ objects, keys }, edge, { product, path, indexBytes, fileName, now = Date.now() }) {
  checkProductName(product);
  const name = fileName ?? basename(path);
  checkFileName(name);
  const index = readIndex(edge, indexBytes);
  const before = await stat(path);
  if (before.size !== index.size) throw new Error(`${path} is not the file its index was made from`);
  const digest = index.sha256;
  const previous = previousMapping(await keys.get(mappingKey(product)));
  const etag = await placeFile(objects, { path, digest, size: index.size, previous });
  await objects.putBytes(indexKey(digest), indexBytes);
  const mapping = {
    sha256: digest,
    size: index.size,
    modified: Math.floor(before.mtimeMs / 1000),
    file_name: name,
    etag,
  };
  // The digest in the key's metadata lets collecting list what is mapped.
  await keys.put(mappingKey(product), JSON.stringify(mapping), { sha256: digest });
  if (typeof previous?.sha256 === "string" && previous.sha256 !== digest) {
    await keys.put(retiredKey(previous.sha256), "", { since: now });
  }
  return mapping;
}

// The issued-ID list, one ID a line as the server reads it (IDs as bytes,
// a trailing carriage return dropped, empty lines skipped), as hex.
export function parseIssuedIds(edge, listBytes) {
  const ids = new Set();
  let start = 0;
  for (let at = 0; at <= listBytes.length; ++at) {
    if (at < listBytes.length && listBytes[at] !== 0x0a) continue;
    let line = listBytes.subarray(start, at);
    start = at + 1;
    if (line.length > 0 && line[line.length - 1] === 0x0d) line = line.subarray(0, -1);
    if (line.length === 0) continue;
    edge.checkId(line);
    ids.add(hex(line));
  }
  return ids;
}

// Makes the published IDs the list's: the new ones put and the others
// deleted, each in bulk.
export async function publishIssuedIds(keys, edge, listBytes) {
  const wanted = parseIssuedIds(edge, listBytes);
  const prefix = issuedKey("");
  const current = new Set((await keys.list(prefix)).map(({ name }) => name.slice(prefix.length)));
  const added = [...wanted].filter((id) => !current.has(id));
  const removed = [...current].filter((id) => !wanted.has(id));
  await keys.putMany(added.map((id) => ({ key: issuedKey(id), value: "1" })));
  await keys.deleteMany(removed.map(issuedKey));
  return { total: wanted.size, added: added.length, removed: removed.length };
}
