// Publishing a product's file to the edge (run by Node, never by the
// Worker): the file and its index go to R2 under the file's SHA-256, and
// only once both are in place does the product's mapping in KV switch to
// that digest. Downloads and resumes of the old version go on from the old
// objects until someone deletes them.
import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { basename } from "node:path";

import { fileKey, hex, indexKey, issuedKey, mappingKey } from "./published.js";

export async function sha256OfFile(path) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest("hex");
}

// What the index says of its file, read by the edge module itself, so that
// an index the Worker would refuse is never published.
export function readIndex(edge, indexBytes) {
  const index = edge.openIndex(indexBytes);
  edge.closeIndex(index.handle);
  return { size: index.size, sha256: hex(index.sha256) };
}

// `store` puts objects and keys (stores.js). Returns the new mapping.
export async function publishProduct(store, edge, { product, path, indexBytes, fileName }) {
  const index = readIndex(edge, indexBytes);
  const before = await stat(path);
  if (before.size !== index.size || (await sha256OfFile(path)) !== index.sha256) {
    throw new Error(`${path} is not the file its index was made from`);
  }
  const digest = index.sha256;
  // Content-addressed: an object already there under the digest is this file.
  const existing = await store.head(fileKey(digest));
  if (existing === null || existing.size !== index.size) {
    await store.putFile(fileKey(digest), path, digest);
  }
  await store.putBytes(indexKey(digest), indexBytes);
  const file = await store.head(fileKey(digest));
  const stored = await store.head(indexKey(digest));
  if (file?.size !== index.size || stored?.size !== indexBytes.length) {
    throw new Error(`the objects of ${digest} are not in place; the mapping was left alone`);
  }
  // A file changed while it was uploaded is not published.
  if ((await sha256OfFile(path)) !== digest) {
    throw new Error(`${path} changed while it was uploaded; the mapping was left alone`);
  }
  const mapping = {
    sha256: digest,
    size: index.size,
    modified: Math.floor(before.mtimeMs / 1000),
    file_name: fileName ?? basename(path),
  };
  await store.putKey(mappingKey(product), JSON.stringify(mapping));
  return mapping;
}

// The issued-ID list, one ID a line as the server reads it (IDs as bytes,
// a trailing carriage return dropped, empty lines skipped).
export async function publishIssuedIds(store, edge, listBytes) {
  const ids = [];
  let start = 0;
  for (let at = 0; at <= listBytes.length; ++at) {
    if (at < listBytes.length && listBytes[at] !== 0x0a) continue;
    let line = listBytes.subarray(start, at);
    start = at + 1;
    if (line.length > 0 && line[line.length - 1] === 0x0d) line = line.subarray(0, -1);
    if (line.length === 0) continue;
    edge.checkId(line);
    ids.push(line);
  }
  for (const id of ids) await store.putKey(issuedKey(hex(id)), "1");
  return ids.length;
}
