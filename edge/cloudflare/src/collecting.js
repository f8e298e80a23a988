// Old versions' objects, found and (when asked) deleted: a digest whose
// file or index is in R2 but that no product's mapping names. Objects are
// shared by content, so a digest still mapped by any product is kept, and
// one left by a mapping (or uploaded) within the grace period is kept for
// the downloads and resumes still under way.
import { fileKey, indexKey, mappingKey } from "./published.js";
import { retiredKey } from "./publishing.js";

const DIGEST_KEY = /^(files|indexes)\/([0-9a-f]{64})$/;

async function mappedDigests(keys) {
  const digests = new Set();
  for (const { name, metadata } of await keys.list(mappingKey(""))) {
    let digest = metadata?.sha256;
    if (typeof digest !== "string") {
      // A mapping written without metadata: read it. One that cannot be
      // read keeps everything, as nothing can be known of it.
      try {
        digest = JSON.parse(await keys.get(name)).sha256;
      } catch {
        digest = undefined;
      }
      if (typeof digest !== "string") throw new Error(`${name} is not a mapping; nothing is collected`);
    }
    digests.add(digest);
  }
  return digests;
}

// Returns [{ digest, since, deletable }], the unmapped digests, and deletes
// the deletable ones' objects when `remove`.
export async function collect({ objects, keys }, { now = Date.now(), graceMs, remove = false }) {
  const mapped = await mappedDigests(keys);
  const retired = new Map();
  for (const { name, metadata } of await keys.list(retiredKey(""))) {
    retired.set(name.slice(retiredKey("").length), Number(metadata?.since ?? 0));
  }
  const unmapped = new Map();
  for (const object of [...(await objects.list("files/")), ...(await objects.list("indexes/"))]) {
    const digest = DIGEST_KEY.exec(object.key)?.[2];
    if (digest === undefined || mapped.has(digest)) continue;
    unmapped.set(digest, Math.max(unmapped.get(digest) ?? 0, object.uploaded));
  }
  const found = [...unmapped].map(([digest, uploaded]) => {
    const since = Math.max(uploaded, retired.get(digest) ?? 0);
    return { digest, since, deletable: now - since >= graceMs };
  });
  if (remove) {
    const gone = found.filter((entry) => entry.deletable).map((entry) => entry.digest);
    await objects.delete(gone.flatMap((digest) => [fileKey(digest), indexKey(digest)]));
    await keys.deleteMany(gone.filter((digest) => retired.has(digest)).map(retiredKey));
  }
  return found.sort((a, b) => a.since - b.since);
}
