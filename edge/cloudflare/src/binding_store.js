// R2 and KV bindings as Miniflare hands them to Node: where local.sh, the
// local publishing and the tests put objects and keys.
import { partSizeFor, readParts } from "./file_parts.js";

// Parts of this size stay under the size Miniflare hands across to workerd
// in one call, and bound the memory a publish takes.
const LOCAL_PART_SIZE = 32 << 20;

// Miniflare's link to workerd drops a call now and then under a long
// upload ("fetch failed"); a part is sent again, up to three times.
async function withRetries(call, attempts = 3) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await call();
    } catch (error) {
      if (attempt === attempts) throw error;
    }
  }
}

export class BindingObjects {
  constructor(bucket, { partSize = LOCAL_PART_SIZE } = {}) {
    this.bucket = bucket;
    this.partSize = partSize;
  }

  async head(key) {
    const object = await this.bucket.head(key);
    if (object === null) return null;
    return { size: object.size, etag: object.etag };
  }

  // A file of one part is put whole with its SHA-256, which R2 checks; a
  // larger one goes as a multipart upload, one part in memory at a time.
  async putFile(key, path, size) {
    const httpMetadata = { contentType: "application/octet-stream" };
    const partSize = partSizeFor(size, this.partSize);
    if (size <= partSize) {
      let etag;
      const sha256 = await readParts(path, size, partSize, async (bytes, _, digest) => {
        etag = (await this.bucket.put(key, bytes, { sha256: digest.toString("hex"), httpMetadata }))
          .etag;
      });
      return { etag, sha256 };
    }
    const upload = await this.bucket.createMultipartUpload(key, { httpMetadata });
    try {
      const parts = [];
      const sha256 = await readParts(path, size, partSize, async (bytes, number) => {
        parts.push(await withRetries(() => upload.uploadPart(number, bytes)));
      });
      return { etag: (await upload.complete(parts)).etag, sha256 };
    } catch (error) {
      await upload.abort().catch(() => {});
      throw error;
    }
  }

  async putBytes(key, bytes) {
    return { etag: (await this.bucket.put(key, bytes)).etag };
  }

  async list(prefix) {
    const objects = [];
    let cursor;
    do {
      const page = await this.bucket.list({ prefix, cursor });
      for (const object of page.objects) {
        objects.push({ key: object.key, size: object.size, uploaded: object.uploaded.getTime() });
      }
      cursor = page.truncated ? page.cursor : undefined;
    } while (cursor !== undefined);
    return objects;
  }

  async delete(keys) {
    for (let at = 0; at < keys.length; at += 1000) await this.bucket.delete(keys.slice(at, at + 1000));
  }
}

export class BindingKeys {
  constructor(namespace) {
    this.namespace = namespace;
  }

  get(key) {
    return this.namespace.get(key);
  }

  put(key, value, metadata) {
    return this.namespace.put(key, value, metadata === undefined ? {} : { metadata });
  }

  async list(prefix) {
    const keys = [];
    let cursor;
    do {
      const page = await this.namespace.list({ prefix, cursor });
      keys.push(...page.keys.map(({ name, metadata }) => ({ name, metadata })));
      cursor = page.list_complete ? undefined : page.cursor;
    } while (cursor !== undefined);
    return keys;
  }

  async putMany(entries) {
    for (const { key, value } of entries) await this.namespace.put(key, value);
  }

  async deleteMany(keys) {
    for (const key of keys) await this.namespace.delete(key);
  }
}
